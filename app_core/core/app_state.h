// The small process-wide state holders of the home screen that other subsystems read or post to:
// theater mode, whether the library sidebar is open, the set list shown or performed and its active
// entry, the flags of a running library repair and a receive-only catch-up, and the requests that
// the editor, the theater pages and the format sidebar answer (the commands of the keyboard and the
// menu go through commands/commands.h). A request is a new value (a counter or a sequence number
// that goes up), so two equal requests in a row still count. Each lives in the service container
// for the whole run: `core::Container::global().get<core::TheaterMode>()`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/container.h"
#include "core/notifier.h"

namespace qzv::core {

// A boolean state with its first value.
template <class Tag, bool First>
class FlagHolder : public Notifier<bool> {
 public:
  FlagHolder() : Notifier<bool>(First) {}
  static std::shared_ptr<FlagHolder> create(Container&) { return std::make_shared<FlagHolder>(); }
  void toggle() { set(!state()); }
};

// A request counter: plus one per request.
template <class Tag>
class RequestCounter : public Notifier<int> {
 public:
  RequestCounter() : Notifier<int>(0) {}
  static std::shared_ptr<RequestCounter> create(Container&) { return std::make_shared<RequestCounter>(); }
  void request() { set(state() + 1); }
};

using TheaterMode = FlagHolder<struct TheaterModeTag, false>;
using SidebarOpen = FlagHolder<struct SidebarOpenTag, true>;
// True while a library repair runs; cleared when it ends, also after a failure.
using LibraryRepairFlag = FlagHolder<struct LibraryRepairTag, false>;
// True while a receive-only device catches up with the library; cleared when it ends.
using ReceiveOnlyCatchUpFlag = FlagHolder<struct ReceiveOnlyCatchUpTag, false>;
// True while the user has hidden the sticky notes in theater mode (the playback strip's switch);
// leaving theater mode sets it back to false.
using StickyNotesHidden = FlagHolder<struct StickyNotesHiddenTag, false>;
// True while the song screen shows its source editor (edit mode).
using SongEditModeShown = FlagHolder<struct SongEditModeShownTag, false>;

// An optional id with its first value none.
template <class Tag>
class OptionalIdHolder : public Notifier<std::optional<std::string>> {
 public:
  OptionalIdHolder() : Notifier<std::optional<std::string>>(std::nullopt) {}
  static std::shared_ptr<OptionalIdHolder> create(Container&) { return std::make_shared<OptionalIdHolder>(); }
};

// The set list being shown or performed.
using SelectedSetlistId = OptionalIdHolder<struct SelectedSetlistTag>;
// The entry of the selected set list being performed.
using ActiveSetlistEntryId = OptionalIdHolder<struct ActiveSetlistEntryTag>;
// The set list whose songs the song list shows, in its order (none: the song list is not filtered
// by a set list).
using SongListSetlistFilter = OptionalIdHolder<struct SongListSetlistFilterTag>;

// Bumped by every transport command refused because a live session holds the transport.
using TransportRefusalCount = RequestCounter<struct TransportRefusalTag>;

// Text for the editor to insert with the caret at `caret` (its end when negative), on a line of its
// own when `flag` is set, or the editor snippet `snippet`.
struct EditorInsertValue {
  int sequence = 0;
  std::string text;
  bool flag = false;
  int caret = 0;
  std::optional<int> snippet;
  bool operator==(const EditorInsertValue&) const = default;
};
class EditorInsertRequest : public Notifier<EditorInsertValue> {
 public:
  static std::shared_ptr<EditorInsertRequest> create(Container&) { return std::make_shared<EditorInsertRequest>(); }
  void insertText(std::string text, int caret) { set({state().sequence + 1, std::move(text), false, caret, {}}); }
  void insertText(std::string text, bool ownLine, int caret) {
    set({state().sequence + 1, std::move(text), ownLine, caret, {}});
  }
  void insertSnippet(int index) { set({state().sequence + 1, {}, false, 0, index}); }
};

// The format sidebar shows itself (the library sidebar open, its pane not folded away) and selects
// tab `tab` (0 format, 1 playback with the metronome, 2 instrument) on every new request.
struct FormatTabRequestValue {
  int sequence = 0;
  int tab = 0;
  bool operator==(const FormatTabRequestValue&) const = default;
};
class FormatTabRequest : public Notifier<FormatTabRequestValue> {
 public:
  static std::shared_ptr<FormatTabRequest> create(Container&) { return std::make_shared<FormatTabRequest>(); }
  void request(int tab) { set({state().sequence + 1, tab}); }
};

// A page turn in theater mode, which the song view answers, and the page the song view shows
// (zero-based, of `pageCount`), which the theater page indicator reads.
enum class TheaterPageDirection { next, previous, rewind };
struct TheaterPageValue {
  int sequence = 0;
  TheaterPageDirection direction = TheaterPageDirection::next;
  int currentPage = 0;
  int pageCount = 1;
  bool operator==(const TheaterPageValue&) const = default;
};
class TheaterPageRequest : public Notifier<TheaterPageValue> {
 public:
  static std::shared_ptr<TheaterPageRequest> create(Container&) { return std::make_shared<TheaterPageRequest>(); }
  void request(TheaterPageDirection direction) {
    set({state().sequence + 1, direction, state().currentPage, state().pageCount});
  }
  // Replaces the page position only when either value changed; the request stays as it is.
  void publishPagePosition(int currentPage, int pageCount) {
    if (currentPage == state().currentPage && pageCount == state().pageCount) return;
    set({state().sequence, state().direction, currentPage, pageCount});
  }
};

// Whether a real (not anonymous) account is signed in; the cloud account publishes it from its
// current user (it makes no anonymous accounts).
class RealAccountSignedIn : public Notifier<bool> {};
inline bool isRealAccountSignedIn() { return Container::global().get<RealAccountSignedIn>().state(); }

inline bool isLibraryRepairRunning() { return Container::global().get<LibraryRepairFlag>().state(); }
inline bool isReceiveOnlyCatchUpRunning() { return Container::global().get<ReceiveOnlyCatchUpFlag>().state(); }

}  // namespace qzv::core
