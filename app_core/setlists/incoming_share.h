// A share another account sent this user, as the received-shares list shows it: what it is (a set
// list or a song), its title and song count from the preview, and who sent it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qzv::setlists {

struct IncomingShare {
  std::string id;
  std::string senderId;
  std::string senderName;  // empty when the backend sends none
  std::optional<std::string> senderEmail;
  std::string kind;         // "setlist"; anything else is shown as a song
  std::string previewJson;  // a JSON object; "title" and "song_count" are read
};

struct IncomingShareSummary {
  bool setlist = false;
  std::string title;           // "?" when the preview has none
  std::int64_t songCount = 1;  // 1 when the preview has none
  bool operator==(const IncomingShareSummary&) const = default;
};
IncomingShareSummary incomingShareSummary(const IncomingShare& share);

// The preview as JSON text indented by two blanks (the preview text itself when it is no JSON).
std::string incomingSharePreviewText(const IncomingShare& share);

// From 360 logical pixels the row is one line; narrower the buttons go below the information.
inline bool incomingShareRowOnOneLine(double width) { return width >= 360; }

}  // namespace qzv::setlists
