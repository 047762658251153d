// One help topic on screen, with its search marks.
#include "help/ui/help_topic_view.h"

#include <cmark.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/separator.h>
#include <gtkmm/viewport.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "help/downloaded_help.h"
#include "l10n/locale.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/problem_reports.h"
#include "l10n/providers.h"
#include "settings/language_choice.h"
#include "widgets/ui/accessibility.h"
#include "widgets/tween.h"
#include "widgets/ui/catalog.h"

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

HelpSearchMatch::HelpSearchMatch(HelpTextBlock& block, std::size_t begin, std::size_t end,
                                 std::shared_ptr<HelpMatchRegistry> registry)
    : block_(block), begin_(begin), end_(end), registry_(std::move(registry)) {
  registry_->add(this);
}

HelpSearchMatch::~HelpSearchMatch() { registry_->remove(this); }

std::optional<std::pair<double, double>> HelpSearchMatch::layoutPosition() const {
  auto& block = const_cast<HelpTextBlock&>(block_);
  if (!block.get_mapped()) return std::nullopt;
  const auto where = block.get_layout()->index_to_pos(static_cast<int>(begin_));
  int lx = 0, ly = 0;
  block.get_layout_offsets(lx, ly);
  const auto& alloc = block.get_allocation();
  // Offsets are in the parent's coordinates of a no-window label: take them to the block's own.
  const double x = lx - alloc.get_x() + where.get_x() / static_cast<double>(PANGO_SCALE);
  const double y = ly - alloc.get_y() + where.get_y() / static_cast<double>(PANGO_SCALE);
  int vx = 0, vy = 0;
  if (!block.translate_coordinates(block.view(), static_cast<int>(x), static_cast<int>(y), vx, vy)) return std::nullopt;
  return std::pair{static_cast<double>(vy) + block.view().get_vadjustment()->get_value(), static_cast<double>(vx)};
}

void HelpSearchMatch::redraw() { block_.render(); }

void HelpSearchMatch::showInView() {
  if (auto where = layoutPosition()) {
    block_.view().scrollToShow(block_.view(), where->first - block_.view().get_vadjustment()->get_value());
  }
}

HelpTextBlock::HelpTextBlock(HelpTopicView& view, int headingLevel, bool code)
    : view_(view), headingLevel_(headingLevel), code_(code) {
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  set_xalign(0);
  set_selectable(true);
  set_can_focus(false);
}

void HelpTextBlock::addText(const std::string& text, const std::string& open, const std::string& close,
                            const std::string& query, const std::shared_ptr<HelpMatchRegistry>& registry) {
  for (const auto& run : helpTextRuns(text, query)) {
    if (run.text.empty()) continue;
    Piece piece{run.text, open, close, nullptr};
    if (run.mark) {
      marks_.push_back(std::make_unique<HelpSearchMatch>(*this, text_.size(), text_.size() + run.text.size(), registry));
      piece.mark = marks_.back().get();
    }
    text_ += run.text;
    pieces_.push_back(std::move(piece));
  }
}

void HelpTextBlock::addBreak() {
  text_ += "\n";
  pieces_.push_back({"\n", "", "", nullptr});
}

void HelpTextBlock::render() {
  const auto colours = markColours(this);
  std::string markup;
  for (const auto& p : pieces_) {
    std::string text = Glib::Markup::escape_text(p.text).raw();
    if (p.mark) text = markOpen(p.mark->isCurrent(), colours) + text + "</span>";
    markup += p.open + text + p.close;
  }
  if (code_) markup = "<tt>" + markup + "</tt>";
  static constexpr const char* kSizes[] = {"", "xx-large", "x-large", "large"};
  if (headingLevel_ > 0) {
    markup = std::string("<span size=\"") + kSizes[std::min(headingLevel_, 3)] + "\" weight=\"700\">" + markup + "</span>";
  }
  set_markup(markup);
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

void HelpImage::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = pixbuf_ ? pixbuf_->get_width() : 0;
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
  minimum = natural = pixbuf_ ? pixbuf_->get_height() : 0;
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
  if (navigator_) navigator_->attach(*registry_);
  build();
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

void HelpTopicView::setQuery(std::string query) {
  if (query == query_) return;
  query_ = std::move(query);
  build();
}

std::string HelpTopicView::shownText() const {
  std::string out;
  for (auto* block : blocks_) out += block->text() + "\n";
  return out;
}

void HelpTopicView::build() {
  if (body_) remove();
  blocks_.clear();
  images_.clear();
  body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  body_->set_name("help-md-" + std::string(Glib::ustring(query_).raw()));
  body_->set_margin_start(20);
  body_->set_margin_end(20);
  body_->set_margin_top(16);
  body_->set_margin_bottom(24);
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(markdown_.data(), markdown_.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  if (doc) buildBlocks(doc.get(), *body_, 0);
  for (auto* block : blocks_) block->render();
  add(*body_);
  show_all();
}

void HelpTopicView::buildBlocks(void* parent, Gtk::Box& into, int listDepth) {
  const std::string query = query_;
  struct Picture {
    std::string source, title;
  };
  // The inline content of a block into a text block; pictures are collected for after it.
  std::function<void(cmark_node*, HelpTextBlock&, const std::string&, const std::string&, std::vector<Picture>&)> inlines =
      [&](cmark_node* node, HelpTextBlock& block, const std::string& open, const std::string& close,
          std::vector<Picture>& pictures) {
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
          const char* literal = cmark_node_get_literal(child);
          switch (cmark_node_get_type(child)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_INLINE: block.addText(literal ? literal : "", open, close, query, registry_); break;
            case CMARK_NODE_CODE: block.addText(literal ? literal : "", open + "<tt>", "</tt>" + close, query, registry_); break;
            case CMARK_NODE_SOFTBREAK: block.addText(" ", open, close, query, registry_); break;
            case CMARK_NODE_LINEBREAK: block.addBreak(); break;
            case CMARK_NODE_STRONG: inlines(child, block, open + "<b>", "</b>" + close, pictures); break;
            case CMARK_NODE_EMPH: inlines(child, block, open + "<i>", "</i>" + close, pictures); break;
            case CMARK_NODE_LINK: inlines(child, block, open + "<u>", "</u>" + close, pictures); break;
            case CMARK_NODE_IMAGE: {
              const char* url = cmark_node_get_url(child);
              const char* title = cmark_node_get_title(child);
              pictures.push_back({url ? url : "", title ? title : ""});
              break;
            }
            default: inlines(child, block, open, close, pictures); break;
          }
        }
      };
  const auto textBlock = [&](cmark_node* node, Gtk::Box& box, int heading, bool code) {
    auto* block = Gtk::make_managed<HelpTextBlock>(*this, heading, code);
    std::vector<Picture> pictures;
    if (code) {
      const char* literal = cmark_node_get_literal(node);
      std::string text = literal ? literal : "";
      while (!text.empty() && text.back() == '\n') text.pop_back();
      block->addText(text, "", "", query, registry_);
    } else {
      inlines(node, *block, "", "", pictures);
    }
    if (!block->text().empty()) {
      if (heading > 0) block->set_margin_top(heading == 1 ? 4 : 10);
      box.pack_start(*block, false, false);
      blocks_.push_back(block);
    } else {
      delete block;
    }
    for (const auto& picture : pictures) {
      auto candidates = helpImageCandidates(helpPictureLanguageCode(), picture.source);
      if (candidates.empty()) continue;  // outside the assets: not shown
      auto* image = Gtk::make_managed<HelpImage>(std::move(candidates));
      images_.push_back(image);
      box.pack_start(*image, false, false);
      if (image->loaded() && !picture.title.empty()) {
        auto* caption = Gtk::make_managed<Gtk::Label>();
        caption->set_markup("<i>" + Glib::Markup::escape_text(picture.title).raw() + "</i>");
        caption->set_justify(Gtk::JUSTIFY_CENTER);
        caption->set_line_wrap(true);
        box.pack_start(*caption, false, false);
      }
    }
  };
  auto* node = static_cast<cmark_node*>(parent);
  for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_PARAGRAPH: textBlock(child, into, 0, false); break;
      case CMARK_NODE_HEADING: textBlock(child, into, cmark_node_get_heading_level(child), false); break;
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK: textBlock(child, into, 0, true); break;
      case CMARK_NODE_THEMATIC_BREAK: into.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false); break;
      case CMARK_NODE_BLOCK_QUOTE: {
        auto* quote = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
        quote->get_style_context()->add_class("help-quote");
        quote->set_margin_start(4);
        auto* inner = quote;
        buildBlocks(child, *inner, listDepth);
        into.pack_start(*quote, false, false);
        static const auto css = [] {
          auto provider = Gtk::CssProvider::create();
          provider->load_from_data(
              ".help-quote { background-color: alpha(@theme_selected_bg_color, 0.10); border-left: 4px solid "
              "alpha(@theme_selected_bg_color, 0.6); padding: 8px 12px; }");
          Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
          return provider;
        }();
        (void)css;
        break;
      }
      case CMARK_NODE_LIST: {
        const bool ordered = cmark_node_get_list_type(child) == CMARK_ORDERED_LIST;
        int number = cmark_node_get_list_start(child);
        auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
        for (cmark_node* item = cmark_node_first_child(child); item; item = cmark_node_next(item)) {
          auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
          auto* bullet = Gtk::make_managed<Gtk::Label>(ordered ? std::to_string(number++) + "." : "\u2022");
          bullet->set_valign(Gtk::ALIGN_START);
          bullet->set_xalign(1);
          bullet->set_size_request(18, -1);
          auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
          content->set_valign(Gtk::ALIGN_START);
          buildBlocks(item, *content, listDepth + 1);
          row->pack_start(*bullet, false, false);
          row->pack_start(*content, true, true);
          list->pack_start(*row, false, false);
        }
        list->set_margin_start(listDepth > 0 ? 8 : 0);
        into.pack_start(*list, false, false);
        break;
      }
      default: buildBlocks(child, into, listDepth); break;
    }
  }
}

void HelpTopicView::scrollToShow(Gtk::Widget& widget, double y) {
  auto adjustment = get_vadjustment();
  int wx = 0, wy = 0;
  if (&widget != this && !widget.translate_coordinates(*this, 0, static_cast<int>(y), wx, wy)) return;
  if (&widget == this) wy = static_cast<int>(y);
  const double contentY = adjustment->get_value() + wy;
  const double page = adjustment->get_page_size();
  scrollTarget_ = std::clamp(contentY - 0.2 * page, adjustment->get_lower(),
                             std::max(adjustment->get_lower(), adjustment->get_upper() - page));
  if (!scroll_.running()) scroll_.jumpTo(adjustment->get_value());
  scroll_.animateTo(scrollTarget_, std::chrono::milliseconds(250), widgets::easeInOutCurve);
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
