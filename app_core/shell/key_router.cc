// The home screen's keyboard: the bindings, the key-event chain and the commands it runs.
#include "shell/key_router.h"

#include <algorithm>
#include <cmath>

#include "core/container.h"
#include "diagnostics/log.h"

namespace qzv::shell {

namespace {

// Decides what each key event means and carries the decision out. routeKeyEvent offers a press to
// an ordered list of handlers, which read only the event, a snapshot of the state and whether a
// double press is pending; the first to handle or log it ends the search. AppShellKeyRouter then
// writes the log events, moves the double-press timer and hands the action to its owner. An event
// the chain did not handle is looked up in the command bindings. The order of the handlers
// matters, since several of them accept the same keys under different conditions.
bool ctrlOrMeta(const Modifiers& m) { return m.ctrl || m.meta; }

// The logical key ignores Shift, so Ctrl+= counts as plus without it; the typed character covers
// layouts that put plus on another key.
bool isPlus(const KeyEvent& e) {
  return e.logical == keys::kEqual || e.logical == keys::kKeypadAdd || e.character == "+" || e.character == "=";
}
bool isMinus(const KeyEvent& e) {
  return e.logical == keys::kMinus || e.logical == keys::kKeypadSubtract || e.character == "-";
}

// The default `keep` leaves a running double-press window alone, and an empty log name adds no
// event.
KeyDecision handled(KeyAction action, std::string log = {}, DoublePress doublePress = DoublePress::keep) {
  KeyDecision d{true, action, {}, {}, doublePress};
  if (!log.empty()) d.logEvents.push_back(std::move(log));
  return d;
}
const KeyDecision kIgnored{};

// Space and Ctrl+Shift+Space: play or pause, and stop on a second press within the window.
KeyDecision spacePlayPause(const KeyRouterContext& c, bool pending) {
  // The press is consumed but opens no window, so a later Space does not count as its second
  // press.
  if (!c.songOnScreen) return handled(KeyAction::none, "space_no_song");
  // Clearing the window makes a quick third press play again instead of stopping twice.
  if (pending) return handled(KeyAction::stop, "space_stop_double", DoublePress::clear);
  return handled(KeyAction::playPause, "space_play_pause", DoublePress::start);
}

// Modifiers and text focus are not looked at: Ctrl+Escape leaves theater mode too.
KeyDecision escapeInTheater(const KeyEvent& e, const KeyRouterContext& c) {
  if (e.logical != keys::kEscape || !c.theaterMode) return kIgnored;
  return handled(KeyAction::exitTheater, "theater_exit_esc");
}

KeyDecision theaterPageKeys(const KeyEvent& e, const KeyRouterContext& c, bool pending) {
  // Shift is absent from this test, so Shift+PageDown still turns the page. Ctrl+Right falls
  // through to zoomKeys, and with autoscrollAdvance set Space reaches the play and pause handler.
  if (!c.theaterMode || c.autoscrollAdvance || e.mods.meta || e.mods.ctrl || e.mods.alt || c.textFocus) {
    return kIgnored;
  }
  const auto k = e.logical;
  const bool next = k == keys::kSpace || k == keys::kRight || k == keys::kDown || k == keys::kPageDown;
  const bool prev = k == keys::kLeft || k == keys::kUp || k == keys::kPageUp;
  if (!next && !prev) return kIgnored;
  // The first Space has already turned a page; the second rewinds, or reports the refusal. Both
  // outcomes end the window.
  if (k == keys::kSpace && pending) {
    return handled(c.transportLocked ? KeyAction::refusedByLiveSession : KeyAction::theaterRewind,
                   "theater_page_double_space_rewind", DoublePress::clear);
  }
  // The other page keys keep the window, so Space, Right, Space within 400 ms still ends in a
  // rewind.
  const DoublePress dp = k == keys::kSpace ? DoublePress::start : DoublePress::keep;
  if (next) return handled(KeyAction::theaterNextPage, "theater_next_page", dp);
  return handled(KeyAction::theaterPrevPage, "theater_prev_page", dp);
}

KeyDecision chordDigitKeys(const KeyEvent& e, const KeyRouterContext& c) {
  if (!chordDigitShortcutsActive(c) || !e.mods.ctrl || e.mods.meta) return kIgnored;
  if (e.logical == '0') return handled(KeyAction::insertChordSnippet);
  if (e.logical < '1' || e.logical > '9') return kIgnored;
  // Ctrl+3 gives index 2, the third name. With only two names the key is ignored here and goes on
  // down the chain.
  const auto index = static_cast<std::size_t>(e.logical - '1');
  if (index >= c.chordNames.size()) return kIgnored;
  KeyDecision d = handled(KeyAction::insertChord);
  d.text = "[" + c.chordNames[index] + "]";
  return d;
}

// Outside the editor context Ctrl+H is passed on, while Ctrl+F is still consumed and goes to the
// library search.
KeyDecision findKeys(const KeyEvent& e, const KeyRouterContext& c) {
  if (e.logical == 'h' && e.mods.ctrl && !e.mods.meta) {
    return editorShortcutContext(c) ? handled(KeyAction::openFindReplace) : kIgnored;
  }
  if (e.logical == 'f' && ctrlOrMeta(e.mods)) {
    if (!editorShortcutContext(c)) return handled(KeyAction::focusLibrarySearch);
    return handled(e.mods.alt ? KeyAction::openFindReplace : KeyAction::openFind);
  }
  return kIgnored;
}

}  // namespace

// The ignore conditions come before the transport check, so an editor field with the focus keeps
// its own undo even while the transport runs.
ChordSessionShortcutVerdict decideUndoRedo(const KeyEvent& e, const KeyRouterContext& c) {
  if (c.sheetSong || !ctrlOrMeta(e.mods) || c.editorHasFocus) return ChordSessionShortcutVerdict::ignore;
  if (e.logical != 'z' && e.logical != 'y') return ChordSessionShortcutVerdict::ignore;
  if (c.transportRunning) return ChordSessionShortcutVerdict::swallow;
  return e.logical == 'y' || e.mods.shift ? ChordSessionShortcutVerdict::redo : ChordSessionShortcutVerdict::undo;
}

namespace {

KeyDecision undoRedoKeys(const KeyEvent& e, const KeyRouterContext& c) {
  switch (decideUndoRedo(e, c)) {
    case ChordSessionShortcutVerdict::ignore: return kIgnored;
    case ChordSessionShortcutVerdict::swallow: return handled(KeyAction::none);
    // With nothing to redo the key is still consumed, so it does not reach the bindings or the
    // focus tree.
    case ChordSessionShortcutVerdict::redo: return handled(c.canRedo ? KeyAction::redo : KeyAction::none);
    case ChordSessionShortcutVerdict::undo: return handled(c.canUndo ? KeyAction::undo : KeyAction::none);
  }
  return kIgnored;
}

KeyDecision zoomKeys(const KeyEvent& e, const KeyRouterContext& c) {
  const bool arrowPlus = e.logical == keys::kRight;
  const bool arrowMinus = e.logical == keys::kLeft;
  // An arrow key outranks the typed character, and plus outranks minus, so the two flags are never
  // both true.
  const bool plus = arrowPlus || (!arrowMinus && isPlus(e));
  const bool minus = arrowMinus || (!arrowPlus && !plus && isMinus(e));
  if (!plus && !minus) return kIgnored;
  if (!ctrlOrMeta(e.mods)) return kIgnored;
  // In a text field Ctrl+Left and Ctrl+Right are left to the field; the plus and minus keys change
  // the editor font instead.
  if ((arrowPlus || arrowMinus) && c.textFocus) return kIgnored;
  if (c.textFocus) return handled(plus ? KeyAction::editorFontLarger : KeyAction::editorFontSmaller);
  return handled(plus ? KeyAction::songZoomIn : KeyAction::songZoomOut);
}

KeyDecision ctrlShiftSpace(const KeyEvent& e, const KeyRouterContext& c, bool pending) {
  if (e.logical != keys::kSpace || !e.mods.shift || !e.mods.ctrl || e.mods.meta || e.mods.alt) return kIgnored;
  KeyDecision d = spacePlayPause(c, pending);
  // The chord's name goes in front, so the log shows the gesture before its outcome.
  d.logEvents.insert(d.logEvents.begin(), "space_play_pause_chord");
  return d;
}

KeyDecision space(const KeyEvent& e, const KeyRouterContext& c, bool pending) {
  if (e.logical != keys::kSpace) return kIgnored;
  // Not handled, yet the log entry ends the chain; handleKeyEvent writes it and then still tries
  // the bindings.
  if (c.textFocus) return {false, KeyAction::none, {}, {"space_ignored_text_focus"}, DoublePress::keep};
  return spacePlayPause(c, pending);
}

// The resync after shortcuts: one timer for the process, restarted by every shortcut.
struct ModifierResync {
  core::Timer timer;
};

}  // namespace

std::optional<commands::CommandId> bindingFor(const KeyEvent& event) {
  // Repeats pass, so holding Ctrl+Up keeps transposing.
  if (event.phase == KeyPhase::up) return std::nullopt;
  return commands::commandBoundTo(event.logical, event.mods);
}

KeyDecision routeKeyEvent(const KeyEvent& e, const KeyRouterContext& c, bool pending) {
  // Repeats are dropped, so a held Space does not act as its own second press.
  if (e.phase != KeyPhase::down) return kIgnored;
  // The unary plus turns each lambda into a plain function pointer, which gives the list a single
  // element type.
  for (auto step : {+[](const KeyEvent& e, const KeyRouterContext& c, bool) { return escapeInTheater(e, c); },
                    +[](const KeyEvent& e, const KeyRouterContext& c, bool p) { return theaterPageKeys(e, c, p); },
                    +[](const KeyEvent& e, const KeyRouterContext& c, bool) { return chordDigitKeys(e, c); },
                    +[](const KeyEvent& e, const KeyRouterContext& c, bool) { return findKeys(e, c); },
                    +[](const KeyEvent& e, const KeyRouterContext& c, bool) { return undoRedoKeys(e, c); },
                    +[](const KeyEvent& e, const KeyRouterContext& c, bool) { return zoomKeys(e, c); },
                    +[](const KeyEvent& e, const KeyRouterContext& c, bool p) { return ctrlShiftSpace(e, c, p); },
                    +[](const KeyEvent& e, const KeyRouterContext& c, bool p) { return space(e, c, p); }}) {
    KeyDecision d = step(e, c, pending);
    if (d.handled || !d.logEvents.empty()) return d;
  }
  return kIgnored;
}

void logKeyboardEvent(std::string_view name, const std::string& pressed) {
  diagnostics::logAdvanced("keyboard", name, {{"pressed", pressed}});
}

AppShellKeyRouter::AppShellKeyRouter(KeyRouterOwners owners, core::Clock& clock)
    : owners_(std::move(owners)), clock_(clock) {}

AppShellKeyRouter::~AppShellKeyRouter() = default;

void AppShellKeyRouter::logKeyboardEvent(std::string_view name) {
  // The `shell::` prefix is required, because the member function hides the free one of the same
  // name.
  shell::logKeyboardEvent(name, owners_.pressedLabels ? owners_.pressedLabels() : std::string());
}

commands::CommandRegistry& AppShellKeyRouter::registry() const {
  return owners_.commands ? *owners_.commands : commands::commandRegistry();
}

// A mark-as-chord command that is unavailable becomes a transposition reset, which passes through
// its own guard and log event. False means the guard refused, and then nothing is logged.
bool AppShellKeyRouter::runCommand(commands::CommandId command) {
  using commands::CommandId;
  const KeyRouterContext c = owners_.context ? owners_.context() : KeyRouterContext{};
  // Ctrl+0 outside the editor resets the transposition instead.
  if (command == CommandId::markAsChord && !markAsChordAvailable(c)) return runCommand(CommandId::resetTranspose);
  if (!commands::commandGuardAllows(command, c)) return false;
  if (auto event = commands::commandRecord(command).logEvent; !event.empty()) logKeyboardEvent(event);
  registry().perform(command);
  return true;
}

void AppShellKeyRouter::runMenuCommand(commands::CommandId command, std::string_view argument) {
  if (auto event = commands::commandRecord(command).logEvent; !event.empty()) logKeyboardEvent(event);
  registry().perform(command, argument);
}

bool AppShellKeyRouter::handleKeyEvent(const KeyEvent& event) {
  // The mark is matched by serial and used up by one match, so a different event arriving first
  // leaves it in place.
  if (footswitchConsumed_ && *footswitchConsumed_ == event.serial) {
    footswitchConsumed_.reset();
    return true;
  }
  const KeyRouterContext c = owners_.context ? owners_.context() : KeyRouterContext{};
  KeyDecision d = routeKeyEvent(event, c, doublePress_.active());
  for (const auto& name : d.logEvents) logKeyboardEvent(name);
  switch (d.doublePress) {
    // The callback is empty because only the timer's active state is read.
    case DoublePress::start: doublePress_.start(kDoublePressWindow, [] {}, clock_); break;
    case DoublePress::clear: doublePress_.cancel(); break;
    case DoublePress::keep: break;
  }
  if (d.handled) {
    if (d.action != KeyAction::none && owners_.apply) owners_.apply(d);
    return true;
  }
  const auto command = bindingFor(event);
  if (!command) return false;
  // The result is dropped on purpose of consumption: a shortcut refused by its guard still stops
  // here.
  runCommand(*command);
  auto& resync = core::Container::global().get<ModifierResync>();
  // The timer lives in the process-wide container and may outlast this router, so the callback
  // copies the function instead of capturing `this`.
  resync.timer.start(kModifierResyncDelay, [release = owners_.releaseStuckModifiers] {
    if (release) release();
  }, clock_);
  return true;
}

}  // namespace qzv::shell
