// The lists of sticky notes.
#include "song_view/sticky_notes/ui/sticky_note_lists.h"

#include <glibmm/markup.h>

#include "core/container.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/help_fonts.h"
#include "library/sticky_notes_dao.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_seams.h"
#include "song_view/sticky_notes/ui/sticky_note_dialog.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"

namespace qzv::song_view {

namespace {


// Builds the list views of sticky notes: a panel for one song, a panel for a set list's own notes
// and a strip of dots for one set-list entry. Each of the three holds a watched query whose watch
// calls rebuild(), which deletes the child widgets and makes new ones from the current rows. Edits
// go the other way: a button spawns a task that changes or creates the note, and the view follows
// when the query reports the change. The widgets for single notes thus show the note they were
// built with.
void listIconButton(Gtk::Button& b, const char* icon, std::string_view tooltip) {
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_tooltip_text(std::string(tooltip));
  widgets::setAccessible(b, std::string(tooltip), ATK_ROLE_PUSH_BUTTON);
}

void paintListSwatch(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, std::uint32_t c, bool round) {
  // The radius stops 1 px short of the edge to leave room for the outline: in a 12 by 12 area it
  // is 5 around (6, 6).
  if (round) cr->arc(w / 2, h / 2, std::min(w, h) / 2 - 1, 0, 2 * M_PI);
  else cr->rectangle(1, 1, w - 2, h - 2);
  // Reads the colour as 0xRRGGBB and ignores the top byte, so an alpha there has no effect.
  // 0xFF8000 gives 1.0, 0.5 and 0.
  cr->set_source_rgb(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
  // Keeps the path, which the stroke below needs for the outline.
  cr->fill_preserve();
  cr->set_source_rgba(0, 0, 0, 0.6);
  cr->set_line_width(1);
  cr->stroke();
}

}  // namespace

// ---- StickyNoteRowView

StickyNoteRowView::StickyNoteRowView(StickyNoteRow row, StickyNoteActions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), row_(std::move(row)), note_(stickyNoteOf(row_)), actions_(std::move(actions)) {
  l10n::DiagramsNotesMessages m(*widgets::catalogOf(*this));
  set_name(stickyNoteKey(row_));
  listIconButton(eye_, note_.hidden ? "view-conceal-symbolic" : "view-reveal-symbolic",
             note_.hidden ? m.showStickyNote() : m.hideStickyNote());
  eye_.signal_clicked().connect([this] {
    // The patch sets only the hidden state. note_ stays as it is, so a second click before the
    // list is rebuilt asks for the same value again instead of toggling back.
    StickyNotePatch p;
    p.hidden = !note_.hidden;
    lifetime_.spawn(actions_.change(p), "sticky note visibility", "sticky_notes");
  });
  swatch_.set_size_request(14, 14);
  swatch_.set_valign(Gtk::ALIGN_CENTER);
  swatch_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    paintListSwatch(cr, swatch_.get_allocated_width(), swatch_.get_allocated_height(), note_.paperColor, false);
    return true;
  });
  label_.set_xalign(0);
  label_.set_lines(2);
  label_.set_line_wrap(true);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_max_width_chars(28);
  // The title wins, then the content, then a placeholder. The user's texts go through set_text(),
  // so a "<b>" typed in a note shows literally; only the placeholder is markup, escaped because a
  // translation may hold "&" or "<".
  if (!note_.title.empty()) {
    label_.set_text(note_.title);
  } else if (!note_.content.empty()) {
    label_.set_text(note_.content);
  } else {
    label_.set_markup("<i>" + Glib::Markup::escape_text(std::string(m.stickyNoteEmpty())) + "</i>");
    label_.set_opacity(0.6);
  }
  listIconButton(edit_, "document-edit-symbolic", m.editStickyNote());
  edit_.signal_clicked().connect([this] {
    lifetime_.spawn(showStickyNoteDialog(this, row_, actions_), "sticky note dialog", "sticky_notes");
  });
  pack_start(eye_, Gtk::PACK_SHRINK);
  pack_start(swatch_, Gtk::PACK_SHRINK);
  pack_start(label_, true, true);
  pack_start(edit_, Gtk::PACK_SHRINK);
  // Fades the whole row on top of the label's own opacity: the placeholder of a hidden, empty note
  // shows at 0.5 * 0.6 = 0.3.
  if (note_.hidden) set_opacity(0.5);
  show_all_children();
}

// ---- StickyNoteDot

StickyNoteDot::StickyNoteDot(std::uint32_t color, const std::string& tooltip) : color_(color) {
  set_relief(Gtk::RELIEF_NONE);
  set_size_request(20, 20);
  set_tooltip_text(tooltip);
  widgets::setAccessible(*this, tooltip, ATK_ROLE_PUSH_BUTTON);
  // Connected ahead of the default handler, and returning true stops it, so the button's own look
  // is not drawn and just the dot appears.
  signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double w = get_allocated_width(), h = get_allocated_height();
        cr->save();
        // Centres the 12 px dot whatever size the button gets: at 20 by 20 it starts at (4, 4).
        cr->translate(w / 2 - 6, h / 2 - 6);
        paintListSwatch(cr, 12, 12, color_, true);
        cr->restore();
        return true;
      },
      false);
}

// ---- SongStickyNotesPanel

SongStickyNotesPanel::SongStickyNotesPanel(core::Container& services, std::string songId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      database_(services.get<database::LibraryDatabase>()),
      songId_(std::move(songId)) {
  set_name("song-sticky-notes");
  l10n::BandSongViewMessages b(*widgets::catalogOf(*this));
  listIconButton(add_, "list-add-symbolic", b.addStickyNote());
  add_.set_halign(Gtk::ALIGN_START);
  add_.signal_clicked().connect([this] {
    // The coroutine lambda captures nothing and takes its values as parameters. Parameters are
    // kept in the coroutine's frame, while captures would die with this temporary lambda at the
    // end of the statement, before a suspended task resumes. The other add buttons rely on the
    // same form.
    lifetime_.spawn(
        [](database::LibraryDatabase& db, std::string id) -> core::Task<void> {
          co_await library::StickyNotesDao(db).createSongStickyNote(id);
        }(database_, songId_),
                    "sticky note add", "sticky_notes");
  });
  pack_start(add_, Gtk::PACK_SHRINK);
  pack_start(list_, Gtk::PACK_SHRINK);
  query_ = library::StickyNotesDao(database_).songStickyNotesOf(songId_);
  watch_ = query_->notifier().watch([this](const auto&) { rebuild(); });
  // Fills the list with rows the query may already hold, without waiting for a notification.
  rebuild();
  show_all_children();
}

// The watch's handler captures this, so it is cut off before the members it uses are destroyed.
SongStickyNotesPanel::~SongStickyNotesPanel() { watch_.disconnect(); }

void SongStickyNotesPanel::rebuild() {
  // list_ holds the rows and rows_ only points at them, so both are emptied together. This comes
  // before the check for a result: with none, the list ends up empty rather than stale.
  for (auto* r : rows_) widgets::deleteChild(list_, *r);
  rows_.clear();
  if (!query_->current()) return;
  for (const auto& note : *query_->current()) {
    auto* row = Gtk::make_managed<StickyNoteRowView>(note, stickyNoteActionsFor(note));
    list_.pack_start(*row, Gtk::PACK_SHRINK);
    // show_all_children() ran once in the constructor, so rows added by a later rebuild have to be
    // shown here.
    row->show();
    rows_.push_back(row);
  }
}

// ---- SetlistStickyNotesPanel

SetlistStickyNotesPanel::SetlistStickyNotesPanel(core::Container& services, std::string setlistId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      database_(services.get<database::LibraryDatabase>()),
      setlists_(services.get<setlists::SetlistController>()),
      setlistId_(std::move(setlistId)) {
  set_name("setlist-sticky-notes");
  const auto catalog = widgets::catalogOf(*this);
  l10n::DiagramsNotesMessages m(*catalog);
  l10n::BandSongViewMessages b(*catalog);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  widgets::setBoldText(title_, std::string(m.setlistStickyNotes()));
  title_.set_xalign(0);
  header->pack_start(title_, true, true);
  listIconButton(add_, "list-add-symbolic", b.addStickyNote());
  add_.signal_clicked().connect([this] {
    lifetime_.spawn(
        [](setlists::SetlistController& setlists, std::string id) -> core::Task<void> {
          // No entry is passed, unlike in the entry strip, so the note is created for the set list
          // as a whole.
          co_await setlists.createSetlistStickyNote(id);
        }(setlists_, setlistId_),
                    "sticky note add", "sticky_notes");
  });
  header->pack_end(add_, Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);
  pack_start(list_, Gtk::PACK_SHRINK);
  query_ = library::StickyNotesDao(database_).setlistStickyNotesOf(setlistId_);
  watch_ = query_->notifier().watch([this](const auto&) { rebuild(); });
  rebuild();
  show_all_children();
}

SetlistStickyNotesPanel::~SetlistStickyNotesPanel() { watch_.disconnect(); }

void SetlistStickyNotesPanel::rebuild() {
  for (auto* r : rows_) widgets::deleteChild(list_, *r);
  rows_.clear();
  if (!query_->current()) return;
  for (const auto& note : *query_->current()) {
    // The query also returns notes tied to one entry; those belong to that entry's strip.
    if (note.setlistEntryId) continue;
    auto* row = Gtk::make_managed<StickyNoteRowView>(note, stickyNoteActionsFor(note));
    list_.pack_start(*row, Gtk::PACK_SHRINK);
    row->show();
    rows_.push_back(row);
  }
}

// ---- SetlistEntryStickyNotes

SetlistEntryStickyNotes::SetlistEntryStickyNotes(core::Container& services, std::string setlistId, std::string entryId)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4),
      database_(services.get<database::LibraryDatabase>()),
      setlists_(services.get<setlists::SetlistController>()),
      setlistId_(std::move(setlistId)),
      entryId_(std::move(entryId)) {
  set_name("setlist-entry-sticky-notes");
  l10n::BandSongViewMessages b(*widgets::catalogOf(*this));
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("accessories-text-editor-symbolic", Gtk::ICON_SIZE_MENU);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_xalign(0);
  listIconButton(add_, "list-add-symbolic", b.addStickyNote());
  add_.signal_clicked().connect([this] {
    lifetime_.spawn(
        [](setlists::SetlistController& setlists, std::string list, std::string entry) -> core::Task<void> {
          co_await setlists.createSetlistStickyNote(list, entry);
        }(setlists_, setlistId_, entryId_),
        "sticky note add", "sticky_notes");
  });
  pack_start(*icon, Gtk::PACK_SHRINK);
  pack_start(label_, Gtk::PACK_SHRINK);
  pack_start(add_, Gtk::PACK_SHRINK);
  pack_start(dotsBox_, Gtk::PACK_SHRINK);
  // The query covers the whole set list, so a strip also rebuilds when a note of another entry
  // changes; rebuild() picks out its own.
  query_ = library::StickyNotesDao(database_).setlistStickyNotesOf(setlistId_);
  watch_ = query_->notifier().watch([this](const auto&) { rebuild(); });
  rebuild();
  show_all_children();
}

SetlistEntryStickyNotes::~SetlistEntryStickyNotes() { watch_.disconnect(); }

void SetlistEntryStickyNotes::rebuild() {
  const auto catalog = widgets::catalogOf(*this);
  l10n::HelpFontsMessages h(*catalog);
  l10n::DiagramsNotesMessages m(*catalog);
  for (auto* d : dots_) widgets::deleteChild(dotsBox_, *d);
  dots_.clear();
  int count = 0;
  if (query_->current()) {
    for (const auto& note : *query_->current()) {
      // An empty optional differs from every string, so notes of the set list as a whole are
      // skipped too. Rows for entries A, B, A and none give the strip of A two dots and a count of
      // 2. Hidden notes are counted as well.
      if (note.setlistEntryId != entryId_) continue;
      ++count;
      auto* dot = Gtk::make_managed<StickyNoteDot>(static_cast<std::uint32_t>(note.paperColor), std::string(m.editStickyNote()));
      // Captures the note by value, because the loop's reference points into the query's result,
      // which a later change can replace while the dot still exists.
      dot->signal_clicked().connect([this, note] {
        lifetime_.spawn(showStickyNoteDialog(this, note, stickyNoteActionsFor(note)), "sticky note dialog", "sticky_notes");
      });
      dotsBox_.pack_start(*dot, Gtk::PACK_SHRINK);
      dot->show();
      dots_.push_back(dot);
    }
  }
  // Written even without a result, which then reads "(0)". The tooltip repeats the text because
  // the label may be cut short.
  label_.set_text(std::string(h.stickyNotesLabel()) + " (" + std::to_string(count) + ")");
  label_.set_tooltip_text(label_.get_text());
}

namespace {

class SetlistScreenNotes final : public setlists::SetlistStickyNotes {
 public:
  std::unique_ptr<Gtk::Widget> makeSetlistPanel(core::Container& services, const std::string& setlistId) override {
    return std::make_unique<SetlistStickyNotesPanel>(services, setlistId);
  }
  // Ownership differs from the panel above: that one belongs to the caller through its unique_ptr,
  // while the strip is a managed widget, deleted by the container it is added to.
  Gtk::Widget* makeEntryStrip(core::Container& services, const std::string& setlistId,
                              const std::string& entryId) override {
    return Gtk::make_managed<SetlistEntryStickyNotes>(services, setlistId, entryId);
  }
};

}  // namespace

// Lets the set-list screens build these widgets through the setlists interface alone. The object
// holds no state, so a new one for each call behaves the same.
std::shared_ptr<setlists::SetlistStickyNotes> setlistStickyNotesPart() { return std::make_shared<SetlistScreenNotes>(); }

}  // namespace qzv::song_view
