// Tests of the home screen's keyboard: the commands' bindings, the key-event chain, the command
// guards, the menu's enabled states and the router's double press and modifier re-sync.
#include "shell/key_router.h"

#include <gtest/gtest.h>

#include "core/fake_clock.h"

namespace qzv::shell {
namespace {

using Cmd = commands::CommandId;

// Checks the keyboard at two levels. The table tests call the decision functions directly with
// hand-made events and contexts, passing the pending double press as a plain flag, so they need no
// clock. RouterTest instead drives a real router whose owners record actions, commands and
// resyncs, while a fake clock moves only when a test advances it. The contexts start from an idle
// song screen, and each test changes just the fields its cases depend on.
KeyEvent key(std::int64_t logical, Modifiers mods = {}, KeyPhase phase = KeyPhase::down, std::string ch = {}) {
  return KeyEvent{logical, phase, mods, std::move(ch)};
}
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kMeta{.meta = true};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr Modifiers kCtrlAlt{.ctrl = true, .alt = true};

// An idle song screen: a ChordPro song selected and on screen, songs tab, transport stopped.
KeyRouterContext songScreen() {
  KeyRouterContext c;
  // Space plays only when songOnScreen is set; the other two describe the same loaded song to the
  // command rules.
  c.songOnScreen = c.songSelected = c.songHasContent = true;
  c.chordProTextEmpty = false;
  return c;
}

// One extra modifier selects another command or none: Ctrl+E toggles the editor, Ctrl+Shift+E
// exports the song, Ctrl+Shift+Alt+E exports all, and Ctrl+Alt+E is unbound. The table also holds
// a repeat, which still finds its command, and a key release, which does not.
TEST(KeyBindingsTest, ExactModifiersPickTheCommand) {
  const struct {
    KeyEvent event;
    std::optional<Cmd> command;
  } cases[] = {
      {key('p', kCtrl), Cmd::print},
      {key('p', kMeta), Cmd::print},
      {key('e', kCtrl), Cmd::toggleEditor},
      {key('e', kCtrlShift), Cmd::exportSongChordPro},
      {key('e', {.ctrl = true, .shift = true, .alt = true}), Cmd::exportAllChordPro},
      {key('e', kCtrlAlt), std::nullopt},
      {key('l', kCtrl), Cmd::toggleSidebar},
      {key(keys::kComma, kCtrl), Cmd::preferences},
      {key('s', kCtrl), Cmd::save},
      {key('s', kCtrlShift), Cmd::syncNow},
      {key('t', kMeta), Cmd::togglePresentation},
      {key(keys::kF11), Cmd::togglePresentation},
      {key(keys::kF11, kCtrl), std::nullopt},
      {key(keys::kPeriod, kCtrl), Cmd::stop},
      {key('g', kCtrlShift), Cmd::findPrevious},
      {key(keys::kUp, kCtrl, KeyPhase::repeat), Cmd::transposeUp},
      {key(keys::kDown, kCtrlShift), Cmd::resetTranspose},
      {key('0', kCtrl), Cmd::markAsChord},
      {key('q', kCtrl), Cmd::quit},
      {key('q', kMeta), std::nullopt},
      {key(keys::kF4, kAlt), Cmd::quit},
      {key('w', kCtrl), Cmd::closeTopmost},
      {key(keys::kF1), Cmd::help},
      {key(keys::kF1, kCtrl), std::nullopt},
      {key(keys::kSlash, {.shift = true, .meta = true}), Cmd::help},
      {key(keys::kSlash, kCtrlShift), std::nullopt},
      {key('p', kCtrl, KeyPhase::up), std::nullopt},
      {key('p'), std::nullopt},
  };
  for (const auto& c : cases) {
    // The message prints the key and its ctrl, shift, alt and meta flags, because a failing row
    // would otherwise be hard to find in the table.
    EXPECT_EQ(bindingFor(c.event), c.command) << c.event.logical << " " << c.event.mods.ctrl << c.event.mods.shift
                                              << c.event.mods.alt << c.event.mods.meta;
  }
}

TEST(KeyChainTest, SpaceDoubleSpaceAndTextFocus) {
  auto c = songScreen();
  auto d = routeKeyEvent(key(keys::kSpace), c, false);
  // Comparing the whole decision also catches a wrong log event or a wrong window change, which a
  // check of the action alone would miss.
  EXPECT_EQ(d, (KeyDecision{true, KeyAction::playPause, {}, {"space_play_pause"}, DoublePress::start}));
  // The same key and state with the pending flag set must stop instead of play.
  d = routeKeyEvent(key(keys::kSpace), c, true);
  EXPECT_EQ(d, (KeyDecision{true, KeyAction::stop, {}, {"space_stop_double"}, DoublePress::clear}));
  // Ctrl+Shift+Space plays even in a text field; plain Space types there.
  c.textFocus = true;
  d = routeKeyEvent(key(keys::kSpace), c, false);
  EXPECT_FALSE(d.handled);
  // An unhandled key can still carry a log event, and that is how typing a space is recorded.
  EXPECT_EQ(d.logEvents, std::vector<std::string>{"space_ignored_text_focus"});
  d = routeKeyEvent(key(keys::kSpace, kCtrlShift), c, false);
  EXPECT_EQ(d.action, KeyAction::playPause);
  // Both names are expected, the chord first and then what it did.
  EXPECT_EQ(d.logEvents, (std::vector<std::string>{"space_play_pause_chord", "space_play_pause"}));
  // No song: the key is consumed and nothing plays.
  d = routeKeyEvent(key(keys::kSpace), KeyRouterContext{}, false);
  // `keep` matters here: a press without a song must not open a double-press window.
  EXPECT_EQ(d, (KeyDecision{true, KeyAction::none, {}, {"space_no_song"}, DoublePress::keep}));
  // Only presses act.
  EXPECT_FALSE(routeKeyEvent(key(keys::kSpace, {}, KeyPhase::repeat), songScreen(), false).handled);
}

TEST(KeyChainTest, TheaterPageKeysAndEscape) {
  auto c = songScreen();
  c.theaterMode = true;
  // The first two rows differ only in the pending flag. The PageDown row holds Shift and the
  // Escape row holds Ctrl, to show that those modifiers do not block the keys.
  const struct {
    KeyEvent event;
    bool pending;
    KeyAction action;
    DoublePress dp;
  } cases[] = {
      {key(keys::kSpace), false, KeyAction::theaterNextPage, DoublePress::start},
      {key(keys::kSpace), true, KeyAction::theaterRewind, DoublePress::clear},
      {key(keys::kRight), false, KeyAction::theaterNextPage, DoublePress::keep},
      {key(keys::kPageDown, kShift), false, KeyAction::theaterNextPage, DoublePress::keep},
      {key(keys::kUp), false, KeyAction::theaterPrevPage, DoublePress::keep},
      {key(keys::kPageUp), false, KeyAction::theaterPrevPage, DoublePress::keep},
      {key(keys::kEscape, kCtrl), false, KeyAction::exitTheater, DoublePress::keep},
  };
  for (const auto& k : cases) {
    // The context can serve all the rows, because routeKeyEvent takes it as const and keeps
    // nothing between calls.
    auto d = routeKeyEvent(k.event, c, k.pending);
    EXPECT_TRUE(d.handled);
    EXPECT_EQ(d.action, k.action) << k.event.logical;
    EXPECT_EQ(d.doublePress, k.dp) << k.event.logical;
  }
  // Ctrl+Right zooms instead of turning; the autoscroll mode leaves Space to play and pause.
  EXPECT_EQ(routeKeyEvent(key(keys::kRight, kCtrl), c, false).action, KeyAction::songZoomIn);
  c.autoscrollAdvance = true;
  // The theater handler steps aside in this mode, so the press travels to the end of the chain and
  // gets the ordinary Space meaning.
  EXPECT_EQ(routeKeyEvent(key(keys::kSpace), c, false).action, KeyAction::playPause);
  // A live session holding the transport refuses the rewind.
  c.autoscrollAdvance = false;
  c.transportLocked = true;
  // The pending flag must be true here, since the lock is consulted only on the second Space; a
  // first one would still turn the page.
  EXPECT_EQ(routeKeyEvent(key(keys::kSpace), c, true).action, KeyAction::refusedByLiveSession);
  // Escape outside theater mode is left to the focus tree.
  EXPECT_FALSE(routeKeyEvent(key(keys::kEscape), songScreen(), false).handled);
}

TEST(KeyChainTest, ChordDigitsFindUndoAndZoom) {
  auto editor = songScreen();
  editor.editorShown = editor.editorActive = true;
  // Three names bound the digits: 3 maps to index 2, "Em", while 4 maps to index 3, which equals
  // the size and is ignored.
  editor.chordNames = {"G", "D", "Em"};
  auto d = routeKeyEvent(key('3', kCtrl), editor, false);
  EXPECT_EQ(d.action, KeyAction::insertChord);
  EXPECT_EQ(d.text, "[Em]");
  EXPECT_FALSE(routeKeyEvent(key('4', kCtrl), editor, false).handled);
  // Zero is no index into the names, so it works however many chords there are.
  EXPECT_EQ(routeKeyEvent(key('0', kCtrl), editor, false).action, KeyAction::insertChordSnippet);
  EXPECT_FALSE(routeKeyEvent(key('0', kCtrl), songScreen(), false).handled);  // the binding resets instead

  // The editor is not shown in this context, so the find shortcuts work on the song screen as
  // well.
  EXPECT_EQ(routeKeyEvent(key('f', kCtrl), songScreen(), false).action, KeyAction::openFind);
  EXPECT_EQ(routeKeyEvent(key('f', kCtrlAlt), songScreen(), false).action, KeyAction::openFindReplace);
  EXPECT_EQ(routeKeyEvent(key('h', kCtrl), songScreen(), false).action, KeyAction::openFindReplace);
  // Ctrl+F has a Meta twin, but Ctrl+H has none.
  EXPECT_FALSE(routeKeyEvent(key('h', kMeta), songScreen(), false).handled);
  auto chordsTab = songScreen();
  chordsTab.songsTab = false;
  // Away from the songs tab Ctrl+F changes its target, while Ctrl+H below is not taken at all.
  EXPECT_EQ(routeKeyEvent(key('f', kCtrl), chordsTab, false).action, KeyAction::focusLibrarySearch);
  EXPECT_FALSE(routeKeyEvent(key('h', kCtrl), chordsTab, false).handled);

  // The undo and redo verdicts, then what the chain does with them.
  struct Verdict {
    KeyEvent event;
    bool sheetSong, editorHasFocus, transportRunning;
    ChordSessionShortcutVerdict verdict;
  };
  // The three flags are sheetSong, editorHasFocus and transportRunning, in that order. The last
  // three rows each switch on a single flag for the same Ctrl+Z, so a wrong verdict points to one
  // condition.
  for (const auto& v : std::vector<Verdict>{
           {key('z', kCtrl), false, false, false, ChordSessionShortcutVerdict::undo},
           {key('z', kCtrlShift), false, false, false, ChordSessionShortcutVerdict::redo},
           {key('y', kMeta), false, false, false, ChordSessionShortcutVerdict::redo},
           {key('z'), false, false, false, ChordSessionShortcutVerdict::ignore},
           {key('x', kCtrl), false, false, false, ChordSessionShortcutVerdict::ignore},
           {key('z', kCtrl), true, false, false, ChordSessionShortcutVerdict::ignore},
           {key('z', kCtrl), false, true, false, ChordSessionShortcutVerdict::ignore},
           {key('z', kCtrl), false, false, true, ChordSessionShortcutVerdict::swallow},
       }) {
    // A fresh context for every row keeps one row's flags out of the next.
    auto c = songScreen();
    c.sheetSong = v.sheetSong;
    c.editorHasFocus = v.editorHasFocus;
    c.transportRunning = v.transportRunning;
    EXPECT_EQ(decideUndoRedo(v.event, c), v.verdict) << core::enumTextForm(v.verdict);
  }
  EXPECT_EQ(core::enumTextForm(ChordSessionShortcutVerdict::swallow), "ChordSessionShortcutVerdict.swallow");
  auto history = songScreen();
  // Without these flags the chain would consume the keys with no action, and the checks below
  // could not tell undo from redo.
  history.canUndo = history.canRedo = true;
  EXPECT_EQ(routeKeyEvent(key('z', kCtrl), history, false).action, KeyAction::undo);
  EXPECT_EQ(routeKeyEvent(key('z', kCtrlShift), history, false).action, KeyAction::redo);
  EXPECT_EQ(routeKeyEvent(key('y', kMeta), history, false).action, KeyAction::redo);
  history.transportRunning = true;
  // Swallowed means handled with no action and no log event. The last empty braces stand for
  // `DoublePress::keep`, the enumerator with value zero.
  EXPECT_EQ(routeKeyEvent(key('z', kCtrl), history, false), (KeyDecision{true, KeyAction::none, {}, {}, {}}));
  history.transportRunning = false;
  history.editorHasFocus = true;
  // The key is now left for the editor's own field, even though the song's history could be
  // undone.
  EXPECT_FALSE(routeKeyEvent(key('z', kCtrl), history, false).handled);

  EXPECT_EQ(routeKeyEvent(key(keys::kEqual, kCtrl), songScreen(), false).action, KeyAction::songZoomIn);
  // Shift changes the typed text to "+", but the logical key is still equal; either one is enough
  // to zoom in.
  EXPECT_EQ(routeKeyEvent(key(keys::kEqual, kCtrlShift, KeyPhase::down, "+"), songScreen(), false).action,
            KeyAction::songZoomIn);
  EXPECT_EQ(routeKeyEvent(key(keys::kKeypadSubtract, kCtrl), songScreen(), false).action, KeyAction::songZoomOut);
  // Without Ctrl or Meta the key is ordinary input.
  EXPECT_FALSE(routeKeyEvent(key(keys::kEqual), songScreen(), false).handled);
  auto typing = songScreen();
  typing.textFocus = true;
  EXPECT_EQ(routeKeyEvent(key(keys::kMinus, kCtrl), typing, false).action, KeyAction::editorFontSmaller);
  // In a text field the arrow must stay unhandled, although Ctrl with minus was taken just before.
  EXPECT_FALSE(routeKeyEvent(key(keys::kRight, kCtrl), typing, false).handled);
}

TEST(CommandsTest, GuardsAndSteps) {
  auto c = songScreen();
  EXPECT_TRUE(commands::commandGuardAllows(Cmd::print, c));
  // The context keeps its changes from here on, but each later check asks about another command or
  // uses a fresh context.
  c.syncRunning = true;
  EXPECT_FALSE(commands::commandGuardAllows(Cmd::syncNow, c));
  c.textFocus = true;
  EXPECT_FALSE(commands::commandGuardAllows(Cmd::transposeUp, c));
  // A default context has nothing open that could be closed, so the guard refuses.
  EXPECT_FALSE(commands::commandGuardAllows(Cmd::closeTopmost, KeyRouterContext{}));
  EXPECT_FALSE(commands::commandGuardAllows(Cmd::togglePresentation, KeyRouterContext{}));

  // A step from the limit gives no value rather than the same number again, which lets a caller
  // tell "no change" from a new value.
  EXPECT_EQ(commands::steppedTranspose(11, 1), std::nullopt);
  EXPECT_EQ(commands::steppedTranspose(-11, -1), std::nullopt);
  EXPECT_EQ(commands::steppedTranspose(3, -1), 2);
  // 3.95 plus 0.1 would be 4.05, so the step is cut to the upper limit of 4.0. The next check
  // starts at that limit and gets nothing.
  EXPECT_EQ(commands::steppedSongZoom(3.95, 0.1), 4.0);
  EXPECT_EQ(commands::steppedSongZoom(4.0, 0.1), std::nullopt);
  EXPECT_EQ(commands::steppedSongZoom(0.5, -0.1), std::nullopt);
  // A tolerant comparison is used because tenths have no exact binary form.
  EXPECT_DOUBLE_EQ(*commands::steppedSongZoom(1.0, 0.1), 1.1);
  EXPECT_EQ(commands::steppedEditorFontScale(3.0, 0.1), std::nullopt);
  // 0.75 minus 0.1 would be 0.65, but the expected result is 0.7.
  EXPECT_DOUBLE_EQ(*commands::steppedEditorFontScale(0.75, -0.1), 0.7);
}

// One context is changed step by step, so each check depends on all the assignments above it and
// their order matters.
TEST(MenuTest, EnabledStates) {
  KeyRouterContext m = songScreen();
  m.transposition = 11;
  EXPECT_FALSE(commands::commandEnabled(Cmd::transposeUp, m));
  EXPECT_TRUE(commands::commandEnabled(Cmd::transposeDown, m));
  EXPECT_TRUE(commands::commandEnabled(Cmd::resetTranspose, m));
  // A transposition of 11 is not enough to enable this entry; it becomes available once
  // transposeFromSong is set.
  EXPECT_FALSE(commands::commandEnabled(Cmd::applyTransposition, m));
  m.transposeFromSong = true;
  EXPECT_TRUE(commands::commandEnabled(Cmd::applyTransposition, m));
  // The mirror of the upper limit: at -11 only the way down is closed.
  m.transposition = -11;
  EXPECT_FALSE(commands::commandEnabled(Cmd::transposeDown, m));
  m.displayScale = 4.0;
  EXPECT_FALSE(commands::commandEnabled(Cmd::zoomIn, m));
  EXPECT_TRUE(commands::commandEnabled(Cmd::zoomOut, m));
  m.transportLocked = true;
  EXPECT_FALSE(commands::commandEnabled(Cmd::playPause, m));
  m.sheetSong = true;
  // This entry was enabled a few lines earlier at the same scale, so the sheet song is what turns
  // it off here.
  EXPECT_FALSE(commands::commandEnabled(Cmd::zoomOut, m));
  EXPECT_FALSE(commands::commandEnabled(Cmd::insertChordBrackets, m));
  EXPECT_TRUE(commands::commandEnabled(Cmd::helpTopic, KeyRouterContext{}));
  EXPECT_FALSE(commands::commandEnabled(Cmd::print, KeyRouterContext{}));
}

class RouterTest : public ::testing::Test {
 protected:
  // The fake clock has to be in place before makeRouter runs, because the router is built with the
  // default `core::clock()` argument.
  RouterTest() : clock_(core::installFakeClock()) {}
  AppShellKeyRouter makeRouter() {
    // The state is read again at each event, so a test can change `state` between two keys and the
    // same router sees it. The owners capture the fixture and write into its vectors, so a router
    // must not outlive it.
    return AppShellKeyRouter(KeyRouterOwners{[this] { return state; },
                                             [this](const KeyDecision& d) { actions.push_back(d.action); },
                                             [] { return std::string("Space"); }, [this] { ++resyncs; }, &registry});
  }
  // Every command's handler (or shown screen) notes that it ran.
  commands::CommandRegistry registry;
  // This initializer uses `registry`, which must therefore be declared above it. The notes write
  // to `ran`, declared further down; that works because they run only when a command is performed,
  // after the fixture is complete.
  std::vector<sigc::connection> screens = [this] {
    std::vector<sigc::connection> attached;
    for (const auto& record : commands::commandRecords()) {
      auto note = [this, id = record.id](std::string_view) { ran.push_back(id); };
      // Commands with a shown screen are attached and their connections kept, while the others
      // take a plain handler. Both paths end in the same note, so `ran` lists commands in the
      // order they ran.
      if (record.shownScreen) {
        attached.push_back(registry.attach(record.id, note));
      } else {
        registry.setHandler(record.id, note);
      }
    }
    return attached;
  }();
  core::FakeClock& clock_;
  KeyRouterContext state = songScreen();
  std::vector<Cmd> ran;
  std::vector<KeyAction> actions;
  int resyncs = 0;
};

TEST_F(RouterTest, DoublePressWindowIsFourHundredMilliseconds) {
  auto router = makeRouter();
  router.handleKeyEvent(key(keys::kSpace));
  // One millisecond short of the 400 ms window, so the second press still stops.
  clock_.advance(std::chrono::milliseconds(399));
  router.handleKeyEvent(key(keys::kSpace));
  EXPECT_EQ(actions, (std::vector<KeyAction>{KeyAction::playPause, KeyAction::stop}));
  actions.clear();
  // The stop above cleared the window, so this press plays again without any wait.
  router.handleKeyEvent(key(keys::kSpace));
  clock_.advance(std::chrono::milliseconds(500));
  router.handleKeyEvent(key(keys::kSpace));
  EXPECT_EQ(actions, (std::vector<KeyAction>{KeyAction::playPause, KeyAction::playPause}));
  // A theater Space and a plain Space share the one window.
  actions.clear();
  // Lets the window opened by the last play run out; otherwise the theater Space would count as a
  // second press and rewind.
  clock_.advance(std::chrono::milliseconds(500));
  state.theaterMode = true;
  router.handleKeyEvent(key(keys::kSpace));
  state.theaterMode = false;
  // The window opened by the page turn is still running, so the plain Space is read as a second
  // press and stops.
  router.handleKeyEvent(key(keys::kSpace));
  EXPECT_EQ(actions, (std::vector<KeyAction>{KeyAction::theaterNextPage, KeyAction::stop}));
}

// Ctrl+L at 0 ms would resync at 350 ms, but Ctrl+E at 300 ms restarts the timer and moves that to
// 650 ms. At 600 ms nothing has fired yet, and 50 ms later exactly one resync has.
TEST_F(RouterTest, ShortcutsRunGuardedCommandsAndResyncOnceAfterTheLast) {
  auto router = makeRouter();
  EXPECT_TRUE(router.handleKeyEvent(key('l', kCtrl)));
  clock_.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(router.handleKeyEvent(key('e', kCtrl)));
  clock_.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(resyncs, 0);
  clock_.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(resyncs, 1);
  // Ctrl+W with only the home page: consumed, nothing runs; Ctrl+0 outside the editor resets.
  EXPECT_TRUE(router.handleKeyEvent(key('w', kCtrl)));
  state.transposition = 2;
  EXPECT_TRUE(router.handleKeyEvent(key('0', kCtrl)));
  // closeTopmost is missing from the list because its guard refused it, although the key was
  // reported as handled.
  EXPECT_EQ(ran, (std::vector<Cmd>{Cmd::toggleSidebar, Cmd::toggleEditor,
                                                 Cmd::resetTranspose}));
  // A key with no binding returns false, which leaves it to the rest of the application.
  EXPECT_FALSE(router.handleKeyEvent(key('x')));
}

TEST_F(RouterTest, AFootswitchKeyNeverRunsAShortcut) {
  auto router = makeRouter();
  auto event = key('p', kCtrl);
  // The helper leaves the serial at zero, so the event gets its own number to match the mark.
  event.serial = 7;
  router.footswitchConsumed(7);
  EXPECT_TRUE(router.handleKeyEvent(event));
  EXPECT_TRUE(ran.empty());
  // The mark was spent on the first pass, so the same event, serial included, now runs its
  // shortcut.
  EXPECT_TRUE(router.handleKeyEvent(event));
  EXPECT_EQ(ran.size(), 1u);
}

}  // namespace
}  // namespace qzv::shell
