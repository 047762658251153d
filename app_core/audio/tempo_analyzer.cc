// Tempo estimation and the decoding it reads from.
#include "audio/tempo_analyzer.h"

#include <aubio/aubio.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

#include "audio/audio_engine.h"
#include "audio/support.h"
#include "core/worker.h"
#include "diagnostics/log.h"

namespace qzv::audio {

namespace {

// aubio (and the codec libraries it decodes with, about 140 in all) is loaded when a file is first
// analysed, not with the program: loading them cost the start-up tens of milliseconds.
struct LibAubio {
  // Stays null unless all the pointers below were bound, so aubio() needs to test only this field.
  void* handle = nullptr;
  decltype(&new_aubio_source) newSource = nullptr;
  decltype(&del_aubio_source) delSource = nullptr;
  decltype(&aubio_source_get_duration) duration = nullptr;
  decltype(&aubio_source_get_samplerate) samplerate = nullptr;
  decltype(&aubio_source_seek) seek = nullptr;
  decltype(&aubio_source_do) read = nullptr;
  decltype(&new_fvec) newFvec = nullptr;
  decltype(&del_fvec) delFvec = nullptr;
};

LibAubio loadAubio() {
  LibAubio l;
  l.handle = openRuntimeLibrary({"libaubio.so.5", "libaubio.so"}, [&l](void* h) {
    // The chain stops at the first entry point that is missing, and the false result makes
    // openRuntimeLibrary try the next name.
    return bindSymbol(h, l.newSource, "new_aubio_source") && bindSymbol(h, l.delSource, "del_aubio_source") &&
           bindSymbol(h, l.duration, "aubio_source_get_duration") &&
           bindSymbol(h, l.samplerate, "aubio_source_get_samplerate") &&
           bindSymbol(h, l.seek, "aubio_source_seek") && bindSymbol(h, l.read, "aubio_source_do") &&
           bindSymbol(h, l.newFvec, "new_fvec") && bindSymbol(h, l.delFvec, "del_fvec");
  });
  return l;
}

// Loaded once, by the first caller (analyses run on worker threads).
const LibAubio& aubio() {
  // The language makes this initialisation run once even when several threads arrive together. A
  // failed load is kept as well: later calls throw without trying again.
  static const LibAubio l = loadAubio();
  if (!l.handle) throw std::runtime_error("the audio decoder (libaubio) could not be loaded");
  return l;
}

// unique_ptr calls its deleter only for a non-null source, and such a source exists only once the
// library is loaded, so aubio() does not throw here.
struct SourceCloser {
  void operator()(aubio_source_t* s) const { aubio().delSource(s); }
};
struct FvecCloser {
  void operator()(fvec_t* v) const { aubio().delFvec(v); }
};

// Block size in samples, used both to open a source and to size the read buffer. The two must
// agree, because a block shorter than this is taken as the end of the file.
constexpr uint_t kHop = 4096;

// A rate of 0 keeps the file's own rate; another value makes aubio resample to it.
std::unique_ptr<aubio_source_t, SourceCloser> openSource(const std::filesystem::path& file, uint_t rate) {
  std::unique_ptr<aubio_source_t, SourceCloser> s(aubio().newSource(file.c_str(), rate, kHop));
  if (!s) throw std::runtime_error("cannot decode " + file.filename().string());
  return s;
}


}  // namespace

std::string TempoEstimate::toString() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "TempoEstimate(bpm: %.1f, confidence: %.2f)", bpm, confidence);
  return buf;
}

std::optional<TempoEstimate> estimateTempo(const std::vector<float>& x) {
  if (x.size() < static_cast<std::size_t>(kTempoSampleRate)) return std::nullopt;
  // 55 samples last about 5 ms, which gives some 200 energy frames per second. Samples after the
  // last full frame are ignored.
  constexpr std::size_t H = 55;
  const std::size_t n = x.size() / H;
  if (n < 16) return std::nullopt;
  std::vector<double> energy(n);
  for (std::size_t j = 0; j < n; ++j) {
    double sum = 0;
    for (std::size_t i = 0; i < H; ++i) {
      const double v = x[j * H + i];
      sum += v * v;
    }
    energy[j] = sum / H;
  }
  std::vector<double> o(n, 0.0);
  for (std::size_t j = 1; j < n; ++j) {
    // The small constant keeps the logarithm finite for silent frames. Working on logarithms
    // measures the relative rise, so a quiet recording shows its onsets as a loud one does.
    const double d = std::log(energy[j] + 1e-9) - std::log(energy[j - 1] + 1e-9);
    o[j] = d > 0 ? d : 0;  // NaN compares false: 0
  }
  double mean = 0;
  for (double v : o) mean += v;
  mean /= static_cast<double>(n);
  // Silence, or energy that never rises, has no onsets to correlate.
  if (!std::isnan(mean) && !(mean > 0)) return std::nullopt;
  for (double& v : o) v -= mean;
  // Energy frames per minute, about 12027. A lag of L frames stands for F / L BPM, so the limits
  // of 210 and 50 BPM become lags 57 and 241. The cap at n - 1 leaves each lag at least one
  // product to average.
  const double F = static_cast<double>(kTempoSampleRate) / H * 60;
  const long lmin = std::max(1L, std::lround(F / 210));
  const long lmax = std::min(static_cast<long>(n) - 1, std::lround(F / 50));
  if (lmax <= lmin) return std::nullopt;
  double best = -std::numeric_limits<double>::infinity();
  long bestLag = lmin;
  double sum = 0;
  long count = 0;
  for (long L = lmin; L <= lmax; ++L) {
    double r = 0;
    const std::size_t limit = n - static_cast<std::size_t>(L);
    for (std::size_t c = 0; c < limit; ++c) r += o[c] * o[c + static_cast<std::size_t>(L)];
    // Longer lags have fewer products, so the sum is averaged to make lags comparable.
    r /= static_cast<double>(limit);
    // A bell curve over the logarithm of the tempo favours 120 BPM when a beat also matches at
    // half or double speed. 120 has weight 1 and 60 about 0.74, so with equal correlation 120
    // wins.
    const double z = std::log((F / static_cast<double>(L)) / 120.0) / 0.9;
    const double s = r * std::exp(-0.5 * z * z);
    if (s > best) {
      best = s;
      bestLag = L;
    }
    sum += s;
    ++count;
  }
  // Without a positive score no lag resembles a repeating beat.
  if (!(best > 0)) return std::nullopt;
  const double meanScore = count ? sum / static_cast<double>(count) : 0;
  // Tells how far the best lag stands out from the average one: a mean of 0.2 against a best of
  // 0.8 gives 0.75. A mean of zero or less gives 0.
  const double confidence = meanScore > 0 ? std::clamp(1 - meanScore / best, 0.0, 1.0) : 0.0;
  return TempoEstimate{F / static_cast<double>(bestLag), confidence};
}

TempoWindow tempoWindow(double d) {
  TempoWindow w;
  // Files over 30 s lose their first tenth, and the last twentieth is left out when the length is
  // known. 40 s gives 4 to 38; 100 s gives 10 to 70, where the one-minute cap decides.
  w.start = d > 30 ? 0.1 * d : 0;
  w.end = d > 0 ? 0.95 * d : w.start + 60;
  w.end = std::min(w.end, w.start + 60);
  return w;
}

std::optional<std::chrono::microseconds> decodedDuration(const std::filesystem::path& file) {
  auto s = openSource(file, 0);
  const auto frames = aubio().duration(s.get());
  const auto rate = aubio().samplerate(s.get());
  if (frames == 0 || rate == 0) return std::nullopt;
  return std::chrono::microseconds(std::llround(static_cast<double>(frames) / rate * 1e6));
}

std::vector<float> readMonoSamples(const std::filesystem::path& file, double start, std::size_t count) {
  auto s = openSource(file, kTempoSampleRate);
  if (start > 0 && aubio().seek(s.get(), static_cast<uint_t>(std::llround(start * kTempoSampleRate))) != 0) {
    throw std::runtime_error("cannot seek in " + file.filename().string());
  }
  std::unique_ptr<fvec_t, FvecCloser> buf(aubio().newFvec(kHop));
  std::vector<float> out;
  out.reserve(count);
  while (out.size() < count) {
    uint_t read = 0;
    aubio().read(s.get(), buf.get(), &read);
    // The last block is cut to fit: for a count of 10000 the blocks add 4096, 4096 and 1808
    // samples.
    const std::size_t take = std::min<std::size_t>(read, count - out.size());
    out.insert(out.end(), buf->data, buf->data + take);
    // The file ended early, so the result may hold fewer samples than were asked for.
    if (read < kHop) break;
  }
  return out;
}

TempoAnalysisResult analyzeTempoOfFile(const std::filesystem::path& file) {
  TempoAnalysisResult result;
  const auto d = decodedDuration(file);
  if (d && d->count() > 0) result.duration = d;
  const double seconds = result.duration ? std::chrono::duration_cast<std::chrono::milliseconds>(*result.duration).count() / 1000.0 : 0;
  const auto w = tempoWindow(seconds);
  // With less than a second to analyse, the duration is returned without an estimate.
  if (w.end - w.start < 1) return result;
  const auto n = static_cast<std::size_t>(std::llround((w.end - w.start) * kTempoSampleRate));
  result.estimate = estimateTempo(readMonoSamples(file, w.start, n));
  return result;
}

core::Task<TempoAnalysisResult> TempoAnalyzer::analyze(std::filesystem::path file) const {
  try {
    co_await acquireAudioEngine();
  } catch (...) {
    diagnostics::logToChannel("media", "tempo analysis failed", nullptr, {{"error", failureText(std::current_exception())}});
    co_return TempoAnalysisResult{};
  }
  TempoAnalysisResult result;
  // co_await is not allowed inside a catch handler, so the exception is kept here and dealt with
  // after the engine has been released, which has to happen on success and failure alike.
  std::exception_ptr failure;
  try {
    result = co_await core::onWorker([file] { return analyzeTempoOfFile(file); });
  } catch (...) {
    failure = std::current_exception();
  }
  releaseAudioEngine();
  if (failure) {
    diagnostics::logToChannel("media", "tempo analysis failed", nullptr, {{"error", failureText(failure)}});
    // The duration, when it was measured before the failure.
    try {
      // The throw lost the result along with any duration in it, so the duration is measured
      // again. If that fails too, the result is empty.
      auto d = co_await core::onWorker([file] { return decodedDuration(file); });
      if (d && d->count() > 0) co_return TempoAnalysisResult{d, std::nullopt};
    } catch (...) {
    }
    co_return TempoAnalysisResult{};
  }
  auto ms = [](std::optional<std::chrono::microseconds> d) {
    return d ? diagnostics::LogValue(std::chrono::duration_cast<std::chrono::milliseconds>(*d).count())
             : diagnostics::LogValue();
  };
  if (result.duration) {
    const auto w = tempoWindow(std::chrono::duration_cast<std::chrono::milliseconds>(*result.duration).count() / 1000.0);
    // The same limit as in analyzeTempoOfFile: no estimate was tried, so no line is logged.
    if (w.end - w.start < 1) co_return result;
  }
  diagnostics::logToChannel(
      "media", "tempo analysis", nullptr,
      {{"durationMs", ms(result.duration)},
       {"bpm", result.estimate ? diagnostics::LogValue(result.estimate->bpm) : diagnostics::LogValue()},
       {"confidence", result.estimate ? diagnostics::LogValue(result.estimate->confidence) : diagnostics::LogValue()}});
  co_return result;
}

}  // namespace qzv::audio
