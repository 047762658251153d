// The tuner's analyzer and reading.
#include "audio/tuner/tuner_reading.h"

#include <cstdio>

#include "audio/tuner/tuner_settings.h"

namespace qzv::audio {
namespace {

// Development trace: the console only, never the application's log; nothing in release builds.
template <class... A>
void trace([[maybe_unused]] const char* format, [[maybe_unused]] A... args) {
#ifndef NDEBUG
  std::fprintf(stderr, "[tuner] ");
  std::fprintf(stderr, format, args...);
  std::fprintf(stderr, "\n");
#endif
}

}  // namespace

TunerAnalyzer::TunerAnalyzer(std::unique_ptr<MicrophoneCapture> capture, Callback onAnalysis,
                             FailureCallback onFailure)
    : capture_(std::move(capture)), onAnalysis_(std::move(onAnalysis)), onFailure_(std::move(onFailure)) {}

// Failures of listing, opening and reading all end here. After dispose() they are dropped, so the
// owner is not called back once it has let go.
void TunerAnalyzer::fail(const std::string& error) {
  if (disposed_) return;
  trace("microphone failed: %s", error.c_str());
  if (onFailure_) onFailure_(error);
}

TunerAnalyzer::~TunerAnalyzer() { dispose(); }

core::Task<void> TunerAnalyzer::start(std::optional<std::string> deviceId) {
  auto token = lifetime_.token();
  pitch_ = std::make_unique<PitchAnalyzer>();
  try {
    const auto devices = co_await capture_->listInputDevices();
    // The analyzer may have gone during the wait. The token is a local of the coroutine, so it is
    // asked before the member disposed_ is read.
    if (!token || disposed_) co_return;
    std::string listed;
    for (const auto& d : devices) listed += (listed.empty() ? "" : ", ") + d.label + " (id=" + d.id + ")";
    trace("available input devices: %s", listed.c_str());
    // A stored device that is no longer listed gives way to the system default, as the picker
    // shows it.
    chosen_.reset();
    std::string label = "<system default>";
    // Without a match chosen_ stays empty, which asks the capture for the system default.
    if (deviceId) {
      for (const auto& d : devices) {
        if (d.id == *deviceId) {
          chosen_ = d.id;
          label = d.label;
        }
      }
    }
    trace("starting stream with device=%s", label.c_str());
    // The chunk handler holds a bare this, so it relies on the capture delivering nothing after
    // stop(). The error handler asks the token first.
    const bool started = co_await capture_->start(
        chosen_, [this](std::span<const std::uint8_t> bytes) { onChunk(bytes); },
        [this, token](const std::string& error) {
          if (token) fail(error);
        });
    if (!token || disposed_) {
      capture_->stop();
      co_return;
    }
    // A refusal comes back as false, not as an exception, and is reported the same way.
    if (!started) fail("capture not permitted");
  } catch (const std::exception& e) {
    if (token) fail(e.what());
  }
}

// Bytes gather until a block is full: after two chunks of 3,000 the last 4,096 are analysed and
// the oldest 1,904 dropped. While busy_ is set, chunks are only collected.
void TunerAnalyzer::onChunk(std::span<const std::uint8_t> bytes) {
  if (disposed_) return;
  ++chunks_;
  if (chunks_ <= 5 || chunks_ % 50 == 0) trace("chunk #%zu size=%zu pending=%zu", chunks_, bytes.size(), pending_.size());
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  if (pending_.size() < kTunerBlockBytes || busy_) return;
  // The size check above keeps this start iterator inside pending_. The block is a copy, so
  // pending_ can be emptied before the analysis.
  std::vector<std::uint8_t> block(pending_.end() - static_cast<long>(kTunerBlockBytes), pending_.end());
  pending_.clear();
  busy_ = true;
  analyze(std::move(block));
}

void TunerAnalyzer::analyze(std::vector<std::uint8_t> block) {
  // Resets busy_ on each way out, early returns and exceptions included. Left set, it would stop
  // all later analyses.
  struct Clear {
    bool& busy;
    ~Clear() { busy = false; }
  } clear{busy_};
  if (!pitch_ || disposed_) return;
  try {
    const auto result = pitch_->analyze(block);
    if (disposed_) return;
    ++analyses_;
    if (analyses_ <= 5 || analyses_ % 20 == 0) {
      trace("analyze #%zu freq=%.1f rms=%.4f conf=%.2f pitched=%s", analyses_, result ? result->frequency : 0.0,
            result ? result->rms : 0.0, result ? result->confidence : 0.0, result && result->pitched ? "true" : "false");
    }
    // An empty result is passed on too, since the receiver has to learn of blocks without a usable
    // sound. An exception from the callback is caught below and does not reach the capture.
    if (onAnalysis_) onAnalysis_(result);
  } catch (const std::exception& e) {
    trace("analyze error: %s", e.what());
  }
}

// May be called repeatedly: the owner calls it and the destructor does again, but the capture is
// stopped once. The flag goes up first so that a callback arriving during the teardown finds it
// set.
void TunerAnalyzer::dispose() {
  if (disposed_) return;
  disposed_ = true;
  pitch_.reset();
  if (capture_) capture_->stop();
  lifetime_.cancelAll();
}

TunerReadingNotifier::TunerReadingNotifier(TunerSettingsNotifier& settings, TunerInputDeviceNotifier& device,
                                           MicrophoneCaptureFactory& factory)
    : settings_(settings), device_(device), factory_(factory) {
  deviceWatch_ = device_.watch([this](const std::optional<std::string>&) { restart(); });
  restart();
}

// failure_ is declared after analyzer_ and so is destroyed before it. The analyzer must therefore
// be silenced here, and the device watch cut before that so it cannot call restart().
TunerReadingNotifier::~TunerReadingNotifier() {
  deviceWatch_.disconnect();
  if (analyzer_) analyzer_->dispose();
}

// The old analyzer releases the microphone before a new capture is made, and the old reading and
// error are cleared before the new one can report.
void TunerReadingNotifier::restart() {
  if (analyzer_) analyzer_->dispose();
  analyzer_.reset();
  set(TunerReading{});
  failure_.set(std::nullopt);
  trace("TunerReadingNotifier.build() deviceId=%s", device_.state().value_or("").c_str());
  analyzer_ = std::make_unique<TunerAnalyzer>(
      factory_.make(), [this](const std::optional<PitchAnalysis>& r) { onAnalysis(r); },
      [this](const std::string& error) { failure_.set(error); });
  analyzer_->begin(device_.state());
}

void TunerReadingNotifier::onAnalysis(const std::optional<PitchAnalysis>& result) {
  // Settings are read afresh for each analysis, so a new A4 or tuning applies from the next block
  // without reopening the microphone.
  const auto& s = settings_.state();
  const auto& tuning = currentTunerTuning(s);
  if (auto next = nextTunerReading(state(), result, s.a4Hz, &tuning)) set(*next);
}

}  // namespace qzv::audio
