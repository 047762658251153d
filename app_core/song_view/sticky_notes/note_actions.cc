// The note operations bound to a row, the note clipboard and the dialog's text and style rules.
#include "song_view/sticky_notes/note_actions.h"

#include <tuple>

#include "core/container.h"
#include "core/report.h"
#include "database/library_database.h"
#include "library/sticky_notes_dao.h"
#include "setlists/setlist_controller.h"

namespace qzv::song_view {

namespace {

// Makes a new DAO on each call. In co_await songNoteStore().x() the temporary lives until the
// whole expression ends, so it outlasts the suspension; keeping the task and awaiting it in a
// later statement would destroy the DAO first.
library::StickyNotesDao songNoteStore() {
  return library::StickyNotesDao(core::Container::global().get<database::LibraryDatabase>());
}
setlists::SetlistController& setlistNoteStore() { return core::Container::global().get<setlists::SetlistController>(); }

// Parameters are taken by value so that they live in the coroutine frame across the await. True
// means the store call finished without throwing; any exception is reported and becomes false.
core::Task<bool> changeSongNote(std::string id, std::string songId, StickyNotePatch patch) {
  try {
    co_await songNoteStore().saveSongStickyNoteEdits(id, songId, patchValues<database::SongStickyNotesCompanion>(patch));
    co_return true;
  } catch (...) {
    core::ignoreFailure("sticky_notes", "song note change");
    co_return false;
  }
}

}  // namespace

// The ids and the source note are copied, so the actions don't depend on the row staying alive.
// The lambdas that are coroutines read their captures from the closure, not from the coroutine
// frame, so the returned actions must outlive any task they started. Only a song note's change
// turns exceptions into false here; its other three actions let them reach the awaiter.
StickyNoteActions stickyNoteActionsFor(const StickyNoteRow& row) {
  if (const auto* song = std::get_if<database::SongStickyNote>(&row)) {
    const std::string id = song->id, owner = song->songId;
    return StickyNoteActions{
        .change = [id, owner](StickyNotePatch p) { return changeSongNote(id, owner, std::move(p)); },
        .remove = [id]() -> core::Task<void> { co_await songNoteStore().deleteNote(id); },
        .duplicate = [source = *song]() -> core::Task<void> { co_await songNoteStore().duplicateSongStickyNote(source); },
        .bringToFront = [id, owner]() -> core::Task<void> { co_await songNoteStore().bringToFront(id, owner); },
    };
  }
  // Song rows have returned above; std::get would throw for any alternative other than a setlist
  // note.
  const auto& note = std::get<database::SetlistStickyNote>(row);
  const std::string id = note.id, owner = note.setlistId;
  return StickyNoteActions{
      .change =
          [id, owner](StickyNotePatch p) {
            return setlistNoteStore().changeSetlistStickyNote(id, owner,
                                                          patchValues<database::SetlistStickyNotesCompanion>(p));
          },
      .remove = [id]() -> core::Task<void> { co_await setlistNoteStore().deleteSetlistStickyNote(id); },
      .duplicate = [source = note]() -> core::Task<void> { co_await setlistNoteStore().duplicateSetlistStickyNote(source); },
      .bringToFront = [id, owner]() -> core::Task<void> { co_await setlistNoteStore().bringSetlistStickyNoteToFront(id, owner); },
  };
}

// Each alternative needs its own stickyNoteOf overload. Without one, the value could convert back
// to StickyNoteRow and this function would call itself without end.
StickyNote stickyNoteOf(const StickyNoteRow& row) {
  return std::visit([](const auto& r) { return stickyNoteOf(r); }, row);
}

std::string stickyNoteKey(const StickyNoteRow& row) {
  if (const auto* song = std::get_if<database::SongStickyNote>(&row)) return songNoteKey(song->id);
  return setlistNoteKey(std::get<database::SetlistStickyNote>(row).id);
}

// One clipboard for the whole process, empty until a caller assigns through the returned
// reference.
std::optional<CopiedStickyNote>& stickyNoteClipboard() {
  static std::optional<CopiedStickyNote> clipboard;
  return clipboard;
}

namespace {

enum class NotePart { title, content };

// The five style fields of a note's title or content (family, size, colour, bold, italic), in any
// record that names them as a note does: the note, its patch, the copied note.
template <class Record>
auto styleFields(Record& r, NotePart part) {
  // The tuple holds references into r, so it must not outlive the record. Fields are matched by
  // position: both branches and all records must keep the same order and types, and any part other
  // than title selects the content fields.
  return part == NotePart::title ? std::tie(r.titleFontFamily, r.titleFontSize, r.titleFontColor, r.titleBold, r.titleItalic)
                                 : std::tie(r.fontFamily, r.fontSize, r.fontColor, r.contentBold, r.contentItalic);
}

template <class Record>
chordpro::SongTextStyle styleOf(const Record& n, NotePart part) {
  const auto [family, size, color, bold, italic] = styleFields(n, part);
  chordpro::SongTextStyle s;
  s.fontFamily = family;
  s.fontSize = size;
  s.bold = bold;
  s.italic = italic;
  s.color = color;
  return s;
}

// A style written into a record's fields of `part`: family (none for the default font), size,
// colour (opaque black when the style has none), bold and italic.
template <class Record>
void setStyle(Record& r, NotePart part, const chordpro::SongTextStyle& s) {
  // Assigning to the tied tuple writes through to the record's fields.
  styleFields(r, part) = std::make_tuple(s.fontFamily, s.fontSize, s.color.value_or(0xFF000000), s.bold, s.italic);
}

// Only the five fields of the given part are set; the rest stay as in a new patch. A title style
// of size 18 sets titleFontSize to 18 and leaves fontSize alone.
StickyNotePatch stylePatch(const chordpro::SongTextStyle& s, NotePart part) {
  StickyNotePatch p;
  setStyle(p, part, s);
  return p;
}

}  // namespace

StickyNotePatch pastePatch(const CopiedStickyNote& v) {
  StickyNotePatch p;
  p.content = v.content;
  p.paperColor = v.paperColor;
  p.widthFrac = v.widthFrac;
  p.heightFrac = v.heightFrac;
  p.title = v.title;
  // Both sides are tuples of references, so this copies the values into p and leaves nothing
  // pointing at v.
  for (const NotePart part : {NotePart::title, NotePart::content}) styleFields(p, part) = styleFields(v, part);
  return p;
}

chordpro::SongTextStyle noteTitleStyle(const StickyNote& n) { return styleOf(n, NotePart::title); }
chordpro::SongTextStyle noteContentStyle(const StickyNote& n) { return styleOf(n, NotePart::content); }
chordpro::SongTextStyle noteTitleStyle(const CopiedStickyNote& c) { return styleOf(c, NotePart::title); }
chordpro::SongTextStyle noteContentStyle(const CopiedStickyNote& c) { return styleOf(c, NotePart::content); }
StickyNotePatch titleStylePatch(const chordpro::SongTextStyle& s) { return stylePatch(s, NotePart::title); }
StickyNotePatch contentStylePatch(const chordpro::SongTextStyle& s) { return stylePatch(s, NotePart::content); }

// Texts, styles and paper come from the arguments, while the size comes from the opened note.
CopiedStickyNote copyStickyNote(std::string title, std::string content, const chordpro::SongTextStyle& t,
                                const chordpro::SongTextStyle& c, std::uint32_t paper, const StickyNote& opened) {
  // Designated initialisers must follow the member order of CopiedStickyNote.
  CopiedStickyNote copy{.content = std::move(content),
                        .paperColor = paper,
                        .widthFrac = opened.widthFrac,
                        .heightFrac = opened.heightFrac,
                        .title = std::move(title)};
  setStyle(copy, NotePart::title, t);
  setStyle(copy, NotePart::content, c);
  return copy;
}

// Sends up to two separate changes, title first. With "Intro"/"slow" opened and "Intro"/"fast"
// given, change runs once, with the content alone; with equal texts it never runs and the result
// is true. Both opened and change are references used after a suspension, so the caller must keep
// them alive until the task ends.
core::Task<bool> saveStickyNoteTexts(const StickyNote& opened, std::string title, std::string content,
                                     const std::function<core::Task<bool>(StickyNotePatch)>& change) {
  if (title != opened.title) {
    StickyNotePatch p;
    p.title = title;
    // A failed title change stops before the content is tried.
    if (!co_await change(std::move(p))) co_return false;
  }
  if (content != opened.content) {
    StickyNotePatch p;
    p.content = content;
    // A failure here returns false although a changed title has already gone through.
    if (!co_await change(std::move(p))) co_return false;
  }
  co_return true;
}

}  // namespace qzv::song_view
