// The song list's parts that the shell gives it.
#include "shell/ui/song_list_parts.h"

#include "controls/control_actions.h"
#include "core/container.h"
#include "core/task.h"
#include "editor/draft_flush.h"
#include "editor/editor_drafts.h"
#include "library/song_commands.h"
#include "library/song_selection.h"
#include "library/ui/save_conflict_dialog.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_run.h"
#include "widgets/ui/file_chooser.h"

namespace qzv::shell {

namespace {

// The open song saves through its screen, any other song through its draft; a conflict is asked
// over the main window.
class SongListEditsPart : public library::SongListEdits {
 public:
  explicit SongListEditsPart(core::Container& services) : services_(services) {}
  core::Notifier<std::set<std::string>>& unsavedSongIds() override { return editor::editorDrafts().dirtyDraftIds(); }
  void savePendingEdits(const std::string& songId) override {
    if (!widgets::applicationWindow()) return;
    editor::DraftConflictUi ui;
    ui.alive = [] { return widgets::applicationWindow() != nullptr; };
    ui.showSaveConflictDialog = [](std::string title) -> core::Task<std::optional<library::SaveConflictChoice>> {
      Gtk::Window* window = widgets::applicationWindow();
      if (!window) co_return std::nullopt;
      co_return co_await library::ui::showSaveConflictDialog(*window, std::move(title));
    };
    ui.copyToClipboard = [](const std::string& text) { library::ui::copyToClipboardAndStore(text); };
    auto& c = services_;
    core::spawn(library::saveSongFromRow(songId, c.get<library::SongSelection>().selectedId(),
                                         c.get<library::SaveHandlerRegistry>(),
                                         [ui](std::vector<std::string> ids) {
                                           return editor::askDraftSaveConflict(std::move(ids), {}, ui);
                                         }),
                "save a song's pending edits", "song");
  }

 private:
  core::Container& services_;
};

class SongListSetlistsPart : public library::SongListSetlists {
 public:
  explicit SongListSetlistsPart(core::Container& services) : services_(services) {}
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> watchSetlists() override {
    return setlists::SetlistsDao(services_.get<database::LibraryDatabase>()).watchSetlists();
  }
  void startSetlist(const std::string& setlistId) override {
    core::spawn(
        [](setlists::SetlistRun& run, std::string id) -> core::Task<void> {
          co_await run.startSetlist(std::move(id));
        }(services_.get<setlists::SetlistRun>(), setlistId),
        "start a set list", "setlist");
  }
  void stopSetlist() override { services_.get<setlists::SetlistRun>().clearSetlistRun(); }
  bool followsLiveSession() override { return controls::followingLiveLeader(); }

 private:
  core::Container& services_;
};

}  // namespace

std::shared_ptr<library::SongListEdits> songListEditsPart(core::Container& services) {
  return std::make_shared<SongListEditsPart>(services);
}
std::shared_ptr<library::SongListSetlists> songListSetlistsPart(core::Container& services) {
  return std::make_shared<SongListSetlistsPart>(services);
}

}  // namespace qzv::shell
