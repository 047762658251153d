// The ChordPro code editor on GTK.
#include "editor/ui/code_editor.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <gtksourceview/gtksource.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/paths.h"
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

// Walks a text once, converting increasing UTF-16 offsets to character offsets.
class CharCursor {
 public:
  explicit CharCursor(std::string_view text) : text_(text) {}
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

Gdk::RGBA rgbaOf(core::Argb c) {
  Gdk::RGBA out;
  out.set_rgba(core::redOf(c) / 255.0, core::greenOf(c) / 255.0, core::blueOf(c) / 255.0, core::alphaOf(c) / 255.0);
  return out;
}

// Writes `content` to `file` unless it holds it already.
void writeIfChanged(const std::filesystem::path& file, const std::string& content) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() == content) return;
  }
  core::replaceFileDurably(file, content, 0644);
}

class HighlightFiles {
 public:
  explicit HighlightFiles(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    writeIfChanged(folder_ / "qzv-chordpro.lang", chordProLanguageDefinition());
    languages_ = gtk_source_language_manager_new();
    // The manager checks definitions against its schema, which it looks for beside them: a copy of
    // the installed one from the default search path (whose other definitions we do not load).
    for (const gchar* const* dir = gtk_source_language_manager_get_search_path(languages_); dir && *dir; ++dir) {
      const auto schema = std::filesystem::path(*dir) / "language2.rng";
      std::ifstream in(schema, std::ios::binary);
      if (!in) continue;
      std::stringstream content;
      content << in.rdbuf();
      writeIfChanged(folder_ / "language2.rng", content.str());
      break;
    }
    const std::string dir = folder_.string();
    const gchar* path[] = {dir.c_str(), nullptr};
    gtk_source_language_manager_set_search_path(languages_, const_cast<gchar**>(path));
    schemes_ = gtk_source_style_scheme_manager_new();
    gtk_source_style_scheme_manager_set_search_path(schemes_, const_cast<gchar**>(path));
  }
  ~HighlightFiles() {
    g_object_unref(languages_);
    g_object_unref(schemes_);
  }
  HighlightFiles(const HighlightFiles&) = delete;
  HighlightFiles& operator=(const HighlightFiles&) = delete;
  const std::filesystem::path& folder() const { return folder_; }
  GtkSourceLanguage* language() {
    return gtk_source_language_manager_get_language(languages_, std::string(kChordProLanguageId).c_str());
  }
  GtkSourceStyleScheme* scheme(bool dark, core::Argb surface) {
    const std::string id = highlightSchemeId(dark, surface);
    if (auto* s = gtk_source_style_scheme_manager_get_scheme(schemes_, id.c_str())) return s;
    writeIfChanged(folder_ / (id + ".xml"), highlightStyleScheme(dark, surface));
    gtk_source_style_scheme_manager_force_rescan(schemes_);
    return gtk_source_style_scheme_manager_get_scheme(schemes_, id.c_str());
  }

 private:
  std::filesystem::path folder_;
  GtkSourceLanguageManager* languages_ = nullptr;
  GtkSourceStyleSchemeManager* schemes_ = nullptr;
};

// The files of the application-data folder in force (tests point it at a new home each time).
HighlightFiles& highlightFiles() {
  static std::unique_ptr<HighlightFiles> files;
  auto folder = core::paths().applicationSupportDirectory() / "highlighting";
  if (!files || files->folder() != folder || !std::filesystem::exists(folder / "qzv-chordpro.lang")) {
    files = std::make_unique<HighlightFiles>(std::move(folder));
  }
  return *files;
}

// The source view's highlighting tags draw in their style's colour; the weights, which a style
// scheme cannot give (it knows only bold), are set on the tags by their colour.
void applyStyleWeight(GtkTextTag* tag, const std::map<std::uint32_t, int>& weights) {
  gboolean set = FALSE;
  GdkRGBA* rgba = nullptr;
  g_object_get(tag, "foreground-set", &set, "foreground-rgba", &rgba, nullptr);
  if (!set || !rgba) {
    if (rgba) gdk_rgba_free(rgba);
    return;
  }
  const auto key = core::argbOf(255, static_cast<int>(std::lround(rgba->red * 255)),
                                static_cast<int>(std::lround(rgba->green * 255)),
                                static_cast<int>(std::lround(rgba->blue * 255)));
  gdk_rgba_free(rgba);
  const auto it = weights.find(key);
  if (it == weights.end()) return;
  int weight = 0;
  gboolean weightSet = FALSE;
  g_object_get(tag, "weight", &weight, "weight-set", &weightSet, nullptr);
  if (!weightSet || weight != it->second) g_object_set(tag, "weight", it->second, nullptr);
}

struct WeightWatch {
  std::map<std::uint32_t, int> weights;
};

void onTagNotify(GObject* tag, GParamSpec*, gpointer data) {
  applyStyleWeight(GTK_TEXT_TAG(tag), static_cast<WeightWatch*>(data)->weights);
}

void onTagAdded(GtkTextTagTable*, GtkTextTag* tag, gpointer data) {
  if (g_object_get_data(G_OBJECT(tag), "qzv-own-tag")) return;
  g_signal_connect(tag, "notify", G_CALLBACK(onTagNotify), data);
}

}  // namespace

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

GtkSourceLanguage* chordProLanguage() { return highlightFiles().language(); }

GtkSourceStyleScheme* chordProStyleScheme(bool dark, core::Argb surface) {
  return highlightFiles().scheme(dark, surface);
}

ChordProCodeEditor::ChordProCodeEditor(EditorController& controller, Actions actions)
    : controller_(controller), actions_(std::move(actions)) {
  set_name("chordpro-code-editor");
  buffer_ = gtk_source_buffer_new(nullptr);
  gtk_source_buffer_set_max_undo_levels(buffer_, 0);
  gtk_source_buffer_set_highlight_matching_brackets(buffer_, FALSE);
  gtk_source_buffer_set_language(buffer_, chordProLanguage());
  gtk_source_buffer_set_highlight_syntax(buffer_, TRUE);
  auto* weights = new WeightWatch();
  g_object_set_data_full(G_OBJECT(buffer_), "qzv-weights", weights,
                         [](gpointer p) { delete static_cast<WeightWatch*>(p); });
  g_signal_connect(gtk_text_buffer_get_tag_table(GTK_TEXT_BUFFER(buffer_)), "tag-added", G_CALLBACK(onTagAdded),
                   weights);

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
  view_->set_top_margin(8);
  view_->set_bottom_margin(8);
  view_->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  view_->get_style_context()->add_class("qzv-code-editor");
  fontCss_ = Gtk::CssProvider::create();
  view_->get_style_context()->add_provider(fontCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  dropCss_ = Gtk::CssProvider::create();
  view_->get_style_context()->add_provider(dropCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  const l10n::EditorMenusMessages text(*widgets::catalogOf(*this));
  widgets::setAccessible(*view_, std::string(text.editLyricsAndChords()));

  auto buffer = view_->get_buffer();
  errorTag_ = buffer->create_tag("qzv-unrecognized-directive");
  g_object_set_data(G_OBJECT(errorTag_->gobj()), "qzv-own-tag", GINT_TO_POINTER(1));
  errorTag_->property_underline() = Pango::UNDERLINE_ERROR;

  add(*view_);
  set_hexpand(true);
  set_vexpand(true);
  setFontScale(1.0);
  applyTheme();

  // The text is read from the buffer once per change; a move of the caret or the selection alone
  // takes the model's text (the two are equal then).
  connections_.push_back(buffer->signal_insert().connect(
      [this](const Gtk::TextBuffer::iterator&, const Glib::ustring&, int) { textChanging_ = true; }, false));
  connections_.push_back(buffer->signal_erase().connect(
      [this](const Gtk::TextBuffer::iterator&, const Gtk::TextBuffer::iterator&) { textChanging_ = true; }, false));
  connections_.push_back(buffer->signal_changed().connect([this] {
    textChanging_ = false;
    viewToModel(true);
  }));
  connections_.push_back(buffer->signal_mark_set().connect(
      [this](const Gtk::TextBuffer::iterator&, const Glib::RefPtr<Gtk::TextBuffer::Mark>& mark) {
        if (textChanging_) return;  // the change's own signal follows
        if (mark && (mark->get_name() == "insert" || mark->get_name() == "selection_bound")) viewToModel(false);
      }));
  connections_.push_back(controller_.onChanged([this] {
    modelToView();
    refreshWarnings();
  }));
  connections_.push_back(
      view_->signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false));
  connections_.push_back(widgets::themeService().signalChanged().connect([this] { applyTheme(); }));
  connections_.push_back(view_->signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        lastPress_ = std::pair(e->x_root, e->y_root);
        return false;
      },
      false));
  // Drops: the editor's own selection moves as one step; chords come in as names.
  if (auto targets = view_->drag_dest_get_target_list()) targets->add(kChordDragTarget, Gtk::TARGET_SAME_APP, 77);
  connections_.push_back(view_->signal_drag_data_received().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, const Gtk::SelectionData& data, guint info,
             guint time) { onDragDataReceived(context, x, y, data, info, time); },
      false));
  // Dragging the selection: the pointer shows a grab hand over selected text, and the drag carries
  // a chip with the selected text beside the pointer.
  view_->add_events(Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK);
  connections_.push_back(view_->signal_motion_notify_event().connect(
      [this](GdkEventMotion* e) {
        showGrabCursor(view_->get_editable() && pointOverSelection(static_cast<int>(e->x), static_cast<int>(e->y)));
        return false;
      },
      false));
  connections_.push_back(view_->signal_leave_notify_event().connect(
      [this](GdkEventCrossing*) {
        showGrabCursor(false);
        return false;
      },
      false));
  connections_.push_back(view_->signal_drag_begin().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context) { setSelectionDragChip(context); }));
  // While something is dragged over the text, the caret that marks the drop is in the theme's
  // primary colour.
  auto dropping = [this](bool on) {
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
        dropping(true);
        return false;
      },
      false));
  connections_.push_back(view_->signal_drag_leave().connect(
      [dropping](const Glib::RefPtr<Gdk::DragContext>&, guint) { dropping(false); }));
  connections_.push_back(view_->signal_drag_end().connect(
      [dropping](const Glib::RefPtr<Gdk::DragContext>&) { dropping(false); }));
  connections_.push_back(view_->signal_populate_popup().connect([this](Gtk::Widget* popup) {
    if (auto* menu = dynamic_cast<Gtk::Menu*>(popup)) addContextMenuEntry(menu);
  }));
  modelToView();
  refreshWarnings();
}

ChordProCodeEditor::~ChordProCodeEditor() {
  for (auto& c : connections_) c.disconnect();
}

void ChordProCodeEditor::setReadOnly(bool readOnly) { view_->set_editable(!readOnly); }

void ChordProCodeEditor::setFontScale(double scale) {
  const auto style = editorTextStyle(scale);
  fontSize_ = *style.size;
  char size[32];
  std::snprintf(size, sizeof size, "%.2fpx", fontSize_);
  fontCss_->load_from_data("textview, textview text { font-family: " + editorFontFamilyCss() +
                           "; font-size: " + size + "; font-weight: 400; }");
  // Line height 1.5: half the size again between lines, split above and below.
  const double extra = fontSize_ * (*style.lineHeight - 1.0);
  view_->set_pixels_above_lines(static_cast<int>(std::floor(extra / 2)));
  view_->set_pixels_below_lines(static_cast<int>(std::ceil(extra / 2)));
  view_->set_pixels_inside_wrap(static_cast<int>(std::lround(extra)));
}

void ChordProCodeEditor::applyTheme() {
  const auto& theme = widgets::themeService().current();
  const bool dark = theme.brightness == settings::Brightness::dark;
  const core::Argb surface = widgets::schemeSurfaceColor(theme) | 0xFF000000u;
  auto* weights = static_cast<WeightWatch*>(g_object_get_data(G_OBJECT(buffer_), "qzv-weights"));
  weights->weights.clear();
  for (auto style : {HighlightStyle::sectionName, HighlightStyle::directiveName, HighlightStyle::directiveValue,
                     HighlightStyle::chordName}) {
    weights->weights[highlightStyleColor(style, dark, surface)] = *highlightStyleWeight(style);
  }
  gtk_source_buffer_set_style_scheme(buffer_, chordProStyleScheme(dark, surface));
  dropCss_->load_from_data("textview.qzv-drop-target text { caret-color: " +
                           cssColor(theme.scheme.primary | 0xFF000000u) + "; }");
  // A flagged directive draws in the text's colour under a wavy line of the error colour.
  errorTag_->property_foreground_rgba() = rgbaOf(widgets::themeOnSurfaceColor(theme));
  errorTag_->property_underline_rgba() = rgbaOf(highlightPalette(dark).errorUnderline);
  errorTag_->property_weight() = Pango::WEIGHT_NORMAL;
  gtk_text_tag_table_foreach(
      gtk_text_buffer_get_tag_table(GTK_TEXT_BUFFER(buffer_)),
      [](GtkTextTag* tag, gpointer data) {
        if (!g_object_get_data(G_OBJECT(tag), "qzv-own-tag")) applyStyleWeight(tag, static_cast<WeightWatch*>(data)->weights);
      },
      weights);
}

void ChordProCodeEditor::viewToModel(bool textChanged) {
  if (applyingModel_) return;
  auto buffer = view_->get_buffer();
  EditorValue v;
  v.text = textChanged ? buffer->get_text(true).raw() : controller_.text();
  const int insert = buffer->get_insert()->get_iter().get_offset();
  const int bound = buffer->get_selection_bound()->get_iter().get_offset();
  v.selectionBase = utf16FromCharOffset(v.text, std::min(insert, bound));
  v.selectionExtent = insert == bound ? v.selectionBase : utf16FromCharOffset(v.text, std::max(insert, bound));
  if (v == controller_.value()) return;
  applyingView_ = true;
  controller_.setValue(std::move(v));
  applyingView_ = false;
}

void ChordProCodeEditor::modelToView() {
  if (applyingView_) return;
  const auto& v = controller_.value();
  auto buffer = view_->get_buffer();
  applyingModel_ = true;
  if (buffer->get_text(true) != v.text) buffer->set_text(v.text);
  if (v.selectionValid()) {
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
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.line == y.line && x.label == y.label && x.end - x.offset == y.end - y.offset;
  });
}

}  // namespace

void ChordProCodeEditor::refreshWarnings() {
  const auto& v = controller_.value();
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
    CharCursor chars(v.text);
    for (const auto& w : warnings_) {
      const int a = chars.charOf(w.offset);
      const int b = chars.charOf(w.end);
      buffer->apply_tag(errorTag_, buffer->get_iter_at_offset(a), buffer->get_iter_at_offset(b));
    }
  }
  warningsChanged_.emit();
}

bool ChordProCodeEditor::onKey(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && mods == 0 &&
      actions_.enterFormatter && view_->get_editable()) {
    const EditorValue old = controller_.value();
    if (old.selectionValid()) {
      const auto next = insertingAtCaret(old, "\n", false);
      if (actions_.enterFormatter(old, next)) return true;
    }
  }
  const bool primary = mods & (GDK_CONTROL_MASK | GDK_META_MASK | GDK_SUPER_MASK);
  if (!primary || (mods & GDK_MOD1_MASK)) return false;
  const bool shift = mods & GDK_SHIFT_MASK;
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
  if (!view_->get_editable() || (!own && !chord)) return;
  g_signal_stop_emission_by_name(view_->gobj(), "drag-data-received");
  const int offset = offsetAtPoint(x, y);
  context->drag_finish(true, false, time);
  if (own) {
    if (actions_.moveSelectionTo) actions_.moveSelectionTo(offset);
  } else if (actions_.chordDropped) {
    const std::string name = data.get_data_as_string();
    if (!name.empty()) actions_.chordDropped(name, offset);
  }
}

bool ChordProCodeEditor::pointOverSelection(int x, int y) {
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
  return at.compare(start) >= 0 && at.compare(end) < 0;
}

void ChordProCodeEditor::showGrabCursor(bool grab) {
  if (grab == grabCursor_) return;
  grabCursor_ = grab;
  auto window = view_->get_window(Gtk::TEXT_WINDOW_TEXT);
  if (!window) return;
  window->set_cursor(Gdk::Cursor::create(window->get_display(), grab ? "grab" : "text"));
}

void ChordProCodeEditor::setSelectionDragChip(const Glib::RefPtr<Gdk::DragContext>& context) {
  auto buffer = view_->get_buffer();
  Gtk::TextIter start, end;
  if (!buffer->get_selection_bounds(start, end)) return;
  const std::string label = selectionDragLabel(buffer->get_text(start, end, true).raw());
  if (label.empty()) return;
  const auto& scheme = widgets::themeService().current().scheme;
  auto layout = view_->create_pango_layout(label);
  Pango::FontDescription font = view_->get_style_context()->get_font();
  font.set_absolute_size(12 * PANGO_SCALE);
  layout->set_font_description(font);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  constexpr int kPadX = 8, kPadY = 4, kShadow = 6;
  const int w = tw + 2 * kPadX, h = th + 2 * kPadY;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w + 2 * kShadow, h + 2 * kShadow + 2);
  auto cr = Cairo::Context::create(surface);
  auto rounded = [&](double x, double y, double rw, double rh, double r) { widgets::roundedRectPath(cr, x, y, rw, rh, r); };
  cr->push_group();
  // A soft shadow 2 px below: a few widening rings fading out.
  for (int i = kShadow; i >= 1; --i) {
    rounded(kShadow - i, kShadow + 2 - i, w + 2 * i, h + 2 * i, 6 + i);
    cr->set_source_rgba(0, 0, 0, 0.25 / kShadow);
    cr->fill();
  }
  rounded(kShadow, kShadow, w, h, 6);
  widgets::setSourceColor(cr, scheme.surface | 0xFF000000u);
  cr->fill();
  cr->move_to(kShadow + kPadX, kShadow + kPadY);
  widgets::setSourceColor(cr, scheme.onSurface | 0xFF000000u);
  layout->show_in_cairo_context(cr);
  cr->pop_group_to_source();
  cr->paint_with_alpha(0.9);
  // The chip sits 14 px right of and below the pointer.
  cairo_surface_set_device_offset(surface->cobj(), 14 - kShadow, 14 - kShadow);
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
  get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  label_.get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  icon_.get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  show_all_children();
  set_no_show_all(true);
  hide();
}

void DirectiveWarningRow::show(const std::vector<UnrecognizedDirective>& entries) {
  if (entries.empty()) {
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
  if (!get_visible()) Gtk::Box::show();
}

}  // namespace qzv::editor::ui
