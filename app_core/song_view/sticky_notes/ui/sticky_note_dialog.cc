// The dialog of one sticky note.
#include "song_view/sticky_notes/ui/sticky_note_dialog.h"

#include <gtkmm/colorbutton.h>
#include <gtkmm/fontbutton.h>
#include <gtkmm/scrolledwindow.h>
#include <glibmm/markup.h>
#include <gtkmm/spinbutton.h>

#include <algorithm>
#include <cmath>

#include "l10n/messages/band_song_view.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/help_fonts.h"
#include "song_view/sticky_notes/ui/note_style.h"
#include "styles/ui/style_editor.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::song_view {

namespace {

// Edits one note in a modal dialog that keeps its own copy of the styles and the paper, next to
// the note as it was opened. Style, paper and paste changes update the widgets first and then go
// to the store through send, without waiting. Typed text is stored only by Done and Duplicate,
// through saveTexts, whose result decides whether they go on. Copy and Paste use the clipboard
// shared by the whole run, and Done and Delete leave through close.
void nameDialogControl(Gtk::Widget& w, std::string_view text, AtkRole role = ATK_ROLE_PUSH_BUTTON) {
  w.set_tooltip_text(std::string(text));
  widgets::setAccessible(w, std::string(text), role);
}

// A style without a colour is shown in opaque black, the same colour the style patches store for
// it.
NoteTextLook dialogLookOf(const chordpro::SongTextStyle& s) {
  return NoteTextLook{s.fontFamily, s.fontSize, s.bold, s.italic, s.color.value_or(0xFF000000)};
}

}  // namespace

// ---- StickyNoteStyleButton

StickyNoteStyleButton::StickyNoteStyleButton(std::string label,
                                             std::function<void(const chordpro::SongTextStyle&)> changed)
    : label_(std::move(label)), changed_(std::move(changed)) {
  face_.set_text("Aa");
  add(face_);
  set_size_request(40, 40);
  set_valign(Gtk::ALIGN_START);
  l10n::DiagramsNotesMessages m(*widgets::catalogOf(*this));
  nameDialogControl(*this, std::string(m.stickyNoteTextStyle()) + " (" + label_ + ")");
  signal_clicked().connect([this] { openStyleEditor(); });
}

// Only shows and remembers the style, without calling changed_, so the dialog can set it from a
// paste without causing a write. The next editor opens with the style kept here.
void StickyNoteStyleButton::setStyle(const chordpro::SongTextStyle& style) {
  style_ = style;
  NoteTextLook look = dialogLookOf(style);
  // The face keeps a fixed size, so that a large note font still fits the 40 x 40 button.
  look.size = 16;
  applyNoteLook(face_, look);
}

void StickyNoteStyleButton::openStyleEditor() {
  styles::StyleEditorOptions options;
  options.title = label_;
  options.style = style_;
  // A note has no line height to store, so the editor does not offer one.
  options.showLineHeight = false;
  // A chosen style shows on the button first and then goes through changed_ to the dialog, which
  // restyles the text field and sends the patch.
  options.onStyle = [this](const chordpro::SongTextStyle& s) {
    setStyle(s);
    changed_(s);
  };
  lifetime_.spawn(styles::showStyleEditor(*this, std::move(options)), "sticky note text style", "sticky_notes");
}

// ---- StickyNoteTextRow

StickyNoteTextRow::StickyNoteTextRow(std::string text, std::string hint, std::string label, int minLines,
                                     int maxLines, std::function<void(const chordpro::SongTextStyle&)> styleChanged)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), button_(label, std::move(styleChanged)) {
  auto* frame = Gtk::make_managed<Gtk::ScrolledWindow>();
  frame->set_shadow_type(Gtk::SHADOW_IN);
  frame->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The row grows with its text between these bounds and then scrolls: 22 to 52 pixels for the
  // title (1 and 2 lines), 66 to 156 for the content (3 and 6).
  frame->set_min_content_height(minLines * 22);
  frame->set_max_content_height(maxLines * 26);
  frame->set_propagate_natural_height(true);
  // Both rows of the dialog pass more than one line, so both wrap, the title too.
  field_.set_wrap_mode(maxLines == 1 ? Gtk::WRAP_NONE : Gtk::WRAP_WORD_CHAR);
  // Tab moves the focus on instead of typing a tab into the note.
  field_.set_accepts_tab(false);
  field_.get_buffer()->set_text(text);
  field_.set_tooltip_text(hint);
  widgets::setAccessible(field_, label, ATK_ROLE_TEXT, hint);
  frame->add(field_);
  pack_start(*frame, true, true);
  pack_start(button_, Gtk::PACK_SHRINK);
}

std::string StickyNoteTextRow::text() const { return field_.get_buffer()->get_text(); }
void StickyNoteTextRow::setText(const std::string& text) { field_.get_buffer()->set_text(text); }
// Button and field are styled together; the field uses the real font size, unlike the button's
// face.
void StickyNoteTextRow::setStyle(const chordpro::SongTextStyle& style) {
  button_.setStyle(style);
  applyNoteLook(field_, dialogLookOf(style), "textview");
}

// ---- StickyNoteDialog

StickyNoteDialog::StickyNoteDialog(StickyNoteRow row, StickyNoteActions actions)
    : row_(std::move(row)),
      opened_(stickyNoteOf(row_)),
      actions_(std::move(actions)),
      titleStyle_(noteTitleStyle(opened_)),
      contentStyle_(noteContentStyle(opened_)),
      paper_(opened_.paperColor) {
  const auto catalog = widgets::catalogOf(*this);
  l10n::DiagramsNotesMessages m(*catalog);
  l10n::HelpFontsMessages h(*catalog);
  set_title(std::string(m.editStickyNote()));
  set_modal(true);
  get_style_context()->add_class("qzv-dialog");
  set_name("sticky-note-dialog");
  widgets::setAccessible(*this, std::string(m.editStickyNote()), ATK_ROLE_DIALOG);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The dialog takes its natural height up to 640 pixels, and taller content scrolls.
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(640);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->set_border_width(16);
  box->set_size_request(380, -1);
  auto heading = [&](std::string_view text, bool bold = false) {
    auto* l = Gtk::make_managed<Gtk::Label>();
    if (bold) widgets::setBoldText(*l, std::string(text));
    else l->set_text(std::string(text));
    l->set_xalign(0);
    box->pack_start(*l, Gtk::PACK_SHRINK);
  };
  heading(m.editStickyNote(), true);
  heading(h.noteTitleLabel());
  // The callback only runs on a choice in the style editor, so the setStyle below shows the opened
  // style without sending it back to the store.
  titleRow_ = std::make_unique<StickyNoteTextRow>(opened_.title, std::string(m.stickyNoteTitleOptional()),
                                                  std::string(h.noteTitleLabel()), 1, 2,
                                                  [this](const chordpro::SongTextStyle& s) { titleStyleChanged(s); });
  titleRow_->setStyle(titleStyle_);
  box->pack_start(*titleRow_, Gtk::PACK_SHRINK);
  heading(h.noteContentLabel());
  contentRow_ = std::make_unique<StickyNoteTextRow>(opened_.content, std::string(m.stickyNoteEmpty()),
                                                    std::string(h.noteContentLabel()), 3, 6,
                                                    [this](const chordpro::SongTextStyle& s) { contentStyleChanged(s); });
  contentRow_->setStyle(contentStyle_);
  box->pack_start(*contentRow_, Gtk::PACK_SHRINK);

  heading(m.stickyNotePaperColor());
  // The selected colour is kept in paper_ and shown by the toggles, so the flow box must not add a
  // selection of its own.
  palette_.set_selection_mode(Gtk::SELECTION_NONE);
  palette_.set_max_children_per_line(8);
  palette_.set_homogeneous(true);
  // Colours have no spoken names here, so the swatches are told apart by number, from 1 to 8 in
  // palette order.
  int index = 1;
  for (std::uint32_t color : kStickyNotePaperPalette) {
    auto* swatch = Gtk::make_managed<Gtk::ToggleButton>();
    swatch->set_size_request(32, 32);
    // Connected ahead of the default handler, and returning true ends the drawing there, so the
    // theme's button look does not cover the colour.
    swatch->signal_draw().connect(
        [swatch, color, this](const Cairo::RefPtr<Cairo::Context>& cr) {
          const double w = swatch->get_allocated_width(), hh = swatch->get_allocated_height();
          cr->rectangle(4, 4, w - 8, hh - 8);
          cr->set_source_rgb(((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0);
          cr->fill_preserve();
          // paper_ is read at each draw, so a queued redraw is enough to move the thick border to
          // another swatch.
          const bool selected = color == paper_;
          cr->set_line_width(selected ? 3 : 1);
          cr->set_source_rgba(0, 0, 0, selected ? 0.8 : 0.4);
          cr->stroke();
          return true;
        },
        false);
    // set_active in showPaper also emits this signal; without the flag, showing a paper would
    // store it again.
    swatch->signal_clicked().connect([this, color] {
      if (!showingPaper_) pressSwatch(color);
    });
    nameDialogControl(*swatch, std::string(m.stickyNotePaperColor()) + " " + std::to_string(index++), ATK_ROLE_TOGGLE_BUTTON);
    palette_.add(*swatch);
    // Must stay in palette order: showPaper pairs swatch i with palette colour i.
    swatches_.push_back(swatch);
  }
  box->pack_start(palette_, Gtk::PACK_SHRINK);

  auto* actionsRow = Gtk::make_managed<Gtk::FlowBox>();
  actionsRow->set_selection_mode(Gtk::SELECTION_NONE);
  auto iconButton = [&](Gtk::Button& b, const char* icon, std::string_view text) {
    b.set_label(std::string(text));
    b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    b.set_always_show_image(true);
    widgets::setAccessible(b, std::string(text), ATK_ROLE_PUSH_BUTTON);
  };
  iconButton(copy_, "edit-copy-symbolic", m.stickyNoteCopy());
  iconButton(paste_, "edit-paste-symbolic", m.stickyNotePaste());
  iconButton(duplicate_, "edit-copy-symbolic", m.stickyNoteDuplicate());
  actionsRow->add(copy_);
  actionsRow->add(paste_);
  actionsRow->add(duplicate_);
  box->pack_start(*actionsRow, Gtk::PACK_SHRINK);
  error_.set_line_wrap(true);
  error_.set_xalign(0);
  error_.get_style_context()->add_class("error");
  // Keeps show_all_children below from revealing the empty error line; it appears only when
  // saveTexts shows it.
  error_.set_no_show_all(true);
  box->pack_start(error_, Gtk::PACK_SHRINK);
  scroller->add(*box);
  layer_ = std::make_unique<widgets::OverlayLayer>();
  layer_->add(*scroller);
  get_content_area()->pack_start(*layer_, true, true);

  iconButton(delete_, "user-trash-symbolic", m.deleteStickyNote());
  delete_.get_style_context()->add_class("destructive-action");
  done_.set_label(std::string(m.stickyNoteDone()));
  done_.get_style_context()->add_class("suggested-action");
  widgets::setAccessible(done_, std::string(m.stickyNoteDone()), ATK_ROLE_PUSH_BUTTON);
  get_action_area()->pack_start(delete_, Gtk::PACK_SHRINK);
  get_action_area()->pack_end(done_, Gtk::PACK_SHRINK);

  copy_.signal_clicked().connect([this] { pressCopy(); });
  paste_.signal_clicked().connect([this] { pressPaste(); });
  duplicate_.signal_clicked().connect([this] { lifetime_.spawn(pressDuplicate(), "sticky note duplicate", "sticky_notes"); });
  delete_.signal_clicked().connect([this] { pressDelete(); });
  done_.signal_clicked().connect([this] { lifetime_.spawn(pressDone(), "sticky note done", "sticky_notes"); });
  // The clipboard may already hold a note copied in an earlier dialog.
  paste_.set_sensitive(stickyNoteClipboard().has_value());
  show_all_children();
  showPaper();
}

StickyNoteDialog::~StickyNoteDialog() = default;

// Starts the write and returns at once, so callers set the dialog's own state before they call it.
void StickyNoteDialog::send(StickyNotePatch patch) {
  lifetime_.spawn(actions_.change(std::move(patch)), "sticky note change", "sticky_notes");
}

// The new style is kept in titleStyle_ as well, because Copy reads it from there and not from the
// row.
void StickyNoteDialog::titleStyleChanged(const chordpro::SongTextStyle& s) {
  titleStyle_ = s;
  titleRow_->setStyle(s);
  send(titleStylePatch(s));
}

void StickyNoteDialog::contentStyleChanged(const chordpro::SongTextStyle& s) {
  contentStyle_ = s;
  contentRow_->setStyle(s);
  send(contentStylePatch(s));
}

// A paper that is not in the palette leaves the swatches all inactive; paper_ still holds it, and
// Copy takes it along.
void StickyNoteDialog::showPaper() {
  // Setting a toggle's state also "clicks" it: those clicks are not the user's.
  showingPaper_ = true;
  for (std::size_t i = 0; i < swatches_.size(); ++i) {
    swatches_[i]->set_active(kStickyNotePaperPalette[i] == paper_);
    swatches_[i]->queue_draw();
  }
  showingPaper_ = false;
}

void StickyNoteDialog::pressSwatch(std::uint32_t color) {
  // Clicking the active swatch has already switched its toggle off, so the state is shown again,
  // and nothing is stored.
  if (color == paper_) return showPaper();
  paper_ = color;
  showPaper();
  StickyNotePatch p;
  p.paperColor = color;
  send(p);
}

// Reads the fields as typed, so text that is not yet saved is copied too. The new copy replaces
// the one before it.
void StickyNoteDialog::pressCopy() {
  stickyNoteClipboard() =
      copyStickyNote(titleRow_->text(), contentRow_->text(), titleStyle_, contentStyle_, paper_, opened_);
  // The constructor looks at the clipboard only once, so this dialog must enable its own Paste
  // button.
  paste_.set_sensitive(true);
}

void StickyNoteDialog::pressPaste() {
  const auto& copied = stickyNoteClipboard();
  // Nothing to paste while no note has been copied in this run.
  if (!copied) return;
  titleRow_->setText(copied->title);
  contentRow_->setText(copied->content);
  titleStyle_ = noteTitleStyle(*copied);
  contentStyle_ = noteContentStyle(*copied);
  titleRow_->setStyle(titleStyle_);
  contentRow_->setStyle(contentStyle_);
  paper_ = copied->paperColor;
  showPaper();
  // One patch carries the texts, the styles, the paper and the size, so pasted text is sent at
  // once and does not wait for Done.
  send(pastePatch(*copied));
}

core::Task<bool> StickyNoteDialog::saveTexts() {
  // Clears the message of an earlier attempt, so that it shows only if this one fails too.
  error_.hide();
  // Unchanged texts write nothing and count as saved, so Done then simply closes.
  if (co_await saveStickyNoteTexts(opened_, titleRow_->text(), contentRow_->text(), actions_.change)) {
    // Later saves compare with what is stored now.
    opened_.title = titleRow_->text();
    opened_.content = contentRow_->text();
    co_return true;
  }
  // The fields keep what was typed and false goes back to the caller, so the dialog stays open for
  // another try.
  l10n::DiagramsNotesMessages m(*widgets::catalogOf(*this));
  error_.set_text(std::string(m.stickyNoteSaveFailed()));
  error_.show();
  widgets::announce(error_, std::string(m.stickyNoteSaveFailed()));
  co_return false;
}

core::Task<void> StickyNoteDialog::pressDone() {
  if (co_await saveTexts()) close(false);
}

core::Task<void> StickyNoteDialog::pressDuplicate() {
  // The copy is made from the row as stored, so the typed texts must be stored first; after a
  // failure the copy would hold the old ones.
  if (!co_await saveTexts()) co_return;
  co_await actions_.duplicate();
}

void StickyNoteDialog::pressDelete() {
  // Copied before closing, because the dialog and its actions_ may be gone once close returns.
  auto remove = actions_.remove;
  close(true);
  // Started apart from lifetime_, since the removal has to go on after the dialog has closed.
  core::spawn(remove(), "sticky note delete", "sticky_notes");
}

void StickyNoteDialog::close(bool) {
  // A second press while the dialog is leaving must not pop another route.
  if (closed_) return;
  closed_ = true;
  // A dialog that was not pushed on a navigator has no route to pop and is only hidden.
  if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, std::any());
  else hide();
}

core::Task<void> showStickyNoteDialog(Gtk::Widget* context, StickyNoteRow row, StickyNoteActions actions) {
  // The navigator around the context comes first, then the root one; a null context goes straight
  // to the root. With neither, the call ends without showing anything.
  widgets::Navigator* navigator = context ? widgets::Navigator::of(*context) : nullptr;
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  auto& route = navigator->pushDialog(std::make_unique<StickyNoteDialog>(std::move(row), std::move(actions)));
  // Waits for the route's result, so the caller goes on only after the dialog has been left.
  auto result = route.result();
  co_await std::move(result);
}

}  // namespace qzv::song_view
