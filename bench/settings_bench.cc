// Settings: reading and writing print settings that carry 1,000 unknown keys, against nlohmann's
// own parse and dump of the same text; and, with a display, opening the settings panel to its first
// drawn frame and a feature switch's toggle to its repaint.
#include <benchmark/benchmark.h>
#include <gtkmm/main.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <nlohmann/json.hpp>

#include "gtk_bench.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "settings/print_settings.h"
#include "settings/ui/features_page.h"
#include "settings/ui/settings_panel.h"
#include "widgets/ui/navigator.h"

namespace {

using namespace qzv;

std::string printSettingsText() {
  core::Json object = settings::PrintSettings{}.toJson();
  object["columnCount"] = 7;  // one unread value, kept through the round trip
  for (int i = 0; i < 1000; ++i) object["future_key_" + std::to_string(i)] = core::Json{{"level", i}, {"on", i % 2 == 0}};
  return object.dump();
}

void BM_PrintSettingsReadWrite1000UnknownKeys(benchmark::State& state) {
  const std::string text = printSettingsText();
  for (auto _ : state) {
    const auto decoded = core::decodeJsonText(text);
    const auto settings = settings::PrintSettings::fromJson(*decoded);
    benchmark::DoNotOptimize(core::encodeJsonText(settings.toJson()));
  }
}
BENCHMARK(BM_PrintSettingsReadWrite1000UnknownKeys);

// The yardstick: nlohmann's parse and dump of the same text.
void BM_NlohmannParseDumpSameText(benchmark::State& state) {
  const std::string text = printSettingsText();
  for (auto _ : state) benchmark::DoNotOptimize(core::Json::parse(text).dump());
}
BENCHMARK(BM_NlohmannParseDumpSameText);

// False (and the benchmark skipped) without a display.
bool startDisplayBench(benchmark::State& state) {
  if (bench::gtkDisplayReady()) return true;
  state.SkipWithError("no display");
  return false;
}


// Waits for the widget's next drawn frame.
void untilDrawn(Gtk::Widget& widget) {
  bool drawn = false;
  auto c = widget.signal_draw().connect(
      [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      true);
  for (int i = 0; i < 100000 && !drawn; ++i) Gtk::Main::iteration(true);
  c.disconnect();
}

// From the request (what Ctrl+comma runs) to the panel's first drawn frame.
void BM_SettingsPanelToFirstFrame(benchmark::State& state) {
  if (!startDisplayBench(state)) return;
  core::ScopedContainer container;
  core::installTempHome();
  Gtk::Window window;
  Gtk::Stack stack;
  Gtk::Label base("home");
  window.add(stack);
  stack.add(base, "base");
  window.show_all();
  widgets::Navigator navigator(stack);
  widgets::Navigator::setRoot(&navigator);
  bench::settle();
  for (auto _ : state) {
    core::spawn(settings::showSettingsDialog(core::Container::global(), base), "settings", "bench");
    untilDrawn(navigator.top()->widget());
    state.PauseTiming();
    navigator.pop();
    bench::settle();
    state.ResumeTiming();
  }
  widgets::Navigator::setRoot(nullptr);
}
BENCHMARK(BM_SettingsPanelToFirstFrame)->Unit(benchmark::kMillisecond);

// A feature switch toggled to its repaint on the shown features page.
void BM_FeatureSwitchToRepaint(benchmark::State& state) {
  if (!startDisplayBench(state)) return;
  core::ScopedContainer container;
  core::installTempHome();
  Gtk::Window window;
  window.set_default_size(640, 480);
  settings::FeaturesPage page{core::Container::global()};
  window.add(page);
  window.show_all();
  bench::settle();
  auto& toggle = page.featureRows()[0]->toggle();
  for (auto _ : state) {
    toggle.set_active(!toggle.get_active());
    untilDrawn(toggle);
  }
}
BENCHMARK(BM_FeatureSwitchToRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
