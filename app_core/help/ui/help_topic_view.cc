// One help topic on screen, with its search marks.
#include "help/ui/help_topic_view.h"

#include <cmark.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/textbuffer.h>
#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>

#include "help/downloaded_help.h"
#include "l10n/locale.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/problem_reports.h"
#include "l10n/providers.h"
#include "settings/language_choice.h"
#include "widgets/ui/accessibility.h"
#include "widgets/tween.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"

namespace qzv::help {

namespace {

std::filesystem::path& dataFolder() {
  static std::filesystem::path folder;
  return folder;
}

std::string hex(const Gdk::RGBA& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(c.get_red() * 255)),
                static_cast<int>(std::lround(c.get_green() * 255)), static_cast<int>(std::lround(c.get_blue() * 255)));
  return text;
}

// The colours of marks: the theme's selection colours (a lighter tint for the marks that are not
// the current one).
struct MarkColours {
  std::string background = "#3584e4", foreground = "#ffffff";
};
MarkColours markColours(Gtk::Widget* widget) {
  MarkColours colours;
  if (!widget) return colours;
  Gdk::RGBA c;
  auto style = widget->get_style_context();
  if (style->lookup_color("theme_selected_bg_color", c)) colours.background = hex(c);
  if (style->lookup_color("theme_selected_fg_color", c)) colours.foreground = hex(c);
  return colours;
}

std::string markOpen(bool current, const MarkColours& colours) {
  if (current) return "<span weight=\"700\" background=\"" + colours.background + "\" foreground=\"" + colours.foreground + "\">";
  return "<span weight=\"700\" background=\"" + colours.background + "\" bgalpha=\"35%\">";
}

}  // namespace

void setHelpDataFolder(std::filesystem::path folder) { dataFolder() = std::move(folder); }
const std::filesystem::path& helpDataFolder() { return dataFolder(); }

std::string helpLanguageCode() {
  const auto& locale = l10n::appLocaleProvider().state();
  return settings::supportedLanguageCodeFor(locale.language, locale.country);
}

std::string helpPictureLanguageCode() { return l10n::currentLanguageCode(l10n::appLocaleProvider().state().language); }

std::string highlightedHelpText(std::string_view text, std::string_view query) {
  const auto colours = markColours(nullptr);
  std::string out;
  for (const auto& run : helpTextRuns(text, query)) {
    const std::string escaped = Glib::Markup::escape_text(run.text).raw();
    out += run.mark ? markOpen(false, colours) + escaped + "</span>" : escaped;
  }
  return out;
}

HelpSearchMatch::HelpSearchMatch(HelpTopicView& view, int begin, int end, std::shared_ptr<HelpMatchRegistry> registry)
    : view_(view), begin_(begin), end_(end), registry_(std::move(registry)) {
  registry_->add(this);
}

HelpSearchMatch::~HelpSearchMatch() { registry_->remove(this); }

std::optional<std::pair<double, double>> HelpSearchMatch::layoutPosition() const { return view_.markPosition(*this); }

void HelpSearchMatch::redraw() { view_.styleMark(*this); }

void HelpSearchMatch::showInView() {
  if (auto where = view_.contentPosition(begin_)) view_.scrollToShow(where->first);
}

HelpImage::HelpImage(std::vector<std::string> candidates) {
  auto& service = downloadedHelpService();
  for (const auto& candidate : candidates) {
    const auto file = service.localHelpAsset(candidate).value_or(helpAssetFile(helpDataFolder(), candidate));
    try {
      pixbuf_ = Gdk::Pixbuf::create_from_file(file.string());
      shown_ = candidate;
      break;
    } catch (const Glib::Error&) {
      // The next candidate.
    }
  }
  set_no_show_all(!pixbuf_);
  if (!pixbuf_) hide();
}

void HelpImage::fitWidth(int width) {
  if (width == fit_) return;
  fit_ = width;
  queue_resize();
}

// The text view places a picture at its minimum size: the width it fits in.
void HelpImage::get_preferred_width_vfunc(int& minimum, int& natural) const {
  natural = pixbuf_ ? pixbuf_->get_width() : 0;
  if (fit_ >= 0) natural = std::min(natural, fit_);
  minimum = natural;
}

void HelpImage::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  if (!pixbuf_ || pixbuf_->get_width() == 0) {
    minimum = natural = 0;
    return;
  }
  const double scale = std::min(1.0, static_cast<double>(width) / pixbuf_->get_width());
  minimum = natural = static_cast<int>(std::ceil(pixbuf_->get_height() * scale));
}

void HelpImage::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int width = 0, unused = 0;
  get_preferred_width_vfunc(unused, width);
  get_preferred_height_for_width_vfunc(width, minimum, natural);
}

bool HelpImage::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!pixbuf_) return true;
  const double scale = std::min({1.0, static_cast<double>(get_allocated_width()) / pixbuf_->get_width(),
                                 static_cast<double>(get_allocated_height()) / pixbuf_->get_height()});
  cr->translate((get_allocated_width() - pixbuf_->get_width() * scale) / 2, 0);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, 0, 0);
  cr->paint();
  return true;
}

namespace {

// A run of the topic's text in characters, [begin, end).
struct CharRange {
  int begin = 0, end = 0;
};

struct TopicLink {
  CharRange range;
  std::string url;
};

// The styles of a topic's text, made once per view; later tags win where they overlap (the marks
// over everything, the current mark over the other marks).
struct TopicTags {
  Glib::RefPtr<Gtk::TextTag> paragraph, heading[3], code, quote, list[4], listMore[4], picture, caption, rule, bold,
      italic, mono, link, linkFocus, mark, current;
};

constexpr int kListIndent = 22;

TopicTags makeTags(const Glib::RefPtr<Gtk::TextTagTable>& table) {
  TopicTags t;
  const auto tag = [&](auto&& setup) {
    auto made = Gtk::TextTag::create();
    setup(made);
    table->add(made);
    return made;
  };
  t.paragraph = tag([](auto& g) { g->property_pixels_below_lines() = 10; });
  static constexpr double kScales[] = {1.728, 1.44, 1.2};  // xx-large, x-large, large
  for (int level = 0; level < 3; ++level) {
    t.heading[level] = tag([&](auto& g) {
      g->property_scale() = kScales[level];
      g->property_weight() = Pango::WEIGHT_BOLD;
      g->property_pixels_above_lines() = level == 0 ? 4 : 10;
      g->property_pixels_below_lines() = 8;
    });
  }
  t.code = tag([](auto& g) {
    g->property_family() = "monospace";
    g->property_wrap_mode() = Gtk::WRAP_CHAR;
  });
  t.quote = tag([](auto& g) {
    g->property_left_margin() = 20 + 16;
    g->property_right_margin() = 20 + 12;
    g->property_pixels_below_lines() = 6;
  });
  for (int depth = 0; depth < 4; ++depth) {
    t.list[depth] = tag([&](auto& g) {
      g->property_left_margin() = 20 + kListIndent * (depth + 1);
      g->property_indent() = -kListIndent;  // the bullet hangs in front of the item's first line
      g->property_pixels_below_lines() = 4;
    });
    t.listMore[depth] = tag([&](auto& g) {
      g->property_left_margin() = 20 + kListIndent * (depth + 1);
      g->property_indent() = 0;
      g->property_pixels_below_lines() = 4;
    });
  }
  t.picture = tag([](auto& g) {
    g->property_justification() = Gtk::JUSTIFY_CENTER;
    g->property_pixels_below_lines() = 4;
  });
  t.caption = tag([](auto& g) {
    g->property_justification() = Gtk::JUSTIFY_CENTER;
    g->property_style() = Pango::STYLE_ITALIC;
  });
  t.rule = tag([](auto& g) {
    g->property_pixels_above_lines() = 6;
    g->property_pixels_below_lines() = 12;
    g->property_scale() = 0.5;
  });
  t.bold = tag([](auto& g) { g->property_weight() = Pango::WEIGHT_BOLD; });
  t.italic = tag([](auto& g) { g->property_style() = Pango::STYLE_ITALIC; });
  t.mono = tag([](auto& g) { g->property_family() = "monospace"; });
  t.link = tag([](auto& g) { g->property_underline() = Pango::UNDERLINE_SINGLE; });
  // The link that has the keyboard focus: underlined twice on a tint (coloured from the theme).
  t.linkFocus = tag([](auto& g) { g->property_underline() = Pango::UNDERLINE_DOUBLE; });
  t.mark = tag([](auto& g) { g->property_weight() = Pango::WEIGHT_BOLD; });
  t.current = tag([](auto& g) { g->property_weight() = Pango::WEIGHT_BOLD; });
  return t;
}

// The topic's text and where its styles, marks, links and pictures lie, as the Markdown walk
// writes them; put into the buffer in one go.
struct TopicLayout {
  struct Span {
    CharRange range;
    Gtk::TextTag* tag;
  };
  struct Picture {
    int offset;  // the placeholder character the picture takes
    HelpImage* image;
  };
  std::string text, title;  // the title: the first heading's text
  int chars = 0;
  std::vector<Span> spans;
  std::vector<CharRange> marks, quotes, rules;
  std::vector<TopicLink> links;
  std::vector<Picture> pictures;
};

// The Markdown walk: blocks become paragraphs of the text with their styles.
class TopicWriter {
 public:
  // `picture` makes the picture of a list of candidates (none when it loads nothing).
  TopicWriter(const TopicTags& tags, const std::string& query, std::function<HelpImage*(std::vector<std::string>)> picture)
      : tags_(tags), compiled_(query), picture_(std::move(picture)) {}

  TopicLayout take() { return std::move(out_); }

  void blocks(cmark_node* parent, int listDepth) {
    for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
      switch (cmark_node_get_type(child)) {
        case CMARK_NODE_PARAGRAPH: paragraph(child, paragraphTag(listDepth)); break;
        case CMARK_NODE_HEADING: {
          const int level = std::clamp(cmark_node_get_heading_level(child), 1, 3);
          const std::size_t from = out_.text.size();
          paragraph(child, tags_.heading[level - 1].get());
          if (out_.title.empty() && out_.text.size() > from + 1) {
            out_.title = out_.text.substr(from, out_.text.size() - from - 1);
          }
          break;
        }
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK: {
          const char* literal = cmark_node_get_literal(child);
          std::string text = literal ? literal : "";
          while (!text.empty() && text.back() == '\n') text.pop_back();
          if (text.empty()) break;
          const int begin = out_.chars;
          append(text, {tags_.mono.get()}, true);
          endParagraph(begin, {tags_.code.get(), paragraphTag(listDepth)});
          break;
        }
        case CMARK_NODE_THEMATIC_BREAK: {
          const int begin = out_.chars;
          append(" ", {}, false);
          out_.rules.push_back({begin, begin + 1});
          endParagraph(begin, {tags_.rule.get()});
          break;
        }
        case CMARK_NODE_BLOCK_QUOTE: {
          const int begin = out_.chars;
          ++quoteDepth_;
          blocks(child, listDepth);
          --quoteDepth_;
          if (out_.chars > begin) {
            out_.quotes.push_back({begin, out_.chars});
            out_.spans.push_back({{begin, out_.chars}, tags_.quote.get()});
          }
          break;
        }
        case CMARK_NODE_LIST: {
          const bool ordered = cmark_node_get_list_type(child) == CMARK_ORDERED_LIST;
          int number = cmark_node_get_list_start(child);
          const int depth = std::min(listDepth, 3);
          for (cmark_node* item = cmark_node_first_child(child); item; item = cmark_node_next(item)) {
            bullet_ = ordered ? std::to_string(number++) + ".\u2002" : "\u2022\u2002";
            bulletTag_ = tags_.list[depth].get();
            blocks(item, listDepth + 1);
            if (!bullet_.empty()) {  // an empty item: its bullet alone
              const int begin = out_.chars;
              append("", {}, false);
              endParagraph(begin, {});
            }
          }
          break;
        }
        default: blocks(child, listDepth); break;
      }
    }
  }

 private:
  // Inside a list, a paragraph continues its item (aligned with the item's text).
  Gtk::TextTag* paragraphTag(int listDepth) {
    if (listDepth == 0) return tags_.paragraph.get();
    return tags_.listMore[std::min(listDepth - 1, 3)].get();
  }

  void paragraph(cmark_node* node, Gtk::TextTag* tag) {
    const int begin = out_.chars;
    std::vector<std::pair<std::string, std::string>> pictures;
    inlines(node, {}, pictures);
    // A paragraph of pictures alone leaves no empty line.
    if (out_.chars > begin || !bullet_.empty()) endParagraph(begin, {tag});
    for (auto& [source, title] : pictures) {
      auto candidates = helpImageCandidates(helpPictureLanguageCode(), source);
      if (candidates.empty()) continue;  // outside the assets: not shown
      auto* image = picture_(std::move(candidates));
      if (!image) continue;  // nothing loads: takes no space
      const int at = out_.chars;
      out_.pictures.push_back({at, image});
      append("\uFFFC", {}, false);
      endParagraph(at, {tags_.picture.get()});
      if (!title.empty()) {
        const int caption = out_.chars;
        append(title, {}, false);
        endParagraph(caption, {tags_.caption.get()});
      }
    }
  }

  void inlines(cmark_node* node, std::vector<Gtk::TextTag*> styles,
               std::vector<std::pair<std::string, std::string>>& pictures) {
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
      const char* literal = cmark_node_get_literal(child);
      const auto with = [&](Gtk::TextTag* tag) {
        auto more = styles;
        more.push_back(tag);
        return more;
      };
      switch (cmark_node_get_type(child)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE: append(literal ? literal : "", styles, true); break;
        case CMARK_NODE_CODE: append(literal ? literal : "", with(tags_.mono.get()), true); break;
        case CMARK_NODE_SOFTBREAK: append(" ", styles, true); break;
        case CMARK_NODE_LINEBREAK: append("\u2028", styles, false); break;
        case CMARK_NODE_STRONG: inlines(child, with(tags_.bold.get()), pictures); break;
        case CMARK_NODE_EMPH: inlines(child, with(tags_.italic.get()), pictures); break;
        case CMARK_NODE_LINK: {
          const int begin = out_.chars;
          inlines(child, with(tags_.link.get()), pictures);
          const char* url = cmark_node_get_url(child);
          if (url && *url && out_.chars > begin) out_.links.push_back({{begin, out_.chars}, url});
          break;
        }
        case CMARK_NODE_IMAGE: {
          const char* url = cmark_node_get_url(child);
          const char* title = cmark_node_get_title(child);
          pictures.emplace_back(url ? url : "", title ? title : "");
          break;
        }
        default: inlines(child, styles, pictures); break;
      }
    }
  }

  // Text of the paragraph under way, its occurrences of the query marked when `searched`.
  void append(const std::string& text, const std::vector<Gtk::TextTag*>& styles, bool searched) {
    if (!bullet_.empty()) {
      const int begin = out_.chars;
      write(bullet_);
      pendingFirst_ = bulletTag_;
      firstBegin_ = begin;
      bullet_.clear();
    }
    if (text.empty()) return;
    const int begin = out_.chars;
    if (searched && !compiled_.blank()) {
      std::size_t at = 0;
      for (const auto& [from, to] : compiled_.ranges(text)) {
        write(std::string_view(text).substr(at, from - at));
        const int markBegin = out_.chars;
        write(std::string_view(text).substr(from, to - from));
        out_.marks.push_back({markBegin, out_.chars});
        at = to;
      }
      write(std::string_view(text).substr(at));
    } else {
      write(text);
    }
    for (auto* style : styles) out_.spans.push_back({{begin, out_.chars}, style});
  }

  void write(std::string_view text) {
    out_.text += text;
    out_.chars += static_cast<int>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  }

  // Ends the paragraph begun at `begin` with its block styles (a list item's first paragraph takes
  // the item's hanging style in place of its own).
  void endParagraph(int begin, std::vector<Gtk::TextTag*> blockTags) {
    if (pendingFirst_ && firstBegin_ >= begin) {
      blockTags = {pendingFirst_};
      begin = firstBegin_;
      pendingFirst_ = nullptr;
    }
    write("\n");
    for (auto* tag : blockTags)
      if (tag) out_.spans.push_back({{begin, out_.chars}, tag});
  }

  const TopicTags& tags_;
  HelpQuery compiled_;
  std::function<HelpImage*(std::vector<std::string>)> picture_;
  TopicLayout out_;
  int quoteDepth_ = 0;
  std::string bullet_;
  Gtk::TextTag* bulletTag_ = nullptr;
  Gtk::TextTag* pendingFirst_ = nullptr;
  int firstBegin_ = 0;
};

// Where the first piece of a topic's text ends: at a paragraph's end once it holds about as many
// characters as a large window shows at once; the whole text when little would be left.
int firstPieceEnd(const TopicLayout& layout) {
  constexpr int kFirstChars = 8000;
  if (layout.chars <= 2 * kFirstChars) return layout.chars;
  const char* start = layout.text.c_str();
  const char* at = g_utf8_offset_to_pointer(start, kFirstChars);
  const char* end = std::strchr(at, '\n');
  if (!end) return layout.chars;
  return kFirstChars + static_cast<int>(g_utf8_strlen(at, end - at)) + 1;
}

}  // namespace

// The topic's text: a read-only, selectable text view that also draws the quotes' bars and the
// rules, and opens links.
GType helpTopicTextAccessibleType();

class HelpTopicText : public Gtk::TextView {
 public:
  HelpTopicText() : Glib::ObjectBase("QzvHelpTopicText") {
    // The accessible type is set on this class before its first accessible is made.
    static const bool accessibleTypeSet = [this] {
      gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), helpTopicTextAccessibleType());
      return true;
    }();
    (void)accessibleTypeSet;
    set_editable(false);
    set_cursor_visible(false);
    set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    set_left_margin(20);
    set_right_margin(20);
    set_top_margin(16);
    set_bottom_margin(24);
    set_can_focus(true);
    tags = makeTags(get_buffer()->get_tag_table());
    colourTags();  // before the text goes in: a window of the same theme changes nothing
    add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_RELEASE_MASK);
  }

  TopicTags tags;
  std::vector<CharRange> quotes, rules;
  std::vector<TopicLink> links;
  std::function<void(int)> onLink;
  // The link that has the keyboard focus (Tab and Shift+Tab step through the links, Enter opens
  // the focused one); an index into `links`.
  std::optional<std::size_t> focusedLink;

  // The links' text, as the accessibility tree names them.
  std::string linkText(std::size_t index) {
    const auto& range = links[index].range;
    auto buffer = get_buffer();
    return buffer->get_text(buffer->get_iter_at_offset(range.begin), buffer->get_iter_at_offset(range.end), false).raw();
  }

  // Where a link's first character lies in the widget (none while the text is not on screen).
  std::optional<Gdk::Rectangle> linkArea(std::size_t index) {
    if (index >= links.size() || !get_mapped()) return std::nullopt;
    auto buffer = get_buffer();
    Gdk::Rectangle first, last;
    get_iter_location(buffer->get_iter_at_offset(links[index].range.begin), first);
    get_iter_location(buffer->get_iter_at_offset(std::max(links[index].range.begin, links[index].range.end - 1)), last);
    int x = 0, y = 0;
    buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, first.get_x(), first.get_y(), x, y);
    // A link that wraps: from its first character to the end of its first line's height.
    const int width = last.get_y() == first.get_y() ? last.get_x() + last.get_width() - first.get_x()
                                                    : get_allocated_width() - x;
    return Gdk::Rectangle(x, y, std::max(width, 1), first.get_height());
  }

  void focusLink(std::optional<std::size_t> index) {
    auto buffer = get_buffer();
    const auto rangeOf = [&](std::size_t i) {
      return std::pair{buffer->get_iter_at_offset(links[i].range.begin), buffer->get_iter_at_offset(links[i].range.end)};
    };
    const auto before = focusedLink;
    if (focusedLink && *focusedLink < links.size()) {
      const auto [b, e] = rangeOf(*focusedLink);
      buffer->remove_tag(tags.linkFocus, b, e);
    }
    focusedLink = index && *index < links.size() ? index : std::nullopt;
    if (focusedLink) {
      const auto [b, e] = rangeOf(*focusedLink);
      buffer->apply_tag(tags.linkFocus, b, e);
      buffer->place_cursor(b);  // Enter opens the link at the insertion point
      auto mark = buffer->create_mark(b);
      scroll_to(mark, 0.1);
      buffer->delete_mark(mark);
    }
    if (before != focusedLink && onLinkFocus) onLinkFocus(before, focusedLink);
  }
  std::function<void(std::optional<std::size_t>, std::optional<std::size_t>)> onLinkFocus;

  std::optional<std::string> linkAt(int offset) const {
    auto it = std::upper_bound(links.begin(), links.end(), offset,
                               [](int o, const TopicLink& l) { return o < l.range.begin; });
    if (it == links.begin()) return std::nullopt;
    --it;
    if (offset >= it->range.end) return std::nullopt;
    return it->url;
  }

  // The colours of the marks and links from the theme (again when it changes). A tag whose look
  // changes makes the text view lay out every line it styles again, so the tags change only when
  // the colours do.
  void colourTags() {
    Gdk::RGBA selected("#3584e4"), selectedText("#ffffff");
    auto style = get_style_context();
    Gdk::RGBA c;
    if (style->lookup_color("theme_selected_bg_color", c)) selected = c;
    if (style->lookup_color("theme_selected_fg_color", c)) selectedText = c;
    if (coloured_ && selected == selected_ && selectedText == selectedText_) return;
    coloured_ = true;
    selected_ = selected;
    selectedText_ = selectedText;
    Gdk::RGBA tint = selected;
    tint.set_alpha(0.35);
    tags.mark->property_background_rgba() = tint;
    tags.current->property_background_rgba() = selected;
    tags.current->property_foreground_rgba() = selectedText;
    tags.link->property_foreground_rgba() = selected;
    Gdk::RGBA focusTint = selected;
    focusTint.set_alpha(0.2);
    tags.linkFocus->property_background_rgba() = focusTint;
    Gdk::RGBA shade = selected;
    shade.set_alpha(0.10);
    tags.quote->property_paragraph_background_rgba() = shade;
  }

 protected:
  void on_style_updated() override {
    Gtk::TextView::on_style_updated();
    colourTags();
  }

  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    Gtk::TextView::on_draw(cr);
    auto window = get_window(Gtk::TEXT_WINDOW_TEXT);
    if (!window || !gtk_cairo_should_draw_window(cr->cobj(), window->gobj())) return true;
    Gdk::Rectangle visible;
    get_visible_rect(visible);
    Gdk::RGBA selected("#3584e4");
    get_style_context()->lookup_color("theme_selected_bg_color", selected);
    const auto yRange = [&](const CharRange& r) {
      int top = 0, height = 0, lastTop = 0, lastHeight = 0;
      get_line_yrange(get_buffer()->get_iter_at_offset(r.begin), top, height);
      get_line_yrange(get_buffer()->get_iter_at_offset(std::max(r.begin, r.end - 1)), lastTop, lastHeight);
      return std::pair{top, lastTop + lastHeight};
    };
    const auto toWidget = [&](int bx, int by) {
      int wx = 0, wy = 0;
      buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, bx, by, wx, wy);
      return std::pair{wx, wy};
    };
    cr->save();
    for (const auto& quote : quotes) {
      const auto [top, bottom] = yRange(quote);
      if (bottom < visible.get_y() || top > visible.get_y() + visible.get_height()) continue;
      const auto [x, y] = toWidget(20 + 12, top);  // at the tinted block's left edge
      cr->set_source_rgba(selected.get_red(), selected.get_green(), selected.get_blue(), 0.6);
      cr->rectangle(x, y, 4, bottom - top - 6);
      cr->fill();
    }
    auto colour = get_style_context()->get_color(get_state_flags());
    for (const auto& rule : rules) {
      const auto [top, bottom] = yRange(rule);
      if (bottom < visible.get_y() || top > visible.get_y() + visible.get_height()) continue;
      const auto [x, y] = toWidget(20, (top + bottom - 6) / 2);
      cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), 0.25);
      cr->rectangle(x, y, std::max(0, get_allocated_width() - 40), 1);
      cr->fill();
    }
    cr->restore();
    return true;
  }

  bool on_button_release_event(GdkEventButton* event) override {
    const bool handled = Gtk::TextView::on_button_release_event(event);
    if (event->button != 1 || get_buffer()->get_has_selection()) return handled;
    const auto offset = offsetAt(event->x, event->y);
    if (offset && linkAt(*offset) && onLink) onLink(*offset);
    return handled;
  }

  bool on_motion_notify_event(GdkEventMotion* event) override {
    const auto offset = offsetAt(event->x, event->y);
    const bool overLink = offset && linkAt(*offset);
    if (overLink != overLink_) {
      overLink_ = overLink;
      if (auto window = get_window(Gtk::TEXT_WINDOW_TEXT)) {
        window->set_cursor(overLink ? Gdk::Cursor::create(get_display(), "pointer")
                                    : Gdk::Cursor::create(get_display(), "text"));
      }
    }
    return Gtk::TextView::on_motion_notify_event(event);
  }

  // Tab and Shift+Tab step through the links, in text order, and leave the text past the last
  // (or before the first) link; entering the text from elsewhere focuses its first (or last) link.
  bool on_focus(Gtk::DirectionType direction) override {
    const bool forward = direction == Gtk::DIR_TAB_FORWARD;
    if (links.empty() || (!forward && direction != Gtk::DIR_TAB_BACKWARD)) return Gtk::TextView::on_focus(direction);
    std::optional<std::size_t> next;
    if (!is_focus()) {
      next = forward ? 0 : links.size() - 1;
    } else if (focusedLink) {
      if (forward && *focusedLink + 1 < links.size()) next = *focusedLink + 1;
      if (!forward && *focusedLink > 0) next = *focusedLink - 1;
    } else {  // from the insertion point
      const int offset = get_buffer()->get_insert()->get_iter().get_offset();
      for (std::size_t i = 0; i < links.size(); ++i) {
        if (forward && links[i].range.begin >= offset) {
          next = i;
          break;
        }
        if (!forward && links[i].range.end <= offset) next = i;
      }
    }
    if (!next) {
      focusLink(std::nullopt);
      return false;
    }
    if (!is_focus()) grab_focus();
    focusLink(next);
    return true;
  }

  bool on_focus_out_event(GdkEventFocus* event) override {
    focusLink(std::nullopt);
    return Gtk::TextView::on_focus_out_event(event);
  }

  bool on_button_press_event(GdkEventButton* event) override {
    focusLink(std::nullopt);
    return Gtk::TextView::on_button_press_event(event);
  }

  // Enter opens the link at the insertion point (placed by a click, by Tab or by caret browsing).
  bool on_key_press_event(GdkEventKey* event) override {
    if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) &&
        !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK))) {
      const int offset = get_buffer()->get_insert()->get_iter().get_offset();
      if (linkAt(offset) && onLink) {
        onLink(offset);
        return true;
      }
    }
    return Gtk::TextView::on_key_press_event(event);
  }

 private:
  std::optional<int> offsetAt(double x, double y) {
    int bx = 0, by = 0;
    window_to_buffer_coords(Gtk::TEXT_WINDOW_WIDGET, static_cast<int>(x), static_cast<int>(y), bx, by);
    Gtk::TextIter iter;
    int trailing = 0;
    get_iter_at_position(iter, trailing, bx, by);
    Gdk::Rectangle where;
    get_iter_location(iter, where);
    // Beside the end of a line is no link.
    if (bx < where.get_x() - 1 || bx > where.get_x() + std::max(where.get_width(), 1) + 1) return std::nullopt;
    return iter.get_offset();
  }
  bool overLink_ = false;
  bool coloured_ = false;
  Gdk::RGBA selected_, selectedText_;
};

namespace {

HelpTopicText* topicTextOf(GtkWidget* widget) {
  return widget ? dynamic_cast<HelpTopicText*>(Glib::wrap(widget, false)) : nullptr;
}

}  // namespace

}  // namespace qzv::help

// The accessibility tree of a topic: the text with, after the text view's own children (its
// pictures), one link object per link of the text, named by the link's text, with a "click" action
// that opens it and the focused state while Tab has put the focus on it.
extern "C" {

typedef struct {
  AtkObject parent;
  GtkWidget* text;  // weak: an assistive technology may hold the link longer than the text lives
  guint index;
} QzvHelpLink;
typedef struct {
  AtkObjectClass parent_class;
} QzvHelpLinkClass;

static void qzv_help_link_action_init(AtkActionIface* iface);
static void qzv_help_link_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(QzvHelpLink, qzv_help_link, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, qzv_help_link_action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, qzv_help_link_component_init))

static void qzv_help_link_init(QzvHelpLink* self) {
  self->text = nullptr;
  self->index = 0;
}

static void qzv_help_link_finalize(GObject* obj) {
  auto* self = reinterpret_cast<QzvHelpLink*>(obj);
  if (self->text) g_object_remove_weak_pointer(G_OBJECT(self->text), reinterpret_cast<gpointer*>(&self->text));
  G_OBJECT_CLASS(qzv_help_link_parent_class)->finalize(obj);
}

static AtkStateSet* qzv_help_link_ref_state_set(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  auto* link = reinterpret_cast<QzvHelpLink*>(obj);
  qzv::help::HelpTopicText* text = qzv::help::topicTextOf(link->text);
  if (!text || link->index >= text->links.size()) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (AtkStateType state : {ATK_STATE_VISIBLE, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE})
    atk_state_set_add_state(set, state);
  if (text->get_mapped()) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (text->is_focus() && text->focusedLink == link->index) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  return set;
}

// The text's accessible, looked up rather than held: the text's accessible holds its links.
static AtkObject* qzv_help_link_get_parent(AtkObject* obj) {
  auto* link = reinterpret_cast<QzvHelpLink*>(obj);
  return link->text ? gtk_widget_get_accessible(link->text) : nullptr;
}

// After the text view's own children (its pictures).
static gint qzv_help_link_get_index_in_parent(AtkObject* obj) {
  AtkObject* parent = qzv_help_link_get_parent(obj);
  if (!parent) return -1;
  const gint all = atk_object_get_n_accessible_children(parent);
  qzv::help::HelpTopicText* text = qzv::help::topicTextOf(reinterpret_cast<QzvHelpLink*>(obj)->text);
  return all - static_cast<gint>(text ? text->links.size() : 0) + static_cast<gint>(reinterpret_cast<QzvHelpLink*>(obj)->index);
}

static void qzv_help_link_class_init(QzvHelpLinkClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qzv_help_link_finalize;
  ATK_OBJECT_CLASS(klass)->ref_state_set = qzv_help_link_ref_state_set;
  ATK_OBJECT_CLASS(klass)->get_parent = qzv_help_link_get_parent;
  ATK_OBJECT_CLASS(klass)->get_index_in_parent = qzv_help_link_get_index_in_parent;
}

static gboolean qzv_help_link_do_action(AtkAction* action, gint i) {
  auto* link = reinterpret_cast<QzvHelpLink*>(action);
  qzv::help::HelpTopicText* text = qzv::help::topicTextOf(link->text);
  if (i != 0 || !text || link->index >= text->links.size() || !text->onLink) return FALSE;
  text->onLink(text->links[link->index].range.begin);
  return TRUE;
}
static gint qzv_help_link_get_n_actions(AtkAction*) { return 1; }
static const gchar* qzv_help_link_get_action_name(AtkAction*, gint i) { return i == 0 ? "click" : nullptr; }
static void qzv_help_link_action_init(AtkActionIface* iface) {
  iface->do_action = qzv_help_link_do_action;
  iface->get_n_actions = qzv_help_link_get_n_actions;
  iface->get_name = qzv_help_link_get_action_name;
}

static void qzv_help_link_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                                      AtkCoordType coords) {
  auto* link = reinterpret_cast<QzvHelpLink*>(component);
  qzv::help::HelpTopicText* text = qzv::help::topicTextOf(link->text);
  const auto area = text ? text->linkArea(link->index) : std::nullopt;
  if (!area) {
    *x = *y = *width = *height = 0;
    return;
  }
  qzv::widgets::drawnPartExtents(*text, *area, x, y, width, height, coords);
}
static gboolean qzv_help_link_grab_focus(AtkComponent* component) {
  auto* link = reinterpret_cast<QzvHelpLink*>(component);
  qzv::help::HelpTopicText* text = qzv::help::topicTextOf(link->text);
  if (!text || link->index >= text->links.size()) return FALSE;
  text->grab_focus();
  text->focusLink(link->index);
  return TRUE;
}
static void qzv_help_link_component_init(AtkComponentIface* iface) {
  iface->get_extents = qzv_help_link_get_extents;
  iface->grab_focus = qzv_help_link_grab_focus;
}

typedef struct {
  GtkTextViewAccessible parent;
  GPtrArray* links;  // of QzvHelpLink, one per link of the text
} QzvHelpTopicTextAccessible;
typedef struct {
  GtkTextViewAccessibleClass parent_class;
} QzvHelpTopicTextAccessibleClass;

G_DEFINE_TYPE(QzvHelpTopicTextAccessible, qzv_help_topic_text_accessible, GTK_TYPE_TEXT_VIEW_ACCESSIBLE)

static void qzv_help_topic_text_accessible_init(QzvHelpTopicTextAccessible* self) {
  self->links = g_ptr_array_new_with_free_func(g_object_unref);
}

static void qzv_help_topic_text_accessible_finalize(GObject* obj) {
  g_ptr_array_unref(reinterpret_cast<QzvHelpTopicTextAccessible*>(obj)->links);
  G_OBJECT_CLASS(qzv_help_topic_text_accessible_parent_class)->finalize(obj);
}

// The link objects for the text's current links (kept while the links stay the same).
static GPtrArray* qzv_help_topic_links(AtkObject* obj) {
  auto* self = reinterpret_cast<QzvHelpTopicTextAccessible*>(obj);
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
  qzv::help::HelpTopicText* text = qzv::help::topicTextOf(widget);
  const std::size_t count = text ? text->links.size() : 0;
  bool same = self->links->len == count;
  for (guint i = 0; same && i < self->links->len; ++i) {
    auto* link = static_cast<QzvHelpLink*>(g_ptr_array_index(self->links, i));
    same = link->text == widget && g_strcmp0(atk_object_get_name(ATK_OBJECT(link)), text->linkText(i).c_str()) == 0;
  }
  if (same) return self->links;
  g_ptr_array_set_size(self->links, 0);
  for (std::size_t i = 0; i < count; ++i) {
    auto* link = static_cast<QzvHelpLink*>(g_object_new(qzv_help_link_get_type(), nullptr));
    link->text = widget;
    link->index = static_cast<guint>(i);
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&link->text));
    atk_object_set_name(ATK_OBJECT(link), text->linkText(i).c_str());
    atk_object_set_description(ATK_OBJECT(link), text->links[i].url.c_str());
    atk_object_set_role(ATK_OBJECT(link), ATK_ROLE_LINK);
    g_ptr_array_add(self->links, link);
  }
  return self->links;
}

static gint qzv_help_topic_text_accessible_get_n_children(AtkObject* obj) {
  const gint own = ATK_OBJECT_CLASS(qzv_help_topic_text_accessible_parent_class)->get_n_children(obj);
  return own + static_cast<gint>(qzv_help_topic_links(obj)->len);
}

static AtkObject* qzv_help_topic_text_accessible_ref_child(AtkObject* obj, gint i) {
  const gint own = ATK_OBJECT_CLASS(qzv_help_topic_text_accessible_parent_class)->get_n_children(obj);
  if (i < own) return ATK_OBJECT_CLASS(qzv_help_topic_text_accessible_parent_class)->ref_child(obj, i);
  GPtrArray* links = qzv_help_topic_links(obj);
  if (i - own >= static_cast<gint>(links->len)) return nullptr;
  return ATK_OBJECT(g_object_ref(g_ptr_array_index(links, i - own)));
}

static void qzv_help_topic_text_accessible_class_init(QzvHelpTopicTextAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qzv_help_topic_text_accessible_finalize;
  ATK_OBJECT_CLASS(klass)->get_n_children = qzv_help_topic_text_accessible_get_n_children;
  ATK_OBJECT_CLASS(klass)->ref_child = qzv_help_topic_text_accessible_ref_child;
}

}  // extern "C"

namespace qzv::help {

GType helpTopicTextAccessibleType() { return qzv_help_topic_text_accessible_get_type(); }

namespace {

// Tells the accessibility tree that the focus moved between links.
void announceLinkFocus(HelpTopicText& text, std::optional<std::size_t> before, std::optional<std::size_t> now) {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(text.gobj()));
  if (!accessible || !G_TYPE_CHECK_INSTANCE_TYPE(accessible, qzv_help_topic_text_accessible_get_type())) return;
  GPtrArray* links = qzv_help_topic_links(accessible);
  for (auto [index, focused] : {std::pair{before, false}, std::pair{now, true}}) {
    if (!index || *index >= links->len) continue;
    auto* link = ATK_OBJECT(g_ptr_array_index(links, *index));
    atk_object_notify_state_change(link, ATK_STATE_FOCUSED, focused);
    if (focused) g_signal_emit_by_name(link, "focus-event", TRUE);
  }
}

// Puts characters [from, to) of the topic's text at the end of the text, with their styles, marks
// and pictures (a style running over `to` is applied up to it, the rest with the next piece).
void fillPiece(HelpTopicText& text, const TopicLayout& layout, int from, int to) {
  if (from >= to) return;
  auto buffer = text.get_buffer();
  const char* start = layout.text.c_str();
  const char* begin = g_utf8_offset_to_pointer(start, from);
  const char* end = to >= layout.chars ? start + layout.text.size() : g_utf8_offset_to_pointer(start, to);
  GtkTextBuffer* raw = buffer->gobj();
  GtkTextIter at;
  gtk_text_buffer_get_end_iter(raw, &at);
  gtk_text_buffer_insert(raw, &at, begin, static_cast<int>(end - begin));
  const auto apply = [&](Gtk::TextTag* tag, const CharRange& r) {
    const int b = std::max(r.begin, from), e = std::min({r.end, to, layout.chars});
    if (b >= e) return;
    GtkTextIter first, last;
    gtk_text_buffer_get_iter_at_offset(raw, &first, b);
    gtk_text_buffer_get_iter_at_offset(raw, &last, e);
    gtk_text_buffer_apply_tag(raw, tag->gobj(), &first, &last);
  };
  for (const auto& span : layout.spans) apply(span.tag, span.range);
  // Each picture takes the place of its placeholder.
  for (const auto& picture : layout.pictures) {
    if (picture.offset < from || picture.offset >= to) continue;
    auto place = buffer->get_iter_at_offset(picture.offset);
    auto after = place;
    after.forward_char();
    place = buffer->erase(place, after);
    auto anchor = buffer->create_child_anchor(place);
    auto* shown = picture.image;
    const int width = text.get_allocated_width() - text.get_left_margin() - text.get_right_margin();
    if (width >= 8) shown->fitWidth(width);
    shown->show();
    text.add_child_at_anchor(*shown, anchor);
    // The line keeps its centred style (the placeholder that carried it is gone).
    apply(text.tags.picture.get(), {picture.offset, picture.offset + 2});
  }
  for (const auto& range : layout.marks) apply(text.tags.mark.get(), range);
}

}  // namespace

HelpTopicView::HelpTopicView(std::string markdown, std::optional<std::string> topicId, std::string query,
                             HelpMatchNavigator* navigator)
    : markdown_(std::move(markdown)),
      query_(std::move(query)),
      navigator_(navigator),
      scroll_([this](double value) { get_vadjustment()->set_value(value); }),
      registry_(std::make_shared<HelpMatchRegistry>(
          [](std::function<void()> notify) { Glib::signal_idle().connect_once(std::move(notify)); })) {
  set_name("help-body-" + topicId.value_or(""));
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_vexpand(true);
  set_hexpand(true);
  openLink = [this](const std::string& url) { lifetime_.spawn(widgets::openExternalUrl(url), "help: open link", "help"); };
  text_ = Gtk::make_managed<HelpTopicText>();
  text_->onLink = [this](int offset) { openLinkAt(offset); };
  text_->onLinkFocus = [this](std::optional<std::size_t> before, std::optional<std::size_t> now) {
    announceLinkFocus(*text_, before, now);
  };
  // Pictures take at most the text's width; the marks' places change with it.
  // (After the allocation, when the text view measures its pictures again.)
  text_->signal_size_allocate().connect([this](Gtk::Allocation& a) {
    const int width = a.get_width() - text_->get_left_margin() - text_->get_right_margin();
    if (width < 8 || images_.empty()) return;
    Glib::signal_idle().connect_once([this, width, token = lifetime_.token()] {
      if (!token) return;
      for (auto* image : images_) image->fitWidth(width);
    });
  });
  add(*text_);
  if (navigator_) navigator_->attach(*registry_);
  build();
  show_all();
  // Pictures that a finished help-pack download brought are shown.
  packWatch_ = downloadedHelpService().helpPackProgress().watch([this](const std::optional<double>& value) {
    if (!value) build();
  });
}

HelpTopicView::~HelpTopicView() {
  packWatch_.disconnect();
  if (navigator_) navigator_->detach(*registry_);
  registry_->end();
}

Gtk::TextView& HelpTopicView::text() { return *text_; }

void HelpTopicView::setQuery(std::string query) {
  if (query == query_) return;
  query_ = std::move(query);
  build();
}

std::string HelpTopicView::shownText() const {
  auto buffer = text_->get_buffer();
  return buffer->get_text(buffer->begin(), buffer->end(), false).raw();
}

std::vector<std::string> HelpTopicView::links() const {
  std::vector<std::string> out;
  for (const auto& link : text_->links) out.push_back(link.url);
  return out;
}

std::optional<std::string> HelpTopicView::linkAt(int offset) const { return text_->linkAt(offset); }

void HelpTopicView::openLinkAt(int offset) {
  if (auto url = text_->linkAt(offset); url && openLink) openLink(*url);
}

void HelpTopicView::build() {
  text_->set_name("help-md-" + std::string(Glib::ustring(query_).raw()));
  marks_.clear();
  images_.clear();
  ownedImages_.clear();

  // Pictures are made as the walk meets them (each that loads goes into the text below); one that
  // loads nothing is kept but never shown.
  TopicWriter writer(text_->tags, query_, [&](std::vector<std::string> candidates) -> HelpImage* {
    auto* image = ownedImages_.emplace_back(std::make_unique<HelpImage>(std::move(candidates))).get();
    images_.push_back(image);
    return image->loaded() ? image : nullptr;
  });
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(markdown_.data(), markdown_.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  if (doc) writer.blocks(doc.get(), 0);
  TopicLayout layout = writer.take();
  // The last paragraph's line end would leave an empty line below it.
  if (!layout.text.empty() && layout.text.back() == '\n') {
    layout.text.pop_back();
    --layout.chars;
  }

  // The text goes in as two pieces: the paragraphs that the first screen may show, and the rest
  // in an idle turn after the first frame. The text view measures lines only in idle turns, so a
  // frame drawn before that lays out every line it holds.
  const int shownFirst = firstPieceEnd(layout);
  text_->focusLink(std::nullopt);
  text_->links = layout.links;
  text_->quotes = layout.quotes;
  text_->rules = layout.rules;
  // The text is named by the topic's title for the accessibility tree.
  widgets::setAccessible(*text_, layout.title.empty() ? std::string(l10n::ControlRowsMessages(*widgets::catalogOf(*this)).helpLabel())
                                                      : layout.title);
  marks_.reserve(layout.marks.size());
  for (const auto& range : layout.marks) marks_.push_back(std::make_unique<HelpSearchMatch>(*this, range.begin, range.end, registry_));
  text_->get_buffer()->set_text("");
  const int generation = ++fillGeneration_;
  auto shared = std::make_shared<TopicLayout>(std::move(layout));
  fillPiece(*text_, *shared, 0, shownFirst);
  filled_ = shownFirst;
  if (shownFirst < shared->chars) {
    Glib::signal_idle().connect_once([this, shared, generation, token = lifetime_.token()] {
      if (!token || generation != fillGeneration_) return;
      fillPiece(*text_, *shared, filled_, shared->chars);
      filled_ = shared->chars;
      if (auto* active = registry_->active()) active->redraw();
    });
  }
  // The top of the topic for a new text.
  scroll_.jumpTo(0);
  get_vadjustment()->set_value(0);
}

void HelpTopicView::styleMark(const HelpSearchMatch& mark) {
  auto buffer = text_->get_buffer();
  const auto begin = buffer->get_iter_at_offset(mark.begin()), end = buffer->get_iter_at_offset(mark.end());
  if (mark.isCurrent()) {
    buffer->apply_tag(text_->tags.current, begin, end);
  } else {
    buffer->remove_tag(text_->tags.current, begin, end);
  }
}

std::optional<std::pair<double, double>> HelpTopicView::contentPosition(int offset) const {
  if (!text_->get_mapped()) return std::nullopt;
  Gdk::Rectangle where;
  text_->get_iter_location(text_->get_buffer()->get_iter_at_offset(offset), where);
  int wx = 0, wy = 0;
  text_->buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, where.get_x(), where.get_y(), wx, wy);
  return std::pair{static_cast<double>(wy) + get_vadjustment()->get_value(), static_cast<double>(wx)};
}

// In one text, reading order is the text's order: a mark's paragraph top and then its place in the
// text, without laying out any paragraph (the text view does that when it shows them).
std::optional<std::pair<double, double>> HelpTopicView::markPosition(const HelpSearchMatch& mark) const {
  if (!text_->get_mapped()) return std::nullopt;
  GtkTextIter iter;
  gtk_text_buffer_get_iter_at_offset(text_->get_buffer()->gobj(), &iter, mark.begin());
  gint top = 0, height = 0;
  gtk_text_view_get_line_yrange(text_->gobj(), &iter, &top, &height);
  return std::pair{static_cast<double>(top), static_cast<double>(mark.begin())};
}

void HelpTopicView::scrollToShow(double y) {
  auto adjustment = get_vadjustment();
  const double page = adjustment->get_page_size();
  scrollTarget_ = std::clamp(y - 0.2 * page, adjustment->get_lower(),
                             std::max(adjustment->get_lower(), adjustment->get_upper() - page));
  if (!scroll_.running()) scroll_.jumpTo(adjustment->get_value());
  scroll_.animateTo(scrollTarget_, std::chrono::milliseconds(250), widgets::easeInOutCurve);
}

// Off screen, a move under way ends where it was heading at once: nothing scrolls a view that is
// not shown (once it is unrealized, a scroll would set its scroll bars fading on windows it no
// longer has).
void HelpTopicView::on_unmap() {
  if (scroll_.running()) scroll_.jumpTo(scroll_.target());
  Gtk::ScrolledWindow::on_unmap();
}

HelpMatchBar::HelpMatchBar(HelpMatchNavigator& navigator)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2), navigator_(navigator) {
  set_name("help-match-bar");
  const auto catalog = widgets::catalogOf(*this);
  const l10n::EditorMenusMessages m(*catalog);
  previous_.set_image_from_icon_name("go-up-symbolic", Gtk::ICON_SIZE_BUTTON);
  next_.set_image_from_icon_name("go-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  previous_.set_tooltip_text(std::string(m.findPreviousMatch()));
  next_.set_tooltip_text(std::string(m.findNextMatch()));
  widgets::setAccessible(previous_, std::string(m.findPreviousMatch()));
  widgets::setAccessible(next_, std::string(m.findNextMatch()));
  previous_.set_relief(Gtk::RELIEF_NONE);
  next_.set_relief(Gtk::RELIEF_NONE);
  previous_.signal_clicked().connect([this] { navigator_.previous(); });
  next_.signal_clicked().connect([this] { navigator_.next(); });
  position_.set_margin_end(4);
  pack_start(position_, false, false);
  pack_start(previous_, false, false);
  pack_start(next_, false, false);
  watch_ = navigator_.watch([this](const HelpMatchState&) { show_state(); });
  show_state();
}

HelpMatchBar::~HelpMatchBar() { watch_.disconnect(); }

void HelpMatchBar::show_state() {
  const auto count = navigator_.count();
  position_.set_text(std::to_string(navigator_.current()) + "/" + std::to_string(count));
  previous_.set_sensitive(count > 0);
  next_.set_sensitive(count > 0);
}

HelpPackProgressStrip::HelpPackProgressStrip() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  set_name("help-pack-progress");
  // A small card at the start of the line, not a strip across the page.
  get_style_context()->add_class("qzv-card");
  set_halign(Gtk::ALIGN_START);
  set_border_width(8);
  set_margin_start(12);
  set_margin_end(12);
  ring_.set_size_request(16, 16);
  ring_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double r = std::min(ring_.get_allocated_width(), ring_.get_allocated_height()) / 2.0 - 2;
    Gdk::RGBA c = ring_.get_style_context()->get_color(ring_.get_state_flags());
    cr->set_line_width(2);
    cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), 0.25);
    cr->arc(ring_.get_allocated_width() / 2.0, ring_.get_allocated_height() / 2.0, r, 0, 2 * M_PI);
    cr->stroke();
    cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), 1);
    cr->arc(ring_.get_allocated_width() / 2.0, ring_.get_allocated_height() / 2.0, r, -M_PI / 2, -M_PI / 2 + 2 * M_PI * value_);
    cr->stroke();
    return true;
  });
  pack_start(spinner_, false, false);
  pack_start(ring_, false, false);
  pack_start(text_, false, false);
  set_no_show_all(true);
  watch_ = downloadedHelpService().helpPackProgress().watch([this](const std::optional<double>& v) { show_value(v); });
  show_value(downloadedHelpService().helpPackProgress().state());
}

HelpPackProgressStrip::~HelpPackProgressStrip() { watch_.disconnect(); }

void HelpPackProgressStrip::show_value(const std::optional<double>& value) {
  if (!value) {
    hide();
    spinner_.stop();
    return;
  }
  value_ = *value;
  const bool indeterminate = *value <= 0;
  spinner_.set_visible(indeterminate);
  if (indeterminate) spinner_.start(); else spinner_.stop();
  ring_.set_visible(!indeterminate);
  ring_.queue_draw();
  text_.set_text(l10n::ProblemReportsMessages(*widgets::catalogOf(*this)).helpDownloadingImages(std::lround(*value * 100)));
  text_.show();
  show();
}

}  // namespace qzv::help
