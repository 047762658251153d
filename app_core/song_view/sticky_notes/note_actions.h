// What a note's views call, bound to the note's id and owner: for a song note the song-note
// operations of the library, for a set-list note those of the set-list controller. The row given to
// duplicate is the row the views were built from (the store copies the row as it is stored then).
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "chordpro/records/text_style.h"
#include "core/task.h"
#include "database/rows.h"
#include "song_view/sticky_notes/sticky_note.h"

namespace qzv::song_view {

struct StickyNoteActions {
  // Gives whether the change was stored.
  std::function<core::Task<bool>(StickyNotePatch)> change;
  std::function<core::Task<void>()> remove;
  std::function<core::Task<void>()> duplicate;
  std::function<core::Task<void>()> bringToFront;
};

using StickyNoteRow = std::variant<database::SongStickyNote, database::SetlistStickyNote>;

// The actions of a row, on the process's library and set-list controller.
StickyNoteActions stickyNoteActionsFor(const StickyNoteRow& row);
StickyNote stickyNoteOf(const StickyNoteRow& row);
// "song-note-<id>" or "setlist-note-<id>".
std::string stickyNoteKey(const StickyNoteRow& row);

// The clipboard of the note dialog's Copy: one value for the whole run, for both kinds of note.
struct CopiedStickyNote {
  std::string content;
  std::optional<std::string> fontFamily;
  double fontSize = 16;
  std::uint32_t fontColor = 0xFF000000;
  bool contentBold = false;
  bool contentItalic = false;
  std::uint32_t paperColor = 0xFFFFF59D;
  double widthFrac = 0.3;
  double heightFrac = 0.2;
  std::string title;
  std::optional<std::string> titleFontFamily;
  double titleFontSize = 20;
  std::uint32_t titleFontColor = 0xFF000000;
  bool titleBold = true;
  bool titleItalic = false;
  bool operator==(const CopiedStickyNote&) const = default;
};
std::optional<CopiedStickyNote>& stickyNoteClipboard();
// The patch of a paste: all fifteen fields (position, lock, visibility and order stay).
StickyNotePatch pastePatch(const CopiedStickyNote& copied);

// The styles of a note's title and text as the style buttons show them (line height 1).
chordpro::SongTextStyle noteTitleStyle(const StickyNote& note);
chordpro::SongTextStyle noteContentStyle(const StickyNote& note);
// The same of a copied note (what a paste shows in the dialog).
chordpro::SongTextStyle noteTitleStyle(const CopiedStickyNote& copied);
chordpro::SongTextStyle noteContentStyle(const CopiedStickyNote& copied);
// The change a new style makes: family (none for the default font), size, colour (opaque black when
// the style has none), bold and italic.
StickyNotePatch titleStylePatch(const chordpro::SongTextStyle& style);
StickyNotePatch contentStylePatch(const chordpro::SongTextStyle& style);
// What Copy keeps: the texts as they stand in the fields, the styles and paper of the dialog and
// the size of the note it was opened with.
CopiedStickyNote copyStickyNote(std::string title, std::string content, const chordpro::SongTextStyle& titleStyle,
                                const chordpro::SongTextStyle& contentStyle, std::uint32_t paper,
                                const StickyNote& opened);

// The dialog's paper colours, the default first.
inline constexpr std::uint32_t kStickyNotePaperPalette[] = {0xFFFFF59D, 0xFFFFAB91, 0xFFF8BBD0, 0xFFB39DDB,
                                                             0xFF90CAF9, 0xFFA5D6A7, 0xFFE0E0E0, 0xFFFFFFFF};

// The text writes of Done and Duplicate: the title, then the content, each only when it differs from
// the note the dialog was opened with, each awaited. Gives false as soon as one was not stored.
core::Task<bool> saveStickyNoteTexts(const StickyNote& opened, std::string title, std::string content,
                                     const std::function<core::Task<bool>(StickyNotePatch)>& change);

}  // namespace qzv::song_view
