// The rules behind the sync notices: the backlog banner's level, the error notices' texts and
// their throttle.
#include "cloud/engine/sync_notice_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qzv::cloud {

// `dismissedAt` holds the pending count at which the banner was dismissed, not a time. The level
// depends on its arguments alone, so the caller passes the clock in.
BacklogBannerLevel backlogBannerLevel(std::optional<std::int64_t> dismissedAt,
                                      std::optional<std::int64_t> lastSuccessMicros, std::int64_t nowMicros,
                                      std::int64_t pending, bool loaded, bool eligible) {
  constexpr std::int64_t kWeekMicros = 604'800LL * 1'000'000;
  if (!loaded || !eligible || pending <= 0) return BacklogBannerLevel::hidden;
  // No success yet counts as stale, and that test comes first so that the empty optional is never
  // read. Exactly seven days is already stale.
  const bool stale = !lastSuccessMicros || nowMicros - *lastSuccessMicros >= kWeekMicros;
  const bool large = pending >= 10;
  if (!stale && !large) return BacklogBannerLevel::hidden;
  // A dismissal holds until ten more records are pending: dismissed at 23, the banner stays hidden
  // at 32 and returns at 33. This precedes the strong level, so 54 pending after a dismissal at 45
  // is hidden too.
  if (dismissedAt && pending < *dismissedAt + 10) return BacklogBannerLevel::hidden;
  if (pending >= 50) return BacklogBannerLevel::strong;
  return large ? BacklogBannerLevel::soft : BacklogBannerLevel::stale;
}

namespace {

std::string lowered(std::string_view text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of non-ASCII text can be.
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

template <std::size_t N>
bool mentionsAny(const std::string& text, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
}

}  // namespace

SyncErrorMessage syncErrorMessageOf(std::string_view statusText) {
  static constexpr std::array<std::string_view, 9> kNetwork{
      "socketexception",   "clientexception",        "connection refused", "connection failed", "connection closed",
      "failed host lookup", "network is unreachable", "timed out",          "timeout"};
  static constexpr std::array<std::string_view, 2> kLocked{"encryption is locked", "no local e2ee key"};
  // Tested first, and with its case kept, because such a text may go on with "connection refused"
  // and would otherwise be told as a network error.
  if (statusText.starts_with(kServerNotAnsweringStatus)) return SyncErrorMessage::serverNotAnswering;
  const auto text = lowered(statusText);
  if (mentionsAny(text, kNetwork)) return SyncErrorMessage::network;
  if (mentionsAny(text, kLocked)) return SyncErrorMessage::encryptionLocked;
  return SyncErrorMessage::generic;
}

bool isTransientSyncError(std::string_view statusText) {
  static constexpr std::array<std::string_view, 9> kTransient{
      "socketexception", "connection", "network", "timeout", "timed out", "429", "503", "temporar", "retry"};
  return mentionsAny(lowered(statusText), kTransient);
}

void SyncErrorThrottle::reset() {
  lastMessage_.reset();
  firstSeen_.reset();
  repeatCount_ = 0;
}

bool SyncErrorThrottle::sighted(const std::string& message, bool transient, Clock::time_point now) {
  if (lastMessage_ == message) {
    ++repeatCount_;
  } else {
    // After a reset the empty optional equals no string, so this branch sets `firstSeen_` before
    // it is read below. Any difference in the text restarts count and clock.
    lastMessage_ = message;
    firstSeen_ = now;
    repeatCount_ = 1;
  }
  const auto elapsed = now - *firstSeen_;
  if (transient) return repeatCount_ >= 3 || elapsed >= std::chrono::seconds(90);
  return repeatCount_ >= 2 || elapsed >= std::chrono::seconds(30);
}

}  // namespace qzv::cloud
