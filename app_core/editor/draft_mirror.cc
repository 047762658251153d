// The editor draft mirror.
#include "editor/draft_mirror.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "chordpro/text_util.h"
#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "core/paths.h"
#include "core/report.h"
#include "core/worker.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "editor/conflict_copy.h"
#include "library/song_rows.h"

namespace qzv::editor {

namespace {

constexpr const char* kDraftChannel = "draft";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A temporary file of an atomic replace ("<name>.json.XXXXXX") left by a crash.
bool isStrayTemporary(std::string_view name) {
  auto at = name.rfind(".json.");
  return at != std::string_view::npos && name.size() - (at + 6) == 6;
}

}  // namespace

std::string draftSavedAt(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  long fraction = static_cast<long>(micros % 1'000'000);
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
  return buf;
}

void writeDraftFile(const std::filesystem::path& file, const std::string& content) {
  core::replaceFileDurably(file, content);
}

DraftMirrorRead readDraftMirrorFolder(const std::filesystem::path& folder) {
  DraftMirrorRead out;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return out;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    out.listingError = ec.message();
    return out;
  }
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    const bool plain = entry.symlink_status(typeError).type() == std::filesystem::file_type::regular;
    if (!plain) continue;
    if (isStrayTemporary(name)) {
      std::filesystem::remove(entry.path(), typeError);
      continue;
    }
    if (!endsWith(name, ".json")) continue;
    try {
      std::ifstream in(entry.path(), std::ios::binary);
      if (!in) throw std::runtime_error("cannot open");
      std::stringstream buffer;
      buffer << in.rdbuf();
      const auto json = core::parseOutsideJson(buffer.str());
      if (json.is_discarded()) throw std::runtime_error("not a JSON text, or nested too deeply");
      if (!json.is_object()) continue;  // valid JSON that is not a draft: skipped
      out.drafts.push_back(EditorDraft::fromJson(json));
    } catch (const std::exception& e) {
      out.unreadable.push_back(name + ": " + e.what());
      std::filesystem::remove(entry.path(), typeError);
    }
  }
  return out;
}

std::shared_ptr<EditorDraftMirror> EditorDraftMirror::create(core::Container& container) {
  Links links;
  auto* database = &container.get<database::LibraryDatabase>();
  links.findLiveRow = [database](std::string id) -> core::Task<std::optional<database::Song>> {
    library::SongsDao songs(*database);
    co_return co_await songs.findById(std::move(id));
  };
  links.keepConflictCopy = [](std::string id, std::string text) -> core::Task<bool> {
    auto copy = co_await keepConflictCopy(std::move(id), std::move(text));
    co_return copy.has_value();
  };
  return std::make_shared<EditorDraftMirror>(container.get<EditorDrafts>(),
                                             core::paths().applicationSupportDirectory() / "drafts", std::move(links));
}

EditorDraftMirror::EditorDraftMirror(EditorDrafts& drafts, std::filesystem::path folder, Links links,
                                     core::Clock* clock)
    : drafts_(drafts), folder_(std::move(folder)), links_(std::move(links)), clock_(clock) {}

EditorDraftMirror::~EditorDraftMirror() { watch_.disconnect(); }

core::Clock& EditorDraftMirror::clock() const { return clock_ ? *clock_ : core::clock(); }

void EditorDraftMirror::start() {
  if (started_) return;
  started_ = true;
  previous_ = drafts_.state();
  watch_ = drafts_.watch([this](const DraftMap& next) {
    DraftMap previous = std::move(previous_);
    previous_ = next;
    onEditorDraftsChanged(previous, next);
  });
  restoreDone_.emplace();
  lifetime_.spawn(
      [](EditorDraftMirror* self) -> core::Task<void> {
        try {
          co_await self->restoreEditorDrafts();
        } catch (...) {
          diagnostics::logToChannel(kDraftChannel, "draft mirror restore failed", std::current_exception());
        }
        self->restoreDone_->complete();
      }(this),
      "draft mirror restore", kDraftChannel);
}

core::Task<void> EditorDraftMirror::restored() {
  if (!restoreDone_) co_return;
  if (restoreDone_->isCompleted()) co_return;
  co_await restoreDone_->future();
}

void EditorDraftMirror::onEditorDraftsChanged(const DraftMap& previous, const DraftMap& next) {
  auto visit = [&](const std::string& id) {
    auto n = next.find(id);
    if (n == next.end() || !n->second->hasPendingChanges()) {
      forgetDraftMirror(id);
      return;
    }
    auto p = previous.find(id);
    if (p == previous.end() || p->second != n->second) scheduleDraftMirrorWrite(n->second);
  };
  for (const auto& [id, _] : next) visit(id);
  for (const auto& [id, _] : previous) {
    if (!next.contains(id)) visit(id);
  }
}

void EditorDraftMirror::scheduleDraftMirrorWrite(DraftPtr draft) {
  const std::string id = draft->songId();
  auto [it, fresh] = pending_.try_emplace(id);
  Pending& p = it->second;
  const auto now = clock().now();
  if (fresh || !p.draft) p.oldestUnwritten = now;
  p.draft = std::move(draft);
  if (p.timer && p.timer->active()) return;  // due 500 ms after the oldest unwritten change
  if (!p.timer) p.timer = std::make_unique<core::Timer>();
  const auto due = std::max(core::Clock::Duration(0), std::chrono::duration_cast<core::Clock::Duration>(
                                                          kWriteDelay - (now - p.oldestUnwritten)));
  p.timer->start(
      due,
      [this, id] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        DraftPtr draft = std::move(it->second.draft);
        pending_.erase(it);
        if (draft) runSerialForSong(id, [this, draft] { return writeDraftMirror(draft); });
      },
      clock());
}

void EditorDraftMirror::cancelPending(const std::string& songId) { pending_.erase(songId); }

void EditorDraftMirror::forgetDraftMirror(const std::string& songId) {
  cancelPending(songId);
  runSerialForSong(songId, [this, songId] { return deleteDraftMirror(songId); });
}

void EditorDraftMirror::flushPending() {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, p] : pending) {
    if (!p.draft) continue;
    DraftPtr draft = p.draft;
    runSerialForSong(id, [this, draft] { return writeDraftMirror(draft); });
  }
}

void EditorDraftMirror::runSerialForSong(const std::string& songId, std::function<core::Task<void>()> operation) {
  auto [it, fresh] = queues_.try_emplace(songId);
  it->second.operations.push_back(std::move(operation));
  if (fresh) lifetime_.spawn(drain(songId), "draft mirror file operations", kDraftChannel);
}

core::Task<void> EditorDraftMirror::drain(std::string songId) {
  while (true) {
    auto it = queues_.find(songId);
    if (it == queues_.end()) break;
    if (it->second.operations.empty()) {
      queues_.erase(it);
      break;
    }
    auto operation = std::move(it->second.operations.front());
    it->second.operations.pop_front();
    try {
      co_await operation();
    } catch (...) {
      core::ignoreFailure(kDraftChannel, "draft mirror file operation");
    }
  }
  checkIdle();
}

void EditorDraftMirror::checkIdle() {
  if (!queues_.empty()) return;
  auto waiters = std::move(idleWaiters_);
  idleWaiters_.clear();
  for (auto& w : waiters) w.complete();
}

core::Task<void> EditorDraftMirror::idle() {
  while (!queues_.empty()) {
    core::Completer<void> done;
    auto future = done.future();
    idleWaiters_.push_back(std::move(done));
    co_await std::move(future);
  }
}

core::Task<void> EditorDraftMirror::writeDraftMirror(DraftPtr draft) {
  const auto now = clock().wallNow();
  try {
    // The file's name, the time stamp and the JSON text are made off the main loop: its part is
    // handing the job over.
    co_await core::onWorker([folder = folder_, draft, now] {
      writeDraftFile(folder / draftFileName(draft->songId()), draft->toJson(draftSavedAt(now)).dump());
    });
  } catch (...) {
    diagnostics::logToChannel(kDraftChannel, "draft mirror write failed", std::current_exception(),
                              {{"song_id", draft->songId()}});
  }
}

core::Task<void> EditorDraftMirror::deleteDraftMirror(std::string songId) {
  const auto file = fileFor(songId);
  try {
    co_await core::onWorker([file] {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("draft file not deleted", file, ec);
      }
    });
  } catch (...) {
    diagnostics::logToChannel(kDraftChannel, "draft mirror delete failed", std::current_exception(),
                              {{"song_id", songId}});
  }
}

core::Task<void> EditorDraftMirror::restoreEditorDrafts() {
  const auto folder = folder_;
  auto read = co_await core::onWorker([folder] { return readDraftMirrorFolder(folder); });
  for (const auto& line : read.unreadable) {
    diagnostics::logBasic(kDraftChannel, "draft mirror unreadable, dropped", {{"error", line}});
  }
  if (read.listingError) {
    diagnostics::logToChannel(kDraftChannel, "draft mirror read failed", nullptr, {{"error", *read.listingError}});
  }
  if (read.drafts.empty()) co_return;
  std::vector<EditorDraft> kept;
  for (auto& draft : read.drafts) {
    const std::string id = draft.songId();
    if (!draft.hasPendingChanges()) {
      forgetDraftMirror(id);
      continue;
    }
    std::optional<database::Song> row;
    try {
      row = co_await links_.findLiveRow(id);
    } catch (...) {
      // The library could not say: the draft stays, and so does its file.
      diagnostics::logToChannel(kDraftChannel, "draft restore lookup failed", std::current_exception(), {{"song_id", id}});
      kept.push_back(std::move(draft));
      continue;
    }
    if (!row) {
      // The song is gone: its unsaved text becomes a song of its own; when that is refused, the
      // draft and its file stay.
      if (draft.isChordProDirty() && draft.pendingChordPro()) {
        bool copied = false;
        try {
          copied = co_await links_.keepConflictCopy(id, *draft.pendingChordPro());
        } catch (...) {
          core::ignoreFailure(kDraftChannel, "conflict copy of a restored draft");
        }
        if (!copied) {
          kept.push_back(std::move(draft));
          continue;
        }
      }
      forgetDraftMirror(id);
      continue;
    }
    if (draft.pendingChordPro() &&
        chordpro::trimView(*draft.pendingChordPro()) == chordpro::trimView(row->chordproText.value_or("")) &&
        !draft.isDisplaySettingsDirty() && !draft.isPlaybackSettingsDirty()) {
      forgetDraftMirror(id);  // the text was saved after all
      continue;
    }
    kept.push_back(std::move(draft));
  }
  if (kept.empty()) co_return;
  const int count = static_cast<int>(kept.size());
  drafts_.addRestoredDrafts(kept);
  diagnostics::logWarning(kDraftChannel, "drafts restored from disk", nullptr, {{"count", count}});
}

EditorDraftMirror& editorDraftMirror() { return core::Container::global().get<EditorDraftMirror>(); }

}  // namespace qzv::editor
