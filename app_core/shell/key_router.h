// The home screen's keyboard: the commands' key bindings, the ordered chain of key handlers whose
// meaning depends on the application's state (Space and double Space, theater page keys and Escape,
// Ctrl+digit chord insertion, find, undo and redo, zoom), and the commands run with their guards
// and log events (commands/commands.h holds the bindings, guards and log events). The decisions are pure functions of a key
// event and a snapshot of the state, so that they are tested as tables; `AppShellKeyRouter` holds
// the little state a router has (the pending double press, the footswitch-consumed event) and
// hands what it decided to the owners of the work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/clock.h"
#include "core/enum_list.h"

namespace qzv::shell {

// --- Keys ---------------------------------------------------------------------------------------

// The named keys, the modifiers and the state the keyboard reads are those of the commands.
namespace keys = commands::keys;
using commands::Modifiers;

enum class KeyPhase { down, repeat, up };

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

// The command a key event runs through the commands' bindings: exact modifiers, on a press and on
// its auto-repeat. None for anything else.
std::optional<commands::CommandId> bindingFor(const KeyEvent& event);

// What the state of the application says to the keyboard, read at each event.
using KeyRouterContext = commands::CommandContext;
using commands::chordDigitShortcutsActive;
using commands::editorShortcutContext;
using commands::markAsChordAvailable;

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
#define QZV_CHORD_SESSION_SHORTCUT_VERDICT(X) X(undo, "undo") X(redo, "redo") X(swallow, "swallow") X(ignore, "ignore")
enum class ChordSessionShortcutVerdict { QZV_CHORD_SESSION_SHORTCUT_VERDICT(QZV_ENUM_MEMBER) };
ChordSessionShortcutVerdict decideUndoRedo(const KeyEvent& event, const KeyRouterContext& c);

// --- The router -------------------------------------------------------------------------------

// Who does the work the keyboard asks for. An empty function is an owner that is not there: the
// key still does what the table says (handled or not), and nothing more happens. A bound command
// runs through its handler in `commands` (the process's registry when none is given), after its
// guard passed and its log event was written.
struct KeyRouterOwners {
  std::function<KeyRouterContext()> context;
  std::function<void(const KeyDecision&)> apply;  // the chain's actions
  std::function<std::string()> pressedLabels;     // "Control_L+Shift_L"
  std::function<void()> releaseStuckModifiers;    // 350 ms after the last shortcut
  commands::CommandRegistry* commands = nullptr;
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
  // Runs a command as its shortcut would (the library toggle): guard, log, handler.
  bool runCommand(commands::CommandId command);
  // Runs a command chosen from the menu, whose entry was enabled by the command's rule: log, handler.
  void runMenuCommand(commands::CommandId command, std::string_view argument = {});

 private:
  void logKeyboardEvent(std::string_view name);
  commands::CommandRegistry& registry() const;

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

namespace qzv::core {
QZV_ENUM_NAMES(shell::ChordSessionShortcutVerdict, "ChordSessionShortcutVerdict", QZV_CHORD_SESSION_SHORTCUT_VERDICT)
}  // namespace qzv::core
#undef QZV_CHORD_SESSION_SHORTCUT_VERDICT
