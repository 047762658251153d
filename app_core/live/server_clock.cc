// The backend clock's estimate from round trips to live_session_now.
#include "live/server_clock.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "audio/metronome_controller.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "core/container.h"

namespace qzv::live {

// Estimates the backend's time without touching the device's clock: sample() times one remote
// call, turns the answer into an offset from the monotonic clock, and take() picks the best of the
// kept offsets for nowMs() to add. Failed and slow calls yield no sample and leave the estimate
// alone. start() repeats the sampling until dispose().
std::int64_t liveSessionNowOf(const nlohmann::json& answer) {
  if (answer.is_number_integer()) return answer.get<std::int64_t>();
  if (answer.is_number_float()) {
    const double d = answer.get<double>();
    // The bound keeps the cast within range and lies below 2^53, up to which a double holds whole
    // numbers exactly. Infinity and NaN fall through to the throw.
    if (std::isfinite(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(std::trunc(d));
  }
  if (answer.is_string()) {
    const auto& text = answer.get_ref<const std::string&>();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12x" is refused rather than read as 12.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
  }
  throw std::runtime_error("live_session_now answered no time: " + answer.dump());
}

core::Task<std::int64_t> fetchLiveSessionNow(cloud::BackendClient& client) {
  co_return liveSessionNowOf(co_await client.rpc("live_session_now"));
}

std::shared_ptr<ServerClock> ServerClock::create(core::Container& container) {
  auto* c = &container;
  return std::make_shared<ServerClock>([c]() -> core::Task<std::int64_t> {
    auto client = c->get<cloud::BackendBootstrap>().requireClient();
    co_return co_await fetchLiveSessionNow(*client);
  });
}

ServerClock::ServerClock(Fetch fetch, core::Clock& clock) : fetch_(std::move(fetch)), clock_(clock) {}

core::Task<std::optional<ServerClock::Sample>> ServerClock::sample() {
  if (disposed_) co_return std::nullopt;
  const auto t0 = audio::monotonicMs();
  std::int64_t backendMs = 0;
  try {
    backendMs = co_await fetch_();
  } catch (...) {
    co_return std::nullopt;
  }
  // dispose() may have run while the answer was awaited.
  if (disposed_) co_return std::nullopt;
  const auto roundTrip = audio::monotonicMs() - t0;
  if (roundTrip < 0 || roundTrip > kMaxRoundTripMs) co_return std::nullopt;
  // Takes the backend to have read its clock halfway through the call: sent at 1000, answered 9000
  // after 200 ms, the offset is 9000 - 1000 - 100 = 7900.
  const Sample s{roundTrip, backendMs - t0 - roundTrip / 2};
  take(s);
  co_return s;
}

void ServerClock::take(Sample s) {
  samples_.push_back(s);
  while (samples_.size() > kKeptSamples) samples_.pop_front();
  // Chosen afresh, since the sample just dropped may have been the best one. Among equal round
  // trips the oldest wins.
  estimate_.reset();
  for (const auto& kept : samples_)
    if (!estimate_ || kept.roundTripMs < estimate_->roundTripMs) estimate_ = kept;
}

std::optional<std::int64_t> ServerClock::nowMs() const {
  if (!estimate_) return std::nullopt;
  return audio::monotonicMs() + estimate_->offsetMs;
}

void ServerClock::start() {
  if (disposed_) return;
  timer_.startPeriodic(
      kSampleInterval, [this] { lifetime_.spawn(sample(), "live server clock sample", "band_live"); }, clock_);
  lifetime_.spawn(sample(), "live server clock sample", "band_live");
}

void ServerClock::dispose() {
  // A call still under way then drops its answer, and start() does nothing any more; nowMs() goes
  // on with the last estimate.
  disposed_ = true;
  timer_.cancel();
}

}  // namespace qzv::live
