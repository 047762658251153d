// Shared widgets: choosing fitting variants of titles, shrinking an unbreakable word, building one
// theme's data and style sheet, restyling 1,000 widgets with it, and the deep equality and hash of
// kept JSON against nlohmann's own comparison.
#include <benchmark/benchmark.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>

#include <nlohmann/json.hpp>

#include "gtk_bench.h"
#include "core/json/tolerant_json.h"
#include "core/json/json_hash.h"
#include "settings/theme_data.h"
#include "widgets/fitting_text.h"

namespace {

using namespace qzv;

std::vector<std::pair<std::string, std::string>> titles() {
  std::vector<std::pair<std::string, std::string>> out;
  const char* words[] = {"Midnight", "Serenade", "Highway", "River", "Lullaby", "Dancing", "Shadows", "Golden",
                         "Morning", "Thunder", "Whisper", "Carousel"};
  for (int i = 0; i < 1000; ++i) {
    std::string full = std::string(words[i % 12]) + " " + words[(i / 12) % 12] + " of the " + words[(i / 7) % 12] +
                       " (live version " + std::to_string(i) + ")";
    out.emplace_back(full, std::string(words[i % 12]) + " " + std::to_string(i));
  }
  return out;
}

// 1,000 two-variant titles at widths from 60 to 400; the figure of interest is per 100 labels.
void BM_FittingVariants1000Titles(benchmark::State& state) {
  const auto list = titles();
  widgets::FittingTextSpec spec;
  spec.resolvedStyle.family = "DejaVu Sans";
  spec.resolvedStyle.size = 13;
  spec.text.maxLines = 2;
  for (auto _ : state) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      spec.text.variants = {list[i].first, list[i].second};
      const double width = 60 + static_cast<double>((i * 37) % 341);
      benchmark::DoNotOptimize(widgets::chooseFittingVariant(spec, width));
    }
  }
  // Seconds per 100 labels (a tenth of an iteration).
  state.counters["s_per_100_labels"] = benchmark::Counter(static_cast<double>(state.iterations()) * 10,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ShrinkUnbreakableWord(benchmark::State& state) {
  core::TextStyle style;
  style.family = "DejaVu Sans";
  style.size = 14;
  for (auto _ : state) {
    benchmark::DoNotOptimize(widgets::wrapTextToWidth("Donaudampfschifffahrtsgesellschaftskapitän", {}, style, 80));
  }
}

void BM_ThemeDataAndCss(benchmark::State& state) {
  const auto& theme = settings::lightColorThemes(std::string("solarizedLight"));
  for (auto _ : state) {
    const auto data = settings::buildAppThemeData(theme);
    benchmark::DoNotOptimize(settings::appThemeCss(data, 1.0));
  }
}

// A theme change restyles 1,000 widgets: the style sheet is reloaded and every widget's style is
// computed again.
void BM_ApplyThemeTo1000Widgets(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  Gtk::OffscreenWindow window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  window.add(box);
  std::vector<std::unique_ptr<Gtk::Widget>> widgets;
  for (int i = 0; i < 1000; ++i) {
    if (i % 2) {
      widgets.push_back(std::make_unique<Gtk::Label>("Label " + std::to_string(i)));
    } else {
      widgets.push_back(std::make_unique<Gtk::Button>("Button " + std::to_string(i)));
    }
    box.pack_start(*widgets.back(), Gtk::PACK_SHRINK);
  }
  window.show_all();
  auto provider = Gtk::CssProvider::create();
  Gtk::StyleContext::add_provider_for_screen(window.get_screen(), provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const std::string light = settings::appThemeCss(settings::buildAppThemeData(settings::lightColorThemes(std::nullopt)), 1);
  const std::string dark = settings::appThemeCss(settings::buildAppThemeData(settings::darkColorThemes(std::nullopt)), 1);
  bool flip = false;
  for (auto _ : state) {
    provider->load_from_data(flip ? light : dark);
    flip = !flip;
    for (auto& w : widgets) {
      Gdk::RGBA color = w->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
      benchmark::DoNotOptimize(color);
    }
  }
  Gtk::StyleContext::remove_provider_for_screen(window.get_screen(), provider);
}

nlohmann::ordered_json keptKeys(bool reversed) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (int k = 0; k < 1000; ++k) {
    const int i = reversed ? 999 - k : k;
    j["key" + std::to_string(i)] = nlohmann::ordered_json{{"n", i}, {"s", "value " + std::to_string(i)}, {"l", {1, 2, 3}}};
  }
  return j;
}

void BM_DeepEquals1000Keys(benchmark::State& state) {
  const auto a = keptKeys(false), b = keptKeys(true);
  for (auto _ : state) benchmark::DoNotOptimize(core::jsonDeepEquals(a, b));
}
void BM_DeepHash1000Keys(benchmark::State& state) {
  const auto a = keptKeys(true);
  for (auto _ : state) benchmark::DoNotOptimize(core::jsonDeepHash(a));
}
// nlohmann's own comparison of two documents with the same key order, the reference figure.
void BM_NlohmannEquals1000Keys(benchmark::State& state) {
  const auto a = keptKeys(false), b = keptKeys(false);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
void BM_NlohmannStdHash1000Keys(benchmark::State& state) {
  const auto a = keptKeys(false);
  for (auto _ : state) benchmark::DoNotOptimize(std::hash<nlohmann::ordered_json>{}(a));
}

}  // namespace

BENCHMARK(BM_FittingVariants1000Titles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkUnbreakableWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThemeDataAndCss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyThemeTo1000Widgets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepEquals1000Keys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeepHash1000Keys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannEquals1000Keys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannStdHash1000Keys)->Unit(benchmark::kMicrosecond);
