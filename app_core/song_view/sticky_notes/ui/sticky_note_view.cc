// One sticky note on the page.
#include "song_view/sticky_notes/ui/sticky_note_view.h"

#include <cmath>

#include "core/report.h"
#include "l10n/messages/diagrams_notes.h"
#include "song_view/sticky_notes/ui/note_style.h"
#include "song_view/sticky_notes/ui/sticky_note_dialog.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::song_view {

namespace {

// A sticky note's card is built here, and pointer and keyboard input on it becomes patches for the
// stored note. The constructor nests the card in a clipping layout and connects the handlers;
// rebuild() then derives what the card shows from note_ and editing_. Presses on the body or
// handle set gesture_, and the move and resize steps send a patch through actions_, scaled by the
// area that place() stored last. The answer comes back through update(), which replaces row_ and
// note_. Typed text collects in editedText_ until finishEditing() compares it with the stored
// content.
constexpr double kNoteCornerRadius = 8;
// Pixels kept free at the right and bottom of the card for the shadow: on a card 200 wide the
// paper is 197 wide.
constexpr double kNoteShadow = 3;
// A press that moves less than this is a tap.
constexpr double kNoteTapSlop = 4;

// With focus on click turned off, pressing a corner button does not take the focus from the
// editor, so it does not end editing through the focus-out handler.
void cornerButton(Gtk::Button& b) {
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_focus_on_click(false);
  b.get_style_context()->add_class("qzv-note-corner");
  b.get_style_context()->add_class("circular");
  b.set_opacity(0.55);
}

void namedCornerControl(Gtk::Widget& w, std::string_view text, AtkRole role = ATK_ROLE_PUSH_BUTTON) {
  w.set_tooltip_text(std::string(text));
  widgets::setAccessible(w, std::string(text), role);
}

// The pointer's position on the screen, for a gesture's last event.
std::optional<std::pair<double, double>> rootPoint(const Glib::RefPtr<Gtk::GestureDrag>& g) {
  const GdkEvent* event = g->get_last_event(g->get_current_sequence());
  // Root coordinates stay valid while the card moves or grows under the pointer. Coordinates
  // relative to the widget would shift with it and feed the movement back into the gesture.
  double x = 0, y = 0;
  if (!event || !gdk_event_get_root_coords(event, &x, &y)) return std::nullopt;
  return std::make_pair(x, y);
}

}  // namespace

// The initialisers depend on each other: note_ is derived from the row_ just stored, and
// editedText_ starts as the content of that note_.
StickyNoteView::StickyNoteView(StickyNoteRow row, StickyNoteActions actions)
    : row_(std::move(row)), note_(stickyNoteOf(row_)), actions_(std::move(actions)), editedText_(note_.content) {
  set_visible_window(true);
  set_above_child(false);
  get_style_context()->add_class("qzv-sticky-note");
  set_name(stickyNoteKey(row_));
  add(clip_);
  clip_.put(card_, 0, 0);
  card_.set_app_paintable(true);
  // The handler runs before the default one, so the paper is painted first and the children are
  // drawn on top of it.
  card_.signal_draw().connect(sigc::mem_fun(*this, &StickyNoteView::drawPaper), false);

  column_.set_spacing(4);
  column_.set_margin_start(10);
  // The wider end margin leaves room for the corner buttons, which lie over the card instead of
  // taking part in the column's layout.
  column_.set_margin_end(28);
  column_.set_margin_top(8);
  column_.set_margin_bottom(8);
  for (Gtk::Label* l : {&title_, &content_, &error_}) {
    l->set_xalign(0);
    l->set_yalign(0);
    l->set_line_wrap(true);
    l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  }
  error_.get_style_context()->add_class("error");
  // The error label and the editor are exempt from show_all_children() below; their visibility
  // follows the editing state.
  error_.set_no_show_all(true);
  editor_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  editor_.set_no_show_all(true);
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  column_.pack_start(content_, Gtk::PACK_SHRINK);
  column_.pack_start(editor_, true, true);
  column_.pack_start(error_, Gtk::PACK_SHRINK);
  scroller_.add(column_);
  // Long text must not make the card ask for more height, because place() sets its size.
  scroller_.set_propagate_natural_height(false);
  body_.add(scroller_);
  // Without a visible window the box still receives the drag events but paints no background over
  // the paper.
  body_.set_visible_window(false);
  card_.add(body_);

  cornerButton(lock_);
  cornerButton(settings_);
  corner_.pack_start(lock_, Gtk::PACK_SHRINK);
  corner_.pack_start(settings_, Gtk::PACK_SHRINK);
  corner_.set_halign(Gtk::ALIGN_END);
  corner_.set_valign(Gtk::ALIGN_START);
  corner_.set_margin_top(kNoteShadow);
  corner_.set_margin_end(kNoteShadow);
  card_.add_overlay(corner_);
  auto* arrow = Gtk::make_managed<Gtk::Label>("\u25E2");
  arrow->set_opacity(0.55);
  handle_.add(*arrow);
  handle_.set_halign(Gtk::ALIGN_END);
  handle_.set_valign(Gtk::ALIGN_END);
  handle_.set_margin_end(kNoteShadow + 2);
  handle_.set_margin_bottom(kNoteShadow + 2);
  // The cursor belongs to the handle's GDK window, which exists only once the widget is realized.
  handle_.signal_realize().connect([this] {
    if (auto window = handle_.get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "se-resize"));
  });
  card_.add_overlay(handle_);

  lock_.signal_clicked().connect([this] {
    StickyNotePatch p;
    // The icon does not change here. It follows when the changed row arrives in update().
    p.locked = !note_.locked;
    lifetime_.spawn(actions_.change(p), "sticky note lock", "sticky_notes");
  });
  settings_.signal_clicked().connect([this] {
    if (note_.locked) return;
    lifetime_.spawn(showStickyNoteDialog(this, row_, actions_), "sticky note dialog", "sticky_notes");
  });

  bodyDrag_ = Gtk::GestureDrag::create(body_);
  bodyDrag_->signal_drag_begin().connect([this](double, double) {
    const auto p = rootPoint(bodyDrag_);
    if (note_.locked || !p) return;
    pressX_ = p->first;
    pressY_ = p->second;
    // The press is undecided for now: enough movement turns it into a move, and a release before
    // that makes it a tap.
    gesture_ = Gesture::pending;
  });
  bodyDrag_->signal_drag_update().connect([this](double, double) {
    const auto p = rootPoint(bodyDrag_);
    if (!p || gesture_ == Gesture::none || gesture_ == Gesture::resize) return;
    const double dx = p->first - pressX_, dy = p->second - pressY_;
    if (gesture_ == Gesture::pending) {
      // Offsets of 3 and 2 give a distance of about 3.6, so the press stays pending; 3 and 3 give
      // about 4.2 and start the move. During editing a press never becomes a move.
      if (std::hypot(dx, dy) < kNoteTapSlop || editing_) return;
      beginMove();
    }
    moveTo(dx, dy);
  });
  bodyDrag_->signal_drag_end().connect([this](double, double) {
    // This has to be read before endGesture() resets gesture_, or a tap would go unnoticed.
    const bool wasTap = gesture_ == Gesture::pending;
    endGesture();
    if (wasTap && !editing_) tap();
  });
  handleDrag_ = Gtk::GestureDrag::create(handle_);
  handleDrag_->signal_drag_begin().connect([this](double, double) {
    const auto p = rootPoint(handleDrag_);
    if (note_.locked || !p) return;
    pressX_ = p->first;
    pressY_ = p->second;
    // Resizing starts with the press itself, with no pending phase and no minimum distance.
    beginResize();
  });
  handleDrag_->signal_drag_update().connect([this](double, double) {
    const auto p = rootPoint(handleDrag_);
    if (p && gesture_ == Gesture::resize) resizeTo(p->first - pressX_, p->second - pressY_);
  });
  handleDrag_->signal_drag_end().connect([this](double, double) { endGesture(); });

  // Focus moving elsewhere in the window ends editing; the window losing the focus to another one
  // (the user looks something up) leaves the note open.
  editor_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    auto* window = dynamic_cast<Gtk::Window*>(editor_.get_toplevel());
    if (editing_ && (!window || window->has_toplevel_focus())) finishEditing();
    return false;
  });
  editor_.signal_key_press_event().connect(
      [this](GdkEventKey* key) {
        if (key->keyval == GDK_KEY_Escape || ((key->state & GDK_CONTROL_MASK) && key->keyval == GDK_KEY_Return)) {
          finishEditing();
          // Returning true stops the key here, so Ctrl+Return adds no line break. Escape ends
          // editing the same way and keeps the text; it does not discard it.
          return true;
        }
        return false;
      },
      false);
  editor_.get_buffer()->signal_changed().connect([this] {
    if (editing_) editedText_ = editor_.get_buffer()->get_text();
  });

  show_all_children();
  // This runs after show_all_children(), since it hides again the parts that the note's state does
  // not call for.
  rebuild();
}

StickyNoteView::~StickyNoteView() = default;

// rebuild() never writes to the editor's buffer, so a row delivered during typing can change
// colours and title without disturbing the text or the cursor.
void StickyNoteView::update(StickyNoteRow row) {
  row_ = std::move(row);
  note_ = stickyNoteOf(row_);
  // The stored text replaces the edited one unless the user is typing.
  if (!editing_ && editedText_ != note_.content) editedText_ = note_.content;
  rebuild();
}

// Brings the widgets in line with note_ and editing_. It sends no patch and may run any number of
// times, so a change to either field should be followed by a call.
void StickyNoteView::rebuild() {
  l10n::DiagramsNotesMessages m(*widgets::catalogOf(*this));
  const NoteTextLook titleLook{note_.titleFontFamily, note_.titleFontSize, note_.titleBold, note_.titleItalic,
                               note_.titleFontColor};
  const NoteTextLook contentLook{note_.fontFamily, note_.fontSize, note_.contentBold, note_.contentItalic,
                                 note_.fontColor};
  title_.set_text(note_.title);
  title_.set_visible(!note_.title.empty());
  applyNoteLook(title_, titleLook);
  const bool empty = note_.content.empty();
  content_.set_text(empty ? std::string(m.stickyNoteEmpty()) : note_.content);
  NoteTextLook shown = contentLook;
  if (empty) shown.opacity = 0.35;
  applyNoteLook(content_, shown);
  applyNoteLook(editor_, contentLook, "textview");
  content_.set_visible(!editing_);
  editor_.set_visible(editing_);

  // A locked note scrolls; an unlocked one cuts off what does not fit.
  scroller_.set_policy(Gtk::POLICY_NEVER, note_.locked ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_EXTERNAL);
  lock_.set_image_from_icon_name(note_.locked ? "changes-prevent-symbolic" : "changes-allow-symbolic",
                                 Gtk::ICON_SIZE_MENU);
  namedCornerControl(lock_, note_.locked ? m.stickyNoteUnlock() : m.stickyNoteLock(), ATK_ROLE_TOGGLE_BUTTON);
  settings_.set_image_from_icon_name("emblem-system-symbolic", Gtk::ICON_SIZE_MENU);
  namedCornerControl(settings_, m.stickyNoteSettings());
  settings_.set_visible(!note_.locked);
  handle_.set_visible(!note_.locked);
  namedCornerControl(handle_, m.stickyNoteResize(), ATK_ROLE_PANEL);
  // The spoken name is the title, else the content, else the placeholder, so a note with neither
  // still has a name.
  const std::string label = note_.title.empty() ? (empty ? std::string(m.stickyNoteEmpty()) : note_.content)
                                                : note_.title;
  widgets::setAccessible(body_, label, ATK_ROLE_PANEL);
  widgets::setAccessible(*this, label, ATK_ROLE_PANEL);
  queue_draw();
}

// The area and the sheet rectangle are kept for the gestures, which turn pixels into stored values
// with them, so they must be current when a drag runs.
void StickyNoteView::place(const NoteBox& box, const NoteBox& clip, double areaWidth, double areaHeight,
                           const std::optional<StickyNoteRect>& rect) {
  areaWidth_ = areaWidth;
  areaHeight_ = areaHeight;
  rect_ = rect;
  set_size_request(static_cast<int>(std::lround(clip.width)), static_cast<int>(std::lround(clip.height)));
  card_.set_size_request(static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
  // The card is shifted inside the clipping layout. With box.left 90 and clip.left 100 it sits at
  // -10, and its first 10 pixels are cut off.
  clip_.move(card_, static_cast<int>(std::lround(box.left - clip.left)), static_cast<int>(std::lround(box.top - clip.top)));
}

bool StickyNoteView::drawPaper(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = card_.get_allocated_width(), h = card_.get_allocated_height();
  auto rounded = [&](double x, double y, double rw, double rh) {
    cr->begin_new_sub_path();
    cr->arc(x + rw - kNoteCornerRadius, y + kNoteCornerRadius, kNoteCornerRadius, -M_PI / 2, 0);
    cr->arc(x + rw - kNoteCornerRadius, y + rh - kNoteCornerRadius, kNoteCornerRadius, 0, M_PI / 2);
    cr->arc(x + kNoteCornerRadius, y + rh - kNoteCornerRadius, kNoteCornerRadius, M_PI / 2, M_PI);
    cr->arc(x + kNoteCornerRadius, y + kNoteCornerRadius, kNoteCornerRadius, M_PI, 3 * M_PI / 2);
    cr->close_path();
  };
  // The drop shadow, then the paper.
  for (int i = 3; i >= 1; --i) {
    // Three faint layers go from the farthest to the nearest, offset by (1.5, 3), (1, 2) and (0.5,
    // 1). Where they overlap they add up to a darkness of about 0.17, which softens the edge.
    rounded(i * 0.5, i, w - kNoteShadow, h - kNoteShadow);
    cr->set_source_rgba(0, 0, 0, 0.06);
    cr->fill();
  }
  // The colour is packed as alpha, red, green, blue from the top byte down: 0xFF336699 gives red
  // 0.2, green 0.4, blue 0.6 and full opacity.
  const std::uint32_t c = note_.paperColor;
  rounded(0, 0, w - kNoteShadow, h - kNoteShadow);
  cr->set_source_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                      ((c >> 24) & 0xFF) / 255.0);
  cr->fill();
  rounded(0, 0, w - kNoteShadow, h - kNoteShadow);
  cr->clip();
  // False lets GTK go on to draw the card's children.
  return false;
}

void StickyNoteView::tap() {
  if (note_.locked) return;
  lifetime_.spawn(actions_.bringToFront(), "sticky note to front", "sticky_notes");
  startEditing();
}

// editing_ is set before the rebuild that shows the editor, and the focus comes last because a
// hidden widget cannot take it.
void StickyNoteView::startEditing() {
  editing_ = true;
  editedText_ = note_.content;
  editor_.get_buffer()->set_text(editedText_);
  error_.hide();
  rebuild();
  editor_.grab_focus();
}

void StickyNoteView::finishEditing() {
  if (!editing_) return;
  // Cleared before rebuild(), which hides the editor: the focus loss this can cause calls
  // finishEditing() again, and that call then returns at once.
  editing_ = false;
  const std::string text = editedText_;
  rebuild();
  // Unchanged text sends no patch.
  if (text == note_.content) return;
  StickyNotePatch p;
  p.content = text;
  // The coroutine gets its values as parameters, which live in its frame. Captures would be gone
  // with the temporary lambda after the first suspension.
  lifetime_.spawn(
      [](StickyNoteView* self, StickyNoteActions actions, StickyNotePatch patch, std::string text) -> core::Task<void> {
        if (co_await actions.change(std::move(patch))) co_return;
        // Not stored: the typed text stays in the field, and the card says so.
        l10n::DiagramsNotesMessages m(*widgets::catalogOf(*self));
        // The field opens again with the text of this attempt, taken from the parameter, because
        // an update() during the wait may have reset editedText_.
        self->editing_ = true;
        self->editedText_ = text;
        self->editor_.get_buffer()->set_text(text);
        self->error_.set_text(std::string(m.stickyNoteSaveFailed()));
        self->error_.show();
        widgets::announce(self->error_, std::string(m.stickyNoteSaveFailed()));
        self->rebuild();
      }(this, actions_, std::move(p), text),
      "sticky note text", "sticky_notes");
}

void StickyNoteView::beginMove() {
  if (note_.locked || editing_) return;
  gesture_ = Gesture::move;
  // The position at the start of the drag is kept because note_ changes as stored rows arrive.
  // Callers of moveTo() therefore pass the whole offset since the press, not the last step.
  start_ = {note_.posDx, note_.posDy};
  lifetime_.spawn(actions_.bringToFront(), "sticky note to front", "sticky_notes");
}

void StickyNoteView::moveTo(double dx, double dy) {
  if (gesture_ != Gesture::move) return;
  // When movePatch() yields nothing, nothing is sent.
  if (auto p = movePatch(start_, dx, dy, areaWidth_, areaHeight_, rect_))
    lifetime_.spawn(actions_.change(*p), "sticky note move", "sticky_notes");
}

// Unlike beginMove(), this is also allowed while the text is being edited.
void StickyNoteView::beginResize() {
  if (note_.locked) return;
  gesture_ = Gesture::resize;
  start_ = {note_.widthFrac, note_.heightFrac};
  lifetime_.spawn(actions_.bringToFront(), "sticky note to front", "sticky_notes");
}

void StickyNoteView::resizeTo(double dx, double dy) {
  if (gesture_ != Gesture::resize) return;
  if (auto p = resizePatch(note_, start_, dx, dy, areaWidth_, areaHeight_, rect_))
    lifetime_.spawn(actions_.change(*p), "sticky note resize", "sticky_notes");
}

// Nothing is left to store at the end, since the moves and resizes along the way have sent their
// patches already.
void StickyNoteView::endGesture() { gesture_ = Gesture::none; }

}  // namespace qzv::song_view
