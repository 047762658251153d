// Sticky notes as the views use them: the immutable `StickyNote` built from either kind of row,
// the `StickyNotePatch` a gesture or the dialog sends, its value set for the store, and the rules of
// the note layer (when notes show, where a card goes, what a move or a resize writes), kept free of
// widgets so that they are tested as data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/rows.h"
#include "song_view/screen/transport_follow.h"

namespace qzv::song_view {

struct StickyNote {
  std::string id;
  std::string content;
  double posDx = 0.05;
  double posDy = 0.05;
  double widthFrac = 0.3;
  double heightFrac = 0.2;
  std::optional<std::string> fontFamily;
  double fontSize = 16.0;
  std::uint32_t fontColor = 0xFF000000;
  bool contentBold = false;
  bool contentItalic = false;
  std::uint32_t paperColor = 0xFFFFF59D;
  std::string title;
  std::optional<std::string> titleFontFamily;
  double titleFontSize = 20.0;
  std::uint32_t titleFontColor = 0xFF000000;
  bool titleBold = true;
  bool titleItalic = false;
  bool locked = false;
  bool hidden = false;
  bool operator==(const StickyNote&) const = default;
};

// One change of a note: each field given or not. The font families may be given as none (back to
// the view's default font).
struct StickyNotePatch {
  std::optional<std::string> content;
  std::optional<std::optional<std::string>> fontFamily;
  std::optional<double> fontSize;
  std::optional<std::uint32_t> fontColor;
  std::optional<bool> contentBold;
  std::optional<bool> contentItalic;
  std::optional<std::uint32_t> paperColor;
  std::optional<double> posDx;
  std::optional<double> posDy;
  std::optional<double> widthFrac;
  std::optional<double> heightFrac;
  std::optional<std::string> title;
  std::optional<std::optional<std::string>> titleFontFamily;
  std::optional<double> titleFontSize;
  std::optional<std::uint32_t> titleFontColor;
  std::optional<bool> titleBold;
  std::optional<bool> titleItalic;
  std::optional<bool> locked;
  std::optional<bool> hidden;
  bool operator==(const StickyNotePatch&) const = default;
};

// The record of a song-note or set-list-note row.
template <class Row>
StickyNote stickyNoteOf(const Row& row);

// The value set holding exactly the patch's given fields (no id, no owner).
template <class Values>
Values patchValues(const StickyNotePatch& patch);

// The keys that set a song note and a set-list note with the same id apart in one stack.
std::string songNoteKey(const std::string& id);
std::string setlistNoteKey(const std::string& id);

// ---- the layer's rules

// Whether notes may show at all: theater mode; the songs tab with the editor off and the sidebar
// closed, or with the outside-theater preference; the set lists tab with that preference.
enum class NoteTab { songs, setlists, other };
struct NoteVisibilityInputs {
  bool enabled = true;
  bool theaterMode = false;
  bool editMode = false;
  bool sidebarOpen = false;
  bool hiddenByUser = false;
  NoteTab tab = NoteTab::songs;
  bool showOutsideTheater = false;
  std::optional<std::string> selectedSongId;
  std::optional<std::string> setlistId;
  std::optional<std::string> entryId;
};
struct NoteOwners {
  std::optional<std::string> songId;
  std::optional<std::string> setlistId;
  std::optional<std::string> entryId;
  bool operator==(const NoteOwners&) const = default;
};
// The owners whose notes the layer shows, or none when it shows nothing.
std::optional<NoteOwners> visibleNoteOwners(const NoteVisibilityInputs& in);

// Whether a set-list note belongs on the page: a note of the whole set list, or of the active entry
// while a song is shown.
bool setlistNoteShown(const std::optional<std::string>& noteEntryId, const NoteOwners& owners);

// A note pinned to the sheet: its rectangle relative to the sheet and the references its moves and
// resizes are fractions of.
struct StickyNoteRect {
  double left = 0, top = 0, width = 0, height = 0;
  double moveWidth = 0, moveHeight = 0;
  double resizeWidth = 0, resizeHeight = 0;
  bool operator==(const StickyNoteRect&) const = default;
};
// A song note pinned to the sheet whose scroll state and size `sheet` gives (the song screen's
// published geometry); the rectangle is relative to the sheet's top-left corner. None when the
// sheet is degenerate or the note is scrolled out of the viewport.
std::optional<StickyNoteRect> layoutStickyNote(const StickyNote& note, const ViewportGeometry& sheet);

inline constexpr double kMinNoteWidth = 80;
inline constexpr double kMinNoteHeight = 60;
inline constexpr double kGrabMargin = 40;

struct NoteBox {
  double left = 0, top = 0, width = 0, height = 0;
  bool operator==(const NoteBox&) const = default;
};
// Where a card is drawn: in the rectangle (at least 80 x 60), or on the W x H area with 40 pixels
// kept inside and the size within 80 x 60 and the area.
NoteBox placeStickyNote(const StickyNote& note, double areaWidth, double areaHeight,
                        const std::optional<StickyNoteRect>& rect);

// A gesture's start: the fractions when it began.
struct NoteDragStart {
  double a = 0;  // posDx or widthFrac
  double b = 0;  // posDy or heightFrac
};
// The patch of a move or a resize by the whole pointer movement (dx, dy) since its start; none when
// the reference size is not positive.
std::optional<StickyNotePatch> movePatch(const NoteDragStart& start, double dx, double dy, double areaWidth,
                                         double areaHeight, const std::optional<StickyNoteRect>& rect);
std::optional<StickyNotePatch> resizePatch(const StickyNote& note, const NoteDragStart& start, double dx, double dy,
                                           double areaWidth, double areaHeight,
                                           const std::optional<StickyNoteRect>& rect);

// ---- templates

template <class Row>
StickyNote stickyNoteOf(const Row& row) {
  return StickyNote{
      .id = row.id,
      .content = row.content,
      .posDx = row.posDx,
      .posDy = row.posDy,
      .widthFrac = row.widthFrac,
      .heightFrac = row.heightFrac,
      .fontFamily = row.fontFamily,
      .fontSize = row.fontSize,
      .fontColor = static_cast<std::uint32_t>(row.fontColor),
      .contentBold = row.contentBold,
      .contentItalic = row.contentItalic,
      .paperColor = static_cast<std::uint32_t>(row.paperColor),
      .title = row.title,
      .titleFontFamily = row.titleFontFamily,
      .titleFontSize = row.titleFontSize,
      .titleFontColor = static_cast<std::uint32_t>(row.titleFontColor),
      .titleBold = row.titleBold,
      .titleItalic = row.titleItalic,
      .locked = row.locked,
      .hidden = row.hidden,
  };
}

template <class Values>
Values patchValues(const StickyNotePatch& p) {
  Values v;
  auto color = [](std::uint32_t c) { return static_cast<std::int64_t>(c); };
  if (p.content) v.content = *p.content;
  if (p.fontFamily) v.fontFamily = *p.fontFamily;
  if (p.fontSize) v.fontSize = *p.fontSize;
  if (p.fontColor) v.fontColor = color(*p.fontColor);
  if (p.contentBold) v.contentBold = *p.contentBold;
  if (p.contentItalic) v.contentItalic = *p.contentItalic;
  if (p.paperColor) v.paperColor = color(*p.paperColor);
  if (p.posDx) v.posDx = *p.posDx;
  if (p.posDy) v.posDy = *p.posDy;
  if (p.widthFrac) v.widthFrac = *p.widthFrac;
  if (p.heightFrac) v.heightFrac = *p.heightFrac;
  if (p.title) v.title = *p.title;
  if (p.titleFontFamily) v.titleFontFamily = *p.titleFontFamily;
  if (p.titleFontSize) v.titleFontSize = *p.titleFontSize;
  if (p.titleFontColor) v.titleFontColor = color(*p.titleFontColor);
  if (p.titleBold) v.titleBold = *p.titleBold;
  if (p.titleItalic) v.titleItalic = *p.titleItalic;
  if (p.locked) v.locked = *p.locked;
  if (p.hidden) v.hidden = *p.hidden;
  return v;
}

}  // namespace qzv::song_view
