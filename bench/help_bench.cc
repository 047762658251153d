// Help and onboarding: filtering and marking 500 topics per keystroke, the menu model per editor
// keystroke (a song with 40 chords), and the tours' and tips' placement per frame.
#include <benchmark/benchmark.h>

#include "help/app_menu.h"
#include "help/help_content.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "widgets/tour_anchors.h"

namespace {

using namespace qzv;

std::vector<help::HelpTopic> topics500() {
  std::vector<help::HelpTopic> topics;
  for (int i = 0; i < 500; ++i) {
    help::HelpTopic t;
    t.id = "topic_" + std::to_string(i);
    t.title = "Topic " + std::to_string(i) + (i % 7 == 0 ? " set lists and transposition" : " songs and chords");
    t.asset = "assets/help/en/" + t.id + ".md";
    t.keywords = {"keyword" + std::to_string(i % 13), "metronome", "footswitch", "print"};
    t.excerpt = "How to use the feature number " + std::to_string(i) + " on stage, with the set list at hand.";
    topics.push_back(std::move(t));
  }
  return topics;
}

// One keystroke of the help search: the filtered list, and the marked runs of each shown title
// and excerpt.
void BM_FilterAndHighlight500Topics(benchmark::State& state) {
  const auto topics = topics500();
  const std::string query = "set li";
  const help::HelpQuery compiled(query);
  for (auto _ : state) {
    auto shown = help::filterHelpTopics(topics, query);
    std::size_t runs = 0;
    for (const auto& t : shown)
      runs += help::helpTextRuns(t.title, compiled, query).size() + help::helpTextRuns(t.excerpt, compiled, query).size();
    benchmark::DoNotOptimize(runs);
  }
}
BENCHMARK(BM_FilterAndHighlight500Topics)->Unit(benchmark::kMicrosecond);

// A 50 KB topic with 1,000 occurrences: finding its marks.
void BM_MatchRanges50KbTopic(benchmark::State& state) {
  std::string text;
  while (text.size() < 50 * 1024) text += "The chorus repeats the tempo change before the bridge. ";
  for (auto _ : state) benchmark::DoNotOptimize(help::helpMatchRanges(text, "the"));
  state.counters["marks"] = static_cast<double>(help::helpMatchRanges(text, "the").size());
}
BENCHMARK(BM_MatchRanges50KbTopic)->Unit(benchmark::kMicrosecond);

// The menu model per editor keystroke: a 200-line song with 40 chords open in the editor.
void BM_MenuModelPerKeystroke(benchmark::State& state) {
  static const auto catalog = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  help::AppMenuState s;
  s.context.editorShown = true;
  s.context.songHasContent = true;
  for (int i = 0; i < 40; ++i) s.context.chordNames.push_back((i % 2 ? "Am" : "G") + std::to_string(i % 9));
  for (auto _ : state) {
    auto menus = help::buildApplicationMenu(s, *catalog);
    benchmark::DoNotOptimize(menus);
  }
}
BENCHMARK(BM_MenuModelPerKeystroke)->Unit(benchmark::kMicrosecond);

// One frame of the tour overlay and a tip: locating the anchor and placing card and bubble.
void BM_AnchorMeasureAndPlacement(benchmark::State& state) {
  widgets::TourAnchorRegistry registry;
  int owner = 0;
  for (auto id : core::enumMembers<widgets::TourAnchorId>()) {
    registry.registerAnchor(id, &owner,
                            std::make_shared<widgets::TourAnchorHandle>(widgets::TourAnchorHandle{
                                [] { return true; }, [] { return widgets::Rect{120, 640, 48, 32}; }}));
  }
  const widgets::Size window{1920, 1080};
  for (auto _ : state) {
    auto rect = registry.locate(widgets::TourAnchorId::statusBarTheater);
    auto card = widgets::placeTourCard(window, rect);
    auto tip = widgets::placeTip(window, *rect);
    benchmark::DoNotOptimize(card);
    benchmark::DoNotOptimize(tip);
  }
}
BENCHMARK(BM_AnchorMeasureAndPlacement)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
