// Tests of the logging entry points every part of the application calls.
#include "diagnostics/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/container.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"

namespace qzv::diagnostics {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Keeps each printed line as its own string. The view passed in may point at a buffer that is gone
// after the call, so emplace_back copies the characters.
class RecordingConsole : public DebugConsole {
 public:
  void printLine(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// Pins the clock and replaces the console, so a test can compare whole lines, time stamp included,
// and see what was printed apart from what was stored.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    // 2026-03-04T05:06:07.089Z
    clock->setWallTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772600767089)));
    console = std::make_shared<RecordingConsole>();
    // The container and the fixture share the console, so a test can read its lines while the
    // logging code prints to it. The override has to be in place before a test logs.
    core::Container::global().override<DebugConsole>(console);
  }
  // Splits the stored text at its newlines. A record that itself contains a newline, such as one
  // with a stack trace, comes back as several elements.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The limit lies far above the 80,000 units the eviction test fills the log with, so the tail
    // is not cut here and no truncation mark gets into the result.
    std::string tail = inMemoryLogTail(1'000'000);
    if (tail == "(no in-memory log lines)") return out;
    std::size_t pos = 0;
    while (true) {
      auto nl = tail.find('\n', pos);
      // At the last line nl is npos, and nl - pos is then larger than what remains, so substr
      // stops at the end of the text. For "a\nb" the first pass takes "a" (0 to 1) and the second
      // takes "b" from 2 and leaves the loop.
      out.push_back(tail.substr(pos, nl - pos));
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    return out;
  }
  core::FakeClock* clock = nullptr;
  std::shared_ptr<RecordingConsole> console;
};

TEST_F(LogTest, LineLayoutIsExact) {
  EXPECT_EQ(formatLogLine("sync", "push done", {{"rows", 3}, {"ok", true}}),
            "2026-03-04T05:06:07.089Z [sync] push done | {rows: 3, ok: true}");
  auto err = std::make_exception_ptr(std::runtime_error("boom"));
  // Fixes the order of the optional parts: error, then data, then the stack on lines of its own.
  // Inside data 2.0 keeps its decimal, a null pointer prints as null, and strings stand without
  // quotes at any depth shown here.
  EXPECT_EQ(formatLogLine("sync", "push", {{"nested", LogData{{"a", LogValue::List{1, 2.0, nullptr, "x"}}}}}, err,
                          "#0 main\n#1 start"),
            "2026-03-04T05:06:07.089Z [sync] push | error: boom | {nested: {a: [1, 2.0, null, x]}}\n#0 main\n#1 start");
  // An empty data map adds nothing.
  EXPECT_EQ(formatLogLine("ui", "x", {}), "2026-03-04T05:06:07.089Z [ui] x");
}

TEST_F(LogTest, LevelsAndAreasDecideWhatIsKept) {
  // With the level the test starts at, the sync channel is dropped while lifecycle and auth are
  // kept. Warnings and user-visible texts are stored whatever their channel, as the sync warning
  // shows.
  logToChannel("sync", "dropped");
  logToChannel("lifecycle", "kept1");
  logToChannel("auth", "kept2");
  logBasic("auth", "auth event");
  logBasic("sync", "dropped event");
  logWarning("sync", "warned");
  logUserVisible("song_import", "The file could not be read.");
  // Of the seven calls above one reached the console: the basic event on auth. Channel lines,
  // warnings and user-visible texts go to the log without being printed.
  EXPECT_THAT(console->lines, ElementsAre("[AppDebug][BASIC][auth] auth event"));
  // Debug events are stored from here on. "auth event" was logged before this call and is
  // therefore missing below, while "auth stored" becomes the fifth line.
  installDebugEventStore();
  logBasic("auth", "auth stored");
  auto l = lines();
  ASSERT_EQ(l.size(), 5u);
  EXPECT_THAT(l[0], HasSubstr("Z [lifecycle] kept1"));
  EXPECT_THAT(l[1], HasSubstr("Z [auth] kept2"));
  EXPECT_THAT(l[2], HasSubstr("Z [sync] warned"));
  // The channel given by the caller moves into the message, because the line itself is filed under
  // user_visible.
  EXPECT_THAT(l[3], HasSubstr("Z [user_visible] song_import: The file could not be read."));
  EXPECT_THAT(l[4], HasSubstr("Z [auth] auth stored"));

  setDebugLogLevel(DebugLogLevel::basic);
  EXPECT_TRUE(isLogLevelEnabled(LogArea::networking, LogLineLevel::basic));
  EXPECT_FALSE(isLogLevelEnabled(LogArea::networking, LogLineLevel::advanced));
  setDebugLogLevel(DebugLogLevel::advanced);
  // At the advanced level the area set decides even about basic lines: editor belongs to another
  // area than networking and goes silent, while pull maps to networking and gets both levels.
  setAdvancedLogAreas({LogArea::networking});
  EXPECT_FALSE(isLogLevelEnabled(logAreaForChannel("editor"), LogLineLevel::basic));
  EXPECT_TRUE(isLogLevelEnabled(logAreaForChannel("pull"), LogLineLevel::basic));
  EXPECT_TRUE(isLogLevelEnabled(logAreaForChannel("pull"), LogLineLevel::advanced));
  // An empty set turns off basic lines for the general area too. Essential lines do not depend on
  // the set.
  setAdvancedLogAreas({});
  EXPECT_FALSE(isLogLevelEnabled(LogArea::general, LogLineLevel::basic));
  EXPECT_TRUE(isLogLevelEnabled(LogArea::general, LogLineLevel::essential));
}

TEST_F(LogTest, CallsFromOtherThreadsReachTheMainLoop) {
  // The join makes the zero below meaningful: the worker has finished its call, yet the line still
  // waits for the main loop. Without the join the count could be zero just because the thread had
  // not run.
  std::thread([] { logWarning("sync", "from a worker", nullptr, {{"n", 1}}); }).join();
  EXPECT_EQ(inMemoryLogLineCount(), 0u);
  core::drainMainLoop();
  EXPECT_THAT(lines(), ElementsAre("2026-03-04T05:06:07.089Z [sync] from a worker | {n: 1}"));
}

TEST_F(LogTest, ChannelMap) {
  EXPECT_EQ(logAreaForChannel("decryptRow"), LogArea::networking);
  EXPECT_EQ(logAreaForChannel("lan_sync"), LogArea::wlanSync);
  EXPECT_EQ(logAreaForChannel("chordpro_plan"), LogArea::chordproRenderer);
  EXPECT_EQ(logAreaForChannel("sync"), LogArea::networking);
  // The lookup respects case: "Sync" is not the sync channel and ends up in general.
  EXPECT_EQ(logAreaForChannel("Sync"), LogArea::general);
  EXPECT_EQ(logAreaForChannel("user_visible"), LogArea::general);
  EXPECT_EQ(logAreaName(LogArea::wlanSync), "wlanSync");
}

TEST_F(LogTest, EmailsAreRedactedInMessageAndData) {
  const std::string token = redactEmails("Jane.Doe@Example.COM");
  EXPECT_THAT(token, ::testing::MatchesRegex("<email:[0-9a-f]{8}>"));
  // The token does not depend on upper or lower case, so two spellings of one address can be
  // matched across log lines without showing the address.
  EXPECT_EQ(redactEmails("jane.doe@example.com"), token);
  EXPECT_EQ(redactEmails("a@b.c stays"), "a@b.c stays");

  // The message and the data hold the address in different case, and both must come out as the
  // same token.
  logWarning("auth", "sign-in for jane.doe@example.com", nullptr, {{"user", "JANE.DOE@example.com"}});
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_THAT(l[0], Not(HasSubstr("@")));
  EXPECT_THAT(l[0], HasSubstr("sign-in for " + token + " | {user: " + token + "}"));

  // Debug events: the data value is unsafe, the message is redacted on the console too.
  setDebugLogLevel(DebugLogLevel::basic);
  // A debug event treats data more strictly than a warning does: the value becomes [redacted]
  // instead of a token.
  logBasic("sync", "hello jane.doe@example.com", {{"who", "jane.doe@example.com"}});
  EXPECT_THAT(console->lines.back(), Not(HasSubstr("@")));
  EXPECT_THAT(console->lines.back(), HasSubstr("who=[redacted]"));
}

TEST_F(LogTest, EditorTextIsRedacted) {
  const std::string line =
      "a TextEditingValue(text: ┤secret\nlines├, selection: x) and TextEditingValue(text: ┤two├, composing: y)";
  // The redaction runs across the newline inside the first pair of marks, and stops at the nearest
  // closing mark. If it ran on to the last one, the selection between the two values would be
  // lost.
  EXPECT_EQ(redactEditorText(line),
            "a TextEditingValue(text: ┤<redacted>├, selection: x) and TextEditingValue(text: ┤<redacted>├, "
            "composing: y)");
  logWarning("editor", "value " + line);
  // Looking at the first element is enough. Had the text been kept, the split at its newline would
  // leave "secret" in exactly that element.
  EXPECT_THAT(lines()[0], Not(HasSubstr("secret")));
}

TEST_F(LogTest, InMemoryLogEvictsTheMajorityChannelFirst) {
  for (int i = 0; i < 1001; ++i) recordLogLine("a", "line " + std::to_string(i));
  EXPECT_EQ(inMemoryLogLineCount(), 1000u);
  EXPECT_EQ(lines().front(), "line 1");

  clearInMemoryLog();
  EXPECT_EQ(inMemoryLogSize(), 0u);
  for (int i = 0; i < 600; ++i) recordLogLine("dmx", "d" + std::to_string(i));
  for (int i = 0; i < 400; ++i) recordLogLine("sync", "s" + std::to_string(i));
  recordLogLine("sync", "s400");
  auto l = lines();
  EXPECT_EQ(l.front(), "d1");
  EXPECT_EQ(l[599], "s0");

  clearInMemoryLog();
  for (int i = 0; i < 500; ++i) recordLogLine("a", "a" + std::to_string(i));
  for (int i = 0; i < 500; ++i) recordLogLine("b", "b" + std::to_string(i));
  // Here a and b hold 500 of 1001 each, which is just short of half.
  recordLogLine("c", "c0");  // no majority: the oldest overall goes
  EXPECT_EQ(lines().front(), "a1");
  recordLogLine("b", "b500");  // b holds 501 of 1001: its own oldest goes
  l = lines();
  EXPECT_EQ(l.front(), "a1");
  // After the two evictions a1 to a499 fill indexes 0 to 498. b0 is gone, so b1 follows at 499.
  EXPECT_EQ(l[499], "b1");

  clearInMemoryLog();
  // A single line above the character bound cannot be kept even with the rest evicted, so the log
  // ends up empty rather than holding a shortened line.
  recordLogLine("x", std::string(90000, 'y'));
  EXPECT_EQ(inMemoryLogLineCount(), 0u);
  EXPECT_EQ(inMemoryLogSize(), 0u);

  // The character bound counts UTF-16 units and the joining new lines.
  for (int i = 0; i < 10; ++i) recordLogLine("x", std::string(7999, 'z'));
  // Each line counts its own units plus one for a newline, the last line included: 10 * (7999 + 1)
  // = 80000. That is exactly the bound and still fits.
  EXPECT_EQ(inMemoryLogSize(), 80000u);
  EXPECT_EQ(inMemoryLogLineCount(), 10u);
  recordLogLine("x", "\U0001F3B5");  // two units, one more line: the oldest goes
  EXPECT_EQ(inMemoryLogLineCount(), 10u);
  // The new line adds 2 + 1 and gives 80003, which is too much. Dropping the oldest takes 8000
  // away and leaves 72003.
  EXPECT_EQ(inMemoryLogSize(), 72003u);
}

TEST_F(LogTest, TailIsCutFromTheFront) {
  EXPECT_EQ(inMemoryLogTail(30000), "(no in-memory log lines)");
  for (int i = 0; i < 4; ++i) recordLogLine("x", std::string(9999, static_cast<char>('a' + i)));
  const std::string tail = inMemoryLogTail(30000);
  // Three lines and the two newlines between them make 29999 characters. The 30000th is the
  // newline before the first b, hence the blank line after the truncation mark.
  const std::string expected = "…(truncated)\n\n" + std::string(9999, 'b') + "\n" + std::string(9999, 'c') + "\n" +
                               std::string(9999, 'd');
  // Compared with == so that a mismatch prints the size and not two texts of some 30,000
  // characters.
  EXPECT_TRUE(tail == expected) << tail.size();
}

TEST_F(LogTest, RepeatsAreSuppressedAndSummarised) {
  setDebugLogLevel(DebugLogLevel::basic);
  for (int i = 0; i < 5; ++i) {
    // The data differs on each pass, yet the lines count as repeats: area and message decide, not
    // the values. Three are printed and the last two are only counted.
    logBasic("sync", "tick", {{"n", i}});
    clock->advance(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(console->lines.size(), 3u);
  clock->advance(std::chrono::milliseconds(3000));
  // The last tick is 3100 ms old by now, so this one starts a new run. The summary for the two
  // suppressed lines has to come before it.
  logBasic("sync", "tick", {{"n", 9}});
  EXPECT_THAT(console->lines, ElementsAre("[AppDebug][BASIC][sync] tick n=0", "[AppDebug][BASIC][sync] tick n=1",
                                          "[AppDebug][BASIC][sync] tick n=2",
                                          "[AppDebug][BASIC][sync] tick - suppressed same_line_for_n_more=2",
                                          "[AppDebug][BASIC][sync] tick n=9"));

  // A change of channel prints the summary first.
  console->lines.clear();
  // The earlier tick run suppressed nothing after n=9, so no summary appears ahead of the first
  // tock.
  for (int i = 0; i < 4; ++i) logBasic("sync", "tock");
  logBasic("pull", "other");
  EXPECT_THAT(console->lines,
              ElementsAre("[AppDebug][BASIC][sync] tock", "[AppDebug][BASIC][sync] tock", "[AppDebug][BASIC][sync] tock",
                          "[AppDebug][BASIC][sync] tock - suppressed same_line_for_n_more=1",
                          "[AppDebug][BASIC][pull] other"));

  // Exactly two seconds continues a run.
  console->lines.clear();
  flushSuppressedRepeats();
  for (int i = 0; i < 4; ++i) {
    emitDebugEvent("ADV", "x", "m");
    clock->advance(std::chrono::milliseconds(2000));
  }
  // The events fall at 0, 2, 4 and 6 seconds. The gap is measured from the preceding event, not
  // from the start of the run, otherwise the third would open a new run and the fourth would be
  // printed.
  EXPECT_EQ(console->lines.size(), 3u);
}

TEST_F(LogTest, DataValuesAreReducedToSafeShapes) {
  auto r = redactLogText({{"id", "x7-Q"}, {"note", "two words"}, {"list", LogValue::List{1}}, {"real", 1.0}, {"n", 3}});
  // The suffix starts with a space because it is appended directly to the message. Numbers pass, a
  // text with a space does not, and a list is hidden whatever it contains.
  EXPECT_EQ(debugDataSuffix(r), " id=x7-Q note=[redacted] list=[redacted] real=1.0 n=3");
  EXPECT_TRUE(isSafeLogValue("fe80::1%25eth0"));
  EXPECT_TRUE(isSafeLogValue("192.168.1.20"));
  EXPECT_FALSE(isSafeLogValue("/home/a b"));
  EXPECT_TRUE(isSafeLogValue(std::string(33, 'a')));
  // A space alone does not make a value unsafe: pairs of the form key=value pass, while the path
  // with a space above is refused.
  EXPECT_TRUE(isSafeLogValue("lb=xl op=true"));
  EXPECT_FALSE(isSafeLogValue("a@b.cd"));
  EXPECT_FALSE(isSafeLogValue("café"));
}

TEST_F(LogTest, SettingsLoadAndMigrateOnce) {
  core::installTempHome();
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  core::runUntilComplete(loadLogSettings(*store));
  EXPECT_EQ(currentDebugLogLevel(), DebugLogLevel::none);
  EXPECT_EQ(advancedLogAreas().size(), 18u);
  // Loading from an empty store applies the defaults in memory without writing the area list back.
  EXPECT_FALSE(store->containsKey(kDebugLogAreasKey));

  core::runUntilComplete(store->setString(kDebugLogLevelKey, "advanced"));
  core::runUntilComplete(store->setString(kDebugLogAreasKey, " midi , osc,bogus"));
  // With both keys absent the next load adds media and wlanSync to the stored list. It also trims
  // the blanks, drops the unknown name and writes the result back.
  core::runUntilComplete(store->remove(kDebugLogMediaAddedKey));
  core::runUntilComplete(store->remove(kDebugLogWlanAddedKey));
  core::runUntilComplete(loadLogSettings(*store));
  EXPECT_EQ(currentDebugLogLevel(), DebugLogLevel::advanced);
  EXPECT_EQ(advancedLogAreas(), (LogAreaSet{LogArea::midi, LogArea::osc, LogArea::media, LogArea::wlanSync}));
  EXPECT_EQ(store->getString(kDebugLogAreasKey), "midi,osc,media,wlanSync");

  // The user removes media afterwards: it stays removed.
  core::runUntilComplete(store->setString(kDebugLogAreasKey, ""));
  core::runUntilComplete(loadLogSettings(*store));
  // The previous load must have recorded its additions; made a second time, they would show up
  // here.
  EXPECT_THAT(advancedLogAreas(), IsEmpty());
  core::runUntilComplete(store->setString(kDebugLogLevelKey, "Advanced"));
  core::runUntilComplete(loadLogSettings(*store));
  // The stored level is compared with its case, and an unknown text falls back to none.
  EXPECT_EQ(currentDebugLogLevel(), DebugLogLevel::none);
}

}  // namespace
}  // namespace qzv::diagnostics
