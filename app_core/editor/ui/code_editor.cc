// The ChordPro code editor on GTK.
#include "editor/ui/code_editor.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <gtksourceview/gtksource.h>

#include <algorithm>
#include <cmath>

#include "core/utf16.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/editor_menus.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::editor::ui {

namespace {

// Bytes of the UTF-8 sequence that starts with `c`.
int sequenceLength(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// The byte offset of a character offset (clamped to the text).
std::size_t byteOfChar(std::string_view text, int chars) {
  // A count past the end stops at the end. In a text of a, a two-byte letter and b, character 2
  // lies at byte 1 + 2 = 3.
  std::size_t i = 0;
  for (int n = 0; n < chars && i < text.size(); ++n) i += static_cast<std::size_t>(sequenceLength(static_cast<unsigned char>(text[i])));
  // A sequence cut off at the end of the text can carry the sum past the last byte, and insert,
  // erase and substr throw beyond the end.
  return std::min(i, text.size());
}

// Walks a text once, converting increasing UTF-16 offsets to character offsets.
class CharCursor {
 public:
  explicit CharCursor(std::string_view text) : text_(text) {}
  // Only moves forward: an offset below an earlier one returns the count already reached, so
  // callers ask in ascending order. An offset inside a surrogate pair takes in the whole
  // character: in a text of a and an emoji, 2 units give 2 characters, as 3 do.
  int charOf(int units) {
    while (units_ < units && byte_ < text_.size()) {
      const int len = sequenceLength(static_cast<unsigned char>(text_[byte_]));
      units_ += len == 4 ? 2 : 1;
      byte_ += static_cast<std::size_t>(len);
      ++chars_;
    }
    return chars_;
  }

 private:
  std::string_view text_;
  std::size_t byte_ = 0;
  int units_ = 0;
  int chars_ = 0;
};

std::string cssColor(core::Argb c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", core::redOf(c), core::greenOf(c), core::blueOf(c),
                core::alphaOf(c) / 255.0);
  return buf;
}

using widgets::rgbaOf;

}  // namespace

// Turns GTK's offsets, counted in characters, into the model's, counted in UTF-16 units. In a text
// of a, an emoji and b, character 2 is unit 1 + 2 = 3. An offset past the end gives the text's
// whole length in units.
int utf16FromCharOffset(std::string_view text, int charOffset) {
  int units = 0;
  std::size_t i = 0;
  for (int n = 0; n < charOffset && i < text.size(); ++n) {
    const int len = sequenceLength(static_cast<unsigned char>(text[i]));
    units += len == 4 ? 2 : 1;
    i += static_cast<std::size_t>(len);
  }
  return units;
}

int charOffsetFromUtf16(std::string_view text, int target) { return CharCursor(text).charOf(target); }

// The order matters: setFontScale and applyTheme load into the style providers and tags, so these
// are created before, and the first modelToView comes after the signals are connected because the
// insert and erase handlers are what fills viewText_.
ChordProCodeEditor::ChordProCodeEditor(EditorController& controller, Actions actions)
    : controller_(controller),
      actions_(std::move(actions)),
      recognizer_({.onDragStart = [this](double x, double y) { startSelectionDrag(x, y); },
                   .onDragUpdate = [this](double x, double y) { updateSelectionDrag(x, y); },
                   .onDragEnd = [this](double x, double y) { endSelectionDrag(x, y); },
                   .onDragCancel = [this] { stopSelectionDrag(); },
                   .onTap = [this](double x, double y, int count) { tapOnSelection(x, y, count); }}) {
  set_name("chordpro-code-editor");
  buffer_ = gtk_source_buffer_new(nullptr);
  // The buffer records no undo steps of its own; onKey sends undo and redo to the actions instead.
  gtk_source_buffer_set_max_undo_levels(buffer_, 0);
  gtk_source_buffer_set_highlight_matching_brackets(buffer_, FALSE);
  // The highlighting is the editor's own (see `highlight`): no language, no style scheme.
  gtk_source_buffer_set_highlight_syntax(buffer_, FALSE);
  gtk_source_buffer_set_style_scheme(buffer_, nullptr);

  auto* source = gtk_source_view_new_with_buffer(buffer_);
  g_object_unref(buffer_);  // the view holds it
  gtk_source_view_set_auto_indent(GTK_SOURCE_VIEW(source), FALSE);
  gtk_source_view_set_indent_on_tab(GTK_SOURCE_VIEW(source), FALSE);
  gtk_source_view_set_insert_spaces_instead_of_tabs(GTK_SOURCE_VIEW(source), FALSE);
  gtk_source_view_set_smart_backspace(GTK_SOURCE_VIEW(source), FALSE);
  gtk_source_view_set_smart_home_end(GTK_SOURCE_VIEW(source), GTK_SOURCE_SMART_HOME_END_DISABLED);
  view_ = Gtk::manage(Glib::wrap(GTK_TEXT_VIEW(source)));
  view_->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  view_->set_left_margin(12);
  view_->set_right_margin(12);
  view_->set_top_margin(kTextMargin);
  view_->set_bottom_margin(kTextMargin);
  view_->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  view_->get_style_context()->add_class("qzv-code-editor");
  // Two providers, because loading one replaces its whole content: the font changes with the
  // scale, the drop colour with the theme.
  fontCss_ = Gtk::CssProvider::create();
  view_->get_style_context()->add_provider(fontCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  dropCss_ = Gtk::CssProvider::create();
  view_->get_style_context()->add_provider(dropCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  const l10n::EditorMenusMessages text(*widgets::catalogOf(*this));
  widgets::setAccessible(*view_, std::string(text.editLyricsAndChords()));

  auto buffer = view_->get_buffer();
  // The highlighting tags first, so that the underline's colour is drawn over theirs.
  for (std::size_t i = 0; i < highlightTags_.size(); ++i) {
    highlightTags_[i] = buffer->create_tag("qzv-highlight-" + std::to_string(i));
  }
  errorTag_ = buffer->create_tag("qzv-unrecognized-directive");
  errorTag_->property_underline() = Pango::UNDERLINE_ERROR;

  add(*view_);
  set_hexpand(true);
  set_vexpand(true);
  setFontScale(1.0);
  applyTheme();

  // The text is read from the buffer once per change; a move of the caret or the selection alone
  // takes the model's text (the two are equal then). The changed characters are noted for the
  // highlighting.
  // (The buffer tells "changed" from within its own handling of an insertion or a deletion: the
  // change is noted before it.)
  // The buffer's text is kept here with each change: reading it back from the buffer walks every
  // tag toggle of the highlighting.
  connections_.push_back(buffer->signal_insert().connect(
      [this](const Gtk::TextBuffer::iterator& at, const Glib::ustring& text, int) {
        // Stays set until the changed signal. A mark_set handled in between would pair the caret's
        // new place with the model's old text.
        textChanging_ = true;
        const int offset = at.get_offset();
        // Glib::ustring counts its size in characters, the unit of the buffer's offsets, while
        // raw() gives the bytes that go into viewText_.
        changed_.inserted(offset, static_cast<int>(text.size()));
        viewText_.insert(byteOfChar(viewText_, offset), text.raw());
      },
      false));
  connections_.push_back(buffer->signal_erase().connect(
      [this](const Gtk::TextBuffer::iterator& from, const Gtk::TextBuffer::iterator& to) {
        textChanging_ = true;
        const int a = from.get_offset(), b = to.get_offset();
        changed_.erased(a, b);
        const std::size_t start = byteOfChar(viewText_, a);
        // The second search starts at the first one's byte and so counts just the b - a erased
        // characters, giving the number of bytes to remove.
        viewText_.erase(start, byteOfChar(std::string_view(viewText_).substr(start), b - a));
      },
      false));
  connections_.push_back(buffer->signal_changed().connect([this] {
    textChanging_ = false;
    // Runs for text set by modelToView too, which is how that text gets its colours; viewToModel
    // then returns at once.
    highlight(viewText_);
    viewToModel(&viewText_);
  }));
  connections_.push_back(buffer->signal_mark_set().connect(
      [this](const Gtk::TextBuffer::iterator&, const Glib::RefPtr<Gtk::TextBuffer::Mark>& mark) {
        if (textChanging_) return;  // the change's own signal follows
        if (mark && (mark->get_name() == "insert" || mark->get_name() == "selection_bound")) viewToModel(nullptr);
      }));
  connections_.push_back(controller_.onChanged([this] {
    // The text goes into the buffer before the scan, as refreshWarnings lays its tags at offsets
    // of the model's text.
    modelToView();
    refreshWarnings();
  }));
  connections_.push_back(
      view_->signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false));
  connections_.push_back(widgets::themeService().signalChanged().connect([this] { applyTheme(); }));
  connections_.push_back(view_->signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        // Noted before the early return, so that the press which opens the context menu counts
        // too; addContextMenuEntry hands it on.
        lastPress_ = std::pair(e->x_root, e->y_root);
        // A plain press on the selection may become a drag of it: the recognizer takes it (the
        // view neither moves the caret nor starts a drag of its own).
        if (e->type != GDK_BUTTON_PRESS || e->button != 1 || e->window != gtk_text_view_get_window(view_->gobj(), GTK_TEXT_WINDOW_TEXT)) return false;
        const bool plain = (e->state & gtk_accelerator_get_default_mod_mask()) == 0;
        return recognizer_.down(e->x_root, e->y_root,
                                plain && pointOverSelection(static_cast<int>(e->x), static_cast<int>(e->y)));
      },
      false));
  connections_.push_back(view_->signal_button_release_event().connect(
      [this](GdkEventButton* e) {
        // A release the recognizer does not follow goes on to the view, which needs it to finish
        // its own selecting with the mouse.
        if (!recognizer_.tracking() || e->button != 1) return false;
        recognizer_.up(e->x_root, e->y_root, e->time);
        return true;
      },
      false));
  connections_.push_back(view_->signal_grab_broken_event().connect(
      [this](GdkEventGrabBroken*) {
        // After a broken grab the release may never arrive, so the gesture is given up here.
        recognizer_.cancel();
        return false;
      },
      false));
  // Drops: chords come in as names (and the view's own drag of the selection, started with a
  // modifier held, moves it as one step).
  if (auto targets = view_->drag_dest_get_target_list()) targets->add(kChordDragTarget, Gtk::TARGET_SAME_APP, 77);
  // Connected ahead of the view's own handler, since that one would insert the dropped text before
  // onDragDataReceived could stop it.
  connections_.push_back(view_->signal_drag_data_received().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, const Gtk::SelectionData& data, guint info,
             guint time) { onDragDataReceived(context, x, y, data, info, time); },
      false));
  // The pointer shows a grab hand over selected text and a grabbing one while the selection is
  // dragged.
  view_->add_events(Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_RELEASE_MASK);
  connections_.push_back(view_->signal_motion_notify_event().connect(
      [this](GdkEventMotion* e) {
        if (recognizer_.tracking()) {
          recognizer_.move(e->x_root, e->y_root);
          return true;
        }
        if (e->window == gtk_text_view_get_window(view_->gobj(), GTK_TEXT_WINDOW_TEXT)) {
          const bool over = pointOverSelection(static_cast<int>(e->x), static_cast<int>(e->y));
          if (over != hoverOverSelection_) {
            hoverOverSelection_ = over;
            updateCursor();
          }
        }
        return false;
      },
      false));
  connections_.push_back(view_->signal_leave_notify_event().connect(
      [this](GdkEventCrossing*) {
        if (hoverOverSelection_) {
          hoverOverSelection_ = false;
          updateCursor();
        }
        return false;
      },
      false));
  // The drop caret of a running drag, over the text.
  connections_.push_back(view_->signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        drawDropCaret(cr);
        return false;
      },
      true));
  connections_.push_back(view_->signal_drag_begin().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context) { setSelectionDragChip(context); }));
  // While something is dragged over the text, the caret that marks the drop is in the theme's
  // primary colour.
  auto dropping = [this](bool on) {
    // Drag motion comes in a stream, so the class is touched only when it has to change.
    auto style = view_->get_style_context();
    if (on != style->has_class("qzv-drop-target")) {
      if (on) {
        style->add_class("qzv-drop-target");
      } else {
        style->remove_class("qzv-drop-target");
      }
    }
  };
  connections_.push_back(view_->signal_drag_motion().connect(
      [dropping](const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
        // False lets the view's own handler go on to follow the drop position.
        dropping(true);
        return false;
      },
      false));
  connections_.push_back(view_->signal_drag_leave().connect(
      [dropping](const Glib::RefPtr<Gdk::DragContext>&, guint) { dropping(false); }));
  connections_.push_back(view_->signal_drag_end().connect(
      [dropping](const Glib::RefPtr<Gdk::DragContext>&) { dropping(false); }));
  connections_.push_back(view_->signal_populate_popup().connect([this](Gtk::Widget* popup) {
    // GTK can pass a toolbar here instead of a menu; such a popup gets no entry.
    if (auto* menu = dynamic_cast<Gtk::Menu*>(popup)) addContextMenuEntry(menu);
  }));
  modelToView();
  refreshWarnings();
}

ChordProCodeEditor::~ChordProCodeEditor() {
}

void ChordProCodeEditor::setReadOnly(bool readOnly) {
  view_->set_editable(!readOnly);
  // A text that cannot change shows no text cursor: typing into it would be dropped.
  view_->set_cursor_visible(!readOnly);
  if (readOnly) recognizer_.cancel();
  // Comes after set_editable, because the pointer's shape depends on whether the view can be
  // edited.
  updateCursor();
}

void ChordProCodeEditor::setBottomRoom(int room) {
  // A room smaller than kTextMargin is raised to it, so passing 0 takes the extra space away
  // again.
  const int margin = std::max(kTextMargin, room);
  if (view_->get_bottom_margin() != margin) view_->set_bottom_margin(margin);
}

void ChordProCodeEditor::setFontScale(double scale) {
  // The size and the line height are dereferenced without a check, so the style has to carry both.
  const auto style = editorTextStyle(scale);
  fontSize_ = *style.size;
  char size[32];
  std::snprintf(size, sizeof size, "%.2fpx", fontSize_);
  fontCss_->load_from_data("textview, textview text { font-family: " + editorFontFamilyCss() +
                           "; font-size: " + size + "; font-weight: 400; }");
  // Line height 1.5: half the size again between lines, split above and below.
  const double extra = fontSize_ * (*style.lineHeight - 1.0);
  // For a size of 15 and a line height of 1.5, extra is 7.5: 3 pixels go above and 4 below, while
  // the rows of a wrapped line get 8 between them.
  view_->set_pixels_above_lines(static_cast<int>(std::floor(extra / 2)));
  view_->set_pixels_below_lines(static_cast<int>(std::ceil(extra / 2)));
  view_->set_pixels_inside_wrap(static_cast<int>(std::lround(extra)));
}

void ChordProCodeEditor::applyTheme() {
  const auto& theme = widgets::themeService().current();
  const bool dark = theme.brightness == settings::Brightness::dark;
  const core::Argb surface = widgets::schemeSurfaceColor(theme) | 0xFF000000u;
  for (std::size_t i = 0; i < highlightTags_.size(); ++i) {
    // A tag's index is the numeric value of its style, and highlight picks tags by the same rule,
    // so the array needs a slot for each value of the enum.
    const auto style = static_cast<HighlightStyle>(i);
    auto& tag = highlightTags_[i];
    tag->property_foreground_rgba() = rgbaOf(highlightStyleColor(style, dark, surface));
    if (const auto weight = highlightStyleWeight(style)) tag->property_weight() = *weight;
    if (style == HighlightStyle::comment) tag->property_style() = Pango::STYLE_ITALIC;
  }
  // Loading replaces the former theme's rule. The colour shows only while the drag handlers keep
  // the class on the view.
  dropCss_->load_from_data("textview.qzv-drop-target text { caret-color: " +
                           cssColor(theme.scheme.primary | 0xFF000000u) + "; }");
  // A flagged directive draws in the text's colour under a wavy line of the error colour.
  errorTag_->property_foreground_rgba() = rgbaOf(widgets::themeOnSurfaceColor(theme));
  errorTag_->property_underline_rgba() = rgbaOf(highlightPalette(dark).errorUnderline);
  // This tag was created after the highlighting tags and so has the higher priority: its normal
  // weight wins where a style also sets one.
  errorTag_->property_weight() = Pango::WEIGHT_NORMAL;
}

// Keeps one range, in offsets of the text after the latest change, that covers what was touched
// since highlight last reset it. With 5 to 8 noted, inserting 2 characters at 6 gives 5 to 10.
void ChordProCodeEditor::ChangedChars::inserted(int at, int count) {
  if (!any) {
    any = true;
    from = at;
    to = at + count;
    return;
  }
  // Both ends at or after the insertion move with the text, and the min below then takes the start
  // back to the insertion: 5 to 8 with 2 characters inserted at 3 becomes 7 to 10, then 3 to 10.
  if (from >= at) from += count;
  if (to >= at) to += count;
  from = std::min(from, at);
  to = std::max(to, at + count);
}

// An erasure leaves just the point a where the text closed up. With 5 to 10 noted, erasing 8 to 12
// gives 5 to 8.
void ChordProCodeEditor::ChangedChars::erased(int a, int b) {
  const int count = b - a;
  if (any) {
    // An end past the erased stretch moves back by its length, one inside it falls to a, and one
    // before it stays.
    from = from >= b ? from - count : std::min(from, a);
    to = to >= b ? to - count : std::min(to, a);
  }
  from = any ? std::min(from, a) : a;
  to = any ? std::max(to, a) : a;
  any = true;
}

// Lays tags anew only around a change. It compares with runs_, textLength_ and changed_, which
// must describe the text as of the previous call, so it has to run for each changed signal,
// whoever made the change.
void ChordProCodeEditor::highlight(const std::string& text) {
  auto runs = highlightRuns(text);
  // Counts the bytes that start a character by leaving out UTF-8 continuation bytes, whose top
  // bits are 10. The length is then in the buffer's own unit.
  const int length = static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  // The runs that stayed as they were: equal from the start, and equal from the end (moved by the
  // change's length), which the buffer's tags have followed on their own. Between them, and on the
  // changed lines, the tags are laid anew.
  const int shift = length - textLength_;
  std::size_t head = 0;
  while (head < runs.size() && head < runs_.size() && runs[head] == runs_[head]) ++head;
  // Limited to the runs that head left over, so no run counts on both sides. After 3 typed
  // characters, an old run at 20 to 25 matches a new one at 23 to 28.
  std::size_t tail = 0;
  while (tail < runs.size() - head && tail < runs_.size() - head) {
    const auto& n = runs[runs.size() - 1 - tail];
    const auto& o = runs_[runs_.size() - 1 - tail];
    if (n.style != o.style || n.start != o.start + shift || n.end != o.end + shift) break;
    ++tail;
  }
  // Starts as an inverted range: the first cover sets both ends, and with none from stays at or
  // above to.
  int from = length;
  int to = 0;
  auto cover = [&](int a, int b) {
    from = std::min(from, a);
    to = std::max(to, b);
  };
  for (std::size_t i = head; i < runs.size() - tail; ++i) cover(runs[i].start, runs[i].end);
  // Runs that vanished are covered as well, or their tags would stay on text that has lost the
  // style.
  for (std::size_t i = head; i < runs_.size() - tail; ++i) {
    // Old runs in the new text's offsets: those after the change moved with it.
    const bool after = changed_.any && runs_[i].start >= changed_.to - shift;
    // changed_.to is an offset in the new text, so taking off shift gives the old one: 3
    // characters typed at 10 make it 13, and old runs from 13 - 3 = 10 on have moved. The clamps
    // hold runs whose text was erased inside the new length.
    cover(std::clamp(runs_[i].start + (after ? shift : 0), 0, length), std::clamp(runs_[i].end + (after ? shift : 0), 0, length));
  }
  if (changed_.any) cover(std::clamp(changed_.from, 0, length), std::clamp(changed_.to, 0, length));
  // The records are brought up to date before the early return, so that the next call compares
  // with this text even when no tag is laid.
  changed_ = {};
  runs_ = std::move(runs);
  textLength_ = length;
  // Nothing to lay, for instance after an erasure in unstyled text that merely shifted the runs
  // behind it.
  if (from >= to) return;
  auto buffer = view_->get_buffer();
  auto start = buffer->get_iter_at_offset(from);
  auto end = buffer->get_iter_at_offset(to);
  // Whole lines: text typed beside a tag's edge may have taken the tag.
  start.set_line_offset(0);
  // From a line's end, forward_to_line_end would run on to the end of the next line.
  if (!end.ends_line()) end.forward_to_line_end();
  from = start.get_offset();
  to = end.get_offset();
  for (auto& tag : highlightTags_) buffer->remove_tag(tag, start, end);
  // Finds the first run that ends after from, even if it starts on an earlier line. The binary
  // search needs the runs in text order without overlaps.
  const auto first = std::lower_bound(runs_.begin(), runs_.end(), from,
                                      [](const HighlightRun& r, int at) { return r.end <= at; });
  for (auto it = first; it != runs_.end() && it->start < to; ++it) {
    // A run reaching out of the range still has its tag there, so only the part inside is laid.
    buffer->apply_tag(highlightTags_[static_cast<std::size_t>(it->style)],
                      buffer->get_iter_at_offset(std::max(it->start, from)),
                      buffer->get_iter_at_offset(std::min(it->end, to)));
  }
}

// Carries the view's text and selection to the controller. A null changedText means that only the
// caret or the selection moved, and the model's own text is used.
void ChordProCodeEditor::viewToModel(const std::string* changedText) {
  // The signals raised by modelToView's own set_text and select_range end here; otherwise new text
  // with a caret not yet placed would be written back to the model.
  if (applyingModel_) return;
  auto buffer = view_->get_buffer();
  EditorValue v;
  v.text = changedText ? *changedText : controller_.text();
  const int insert = buffer->get_insert()->get_iter().get_offset();
  const int bound = buffer->get_selection_bound()->get_iter().get_offset();
  // The base is the lower end and the extent the higher one, whichever way the user selected.
  v.selectionBase = utf16FromCharOffset(v.text, std::min(insert, bound));
  v.selectionExtent = insert == bound ? v.selectionBase : utf16FromCharOffset(v.text, std::max(insert, bound));
  // One action can raise several mark signals; those that bring nothing new do not reach the
  // controller's listeners.
  if (v == controller_.value()) return;
  // The controller's change signal leads back to modelToView, which returns while this is set and
  // so leaves the buffer alone in the middle of its own signal.
  applyingView_ = true;
  controller_.setValue(std::move(v));
  applyingView_ = false;
}

void ChordProCodeEditor::modelToView() {
  if (applyingView_) return;
  const auto& v = controller_.value();
  auto buffer = view_->get_buffer();
  applyingModel_ = true;
  // Replacing the text loses the caret and lays out the whole view, so it is done only for a real
  // difference. The insert and erase handlers bring viewText_ up to date.
  if (viewText_ != v.text) buffer->set_text(v.text);
  if (v.selectionValid()) {
    // One cursor serves both ends in a single walk, which is why the start is asked for first.
    CharCursor chars(v.text);
    const int a = chars.charOf(v.selectionStart());
    const int b = chars.charOf(v.selectionEnd());
    buffer->select_range(buffer->get_iter_at_offset(a), buffer->get_iter_at_offset(b));
  }
  applyingModel_ = false;
}

namespace {

// Two scans name the same directives in the same shapes; their offsets may differ by text typed
// before them, which the buffer's tags follow on their own.
bool sameWarningShapes(const std::vector<UnrecognizedDirective>& a, const std::vector<UnrecognizedDirective>& b) {
  // With four iterators, equal also compares the lengths. A directive at 10 to 18 and one at 13 to
  // 21 count as the same when line and label agree, both being 8 units long.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.line == y.line && x.label == y.label && x.end - x.offset == y.end - y.offset;
  });
}

}  // namespace

void ChordProCodeEditor::refreshWarnings() {
  const auto& v = controller_.value();
  // The scan gets the caret's line besides the text, so it is repeated after each change the
  // controller reports, caret moves included.
  auto found = findUnrecognizedDirectives(v.text, caretLineIndex(v));
  if (found == warnings_) return;
  const bool retag = !sameWarningShapes(found, warnings_);
  warnings_ = std::move(found);
  if (retag) {
    // Only the ranges that carry the underline are touched, so that the view lays out no more
    // than those lines again.
    auto buffer = view_->get_buffer();
    auto it = buffer->begin();
    while (it.forward_to_tag_toggle(errorTag_)) {
      if (!it.begins_tag(errorTag_)) continue;
      auto end = it;
      end.forward_to_tag_toggle(errorTag_);
      buffer->remove_tag(errorTag_, it, end);
      it = end;
    }
    // The cursor cannot go back, so the list has to be in text order without overlaps.
    CharCursor chars(v.text);
    for (const auto& w : warnings_) {
      const int a = chars.charOf(w.offset);
      const int b = chars.charOf(w.end);
      buffer->apply_tag(errorTag_, buffer->get_iter_at_offset(a), buffer->get_iter_at_offset(b));
    }
  }
  // Sent even when only offsets moved, so listeners should expect calls that change nothing they
  // display.
  warningsChanged_.emit();
}

// Returning true keeps the key from the view, which otherwise handles it as usual.
bool ChordProCodeEditor::onKey(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && mods == 0 &&
      actions_.enterFormatter && view_->get_editable()) {
    // The formatter gets the value before the key and the value a plain line break would give.
    // When it returns false, the key goes on and the view inserts the break itself.
    const EditorValue old = controller_.value();
    if (old.selectionValid()) {
      const auto next = insertingAtCaret(old, "\n", false);
      if (actions_.enterFormatter(old, next)) return true;
    }
  }
  const bool primary = mods & (GDK_CONTROL_MASK | GDK_META_MASK | GDK_SUPER_MASK);
  if (!primary || (mods & GDK_MOD1_MASK)) return false;
  const bool shift = mods & GDK_SHIFT_MASK;
  // Shift turns z into Z, so the key is lowered and Shift is read from the modifiers. Ctrl+Shift+Z
  // and Ctrl+Y redo; Ctrl+Shift+Y goes on to the view.
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_z && !shift) {
    actions_.undo();
    return true;
  }
  if ((key == GDK_KEY_z && shift) || (key == GDK_KEY_y && !shift)) {
    actions_.redo();
    return true;
  }
  return false;
}

// Takes widget coordinates, as the drop signal gives them, and returns a UTF-16 offset, the unit
// in which the actions get their places.
int ChordProCodeEditor::offsetAtPoint(int x, int y) {
  int bx = 0, by = 0;
  view_->window_to_buffer_coords(Gtk::TEXT_WINDOW_WIDGET, x, y, bx, by);
  Gtk::TextIter it;
  view_->get_iter_at_location(it, bx, by);
  return utf16FromCharOffset(controller_.text(), it.get_offset());
}

void ChordProCodeEditor::onDragDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                                            const Gtk::SelectionData& data, guint info, guint time) {
  const bool own = Gtk::Widget::drag_get_source_widget(context) == view_;
  const bool chord = info == 77 || data.get_target() == kChordDragTarget;
  // A drop that is not taken here is left to the view's own handler.
  if (!view_->get_editable() || (!own && !chord)) return;
  g_signal_stop_emission_by_name(view_->gobj(), "drag-data-received");
  const int offset = offsetAtPoint(x, y);
  // The false tells the source to delete nothing. For a drag of the view's own text, GTK would
  // otherwise erase the selection before moveSelectionTo could move it.
  context->drag_finish(true, false, time);
  if (own) {
    if (actions_.moveSelectionTo) actions_.moveSelectionTo(offset);
  } else if (actions_.chordDropped) {
    const std::string name = data.get_data_as_string();
    if (!name.empty()) actions_.chordDropped(name, offset);
  }
}

bool ChordProCodeEditor::pointOverSelection(int x, int y) {
  if (!view_->get_editable()) return false;  // read-only text is neither dragged nor grabbed
  auto buffer = view_->get_buffer();
  Gtk::TextIter start, end;
  if (!buffer->get_selection_bounds(start, end)) return false;
  int bx = 0, by = 0;
  view_->window_to_buffer_coords(Gtk::TEXT_WINDOW_TEXT, x, y, bx, by);
  Gtk::TextIter at;
  int trailing = 0;
  view_->get_iter_at_position(at, trailing, bx, by);
  Gdk::Rectangle where;
  view_->get_iter_location(at, where);
  // Beside the end of a line is not over its text.
  if (bx < where.get_x() || bx > where.get_x() + std::max(where.get_width(), 1) || by < where.get_y() ||
      by >= where.get_y() + where.get_height()) {
    return false;
  }
  // The selection is half open: with a start of 4 and an end of 7, characters 4 to 6 count and 7
  // does not.
  return at.compare(start) >= 0 && at.compare(end) < 0;
}

Glib::RefPtr<Gdk::Window> ChordProCodeEditor::textWindow() { return view_->get_window(Gtk::TEXT_WINDOW_TEXT); }

void ChordProCodeEditor::updateCursor() {
  // The first match wins: a read-only text shows the text pointer whatever else holds, and a drag
  // goes before hovering.
  const char* name = !view_->get_editable()          ? "text"
                     : recognizer_.dragging()        ? "grabbing"
                     : hoverOverSelection_           ? "grab"
                                                     : "text";
  if (cursorName_ == name) return;
  cursorName_ = name;
  if (auto window = textWindow()) window->set_cursor(Gdk::Cursor::create(window->get_display(), name));
}

// Takes screen coordinates, as the recognizer delivers them, and returns a character offset, not a
// UTF-16 one. There is none while the view has no window. A point outside still gets an offset, so
// a caller that cares passes inside.
std::optional<int> ChordProCodeEditor::charOffsetAtRoot(double x, double y, bool* inside) {
  auto widgetWindow = view_->Gtk::Widget::get_window();
  auto text = textWindow();
  if (!widgetWindow || !text) return std::nullopt;
  int ox = 0, oy = 0;
  if (inside) {
    widgetWindow->get_origin(ox, oy);
    const double wx = x - ox, wy = y - oy;
    *inside = wx >= 0 && wy >= 0 && wx < view_->get_allocated_width() && wy < view_->get_allocated_height();
  }
  text->get_origin(ox, oy);
  int bx = 0, by = 0;
  view_->window_to_buffer_coords(Gtk::TEXT_WINDOW_TEXT, static_cast<int>(std::lround(x)) - ox,
                                 static_cast<int>(std::lround(y)) - oy, bx, by);
  // The caret position nearest to the point (a line's end beside it).
  Gtk::TextIter it;
  int trailing = 0;
  view_->get_iter_at_position(it, trailing, bx, by);
  // A trailing above 0 means the right half of a character, where the nearer caret place is behind
  // it. At a line's end the step would land on the next line.
  if (trailing > 0 && !it.ends_line()) it.forward_char();
  return it.get_offset();
}

void ChordProCodeEditor::startSelectionDrag(double x, double y) {
  auto buffer = view_->get_buffer();
  Gtk::TextIter start, end;
  // Without a selection selectionDragging_ stays false, and updateSelectionDrag ignores the moves
  // that follow.
  if (!buffer->get_selection_bounds(start, end)) return;
  dragLabel_ = selectionDragLabel(buffer->get_text(start, end, true).raw());
  selectionDragging_ = true;
  dropOffset_ = charOffsetAtRoot(x, y, nullptr);
  updateCursor();
  chip_.reset();
  if (!dragLabel_.empty()) {
    chip_ = std::make_unique<Gtk::Window>(Gtk::WINDOW_POPUP);
    chip_->set_name("selection-drag-chip");
    if (auto visual = chip_->get_screen()->get_rgba_visual()) gtk_widget_set_visual(GTK_WIDGET(chip_->gobj()), visual->gobj());
    chip_->set_app_paintable(true);
    auto surface = chipSurface(dragLabel_);
    chip_->set_size_request(surface->get_width(), surface->get_height());
    chip_->signal_draw().connect([surface](const Cairo::RefPtr<Cairo::Context>& cr) {
      // This operator replaces the window's pixels, alpha included, so the shadow and the rounded
      // corners stay see-through.
      cr->set_operator(Cairo::OPERATOR_SOURCE);
      cr->set_source(surface, 0, 0);
      cr->paint();
      return true;
    });
    widgets::setAccessible(*chip_, dragLabel_);
  }
  updateSelectionDrag(x, y);
}

void ChordProCodeEditor::updateSelectionDrag(double x, double y) {
  if (!selectionDragging_) return;
  dropOffset_ = charOffsetAtRoot(x, y, nullptr);
  if (chip_) {
    // 14 px right of and below the pointer (the chip's shadow margin taken off).
    chip_->move(static_cast<int>(std::lround(x)) + 14 - kChipShadow, static_cast<int>(std::lround(y)) + 14 - kChipShadow);
    // Shown only after it has been moved, so it does not flash up elsewhere first.
    if (!chip_->get_visible()) chip_->show();
  }
  view_->queue_draw();
}

void ChordProCodeEditor::endSelectionDrag(double x, double y) {
  bool inside = false;
  const auto offset = charOffsetAtRoot(x, y, &inside);
  // The drag's state goes before the text changes, so that dropOffset_ is not left pointing into a
  // text that has moved on.
  stopSelectionDrag();
  if (inside && offset && actions_.moveSelectionTo) actions_.moveSelectionTo(utf16FromCharOffset(controller_.text(), *offset));
}

void ChordProCodeEditor::stopSelectionDrag() {
  chip_.reset();
  dropOffset_.reset();
  // With no drag running, the cursor and the drawing are left as they are, so a repeated call does
  // no harm.
  if (!selectionDragging_) return;
  selectionDragging_ = false;
  updateCursor();
  view_->queue_draw();
}

void ChordProCodeEditor::tapOnSelection(double x, double y, int count) {
  // The view did not see this press, so the focus and the caret that a click normally sets are set
  // here.
  view_->grab_focus();
  const auto offset = charOffsetAtRoot(x, y, nullptr);
  if (!offset) return;
  auto buffer = view_->get_buffer();
  auto at = buffer->get_iter_at_offset(*offset);
  if (count <= 1) {
    buffer->place_cursor(at);
    return;
  }
  // The word at the point.
  auto start = at;
  auto end = at;
  // From a word's edge the step would go on to the neighbouring word, so an end already at its
  // edge stays. A point after the second letter of chord selects all five letters.
  if (!start.starts_word()) start.backward_word_start();
  if (!end.ends_word()) end.forward_word_end();
  buffer->select_range(start, end);
}

void ChordProCodeEditor::drawDropCaret(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!selectionDragging_ || !dropOffset_) return;
  auto buffer = view_->get_buffer();
  Gdk::Rectangle caret;
  view_->get_iter_location(buffer->get_iter_at_offset(*dropOffset_), caret);
  int x = 0, y = 0;
  // The text's position is in buffer coordinates, which ignore scrolling, while the draw handler
  // paints in the widget's.
  view_->buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, caret.get_x(), caret.get_y(), x, y);
  const int height = std::max(caret.get_height(), 1);
  const int bottom = view_->get_allocated_height();
  // Only while some of it is in view; its top kept inside the editor.
  if (y + height < 0 || y > bottom) return;
  widgets::setSourceColor(cr, widgets::themeService().current().scheme.primary | 0xFF000000u);
  cr->rectangle(x, std::clamp(y, 0, bottom), 2, height);
  cr->fill();
}

Cairo::RefPtr<Cairo::ImageSurface> ChordProCodeEditor::chipSurface(const std::string& label) {
  const auto& scheme = widgets::themeService().current().scheme;
  auto layout = view_->create_pango_layout(label);
  Pango::FontDescription font = view_->get_style_context()->get_font();
  // An absolute size is not scaled by the screen's resolution, and the chip keeps it whatever the
  // editor's font scale is.
  font.set_absolute_size(12 * PANGO_SCALE);
  layout->set_font_description(font);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  constexpr int kPadX = 8, kPadY = 4;
  const int w = tw + 2 * kPadX, h = th + 2 * kPadY;
  // Leaves room for the shadow all round and 2 more below: the widest ring starts at y = 2 and is
  // h + 2 * kChipShadow high, so it ends at the lower edge.
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w + 2 * kChipShadow, h + 2 * kChipShadow + 2);
  auto cr = Cairo::Context::create(surface);
  auto rounded = [&](double x, double y, double rw, double rh, double r) { widgets::roundedRectPath(cr, x, y, rw, rh, r); };
  cr->push_group();
  // A soft shadow 2 px below: a few widening rings fading out.
  for (int i = kChipShadow; i >= 1; --i) {
    rounded(kChipShadow - i, kChipShadow + 2 - i, w + 2 * i, h + 2 * i, 6 + i);
    // The rings overlap, so their shares add up to a little under 0.25 beside the chip and fade to
    // a single share at the outermost ring.
    cr->set_source_rgba(0, 0, 0, 0.25 / kChipShadow);
    cr->fill();
  }
  rounded(kChipShadow, kChipShadow, w, h, 6);
  widgets::setSourceColor(cr, scheme.surface | 0xFF000000u);
  cr->fill();
  cr->move_to(kChipShadow + kPadX, kChipShadow + kPadY);
  widgets::setSourceColor(cr, scheme.onSurface | 0xFF000000u);
  layout->show_in_cairo_context(cr);
  cr->pop_group_to_source();
  // The group is faded as one finished picture; fading each part would let the shadow show through
  // the box.
  cr->paint_with_alpha(0.9);
  return surface;
}

// Serves the drags that GTK runs itself; those of the recognizer show the chip_ window. Without a
// label GTK's own icon stays.
void ChordProCodeEditor::setSelectionDragChip(const Glib::RefPtr<Gdk::DragContext>& context) {
  auto buffer = view_->get_buffer();
  Gtk::TextIter start, end;
  if (!buffer->get_selection_bounds(start, end)) return;
  const std::string label = selectionDragLabel(buffer->get_text(start, end, true).raw());
  if (label.empty()) return;
  auto surface = chipSurface(label);
  // The chip sits 14 px right of and below the pointer.
  cairo_surface_set_device_offset(surface->cobj(), 14 - kChipShadow, 14 - kChipShadow);
  gtk_drag_set_icon_surface(context->gobj(), surface->cobj());
}

void ChordProCodeEditor::addContextMenuEntry(Gtk::Menu* menu) {
  if (!actions_.insertDirective) return;
  const l10n::BandSongViewMessages text(*widgets::catalogOf(*this));
  menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
  auto* item = Gtk::make_managed<Gtk::MenuItem>(std::string(text.insertChordProDirective()));
  const auto& v = controller_.value();
  const bool hasSelection = v.selectionValid() && v.selectionBase != v.selectionExtent;
  auto open = actions_.insertDirective;
  // The callback works on copies alone, so it needs nothing of the editor when it runs later, and
  // it reports the selection as it was when the menu was built.
  auto at = lastPress_;
  // After the menu has closed and the next frame is drawn.
  item->signal_activate().connect([open, hasSelection, at] {
    Glib::signal_idle().connect_once([open, hasSelection, at] { open(hasSelection, at); }, Glib::PRIORITY_LOW);
  });
  menu->append(*item);
  menu->show_all();
}

DirectiveWarningRow::DirectiveWarningRow() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  set_name("directive-warning-row");
  set_border_width(6);
  icon_.set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(16);
  label_.set_line_wrap(true);
  label_.set_xalign(0);
  label_.set_hexpand(true);
  label_.set_selectable(false);
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  css_ = Gtk::CssProvider::create();
  // A provider added to one style context does not reach the children, so the label and the icon
  // get it as well.
  get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  label_.get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  icon_.get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  show_all_children();
  // A show_all from a parent now passes the row by, and it stays hidden until show gets entries.
  set_no_show_all(true);
  hide();
}

void DirectiveWarningRow::show(const std::vector<UnrecognizedDirective>& entries) {
  if (entries.empty()) {
    // Forgetting the text makes the same warning, when it comes back, set the label and the
    // accessible text again.
    text_.clear();
    if (get_visible()) hide();
    return;
  }
  const l10n::EditorMenusMessages l10n(*widgets::catalogOf(*this));
  const auto& first = entries.front();
  std::string text = entries.size() == 1 ? l10n.unsupportedDirectiveLine(first.line + 1, first.label)
                                         : l10n.unsupportedDirectiveLineWithMore(
                                               first.line + 1, first.label, static_cast<std::int64_t>(entries.size() - 1));
  const auto& scheme = widgets::themeService().current().scheme;
  std::string css = "box#directive-warning-row { background-color: " + cssColor(scheme.errorContainer) +
                    "; } label, image { color: " + cssColor(scheme.onErrorContainer) + "; }";
  // Typing moves the directives' offsets at every key: the row (and the window's layout) changes
  // only when what it says or its colours change.
  if (text != text_) {
    text_ = std::move(text);
    label_.set_text(text_);
    widgets::setAccessible(*this, text_, ATK_ROLE_NOTIFICATION);
  }
  if (css != cssText_) {
    cssText_ = std::move(css);
    css_->load_from_data(cssText_);
  }
  // The show of this class hides the base's, so the base has to be named.
  if (!get_visible()) Gtk::Box::show();
}

}  // namespace qzv::editor::ui
