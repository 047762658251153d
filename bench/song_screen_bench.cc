// The song screen's per-frame work without a display: a page layout pass over 300 and 1,000
// measured blocks (breaks, half-page starts, bottoms and limits, the space below), and one frame
// of the playback ticker while a song that does not scroll advances by time and reports its
// position to the transport, and one frame of the score viewer's autoscroll moving a long sheet by
// its pixel steps (the scroll report included).
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/playback_transport.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "editor/paging.h"
#include "song_view/screen/transport_follow.h"

namespace {

using namespace qzv;
using namespace std::chrono_literals;

// Blocks of 28 to 64 px, a section label every eighth block and a forced page break every 97th.
std::vector<editor::PageBlock> blocks(int n) {
  std::vector<editor::PageBlock> out;
  double top = 24;
  for (int i = 0; i < n; ++i) {
    const double h = 28 + (i * 37) % 37;
    out.push_back({top, top + h, i % 97 == 96, i % 8 == 0});
    top += h;
  }
  return out;
}

void BM_PageLayoutPass(benchmark::State& state) {
  const auto b = blocks(static_cast<int>(state.range(0)));
  const double natural = b.back().bottom + 24;
  for (auto _ : state) {
    auto layout = editor::computePageLayout(b, 1080, natural, state.range(1) != 0);
    benchmark::DoNotOptimize(layout.starts.data());
  }
}
BENCHMARK(BM_PageLayoutPass)->Args({300, 0})->Args({300, 1})->Args({1000, 0})->Args({1000, 1})
    ->ArgNames({"blocks", "half_pages"})->Unit(benchmark::kMicrosecond);

// A view that fits its viewport: the ticker advances the position by time.
class StillView : public song_view::SheetViewport {
 public:
  bool laidOut() const override { return true; }
  double offset() const override { return 0; }
  double maxExtent() const override { return 0; }
  double viewportHeight() const override { return 1080; }
  std::pair<double, double> viewSize() const override { return {1920, 1080}; }
  void setOffset(double) override {}
  std::vector<editor::PageBlock> pageBlocks() const override { return {}; }
  void showPaging(bool, double, double, double) override {}
  void wantFrames(bool) override {}
};

void BM_TickerFrame(benchmark::State& state) {
  core::ScopedContainer scope;
  auto& clock = core::installFakeClock();
  core::TheaterPageRequest pages;
  StillView view;
  song_view::TransportFollowEnvironment env;
  env.transport = &audio::playbackTransport();
  env.pages = &pages;
  env.advanceMode = [] { return settings::TheaterAdvanceMode::autoscroll; };
  env.theaterMode = [] { return false; };
  song_view::TransportFollow viewState(view, song_view::FollowedView::songSheet, std::move(env), clock);
  auto& transport = audio::playbackTransport();
  transport.applySongSettings(chordpro::PlaybackSettings::defaults().copyWith({.playbackDuration = 10000h}), true);
  transport.play();
  for (auto _ : state) {
    clock.advance(16ms);
    viewState.frame();
  }
  benchmark::DoNotOptimize(transport.state().position);
}
BENCHMARK(BM_TickerFrame)->Unit(benchmark::kMicrosecond);

// A long score in a 1080 px view, reporting each move back.
class SheetView : public song_view::SheetViewport {
 public:
  song_view::TransportFollow* timing = nullptr;
  double at = 0;
  bool laidOut() const override { return true; }
  double offset() const override { return at; }
  double maxExtent() const override { return 1e7; }
  double viewportHeight() const override { return 1080; }
  std::pair<double, double> viewSize() const override { return {1920, 1080}; }
  void setOffset(double o) override {
    at = o;
    if (timing) timing->onSheetScroll();
  }
  std::vector<editor::PageBlock> pageBlocks() const override { return {}; }
  void showPaging(bool, double, double, double) override {}
  void wantFrames(bool) override {}
};

void BM_SheetAutoscrollFrame(benchmark::State& state) {
  core::ScopedContainer scope;
  auto& clock = core::installFakeClock();
  core::TheaterPageRequest pages;
  SheetView view;
  song_view::TransportFollowEnvironment env;
  env.transport = &audio::playbackTransport();
  env.pages = &pages;
  env.advanceMode = [] { return settings::TheaterAdvanceMode::autoscroll; };
  env.theaterMode = [] { return false; };
  song_view::TransportFollow timing(view, song_view::FollowedView::scoreSheet, std::move(env), clock);
  view.timing = &timing;
  auto& transport = audio::playbackTransport();
  // About four pixels a frame.
  transport.applySongSettings(chordpro::PlaybackSettings::defaults().copyWith({.playbackDuration = 10h}), true);
  transport.play(true);
  for (auto _ : state) {
    clock.advance(16ms);
    timing.frame();
    if (view.at > 9e6) {
      state.PauseTiming();
      transport.setProgress(0);
      timing.frame();
      state.ResumeTiming();
    }
  }
  view.timing = nullptr;
  benchmark::DoNotOptimize(view.at);
}
BENCHMARK(BM_SheetAutoscrollFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
