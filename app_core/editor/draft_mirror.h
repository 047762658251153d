// The editor draft mirror: every draft with unsaved changes is copied into a JSON file of its own
// in the "drafts" folder of the application-data folder, and the file is deleted once the draft is
// clean or gone; at start the files are read back into the drafts map, so that a crash loses
// nothing older than the write window.
//
// Writes follow the draft 500 ms after its oldest unwritten change (typing writes about twice a
// second, and unbroken typing is written too); each file is replaced atomically (a temporary file
// made durable, then renamed, then the folder made durable), so a crash leaves the old file or the
// new one, never a torn one. File work runs off the main loop, in request order per song.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "database/rows.h"
#include "editor/editor_drafts.h"

namespace qzv::core {
class Container;
}

namespace qzv::editor {

// What reading the folder gave: the drafts, and the files that were unreadable (already deleted).
struct DraftMirrorRead {
  std::vector<EditorDraft> drafts;
  std::vector<std::string> unreadable;  // "<file>: <error>"
  std::optional<std::string> listingError;
};

// Reads every plain ".json" file of the folder; unreadable ones are deleted, temporary files that
// a crash left behind are removed and skipped. Blocking: call it off the main loop.
DraftMirrorRead readDraftMirrorFolder(const std::filesystem::path& folder);
// Replaces the file atomically and durably; throws on failure. Blocking.
void writeDraftFile(const std::filesystem::path& file, const std::string& content);
// The UTC time of writing as 2025-03-01T18:04:05.123456Z.
std::string draftSavedAt(std::chrono::system_clock::time_point t);

class EditorDraftMirror {
 public:
  static constexpr std::chrono::milliseconds kWriteDelay{500};

  // What the restore needs of the library.
  struct Links {
    // The live stored row of a song (none: gone or in the trash); throws when the lookup fails.
    std::function<core::Task<std::optional<database::Song>>(std::string songId)> findLiveRow;
    // Keeps the text of a song that is gone as a new song; true when it did.
    std::function<core::Task<bool>(std::string songId, std::string text)> keepConflictCopy;
  };

  static std::shared_ptr<EditorDraftMirror> create(core::Container& container);
  EditorDraftMirror(EditorDrafts& drafts, std::filesystem::path folder, Links links, core::Clock* clock = nullptr);
  ~EditorDraftMirror();
  EditorDraftMirror(const EditorDraftMirror&) = delete;
  EditorDraftMirror& operator=(const EditorDraftMirror&) = delete;

  // Starts listening to the drafts map and the restore (not awaited). Once.
  void start();
  bool started() const { return started_; }

  // Completes when the restore started by `start` has ended.
  core::Task<void> restored();
  // Completes when no file operation runs (writes still waiting for their timer do not count).
  core::Task<void> idle();
  // Writes every waiting draft now.
  void flushPending();

  // Cancels the song's pending write and deletes its file (in order after earlier operations).
  void forgetDraftMirror(const std::string& songId);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path fileFor(const std::string& songId) const { return folder_ / draftFileName(songId); }

  core::Task<void> restoreEditorDrafts();

 private:
  void onEditorDraftsChanged(const DraftMap& previous, const DraftMap& next);
  void scheduleDraftMirrorWrite(DraftPtr draft);
  void cancelPending(const std::string& songId);
  void runSerialForSong(const std::string& songId, std::function<core::Task<void>()> operation);
  core::Task<void> drain(std::string songId);
  core::Task<void> writeDraftMirror(DraftPtr draft);
  core::Task<void> deleteDraftMirror(std::string songId);
  core::Clock& clock() const;
  void checkIdle();

  struct Pending {
    std::unique_ptr<core::Timer> timer;
    DraftPtr draft;
    core::Clock::TimePoint oldestUnwritten;
  };
  struct Queue {
    std::deque<std::function<core::Task<void>()>> operations;
  };

  EditorDrafts& drafts_;
  std::filesystem::path folder_;
  Links links_;
  core::Clock* clock_;
  bool started_ = false;
  DraftMap previous_;
  sigc::connection watch_;
  std::map<std::string, Pending> pending_;
  std::map<std::string, Queue> queues_;
  std::optional<core::Completer<void>> restoreDone_;
  std::vector<core::Completer<void>> idleWaiters_;
  core::Lifetime lifetime_;
};

EditorDraftMirror& editorDraftMirror();

}  // namespace qzv::editor
