// Tests of pending external edits, the prompt's key and band copy field edits.
#include "library/external_edits.h"

#include <gtest/gtest.h>

#include "core/fake_clock.h"

namespace qzv::library {
namespace {

using namespace std::chrono_literals;

// Checks the journal, the prompt's key and the field patches against small worked values. The
// journal test runs on a fake clock, so expiry comes by advancing time and not by waiting. Its
// steps share one journal and one song id, and the history callbacks refer to local variables, so
// the order of the steps matters.
TEST(ExternalEdits, PendingEditsAreKeptUntilTheEditorSeesTheText) {
  auto& clock = core::installFakeClock();
  ExternalEditJournal journal;
  journal.completeExternalEdit("s", "x", std::nullopt);  // nothing pending: nothing happens
  EXPECT_FALSE(journal.pending("s"));

  journal.markExternalEdit("s", "[G]a", {std::string("G"), 2, 0});
  // Only the text decides: the edit goes although its snapshot went from 2 steps to 0.
  journal.completeExternalEdit("s", " [G]a\n", EditSnapshot{std::string("G"), 0, 0});
  EXPECT_FALSE(journal.pending("s")) << "the text did not change";

  std::optional<EditSnapshot> replaced;
  std::string current = "[G]a";
  journal.setHistory({[](const std::string&) { return std::optional<int>(3); },
                      [&](const std::string&) { return std::optional<std::string>(current); },
                      [&](const std::string&, int, const EditSnapshot& s) { replaced = s; }});
  journal.markExternalEdit("s", "[G]a", {std::string("G"), 2, 0});
  journal.completeExternalEdit("s", "[A]a", EditSnapshot{std::string("A"), 0, 0});
  ASSERT_TRUE(journal.pending("s"));
  EXPECT_EQ(journal.pending("s")->textAfter, "[A]a");
  // 9 seconds lie within the 10 that completion grants; the 2 further seconds make 11 and pass the
  // limit.
  clock.advance(9s);
  journal.dropExpired();
  EXPECT_TRUE(journal.pending("s"));
  clock.advance(2s);
  journal.dropExpired();
  EXPECT_FALSE(journal.pending("s"));
  EXPECT_FALSE(replaced);  // the editor set no history index

  // Now the text before the edit differs from the one after it, so only the match with the
  // editor's current text can drop the edit.
  current = "[A]a";
  journal.markExternalEdit("s", "[G]a", {});
  journal.completeExternalEdit("s", "[A]a", EditSnapshot{});
  EXPECT_FALSE(journal.pending("s")) << "the editor already shows the text";
}

TEST(ExternalEdits, PromptKeyFollowsTheCapoBox) {
  EXPECT_EQ(promptResultingKey(std::string("G"), 2, 3, false), "A");
  EXPECT_EQ(promptResultingKey(std::string("G"), 2, 3, true), "C");
  // D up 3 semitones is F, and the capo's 2 more give G.
  EXPECT_EQ(promptResultingKey(std::string("D"), 3, 2, true), "G");
  EXPECT_EQ(promptResultingKey(std::string("  "), 2, 3, true), std::nullopt);
  EXPECT_EQ(promptResultingKey(std::nullopt, 2, 0, false), std::nullopt);
}

TEST(ExternalEdits, BandCopyFieldEdits) {
  EXPECT_TRUE(sameFieldValue(0, ""));
  EXPECT_TRUE(sameFieldValue(nullptr, 0));
  EXPECT_FALSE(sameFieldValue(2, 0));
  const core::Json copy{{"capo", 2}, {"chordpro_text", "{capo: 2}\n[C]x"}};
  // The copy already has capo 2, so the patch is empty and the text is not touched.
  EXPECT_TRUE(bandCopyFieldEdit("capo", "capo", 2, false, false)(copy).empty());
  const auto cleared = bandCopyFieldEdit("capo", "capo", 0, false, false)(copy);
  EXPECT_EQ(cleared["capo"], 0);
  // Capo 0 takes the directive out along with its line break, while the column keeps an explicit
  // 0.
  EXPECT_EQ(cleared["chordpro_text"], "[C]x");
  const auto keyed = bandCopyFieldEdit("key", "song_key", "D", true, false)(core::Json{{"chordpro_text", "[C]x"}});
  // The text has no key directive to remove, so it stays the same and is left out of the patch.
  EXPECT_EQ(keyed, (core::Json{{"song_key", "D"}}));
}

}  // namespace
}  // namespace qzv::library
