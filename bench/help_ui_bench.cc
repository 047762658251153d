// The help topic view on a display: a 50 KB topic with 1,000 search marks built until its first
// frame is drawn, the same until the whole text is laid out, and one step to the next mark (the
// first step apart).
#include <benchmark/benchmark.h>
#include <chrono>
#include <gtkmm/window.h>

#include "gtk_bench.h"
#include "help/help_content.h"
#include "help/ui/help_topic_view.h"

namespace {

using namespace qzv;

std::string bigTopic() {
  std::string text = "# A long topic\n\n";
  int marks = 0;
  while (marks < 1000) {
    text += "The chorus comes back after the bridge, and the set list keeps the tempo of the song. ";
    text += "Count in, play the chorus twice and end on the tonic.\n\n";
    marks += 2;
  }
  while (text.size() < 50 * 1024) text += "More words without the word we look for, to reach fifty kilobytes. ";
  return text;
}

// One topic shown and laid out before the measured runs: the fonts are loaded and the caches warm
// (as they are once the program has drawn its first window).
void warmUp(const std::string& text) {
  help::HelpMatchNavigator navigator;
  Gtk::Window window;
  window.set_default_size(900, 700);
  window.add(*Gtk::make_managed<help::HelpTopicView>(text, std::string("long"), "chorus", &navigator));
  window.show_all();
  bench::settle();
}

// Until the window shows the topic: the text view lays out the lines on screen for its first frame
// and the rest of the text afterwards, in idle turns.
void BM_TopicWith1000MarksShown(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  const std::string text = bigTopic();
  warmUp(text);
  help::HelpMatchNavigator navigator;
  double builtMs = 0;
  for (auto _ : state) {
    Gtk::Window window;
    window.set_default_size(900, 700);
    const auto start = std::chrono::steady_clock::now();
    auto* view = Gtk::make_managed<help::HelpTopicView>(text, std::string("long"), "chorus", &navigator);
    builtMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bool drawn = false;
    view->text().signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>&) {
      drawn = true;
      return false;
    }, false);
    window.add(*view);
    window.show_all();
    while (!drawn) Gtk::Main::iteration(true);
    state.PauseTiming();
    bench::settle();
    state.ResumeTiming();
  }
  // Of that, the view's own work before GTK lays anything out (the text, its tags and marks).
  state.counters["built_ms"] = builtMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TopicWith1000MarksShown)->Unit(benchmark::kMillisecond)->Iterations(10);

// Until every line of the text is laid out.
void BM_TopicWith1000MarksRendered(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  const std::string text = bigTopic();
  warmUp(text);
  // The navigator outlives the window's view, as the browser page's does.
  help::HelpMatchNavigator navigator;
  for (auto _ : state) {
    Gtk::Window window;
    window.set_default_size(900, 700);
    auto* view = Gtk::make_managed<help::HelpTopicView>(text, std::string("long"), "chorus", &navigator);
    window.add(*view);
    window.show_all();
    bench::settle();
    state.counters["marks"] = static_cast<double>(navigator.state().count);
  }
}
BENCHMARK(BM_TopicWith1000MarksRendered)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StepToNextMark(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  help::HelpMatchNavigator navigator;
  Gtk::Window window;
  window.set_default_size(900, 700);
  auto* view = Gtk::make_managed<help::HelpTopicView>(bigTopic(), std::string("long"), "chorus", &navigator);
  window.add(*view);
  window.show_all();
  bench::settle();
  // The first step works out where every mark lies (once for the text's width).
  const auto start = std::chrono::steady_clock::now();
  navigator.next();
  bench::settle();
  state.counters["first_step_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto _ : state) {
    navigator.next();
    bench::settle();
  }
  state.counters["marks"] = static_cast<double>(navigator.state().count);
}
BENCHMARK(BM_StepToNextMark)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
