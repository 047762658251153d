// The home screen on a display: switching the centre column between the song screen and the chords
// tab once both have been shown (they are kept alive in a stack, so a switch must not rebuild
// either), with the layout and painting of the column that follow it.
#include <benchmark/benchmark.h>
#include <gtkmm/label.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/offscreenwindow.h>

#include "gtk_bench.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/temp_home.h"
#include "settings/navigation_state.h"
#include "shell/ui/app_layout.h"

namespace {

using namespace qzv;

using bench::settle;

void BM_SongsChordsSwitchAfterFirstShow(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer container;
  core::installTempHome();
  core::installFakeClock();
  Gtk::OffscreenWindow window;
  window.set_default_size(1200, 780);
  auto* center = Gtk::make_managed<shell::CenterTabSwitch>(core::Container::global());
  // Heavy enough pages: a few hundred labels each, built once.
  auto page = [](const char* word) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    for (int i = 0; i < 300; ++i) box->pack_start(*Gtk::make_managed<Gtk::Label>(word + std::to_string(i)), false, false);
    return box;
  };
  center->setSongScreen(*page("line "));
  center->setChordsTab([&page] { return page("chord "); });
  window.add(*center);
  window.show_all();
  auto& tabs = core::Container::global().get<settings::MainTabHolder>();
  tabs.selectTab(settings::TabType::chords);
  settle();
  tabs.selectTab(settings::TabType::songs);
  settle();
  // Each switch, then the centre column laid out and painted again, as the next frame does.
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 1200, 780);
  auto cr = Cairo::Context::create(surface);
  Gtk::Allocation area(0, 0, 1200, 780);
  bool chords = false;
  for (auto _ : state) {
    chords = !chords;
    tabs.selectTab(chords ? settings::TabType::chords : settings::TabType::songs);
    center->size_allocate(area);
    gtk_widget_draw(GTK_WIDGET(center->gobj()), cr->cobj());
  }
}
BENCHMARK(BM_SongsChordsSwitchAfterFirstShow)->Unit(benchmark::kMillisecond);

}  // namespace
