// The payloads of drags between lists: library songs (their ids in display order) and set-list
// entries. A drag source offers the payload under its target name as UTF-8 text; a drop target
// reads it back and refuses text that is not a payload of that kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::widgets {

inline constexpr const char* kSongDragTarget = "application/x-qzv-song-ids";
inline constexpr const char* kSetlistEntryDragTarget = "application/x-qzv-setlist-entry";
// A chord name (the code editor inserts it where it is dropped).
inline constexpr const char* kChordDragTarget = "application/x-qzv-chord";
// A chord of the song sheet: `encodeSheetChordDrag` of its name, segment serial and bracket.
inline constexpr const char* kSheetChordDragTarget = "application/x-qzv-sheet-chord";

struct SongDragData {
  std::vector<std::string> songIds;
  bool operator==(const SongDragData&) const = default;
};

// An entry being dragged: its id, its set list, its stored position and its index in the list as
// shown (what an undo of its removal puts it back at).
struct SetlistEntryDragData {
  std::string entryId;
  std::string setlistId;
  std::int64_t position = 0;
  int index = 0;
  bool operator==(const SetlistEntryDragData&) const = default;
};

std::string encodeDragData(const SongDragData& data);
std::string encodeDragData(const SetlistEntryDragData& data);
// None for text that is not such a payload (song ids that are not texts are dropped).
std::optional<SongDragData> decodeSongDragData(std::string_view text);
std::optional<SetlistEntryDragData> decodeSetlistEntryDragData(std::string_view text);

}  // namespace qzv::widgets
