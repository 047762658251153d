// The closed list of application actions that footswitches, keys, the media keys, MIDI and OSC
// trigger. A member's name is stored verbatim in the "action" field of every mapping, so the names
// and their order never change.
#pragma once

#include <array>
#include <string_view>

#include "core/enums.h"

namespace qzv::controls {

enum class AppAction {
  playPause, stop, nextSong, previousSong, nextSetlistEntry, previousSetlistEntry, togglePresentation,
  theaterNextPage, theaterPrevPage, theaterModeOn, theaterModeOff, firstSetlistEntry, lastSetlistEntry,
  metronomeToggle, metronomeOff, metronomeOn, dmxBlackout, dmxApplyCurrentCue, dmxOutputToggle, dmxOutputOn,
  dmxOutputOff
};

}  // namespace qzv::controls

template <>
struct qzv::core::EnumNames<qzv::controls::AppAction> {
  static constexpr std::string_view type = "AppAction";
  static constexpr std::array<std::string_view, 21> names{
      "playPause",        "stop",           "nextSong",          "previousSong",    "nextSetlistEntry",
      "previousSetlistEntry", "togglePresentation", "theaterNextPage", "theaterPrevPage", "theaterModeOn",
      "theaterModeOff",   "firstSetlistEntry", "lastSetlistEntry", "metronomeToggle", "metronomeOff",
      "metronomeOn",      "dmxBlackout",    "dmxApplyCurrentCue", "dmxOutputToggle", "dmxOutputOn",
      "dmxOutputOff"};
};
