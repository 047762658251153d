// Drag payloads as JSON text.
#include "widgets/drag_payloads.h"

#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"

namespace qzv::widgets {

using Json = nlohmann::ordered_json;

// Writes drag payloads as JSON objects and reads them back, refusing text without the required
// members and tolerating flaws in the rest.
std::string encodeDragData(const SongDragData& data) { return Json{{"songIds", data.songIds}}.dump(); }

std::string encodeDragData(const SetlistEntryDragData& data) {
  return Json{{"entryId", data.entryId}, {"setlistId", data.setlistId}, {"position", data.position}, {"index", data.index}}
      .dump();
}

std::optional<SongDragData> decodeSongDragData(std::string_view text) {
  const Json j = core::parseOutsideJson(text);
  // The key is checked before it is indexed because indexing a constant object with a missing key
  // is undefined. An empty array is accepted and gives no ids.
  if (!j.is_object() || !j.contains("songIds") || !j["songIds"].is_array()) return std::nullopt;
  SongDragData out;
  for (const auto& id : j["songIds"])
    if (id.is_string()) out.songIds.push_back(id.get<std::string>());
  return out;
}

std::optional<SetlistEntryDragData> decodeSetlistEntryDragData(std::string_view text) {
  const Json j = core::parseOutsideJson(text);
  if (!j.is_object()) return std::nullopt;
  const auto entry = j.find("entryId");
  const auto list = j.find("setlistId");
  const auto position = j.find("position");
  const auto index = j.find("index");
  // Both ids are required, while position and index are optional.
  if (entry == j.end() || !entry->is_string() || list == j.end() || !list->is_string()) return std::nullopt;
  SetlistEntryDragData out{entry->get<std::string>(), list->get<std::string>()};
  // A missing or non-integer position keeps the default 0; 2.5, for example, is not rounded.
  if (position != j.end() && position->is_number_integer()) out.position = position->get<std::int64_t>();
  if (index != j.end() && index->is_number_integer()) out.index = index->get<int>();
  return out;
}

}  // namespace qzv::widgets
