// The home screen's keyboard: the fixed shortcut table, the ordered chain of key handlers whose
// meaning depends on the application's state (Space and double Space, theater page keys and Escape,
// Ctrl+digit chord insertion, find, undo and redo, zoom), the shell's commands with their guards
// and log events, and the main menu's enabled states. The decisions are pure functions of a key
// event and a snapshot of the state, so that they are tested as tables; `AppShellKeyRouter` holds
// the little state a router has (the pending double press, the footswitch-consumed event) and
// hands what it decided to the owners of the work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/enums.h"

namespace qzv::shell {

// --- Keys -------------------------------------------------------------------------------------

// Named logical keys (engine/keys.h: the key-value plane plus the GDK key value); character keys
// are their lower-case code point.
namespace keys {
inline constexpr std::int64_t kPlane = 0x1100000000;
inline constexpr std::int64_t kSpace = ' ';
inline constexpr std::int64_t kComma = ',';
inline constexpr std::int64_t kPeriod = '.';
inline constexpr std::int64_t kSlash = '/';
inline constexpr std::int64_t kMinus = '-';
inline constexpr std::int64_t kEqual = '=';
inline constexpr std::int64_t kEscape = kPlane + 0xff1b;
inline constexpr std::int64_t kLeft = kPlane + 0xff51;
inline constexpr std::int64_t kUp = kPlane + 0xff52;
inline constexpr std::int64_t kRight = kPlane + 0xff53;
inline constexpr std::int64_t kDown = kPlane + 0xff54;
inline constexpr std::int64_t kPageUp = kPlane + 0xff55;
inline constexpr std::int64_t kPageDown = kPlane + 0xff56;
inline constexpr std::int64_t kKeypadAdd = kPlane + 0xffab;
inline constexpr std::int64_t kKeypadSubtract = kPlane + 0xffad;
inline constexpr std::int64_t kF1 = kPlane + 0xffbe;
inline constexpr std::int64_t kF4 = kPlane + 0xffc1;
inline constexpr std::int64_t kF11 = kPlane + 0xffc8;
}  // namespace keys

enum class KeyPhase { down, repeat, up };

struct Modifiers {
  bool ctrl = false, shift = false, alt = false, meta = false;
  bool operator==(const Modifiers&) const = default;
};

// One key event: the logical key of the key without Shift (Shift+slash is slash), the held
// modifiers (Num Lock is not one), and the text the key types, if any.
struct KeyEvent {
  std::int64_t logical = 0;
  KeyPhase phase = KeyPhase::down;
  Modifiers mods;
  std::string character;
  std::uint64_t serial = 0;  // tells one event from another
};

// --- Commands ---------------------------------------------------------------------------------

enum class ShellCommand {
  print,
  newSong,
  toggleEditor,
  toggleSidebar,
  preferences,
  importSongs,
  exportSongChordPro,
  exportAllChordPro,
  syncNow,
  theaterToggle,
  stop,
  findNext,
  findPrevious,
  transposeUp,
  transposeDown,
  resetTranspose,
  markAsChord,
  quit,
  closeTopmost,
  save,
  help,
};

// The command a key event runs through the shortcut table: exact modifiers, on a press and on its
// auto-repeat. None for anything else.
std::optional<ShellCommand> bindingFor(const KeyEvent& event);

// What the state of the application says to the keyboard, read at each event.
struct KeyRouterContext {
  bool textFocus = false;            // the focus is in (or around) an editable text field
  bool songOnScreen = false;         // the selected song's row is present
  bool songSelected = false;
  bool sheetSong = false;
  bool songHasContent = false;       // trimmed text, or a readable sheet
  bool chordProTextEmpty = true;     // untrimmed
  int transposition = 0;
  double displayScale = 1.0;
  bool songsTab = true;
  bool theaterMode = false;
  bool autoscrollAdvance = false;    // the theater advance mode is autoscroll
  bool transportStopped = true;
  bool transportRunning = false;     // lead-in or playing
  bool transportLocked = false;      // a live session holds the transport
  bool editorShown = false;
  bool editorActive = false;         // the song screen's editor-active flag
  bool editorHasFocus = false;
  std::vector<std::string> chordNames;  // the song's bracketed chords, first appearance order
  bool canUndo = false;
  bool canRedo = false;
  bool syncRunning = false;
  bool importBusy = false;           // an import or a plan under review, or a web page being fetched
  bool canGoBack = false;            // the root navigator has something above the home page
  double editorFontScale = 1.0;
};

// A song is selected, the songs tab is shown, the transport is stopped and theater mode is off.
bool editorShortcutContext(const KeyRouterContext& c);
bool chordDigitShortcutsActive(const KeyRouterContext& c);
bool markAsChordAvailable(const KeyRouterContext& c);

// Whether the command's guard lets it run now, and the "keyboard" log event it writes when it
// does (empty: none).
bool commandAllowed(ShellCommand command, const KeyRouterContext& c);
std::string_view commandLogEvent(ShellCommand command);

// The index of the chord-bracket snippet ("[]") in the editor's snippet list.
inline constexpr int kChordBracketSnippetIndex = 0;

// Transposition after a step: within -11..+11; none when it would not change.
std::optional<int> steppedTranspose(int current, int step);
// The song zoom after a step: round(clamp(scale + delta, 0.5, 4.0) × 10) / 10; none when unchanged.
std::optional<double> steppedSongZoom(double scale, double delta);
// The editor font scale after a step: round(clamp(scale + delta, 0.7, 3.0) × 10) / 10; none when
// unchanged.
std::optional<double> steppedEditorFontScale(double scale, double delta);

// --- The key-event chain ----------------------------------------------------------------------

enum class KeyAction {
  none,
  playPause,
  stop,
  theaterNextPage,
  theaterPrevPage,
  theaterRewind,
  refusedByLiveSession,  // the rewind was refused: a live session holds the transport
  exitTheater,
  insertChordSnippet,
  insertChord,  // text "[chord]" with the caret after it
  openFind,
  openFindReplace,
  focusLibrarySearch,
  undo,
  redo,
  editorFontLarger,
  editorFontSmaller,
  songZoomIn,
  songZoomOut,
};

enum class DoublePress { keep, start, clear };

struct KeyDecision {
  bool handled = false;
  KeyAction action = KeyAction::none;
  std::string text;          // the chord text to insert
  std::vector<std::string> logEvents;  // the "keyboard" events to log, in order
  DoublePress doublePress = DoublePress::keep;
  bool operator==(const KeyDecision&) const = default;
};

// The chain after the footswitch step: Escape in theater mode, theater page keys, chord digits,
// find keys, undo and redo, zoom keys, Ctrl+Shift+Space, Space. Only key presses act.
KeyDecision routeKeyEvent(const KeyEvent& event, const KeyRouterContext& c, bool doublePressPending);

// Where an undo or redo key goes: the song's edit history, swallowed while the transport runs, or
// left to the focus tree (a sheet song, no Ctrl or Meta, the editor's own field has the focus, any
// other key).
enum class ChordSessionShortcutVerdict { undo, redo, swallow, ignore };
ChordSessionShortcutVerdict decideUndoRedo(const KeyEvent& event, const KeyRouterContext& c);

// --- The main menu ----------------------------------------------------------------------------

enum class MenuEntry {
  playPause,
  stop,
  zoomIn,
  zoomOut,
  theaterMode,
  transposeUp,
  transposeDown,
  resetTranspose,
  makeTransposePermanent,
  undo,
  redo,
  find,
  findReplace,
  toggleEditor,
  insertChordMenu,
  insertChordEntries,
  print,
  helpTopics,
};

struct MenuContext {
  KeyRouterContext state;
  bool transposeFromSong = false;  // the transposition can be made permanent
};
bool menuEntryEnabled(MenuEntry entry, const MenuContext& c);

// --- The router -------------------------------------------------------------------------------

// Who does the work the keyboard asks for. An empty function is an owner that is not there: the
// key still does what the table says (handled or not), and nothing more happens.
struct KeyRouterOwners {
  std::function<KeyRouterContext()> context;
  std::function<void(ShellCommand)> runCommand;  // after the guard passed and the event was logged
  std::function<void(const KeyDecision&)> apply;  // the chain's actions
  std::function<std::string()> pressedLabels;     // "Control_L+Shift_L"
  std::function<void()> releaseStuckModifiers;    // 350 ms after the last shortcut
};

class AppShellKeyRouter {
 public:
  explicit AppShellKeyRouter(KeyRouterOwners owners, core::Clock& clock = core::clock());
  ~AppShellKeyRouter();

  // The whole handling of one event: the footswitch-consumed event, the chain, then the shortcut
  // table. True when the event stops here.
  bool handleKeyEvent(const KeyEvent& event);
  // The footswitch gesture handler consumed this event: the router lets it pass once, unused.
  void footswitchConsumed(std::uint64_t serial) { footswitchConsumed_ = serial; }
  bool doublePressPending() const { return doublePress_.active(); }
  // Runs a command as its shortcut would (the menu, the library toggle): guard, log, owner.
  bool runCommand(ShellCommand command);

 private:
  void logKeyboardEvent(std::string_view name);

  KeyRouterOwners owners_;
  core::Clock& clock_;
  core::Timer doublePress_;
  std::optional<std::uint64_t> footswitchConsumed_;
};

// Logs a user-visible key decision on "keyboard" with the held keys in "pressed".
void logKeyboardEvent(std::string_view name, const std::string& pressed);

inline constexpr core::Clock::Duration kDoublePressWindow{400};
inline constexpr core::Clock::Duration kModifierResyncDelay{350};

}  // namespace qzv::shell

template <>
struct qzv::core::EnumNames<qzv::shell::ChordSessionShortcutVerdict> {
  static constexpr std::string_view type = "ChordSessionShortcutVerdict";
  static constexpr std::array<std::string_view, 4> names{"undo", "redo", "swallow", "ignore"};
};

template <>
struct qzv::core::EnumNames<qzv::shell::ShellCommand> {
  static constexpr std::string_view type = "ShellCommand";
  static constexpr std::array<std::string_view, 21> names{
      "print",       "newSong",      "toggleEditor",  "toggleSidebar", "preferences",    "importSongs",
      "exportSongChordPro", "exportAllChordPro", "syncNow", "theaterToggle", "stop",     "findNext",
      "findPrevious", "transposeUp", "transposeDown", "resetTranspose", "markAsChord",   "quit",
      "closeTopmost", "save",        "help"};
};
