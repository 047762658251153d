// The incoming share's summary.
#include "setlists/incoming_share.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"

namespace qzv::setlists {

// Turns a share's preview text into what the list shows, tolerating whatever the sender's JSON
// holds: each field that is missing or of the wrong type keeps its default.
IncomingShareSummary incomingShareSummary(const IncomingShare& share) {
  IncomingShareSummary out;
  out.setlist = share.kind == "setlist";
  out.title = "?";
  const auto preview = core::parseOutsidePlainJson(share.previewJson);
  if (!preview.is_object()) return out;
  if (auto t = preview.find("title"); t != preview.end() && t->is_string()) out.title = t->get<std::string>();
  if (auto n = preview.find("song_count"); n != preview.end() && n->is_number()) {
    const double count = n->get<double>();
    // The range is checked before the cast, since converting a double that does not fit is
    // undefined. 12.9 becomes 12; -1 leaves the count at 1.
    if (std::isfinite(count) && count >= 0 && count < 1e9) out.songCount = static_cast<std::int64_t>(count);
  }
  return out;
}

std::string incomingSharePreviewText(const IncomingShare& share) {
  const auto preview = core::parseOutsidePlainJson(share.previewJson);
  if (preview.is_discarded()) return share.previewJson;
  return preview.dump(2);
}

}  // namespace qzv::setlists
