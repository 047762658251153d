// What the song screen publishes for the rest of the program and what it answers from outside:
// the text it shows with the song's id, the request to open the editor on the song on screen (the
// set-list screen's "edit song"), whether the editor fills the screen's body and whether its find
// bar is open, and the rule that keeps a band's song read-only for those who may not change it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/container.h"
#include "core/notifier.h"
#include "core/seams.h"

namespace qzv::editor {

struct ShownSongTextValue {
  std::string songId;
  std::string text;
  bool operator==(const ShownSongTextValue&) const = default;
};

// The song on screen and the text the screen handled last; none without either.
class ShownSongText : public core::Notifier<std::optional<ShownSongTextValue>> {
 public:
  ShownSongText() : core::Notifier<std::optional<ShownSongTextValue>>(std::nullopt) {}
  static std::shared_ptr<ShownSongText> create(core::Container&) { return std::make_shared<ShownSongText>(); }
};

// Set by a screen that wants the song on screen edited; the song screen consumes it after a frame.
using EditSongRequest = core::FlagHolder<struct EditSongRequestTag, false>;

// Whether the editor takes the whole body of the song screen in place of the sheet. It lives for
// the run, so the choice carries over to the next song. Filling the pane hides the library panel
// and remembers how it was; theater mode suspends the choice (the panel comes back) and leaving
// theater mode fills the pane again.
struct EditorFillsPaneValue {
  bool on = false;
  // The library panel's visibility before the editor filled the pane.
  std::optional<bool> rememberedLibraryPanel;
  // The editor filled the pane when theater mode began.
  bool onBeforeTheater = false;
  bool operator==(const EditorFillsPaneValue&) const = default;
};

class EditorFillsPane : public core::Notifier<EditorFillsPaneValue> {
 public:
  static std::shared_ptr<EditorFillsPane> create(core::Container&) { return std::make_shared<EditorFillsPane>(); }

  void toggle(core::SidebarOpen& libraryPanel) {
    auto v = state();
    if (v.on) {
      v.on = false;
      if (v.rememberedLibraryPanel) libraryPanel.set(*v.rememberedLibraryPanel);
      v.rememberedLibraryPanel.reset();
    } else {
      v.rememberedLibraryPanel = libraryPanel.state();
      libraryPanel.set(false);
      v.on = true;
    }
    set(v);
  }
  // Theater mode begins: the sheet comes back, and so does the library panel as it was.
  void suspend(core::SidebarOpen& libraryPanel) {
    auto v = state();
    if (!v.on) return;
    v.onBeforeTheater = true;
    v.on = false;
    if (v.rememberedLibraryPanel) libraryPanel.set(*v.rememberedLibraryPanel);
    v.rememberedLibraryPanel.reset();
    set(v);
  }
  // Theater mode ends: the editor fills the pane again when it did before.
  void resume(core::SidebarOpen& libraryPanel) {
    auto v = state();
    if (!v.onBeforeTheater) return;
    v.onBeforeTheater = false;
    v.rememberedLibraryPanel = libraryPanel.state();
    libraryPanel.set(false);
    v.on = true;
    set(v);
  }
};

// Mirrors whether the song screen's find bar is open.
using FindBarOpen = core::FlagHolder<struct FindBarOpenTag, false>;

// What the band-song lock needs of the bands: the band whose copy a song is (none: not a band's
// copy), and the signed-in user's role in a band ("owner", "admin", "member", "viewer"; none: no
// role). The bands implement it (core/seams.h).
class BandCopies {
 public:
  static constexpr std::string_view kSeamName = "editor::BandCopies";
  virtual ~BandCopies() = default;
  virtual std::optional<std::string> bandOfSong(const std::string& songId) = 0;
  virtual std::optional<std::string> myBandRole(const std::string& bandId) = 0;
  // Calls `changed` after either answer may have changed (a copy arrived or left, a role was
  // loaded or changed), until the connection is cut.
  virtual sigc::connection watchChanges(std::function<void()> changed) = 0;
};
// The song screen's seams, for the start-up check.
inline std::vector<core::SeamKey> songScreenSeams() { return {core::seamKey<BandCopies>()}; }

// A band's copy is read-only unless the user owns or administers the band; having no role locks it.
inline bool isBandSongLocked(const std::optional<std::string>& editorSongId, BandCopies& bands) {
  if (!editorSongId) return false;
  const auto band = bands.bandOfSong(*editorSongId);
  if (!band) return false;
  const auto role = bands.myBandRole(*band);
  return !role || (*role != "owner" && *role != "admin");
}

}  // namespace qzv::editor
