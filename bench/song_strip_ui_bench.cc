// The song's playback strip on a display: a change of the transport's position while playing, with
// the redraw it causes. Only the slider and the time follow a position; the strip's other controls
// are left alone, so the frame stays small.
#include <benchmark/benchmark.h>
#include <gtkmm/offscreenwindow.h>

#include "gtk_bench.h"
#include "audio/playback_transport.h"
#include "composition.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/temp_home.h"
#include "core/task.h"
#include "song_view/ui/status_bar.h"

namespace {

using namespace qzv;

using bench::settle;

void BM_StripPositionChange(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer container;
  auto& home = core::installTempHome();
  core::installFakeClock();
  app::registerSeams(core::Container::global(), home.root());
  {
    Gtk::OffscreenWindow window;
    window.set_default_size(1600, 40);
    auto* strip = Gtk::make_managed<song_view::SongPlaybackStrip>(core::Container::global());
    window.add(*strip);
    window.show_all();
    auto& transport = audio::playbackTransport();
    transport.applySongSettings(
        chordpro::PlaybackSettings::defaults().copyWith({.playbackDuration = std::chrono::minutes(3)}), true);
    transport.play(true);
    settle();
    double position = 0;
    for (auto _ : state) {
      position += 1.0 / 10800;  // one 60 Hz frame of a three-minute song
      audio::setTransportProgress(transport, position);
      settle();
    }
    benchmark::DoNotOptimize(strip->timeLabel().get_text());
    transport.stop();
    settle();
  }
  settle();
}
BENCHMARK(BM_StripPositionChange)->Unit(benchmark::kMicrosecond);

}  // namespace
