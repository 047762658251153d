// The home screen's keyboard: shortcut table, key-event chain, command guards and menu states.
#include "shell/key_router.h"

#include <algorithm>
#include <cmath>

#include "core/container.h"
#include "diagnostics/log.h"

namespace qzv::shell {

namespace {

constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kMeta{.meta = true};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr Modifiers kMetaShift{.shift = true, .meta = true};
constexpr Modifiers kCtrlShiftAlt{.ctrl = true, .shift = true, .alt = true};
constexpr Modifiers kMetaShiftAlt{.shift = true, .alt = true, .meta = true};

struct Binding {
  std::int64_t key;
  Modifiers mods;
  ShellCommand command;
};

// Every binding with Ctrl also has its Meta twin, except quit and help (and the bare F keys).
constexpr Binding kBindings[] = {
    {'p', kCtrl, ShellCommand::print},
    {'p', kMeta, ShellCommand::print},
    {'n', kCtrl, ShellCommand::newSong},
    {'n', kMeta, ShellCommand::newSong},
    {'e', kCtrl, ShellCommand::toggleEditor},
    {'e', kMeta, ShellCommand::toggleEditor},
    {'l', kCtrl, ShellCommand::toggleSidebar},
    {'l', kMeta, ShellCommand::toggleSidebar},
    {keys::kComma, kCtrl, ShellCommand::preferences},
    {keys::kComma, kMeta, ShellCommand::preferences},
    {'o', kCtrl, ShellCommand::importSongs},
    {'o', kMeta, ShellCommand::importSongs},
    {'e', kCtrlShift, ShellCommand::exportSongChordPro},
    {'e', kMetaShift, ShellCommand::exportSongChordPro},
    {'e', kCtrlShiftAlt, ShellCommand::exportAllChordPro},
    {'e', kMetaShiftAlt, ShellCommand::exportAllChordPro},
    {'s', kCtrlShift, ShellCommand::syncNow},
    {'s', kMetaShift, ShellCommand::syncNow},
    {'t', kCtrl, ShellCommand::theaterToggle},
    {'t', kMeta, ShellCommand::theaterToggle},
    {keys::kF11, kNone, ShellCommand::theaterToggle},
    {keys::kPeriod, kCtrl, ShellCommand::stop},
    {keys::kPeriod, kMeta, ShellCommand::stop},
    {'g', kCtrl, ShellCommand::findNext},
    {'g', kMeta, ShellCommand::findNext},
    {'g', kCtrlShift, ShellCommand::findPrevious},
    {'g', kMetaShift, ShellCommand::findPrevious},
    {keys::kUp, kCtrl, ShellCommand::transposeUp},
    {keys::kUp, kMeta, ShellCommand::transposeUp},
    {keys::kDown, kCtrl, ShellCommand::transposeDown},
    {keys::kDown, kMeta, ShellCommand::transposeDown},
    {keys::kDown, kCtrlShift, ShellCommand::resetTranspose},
    {keys::kDown, kMetaShift, ShellCommand::resetTranspose},
    {'0', kCtrl, ShellCommand::markAsChord},
    {'0', kMeta, ShellCommand::markAsChord},
    {'q', kCtrl, ShellCommand::quit},
    {keys::kF4, kAlt, ShellCommand::quit},
    {'w', kCtrl, ShellCommand::closeTopmost},
    {'w', kMeta, ShellCommand::closeTopmost},
    {'s', kCtrl, ShellCommand::save},
    {'s', kMeta, ShellCommand::save},
    {keys::kF1, kNone, ShellCommand::help},
    {keys::kSlash, kMetaShift, ShellCommand::help},
};

bool ctrlOrMeta(const Modifiers& m) { return m.ctrl || m.meta; }

bool isPlus(const KeyEvent& e) {
  return e.logical == keys::kEqual || e.logical == keys::kKeypadAdd || e.character == "+" || e.character == "=";
}
bool isMinus(const KeyEvent& e) {
  return e.logical == keys::kMinus || e.logical == keys::kKeypadSubtract || e.character == "-";
}

KeyDecision handled(KeyAction action, std::string log = {}, DoublePress doublePress = DoublePress::keep) {
  KeyDecision d{true, action, {}, {}, doublePress};
  if (!log.empty()) d.logEvents.push_back(std::move(log));
  return d;
}
const KeyDecision kIgnored{};

// Space and Ctrl+Shift+Space: play or pause, and stop on a second press within the window.
KeyDecision spacePlayPause(const KeyRouterContext& c, bool pending) {
  if (!c.songOnScreen) return handled(KeyAction::none, "space_no_song");
  if (pending) return handled(KeyAction::stop, "space_stop_double", DoublePress::clear);
  return handled(KeyAction::playPause, "space_play_pause", DoublePress::start);
}

KeyDecision escapeInTheater(const KeyEvent& e, const KeyRouterContext& c) {
  if (e.logical != keys::kEscape || !c.theaterMode) return kIgnored;
  return handled(KeyAction::exitTheater, "theater_exit_esc");
}

KeyDecision theaterPageKeys(const KeyEvent& e, const KeyRouterContext& c, bool pending) {
  if (!c.theaterMode || c.autoscrollAdvance || e.mods.meta || e.mods.ctrl || e.mods.alt || c.textFocus) {
    return kIgnored;
  }
  const auto k = e.logical;
  const bool next = k == keys::kSpace || k == keys::kRight || k == keys::kDown || k == keys::kPageDown;
  const bool prev = k == keys::kLeft || k == keys::kUp || k == keys::kPageUp;
  if (!next && !prev) return kIgnored;
  if (k == keys::kSpace && pending) {
    return handled(c.transportLocked ? KeyAction::refusedByLiveSession : KeyAction::theaterRewind,
                   "theater_page_double_space_rewind", DoublePress::clear);
  }
  const DoublePress dp = k == keys::kSpace ? DoublePress::start : DoublePress::keep;
  if (next) return handled(KeyAction::theaterNextPage, "theater_next_page", dp);
  return handled(KeyAction::theaterPrevPage, "theater_prev_page", dp);
}

KeyDecision chordDigitKeys(const KeyEvent& e, const KeyRouterContext& c) {
  if (!chordDigitShortcutsActive(c) || !e.mods.ctrl || e.mods.meta) return kIgnored;
  if (e.logical == '0') return handled(KeyAction::insertChordSnippet);
  if (e.logical < '1' || e.logical > '9') return kIgnored;
  const auto index = static_cast<std::size_t>(e.logical - '1');
  if (index >= c.chordNames.size()) return kIgnored;
  KeyDecision d = handled(KeyAction::insertChord);
  d.text = "[" + c.chordNames[index] + "]";
  return d;
}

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
    case ChordSessionShortcutVerdict::redo: return handled(c.canRedo ? KeyAction::redo : KeyAction::none);
    case ChordSessionShortcutVerdict::undo: return handled(c.canUndo ? KeyAction::undo : KeyAction::none);
  }
  return kIgnored;
}

KeyDecision zoomKeys(const KeyEvent& e, const KeyRouterContext& c) {
  const bool arrowPlus = e.logical == keys::kRight;
  const bool arrowMinus = e.logical == keys::kLeft;
  const bool plus = arrowPlus || (!arrowMinus && isPlus(e));
  const bool minus = arrowMinus || (!arrowPlus && !plus && isMinus(e));
  if (!plus && !minus) return kIgnored;
  if (!ctrlOrMeta(e.mods)) return kIgnored;
  if ((arrowPlus || arrowMinus) && c.textFocus) return kIgnored;
  if (c.textFocus) return handled(plus ? KeyAction::editorFontLarger : KeyAction::editorFontSmaller);
  return handled(plus ? KeyAction::songZoomIn : KeyAction::songZoomOut);
}

KeyDecision ctrlShiftSpace(const KeyEvent& e, const KeyRouterContext& c, bool pending) {
  if (e.logical != keys::kSpace || !e.mods.shift || !e.mods.ctrl || e.mods.meta || e.mods.alt) return kIgnored;
  KeyDecision d = spacePlayPause(c, pending);
  d.logEvents.insert(d.logEvents.begin(), "space_play_pause_chord");
  return d;
}

KeyDecision space(const KeyEvent& e, const KeyRouterContext& c, bool pending) {
  if (e.logical != keys::kSpace) return kIgnored;
  if (c.textFocus) return {false, KeyAction::none, {}, {"space_ignored_text_focus"}, DoublePress::keep};
  return spacePlayPause(c, pending);
}

double roundTenth(double v) { return std::round(v * 10) / 10; }

// The resync after shortcuts: one timer for the process, restarted by every shortcut.
struct ModifierResync {
  core::Timer timer;
};

}  // namespace

std::optional<ShellCommand> bindingFor(const KeyEvent& event) {
  if (event.phase == KeyPhase::up) return std::nullopt;
  for (const auto& b : kBindings) {
    if (b.key == event.logical && b.mods == event.mods) return b.command;
  }
  return std::nullopt;
}

bool editorShortcutContext(const KeyRouterContext& c) {
  return c.songSelected && c.songsTab && c.transportStopped && !c.theaterMode;
}

bool chordDigitShortcutsActive(const KeyRouterContext& c) {
  return editorShortcutContext(c) && c.editorShown && (c.editorActive || c.editorHasFocus);
}

bool markAsChordAvailable(const KeyRouterContext& c) {
  return editorShortcutContext(c) && c.editorShown && c.songSelected && !c.sheetSong;
}

bool commandAllowed(ShellCommand command, const KeyRouterContext& c) {
  switch (command) {
    case ShellCommand::print:
    case ShellCommand::theaterToggle: return c.songOnScreen && c.songHasContent;
    case ShellCommand::toggleEditor: return editorShortcutContext(c);
    case ShellCommand::importSongs: return !c.importBusy;
    case ShellCommand::exportSongChordPro: return c.songOnScreen && !c.chordProTextEmpty;
    case ShellCommand::syncNow: return !c.syncRunning;
    case ShellCommand::stop: return !c.textFocus && c.songOnScreen;
    case ShellCommand::transposeUp:
    case ShellCommand::transposeDown:
    case ShellCommand::resetTranspose:
      return !c.textFocus && c.songOnScreen && !c.sheetSong && !c.chordProTextEmpty;
    case ShellCommand::closeTopmost: return c.canGoBack;
    default: return true;
  }
}

std::string_view commandLogEvent(ShellCommand command) {
  switch (command) {
    case ShellCommand::print: return "print";
    case ShellCommand::newSong: return "new_song";
    case ShellCommand::toggleEditor: return "toggle_editor";
    case ShellCommand::toggleSidebar: return "toggle_sidebar";
    case ShellCommand::preferences: return "prefs";
    case ShellCommand::importSongs: return "import_songs";
    case ShellCommand::exportSongChordPro: return "export_chordpro";
    case ShellCommand::exportAllChordPro: return "export_chordpro_zip";
    case ShellCommand::syncNow: return "sync_now";
    case ShellCommand::theaterToggle: return "theater_toggle";
    case ShellCommand::markAsChord: return "mark_as_chord";
    // The quit command logs "quit_os_standard" itself.
    default: return {};
  }
}

std::optional<int> steppedTranspose(int current, int step) {
  const int next = std::clamp(current + step, -11, 11);
  if (next == current) return std::nullopt;
  return next;
}

std::optional<double> steppedSongZoom(double scale, double delta) {
  const double next = roundTenth(std::clamp(scale + delta, 0.5, 4.0));
  if (std::abs(next - scale) < 1e-9) return std::nullopt;
  return next;
}

std::optional<double> steppedEditorFontScale(double scale, double delta) {
  const double next = roundTenth(std::clamp(scale + delta, 0.7, 3.0));
  if (std::abs(next - scale) < 1e-9) return std::nullopt;
  return next;
}

KeyDecision routeKeyEvent(const KeyEvent& e, const KeyRouterContext& c, bool pending) {
  if (e.phase != KeyPhase::down) return kIgnored;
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

bool menuEntryEnabled(MenuEntry entry, const MenuContext& m) {
  const auto& c = m.state;
  const bool contentOnScreen = c.songOnScreen && c.songHasContent;
  const bool chordProContent = contentOnScreen && !c.sheetSong;
  const bool zoomable = c.songSelected && !c.sheetSong;
  switch (entry) {
    case MenuEntry::playPause:
    case MenuEntry::stop: return contentOnScreen && !c.transportLocked;
    case MenuEntry::zoomIn: return zoomable && c.displayScale < 4.0;
    case MenuEntry::zoomOut: return zoomable && c.displayScale > 0.5;
    case MenuEntry::theaterMode:
    case MenuEntry::print: return contentOnScreen;
    case MenuEntry::transposeUp: return chordProContent && c.transposition < 11;
    case MenuEntry::transposeDown: return chordProContent && c.transposition >= -10;
    case MenuEntry::resetTranspose: return chordProContent && c.transposition != 0;
    case MenuEntry::makeTransposePermanent: return chordProContent && c.transposition != 0 && m.transposeFromSong;
    case MenuEntry::undo: return c.canUndo && !c.transportRunning && !c.sheetSong;
    case MenuEntry::redo: return c.canRedo && !c.transportRunning && !c.sheetSong;
    case MenuEntry::find:
    case MenuEntry::findReplace:
    case MenuEntry::toggleEditor: return editorShortcutContext(c);
    case MenuEntry::insertChordMenu: return editorShortcutContext(c) && c.editorShown && !c.sheetSong;
    case MenuEntry::insertChordEntries:
      return editorShortcutContext(c) && c.editorShown && !c.sheetSong && c.songHasContent;
    case MenuEntry::helpTopics: return true;
  }
  return false;
}

void logKeyboardEvent(std::string_view name, const std::string& pressed) {
  diagnostics::logAdvanced("keyboard", name, {{"pressed", pressed}});
}

AppShellKeyRouter::AppShellKeyRouter(KeyRouterOwners owners, core::Clock& clock)
    : owners_(std::move(owners)), clock_(clock) {}

AppShellKeyRouter::~AppShellKeyRouter() = default;

void AppShellKeyRouter::logKeyboardEvent(std::string_view name) {
  shell::logKeyboardEvent(name, owners_.pressedLabels ? owners_.pressedLabels() : std::string());
}

bool AppShellKeyRouter::runCommand(ShellCommand command) {
  const KeyRouterContext c = owners_.context ? owners_.context() : KeyRouterContext{};
  // Ctrl+0 outside the editor resets the transposition instead.
  if (command == ShellCommand::markAsChord && !markAsChordAvailable(c)) return runCommand(ShellCommand::resetTranspose);
  if (!commandAllowed(command, c)) return false;
  if (auto event = commandLogEvent(command); !event.empty()) logKeyboardEvent(event);
  if (owners_.runCommand) owners_.runCommand(command);
  return true;
}

bool AppShellKeyRouter::handleKeyEvent(const KeyEvent& event) {
  if (footswitchConsumed_ && *footswitchConsumed_ == event.serial) {
    footswitchConsumed_.reset();
    return true;
  }
  const KeyRouterContext c = owners_.context ? owners_.context() : KeyRouterContext{};
  KeyDecision d = routeKeyEvent(event, c, doublePress_.active());
  for (const auto& name : d.logEvents) logKeyboardEvent(name);
  switch (d.doublePress) {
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
  runCommand(*command);
  auto& resync = core::Container::global().get<ModifierResync>();
  resync.timer.start(kModifierResyncDelay, [release = owners_.releaseStuckModifiers] {
    if (release) release();
  }, clock_);
  return true;
}

}  // namespace qzv::shell
