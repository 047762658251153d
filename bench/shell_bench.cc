// The frame monitor on the batches the engine hands it: a second of fast frames (the common case,
// which must cost next to nothing) and a batch of slow frames held back within the 2 s window.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/container.h"
#include "core/fake_clock.h"
#include "shell/monitors.h"

namespace {

std::vector<qzv::engine::FrameTiming> frames(int count, std::int64_t totalMs) {
  std::vector<qzv::engine::FrameTiming> out;
  for (int i = 0; i < count; ++i) {
    qzv::engine::FrameTiming f;
    f.frameNumber = i;
    f.vsyncStart = 1'000'000 + i * 16'667;
    f.buildStart = f.vsyncStart + 500;
    f.buildFinish = f.buildStart + 2'000;
    f.rasterStart = f.buildFinish;
    f.rasterFinish = f.vsyncStart + totalMs * 1000;
    out.push_back(f);
  }
  return out;
}

void BM_FastFrames(benchmark::State& state) {
  qzv::core::ScopedContainer container;
  qzv::core::installFakeClock();
  qzv::shell::FrameTimingStats stats;
  auto batch = frames(60, 12);
  for (auto _ : state) stats.onFrames(batch);
  state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_FastFrames);

void BM_SlowFramesHeldBack(benchmark::State& state) {
  qzv::core::ScopedContainer container;
  qzv::core::installFakeClock();
  qzv::shell::FrameTimingStats stats;
  stats.onFrames(frames(1, 120));  // logged once; the rest fall in the 2 s window
  auto batch = frames(60, 120);
  for (auto _ : state) stats.onFrames(batch);
  state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_SlowFramesHeldBack);

}  // namespace
