// The sticky-note layer's rules: visibility, placement, moves and resizes.
#include "song_view/sticky_notes/sticky_note.h"

#include <algorithm>

namespace qzv::song_view {

// Turns a note's stored fractions into what is drawn, and gestures back into fractions, in
// functions that keep no state. visibleNoteOwners decides whose notes may show, and
// setlistNoteShown then filters set-list notes by entry. For a note pinned to the sheet,
// layoutStickyNote gives a rectangle that goes on to placeStickyNote, movePatch and resizePatch;
// without one, these three measure against the given area.
std::string songNoteKey(const std::string& id) { return "song-note-" + id; }
std::string setlistNoteKey(const std::string& id) { return "setlist-note-" + id; }

// Theater mode overrides the tab, the editor and the sidebar, but not enabled or hiddenByUser,
// which are tested after it.
std::optional<NoteOwners> visibleNoteOwners(const NoteVisibilityInputs& in) {
  bool allowed = false;
  if (in.theaterMode) {
    allowed = true;
  } else if (in.tab == NoteTab::songs) {
    allowed = (!in.editMode && !in.sidebarOpen) || in.showOutsideTheater;
  } else if (in.tab == NoteTab::setlists) {
    allowed = in.showOutsideTheater;
  }
  if (!in.enabled || !allowed || in.hiddenByUser) return std::nullopt;
  NoteOwners owners;
  // Without a song id, setlistNoteShown rejects the notes bound to an entry, so this tab keeps
  // only those of the whole set list.
  if (!(in.tab == NoteTab::setlists && !in.theaterMode)) owners.songId = in.selectedSongId;
  owners.setlistId = in.setlistId;
  owners.entryId = in.entryId;
  if (!owners.songId && !owners.setlistId) return std::nullopt;
  return owners;
}

bool setlistNoteShown(const std::optional<std::string>& noteEntryId, const NoteOwners& owners) {
  if (!noteEntryId) return true;
  return owners.songId.has_value() && owners.entryId == noteEntryId;
}

std::optional<StickyNoteRect> layoutStickyNote(const StickyNote& note, const ViewportGeometry& g) {
  // The full scrolled height, not just the visible part: posDy 0.2 of 2000 at offset 300 puts the
  // top at 100.
  const double content = g.viewportHeight + g.maxExtent;
  if (content <= 0) return std::nullopt;
  const double sheetWidth = g.width;
  const double sheetHeight = g.height;
  if (sheetWidth <= 0 || sheetHeight <= 0) return std::nullopt;
  const double top = note.posDy * content - g.offset;
  const double height = note.heightFrac * sheetHeight;
  if (top + height < 0 || top > g.viewportHeight) return std::nullopt;
  return StickyNoteRect{.left = note.posDx * sheetWidth,
                        .top = top,
                        .width = note.widthFrac * sheetWidth,
                        .height = height,
                        .moveWidth = sheetWidth,
                        .moveHeight = content,
                        .resizeWidth = sheetWidth,
                        .resizeHeight = sheetHeight};
}

namespace {

// std::clamp with the lower bound winning when the bounds cross (an area smaller than a note).
double clampLowWins(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

NoteBox placeStickyNote(const StickyNote& note, double w, double h, const std::optional<StickyNoteRect>& rect) {
  if (rect)
    return {rect->left, rect->top, std::max(rect->width, kMinNoteWidth), std::max(rect->height, kMinNoteHeight)};
  return {clampLowWins(note.posDx * w, 0, w - kGrabMargin), clampLowWins(note.posDy * h, 0, h - kGrabMargin),
          clampLowWins(note.widthFrac * w, kMinNoteWidth, w), clampLowWins(note.heightFrac * h, kMinNoteHeight, h)};
}

std::optional<StickyNotePatch> movePatch(const NoteDragStart& start, double dx, double dy, double w, double h,
                                         const std::optional<StickyNoteRect>& rect) {
  const double rw = rect ? rect->moveWidth : w;
  const double rh = rect ? rect->moveHeight : h;
  // The negated test refuses NaN as well as zero and negative sizes, before anything is divided by
  // them.
  if (!(rw > 0) || !(rh > 0)) return std::nullopt;
  StickyNotePatch p;
  p.posDx = std::clamp(start.a + dx / rw, 0.0, 1.0);
  p.posDy = std::clamp(start.b + dy / rh, 0.0, 1.0);
  return p;
}

std::optional<StickyNotePatch> resizePatch(const StickyNote& note, const NoteDragStart& start, double dx, double dy,
                                           double w, double h, const std::optional<StickyNoteRect>& rect) {
  const double rw = rect ? rect->resizeWidth : w;
  const double rh = rect ? rect->resizeHeight : h;
  if (!(rw > 0) || !(rh > 0)) return std::nullopt;
  const double minW = kMinNoteWidth / rw;
  const double minH = kMinNoteHeight / rh;
  // At posDx 0.95 on 1000 pixels only 0.05 is left, less than minW 0.08, so the minimum wins. A
  // pinned note may grow to the full reference from any position.
  const double maxW = rect ? 1.0 : clampLowWins(1 - note.posDx, minW, 1.0);
  const double maxH = rect ? 1.0 : clampLowWins(1 - note.posDy, minH, 1.0);
  StickyNotePatch p;
  p.widthFrac = clampLowWins(start.a + dx / rw, minW, std::max(minW, maxW));
  p.heightFrac = clampLowWins(start.b + dy / rh, minH, std::max(minH, maxH));
  return p;
}

}  // namespace qzv::song_view
