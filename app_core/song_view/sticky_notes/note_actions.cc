// The note operations bound to a row, the note clipboard and the dialog's text and style rules.
#include "song_view/sticky_notes/note_actions.h"

#include "core/container.h"
#include "core/report.h"
#include "database/library_database.h"
#include "library/sticky_notes_dao.h"
#include "setlists/setlist_controller.h"

namespace qzv::song_view {

namespace {

library::StickyNotesDao songNoteStore() {
  return library::StickyNotesDao(core::Container::global().get<database::LibraryDatabase>());
}
setlists::SetlistController& setlistNoteStore() { return core::Container::global().get<setlists::SetlistController>(); }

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

StickyNote stickyNoteOf(const StickyNoteRow& row) {
  return std::visit([](const auto& r) { return stickyNoteOf(r); }, row);
}

std::string stickyNoteKey(const StickyNoteRow& row) {
  if (const auto* song = std::get_if<database::SongStickyNote>(&row)) return songNoteKey(song->id);
  return setlistNoteKey(std::get<database::SetlistStickyNote>(row).id);
}

std::optional<CopiedStickyNote>& stickyNoteClipboard() {
  static std::optional<CopiedStickyNote> clipboard;
  return clipboard;
}

StickyNotePatch pastePatch(const CopiedStickyNote& v) {
  StickyNotePatch p;
  p.content = v.content;
  p.fontFamily = v.fontFamily;
  p.fontSize = v.fontSize;
  p.fontColor = v.fontColor;
  p.contentBold = v.contentBold;
  p.contentItalic = v.contentItalic;
  p.paperColor = v.paperColor;
  p.widthFrac = v.widthFrac;
  p.heightFrac = v.heightFrac;
  p.title = v.title;
  p.titleFontFamily = v.titleFontFamily;
  p.titleFontSize = v.titleFontSize;
  p.titleFontColor = v.titleFontColor;
  p.titleBold = v.titleBold;
  p.titleItalic = v.titleItalic;
  return p;
}

chordpro::SongTextStyle noteTitleStyle(const StickyNote& n) {
  chordpro::SongTextStyle s;
  s.fontFamily = n.titleFontFamily;
  s.fontSize = n.titleFontSize;
  s.bold = n.titleBold;
  s.italic = n.titleItalic;
  s.color = n.titleFontColor;
  return s;
}

chordpro::SongTextStyle noteContentStyle(const StickyNote& n) {
  chordpro::SongTextStyle s;
  s.fontFamily = n.fontFamily;
  s.fontSize = n.fontSize;
  s.bold = n.contentBold;
  s.italic = n.contentItalic;
  s.color = n.fontColor;
  return s;
}

StickyNotePatch titleStylePatch(const chordpro::SongTextStyle& s) {
  StickyNotePatch p;
  p.titleFontFamily = s.fontFamily;
  p.titleFontSize = s.fontSize;
  p.titleFontColor = s.color.value_or(0xFF000000);
  p.titleBold = s.bold;
  p.titleItalic = s.italic;
  return p;
}

StickyNotePatch contentStylePatch(const chordpro::SongTextStyle& s) {
  StickyNotePatch p;
  p.fontFamily = s.fontFamily;
  p.fontSize = s.fontSize;
  p.fontColor = s.color.value_or(0xFF000000);
  p.contentBold = s.bold;
  p.contentItalic = s.italic;
  return p;
}

CopiedStickyNote copyStickyNote(std::string title, std::string content, const chordpro::SongTextStyle& t,
                                const chordpro::SongTextStyle& c, std::uint32_t paper, const StickyNote& opened) {
  return CopiedStickyNote{.content = std::move(content),
                          .fontFamily = c.fontFamily,
                          .fontSize = c.fontSize,
                          .fontColor = c.color.value_or(0xFF000000),
                          .contentBold = c.bold,
                          .contentItalic = c.italic,
                          .paperColor = paper,
                          .widthFrac = opened.widthFrac,
                          .heightFrac = opened.heightFrac,
                          .title = std::move(title),
                          .titleFontFamily = t.fontFamily,
                          .titleFontSize = t.fontSize,
                          .titleFontColor = t.color.value_or(0xFF000000),
                          .titleBold = t.bold,
                          .titleItalic = t.italic};
}

core::Task<bool> saveStickyNoteTexts(const StickyNote& opened, std::string title, std::string content,
                                     const std::function<core::Task<bool>(StickyNotePatch)>& change) {
  if (title != opened.title) {
    StickyNotePatch p;
    p.title = title;
    if (!co_await change(std::move(p))) co_return false;
  }
  if (content != opened.content) {
    StickyNotePatch p;
    p.content = content;
    if (!co_await change(std::move(p))) co_return false;
  }
  co_return true;
}

}  // namespace qzv::song_view
