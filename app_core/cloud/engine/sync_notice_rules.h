// The rules behind the sync notices: the level of the backlog banner while sync is manual, and
// which settled sync states' status texts become an error notice (what they say, and the throttle
// that shows a transient error only after its third sighting or 90 s, another after its second
// or 30 s; the first sighting never shows).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzv::cloud {

enum class BacklogBannerLevel { hidden, soft, stale, strong };

// `lastSuccessMicros`, `nowMicros`: microseconds since the epoch.
BacklogBannerLevel backlogBannerLevel(std::optional<std::int64_t> dismissedAt,
                                      std::optional<std::int64_t> lastSuccessMicros, std::int64_t nowMicros,
                                      std::int64_t pendingRecords, bool loaded, bool eligible);

// What an error status text is told as.
enum class SyncErrorMessage { serverNotAnswering, network, encryptionLocked, generic };
SyncErrorMessage syncErrorMessageOf(std::string_view statusText);
bool isTransientSyncError(std::string_view statusText);

inline constexpr std::string_view kOfflineStatusText = "offline: no network";
// How a cycle's status begins when the device has its network but the sync server did not answer
// (the cycle retries on its own; the text goes on with the delay and the errors).
inline constexpr std::string_view kServerNotAnsweringStatus = "Sync server not answering";

class SyncErrorThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // Forgets the message (a settled state without a status text).
  void reset();
  // Counts a sighting of `message`; true when it is to be shown now.
  bool sighted(const std::string& message, bool transient, Clock::time_point now);
  int repeatCount() const { return repeatCount_; }

 private:
  std::optional<std::string> lastMessage_;
  std::optional<Clock::time_point> firstSeen_;
  int repeatCount_ = 0;
};

}  // namespace qzv::cloud
