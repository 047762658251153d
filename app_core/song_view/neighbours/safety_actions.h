// The safety actions that rows standing for another account offer (a received share, a direct
// connection, a band member): report, and block, disconnect or both, as the relation allows.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_list.h"
#include "core/enums.h"

namespace qzv::song_view {

// What kind of relation the row stands for.
#define QZV_ABUSE_CONTEXT(X) \
  X(share, "share", "share") X(connection, "connection", "connection") X(bandMember, "bandMember", "band_member")
enum class AbuseContext { QZV_ABUSE_CONTEXT(QZV_ENUM_MEMBER) };
enum class SafetyAction { report, block, disconnect, disconnectAndBlock, declineAndBlock };

}  // namespace qzv::song_view

namespace qzv::core {
QZV_ENUM_WIRE_NAMES(song_view::AbuseContext, "AbuseContext", QZV_ABUSE_CONTEXT)
}  // namespace qzv::core
#undef QZV_ABUSE_CONTEXT

namespace qzv::song_view {

// The other account a row stands for, with the ids the safety actions need.
struct SafetySubject {
  AbuseContext context = AbuseContext::connection;
  std::string accountId;
  std::string displayName;
  std::optional<std::string> shareId;
  std::optional<std::string> bandId;
  bool operator==(const SafetySubject&) const = default;
};

// The safety items after a row's own: report; then disconnect and disconnect-and-block while
// connected, else decline-and-block for a received share, else block. None without a subject.
std::vector<SafetyAction> safetyActionsFor(const std::optional<SafetySubject>& subject, bool connected);

}  // namespace qzv::song_view
