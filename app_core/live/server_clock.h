// The backend's clock as this device estimates it: round trips to the remote procedure
// live_session_now, each giving an offset from the device's monotonic clock (`audio::monotonicMs`);
// the eight newest accepted samples are kept and the one with the shortest round trip is the
// estimate. One per process; the live session's leader and followers start its 10 s sampling
// when they join.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}
namespace qzv::cloud {
class BackendClient;
}

namespace qzv::live {

// The backend time (ms) in live_session_now's answer: an integer as is, another number
// truncated, a text read as a decimal integer; anything else throws.
std::int64_t liveSessionNowOf(const nlohmann::json& answer);
// Calls live_session_now on the backend client.
core::Task<std::int64_t> fetchLiveSessionNow(cloud::BackendClient& client);

class ServerClock {
 public:
  static constexpr std::int64_t kMaxRoundTripMs = 2000;
  static constexpr std::size_t kKeptSamples = 8;
  static constexpr std::chrono::seconds kSampleInterval{10};

  struct Sample {
    std::int64_t roundTripMs = 0;
    std::int64_t offsetMs = 0;  // backend time minus local monotonic time
    bool operator==(const Sample&) const = default;
  };
  using Fetch = std::function<core::Task<std::int64_t>()>;

  // The program's: live_session_now through the backend client once it is set up.
  static std::shared_ptr<ServerClock> create(core::Container& container);
  explicit ServerClock(Fetch fetch, core::Clock& clock = core::clock());
  ServerClock(const ServerClock&) = delete;
  ServerClock& operator=(const ServerClock&) = delete;

  // One round trip; the new sample, or none (failed, too slow, negative, or disposed).
  core::Task<std::optional<Sample>> sample();
  // The estimated backend time now, or none before the first accepted sample.
  std::optional<std::int64_t> nowMs() const;
  std::optional<Sample> estimate() const { return estimate_; }
  const std::deque<Sample>& samples() const { return samples_; }
  // Samples now and every 10 s (replacing an earlier timer), unless disposed.
  void start();
  // Stops sampling for good.
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  void take(Sample s);

  Fetch fetch_;
  core::Clock& clock_;
  std::deque<Sample> samples_;
  std::optional<Sample> estimate_;
  core::Timer timer_;
  bool disposed_ = false;
  core::Lifetime lifetime_;
};

}  // namespace qzv::live
