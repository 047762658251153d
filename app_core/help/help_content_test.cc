// The manual's topics manifest, the topic filter and marks, picture candidates, and the stepping
// through a topic's search marks.
#include "help/help_content.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "core/temp_home.h"

namespace qzv::help {
namespace {

TEST(HelpManifest, ReadsTopicsAndRefusesMalformedOnes) {
  const auto topics = parseHelpManifest(R"({"topics": [
      {"id": "a", "title": "Capo", "asset": "assets/help/en/a.md", "keywords": ["x", 3], "excerpt": "Short"},
      {"id": "b", "title": "B", "asset": "b.md", "keywords": "not a list", "excerpt": null}]})");
  ASSERT_EQ(topics.size(), 2u);
  // The number among the keywords arrives as the text "3".
  EXPECT_EQ(topics[0], (HelpTopic{"a", "Capo", "assets/help/en/a.md", {"x", "3"}, "Short"}));
  // The optional fields are lenient: keywords that are not a list and an excerpt that is null are
  // left empty, and the topic is kept.
  EXPECT_EQ(topics[1], (HelpTopic{"b", "B", "b.md", {}, ""}));
  EXPECT_TRUE(parseHelpManifest(R"({"topics": null})").empty());
  EXPECT_TRUE(parseHelpManifest(R"({})").empty());
  // Each text breaks one rule: no JSON, a root that is a list, no "id", a "title" that is a
  // number, no "asset".
  for (const char* bad : {"not json", "[1]", R"({"topics": [{"title": "T", "asset": "a"}]})",
                          R"({"topics": [{"id": "a", "title": 5, "asset": "a"}]})", R"({"topics": [{"id": "a", "title": "T"}]})"}) {
    EXPECT_THROW(parseHelpManifest(bad), HelpManifestError) << bad;
  }
}

TEST(HelpManifest, FallsBackToEnglishAndNeverLeavesTheDataFolder) {
  core::TempHome home;
  const auto& folder = home.root();
  std::filesystem::create_directories(folder / "assets/help/en");
  std::ofstream(folder / "assets/help/en/manifest.json") << R"({"topics": [{"id": "e", "title": "E", "asset": "x"}]})";
  // There is no "de" folder, so the topic "e" can only come from the English manifest.
  const auto topics = core::runUntilComplete(readHelpManifest(folder, "de"));
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0].id, "e");
  // The ".." is refused before a file is opened, so the result does not depend on what lies at
  // that path.
  EXPECT_THROW(readHelpAssetText(folder, "assets/../../etc/passwd"), core::Exception);
  // With no files at all, the English fallback fails too, and its exception comes out through the
  // task.
  EXPECT_THROW(core::runUntilComplete(readHelpManifest(folder / "none", "en")), core::Exception);
}

TEST(HelpTopics, InitialTopicAndFilter) {
  const std::vector<HelpTopic> topics{{"a", "Songs", "a.md", {"capo"}, "The library"},
                                      {"b", "Printing", "b.md", {}, "Paper and PDF"},
                                      {"c", "Chords", "c.md", {"shape"}, ""}};
  EXPECT_EQ(initialHelpTopic(topics, "b"), "b");
  EXPECT_EQ(initialHelpTopic(topics, "missing"), "a");
  EXPECT_EQ(initialHelpTopic({}, "a"), std::nullopt);
  const auto ids = [&](std::string_view query) {
    std::vector<std::string> out;
    for (const auto& t : filterHelpTopics(topics, query)) out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(ids("   "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids(" CAPO "), (std::vector<std::string>{"a"}));  // a lower-case keyword only
  EXPECT_EQ(ids("pdf"), (std::vector<std::string>{"b"}));     // the excerpt
  EXPECT_EQ(ids("o"), (std::vector<std::string>{"a", "c"}));  // "Songs", "Chords"
  EXPECT_TRUE(ids("zzz").empty());
}

TEST(HelpTopics, RunsMarkTheQueryLiterallyWithoutRegardToCase) {
  using R = std::vector<HelpTextRun>;
  // The blanks around the query are trimmed, and the empty last run shows that the rest is added
  // even when the text ends with a hit.
  EXPECT_EQ(helpTextRuns("Capo and capo", "  CAPO "), (R{{"Capo", true}, {" and ", false}, {"capo", true}, {"", false}}));
  // Read as a pattern, the query would also match "axb"; that it stays in the plain rest proves
  // the literal search.
  EXPECT_EQ(helpTextRuns("Use (a.b*) or axb", "(a.b*)"), (R{{"Use ", false}, {"(a.b*)", true}, {" or axb", false}}));
  EXPECT_EQ(helpTextRuns("plain", " "), (R{{"plain", false}}));
}

TEST(HelpPictures, CandidatesByLanguage) {
  using V = std::vector<std::string>;
  EXPECT_EQ(helpImageCandidates("de", "assets/help/images/menu/bar.png"),
            (V{"assets/help/images/de/menu/bar.png", "assets/help/images/en/menu/bar.png", "assets/help/images/menu/bar.png"}));
  EXPECT_EQ(helpImageCandidates("en", "assets/help/images/bar.png"),
            (V{"assets/help/images/en/bar.png", "assets/help/images/bar.png"}));
  EXPECT_EQ(helpImageCandidates("de", "assets/icons/Logo.png"), (V{"assets/icons/Logo.png"}));
  EXPECT_TRUE(helpImageCandidates("de", "https://example.org/a.png").empty());
}

// A mark laid out at a point (or not laid out).
struct FakeMark : HelpSearchMark {
  // Registered from construction to destruction, so the registry holds no pointer to a destroyed
  // mark. The registry must therefore outlive its marks, which is why the test declares it before
  // them.
  FakeMark(HelpMatchRegistry& r, std::optional<std::pair<double, double>> at) : registry(r), at(at) { registry.add(this); }
  ~FakeMark() override { registry.remove(this); }
  std::optional<std::pair<double, double>> layoutPosition() const override { return at; }
  void redraw() override { ++redraws; }
  void showInView() override { ++shown; }
  HelpMatchRegistry& registry;
  std::optional<std::pair<double, double>> at;
  int redraws = 0, shown = 0;
};

TEST(HelpMatches, StepsInReadingOrderWrapsAndFollowsTheMarks) {
  std::deque<std::function<void()>> frames;
  // The callbacks are only stored, so nothing is notified until the test runs one, as if a frame
  // had ended.
  HelpMatchRegistry registry([&](std::function<void()> f) { frames.push_back(std::move(f)); });
  HelpMatchNavigator navigator;
  int told = 0;
  auto watch = navigator.watch([&](const HelpMatchState&) { ++told; });
  navigator.next();  // no registry: nothing
  EXPECT_EQ(navigator.current(), 0);
  navigator.attach(registry);
  navigator.previous();  // no marks: nothing
  EXPECT_EQ(navigator.current(), 0);

  // The lowest mark registers first, so the steps below can only come out right if they follow the
  // layout. The other two share y = 10 and are told apart by x, 50 before 80.
  auto third = std::make_unique<FakeMark>(registry, std::pair{40.0, 0.0});
  FakeMark first(registry, std::pair{10.0, 50.0});
  FakeMark second(registry, std::pair{10.0, 80.0});
  EXPECT_EQ(frames.size(), 1u);  // one notification for the three registrations
  frames.front()();
  frames.pop_front();
  EXPECT_EQ(navigator.state().count, 3u);

  navigator.previous();  // from none to the last
  EXPECT_EQ(navigator.current(), 3);
  EXPECT_EQ(registry.active(), third.get());
  EXPECT_EQ(third->shown, 1);
  navigator.next();  // past the last to the first, in reading order
  EXPECT_EQ(navigator.current(), 1);
  EXPECT_EQ(registry.active(), &first);
  navigator.next();
  EXPECT_EQ(registry.active(), &second);
  // One redraw came from each setActive() call that concerned it: the one choosing `first` and the
  // one choosing `second`.
  EXPECT_EQ(first.redraws, 2);  // made current, then no longer

  navigator.next();
  EXPECT_EQ(navigator.current(), 3);
  // The destructor unregisters the active mark, which clears active() at once, while the position
  // waits for the callback. A new frame is queued because running the earlier callback cleared the
  // pending flag.
  third.reset();  // the marks shrink below the position
  EXPECT_EQ(registry.active(), nullptr);
  ASSERT_EQ(frames.size(), 1u);
  frames.front()();
  frames.pop_front();
  // The position falls from 3 to the count of 2, though no mark is active until the next step.
  EXPECT_EQ(navigator.current(), 2);
  EXPECT_EQ(navigator.state().count, 2u);

  navigator.reset();
  EXPECT_EQ(navigator.current(), 0);
  EXPECT_EQ(registry.active(), nullptr);
  const int before = told;
  navigator.reset();  // told even when nothing moved
  // The higher revision alone makes this state a new one, as position and count were already the
  // same.
  EXPECT_EQ(told, before + 1);

  navigator.detach(registry);
  EXPECT_EQ(navigator.registry(), nullptr);
  registry.end();
  // It still joins the list of marks, but neither this registration nor its removal at the end of
  // the test queues a callback.
  FakeMark late(registry, std::nullopt);  // an ended registry schedules nothing
  EXPECT_TRUE(frames.empty());
  watch.disconnect();
}

}  // namespace
}  // namespace qzv::help

namespace qzv::help {
namespace {

TEST(HelpQuery, AsciiAndUnicodeTextsMatchAlikeInBytes) {
  // One compiled query serves several texts, which also checks that a search leaves nothing behind
  // that would spoil the next.
  const HelpQuery capo("  CaPo ");
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // Both sides are ASCII here, so ICU is not used; after the hit at 0 the search goes on at 4 and
  // finds the next at 9.
  EXPECT_EQ(capo.ranges("Capo and capo"), (Ranges{{0, 4}, {9, 13}}));
  // A text beyond ASCII: byte offsets after the two-byte letter.
  EXPECT_EQ(capo.ranges("Ärger, CAPO"), (Ranges{{8, 12}}));
  // The Kelvin sign folds to k: found by the full case folding.
  EXPECT_EQ(HelpQuery("k").ranges("\u212A"), (Ranges{{0, 3}}));
  // A hit may lie inside a longer word, but a blank within the text is not skipped.
  EXPECT_TRUE(capo.occursIn("a capodastro"));
  EXPECT_FALSE(capo.occursIn("cap o"));
  EXPECT_TRUE(HelpQuery("   ").blank());
  // The three runs are "xx ", the marked "capo" and the empty rest.
  EXPECT_EQ(helpTextRuns("xx capo", capo, "capo").size(), 3u);
}

}  // namespace
}  // namespace qzv::help
