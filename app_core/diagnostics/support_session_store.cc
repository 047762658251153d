// The per-run support session logs and their companion files, in "support/sessions" of the
// application-data folder.
#include "diagnostics/support_session_store.h"

#include <glib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/json/tolerant_json.h"
#include "core/paths.h"
#include "core/timeout.h"
#include "core/worker.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/file_io.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log_state.h"
#include "diagnostics/session_log_sink.h"

namespace qzv::diagnostics {

namespace fs = std::filesystem;

namespace {

// The extension is appended to the whole id, not swapped in, so a dot inside an id survives.
// Taking the stem of "<id>.log" gives the same id back, which is how prune and the readers get
// from a log to its companions.
fs::path companion(const fs::path& dir, std::string_view id, const char* ext) {
  return dir / (std::string(id) + ext);
}

// The store's own failures go to the console, never into the log it writes.
// "SupportSessionStore.<method> failed: <error>"; errors carry no stack trace in this program.
void consoleFailure(std::string_view method, const std::string& error, std::string_view verb = "failed") {
  std::string text = "SupportSessionStore.";
  text += method;
  text += ' ';
  text += verb;
  text += ": ";
  text += error;
  debugPrint(text);
}

// Works only inside a catch block; elsewhere std::current_exception() is null.
std::string currentErrorText() { return core::errorText(std::current_exception()); }

// Uses the non-throwing overload, so a missing or unreadable file yields the fallback.
// currentSnapshot passes -1 to tell that case from an empty log.
std::int64_t fileSizeOr(const fs::path& p, std::int64_t fallback) {
  std::error_code ec;
  const auto s = fs::file_size(p, ec);
  return ec ? fallback : static_cast<std::int64_t>(s);
}

// Cuts the front of an over-long log so that at most the last 192 KiB remain, starting after a new
// line when one follows the cut point. Returns the number of bytes cut.
std::int64_t trimLog(const fs::path& file) {
  const std::string bytes = fileio::readAll(file);
  const auto size = static_cast<std::int64_t>(bytes.size());
  // With 196608 bytes to keep, a log of 200000 bytes gets start 3392. If the next newline is at
  // 3400, the kept text starts at 3401, and 3401 is returned.
  std::int64_t start = size > kSessionLogKeepAfterTrim ? size - kSessionLogKeepAfterTrim : 0;
  const auto nl = bytes.find('\n', static_cast<std::size_t>(start));
  // A newline that is the very last byte is not used, since starting after it would leave nothing.
  // The cut then stays where it is, possibly in the middle of a line.
  if (nl != std::string::npos && static_cast<std::int64_t>(nl) != size - 1) start = static_cast<std::int64_t>(nl) + 1;
  fileio::replaceAtomically(file, std::string_view(bytes).substr(static_cast<std::size_t>(start)));
  return start;
}

// An error while checking counts as absent.
bool hasFile(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Deletes logs of earlier runs down to `keep`: logs that need nothing more first (sent, clean or
// fully reported), then the oldest crashed, unsent ones.
void prune(const fs::path& dir, std::size_t keep) {
  // listLogs sorts by name and ids start with a time stamp, so both lists below run from oldest to
  // newest.
  const auto logs = SupportSessionStore::listLogs(dir);
  if (logs.size() <= keep) return;
  std::vector<fs::path> disposable, spare;
  for (const auto& log : logs) {
    const std::string id = log.stem().string();
    const bool done = hasFile(sentFileFor(dir, id)) || hasFile(cleanFileFor(dir, id)) ||
                      SupportSessionStore::isFullyReported(dir, id, log);
    (done ? disposable : spare).push_back(log);
  }
  // The early return above keeps this unsigned subtraction from wrapping. With 12 logs and keep
  // 10, two go: if only one is disposable, it is deleted together with the oldest spare.
  std::size_t toDelete = logs.size() - keep;
  std::vector<fs::path> victims;
  for (auto* list : {&disposable, &spare}) {
    for (const auto& log : *list) {
      if (victims.size() == toDelete) break;
      victims.push_back(log);
    }
  }
  for (const auto& log : victims) {
    const std::string id = log.stem().string();
    // The companions have to go with their log: pruning finds sessions by their .log file alone,
    // so a companion left behind would not be picked up by a later prune.
    for (const fs::path& p : {log, sentFileFor(dir, id), cleanFileFor(dir, id), incidentFileFor(dir, id),
                              quittingFileFor(dir, id), pendingFileFor(dir, id), reportedFileFor(dir, id)}) {
      std::error_code ec;
      fs::remove(p, ec);  // a file that cannot be deleted is left; the next one is tried
    }
  }
}

}  // namespace

fs::path cleanFileFor(const fs::path& dir, std::string_view id) { return companion(dir, id, ".clean"); }
fs::path quittingFileFor(const fs::path& dir, std::string_view id) { return companion(dir, id, ".quitting"); }
fs::path reportedFileFor(const fs::path& dir, std::string_view id) { return companion(dir, id, ".reported"); }
fs::path pendingFileFor(const fs::path& dir, std::string_view id) { return companion(dir, id, ".pending"); }
fs::path sentFileFor(const fs::path& dir, std::string_view id) { return companion(dir, id, ".sent"); }
// listLogs recognises a session by this extension, so the two must stay in step.
fs::path logFileFor(const fs::path& dir, std::string_view id) { return companion(dir, id, ".log"); }

// Gives for example {"offset":5000,"header":300,"report":"R1"}, with "report" left out when there
// is none. dump() throws on a string that is not valid UTF-8; both callers in this store catch
// that.
std::string SupportReportedMark::toJson() const {
  nlohmann::ordered_json j;
  j["offset"] = offset;
  j["header"] = header;
  if (report) j["report"] = *report;
  return j.dump();
}

// Only an integer "offset" is required. Without it there is no mark at all, and the readers treat
// the log as never reported.
std::optional<SupportReportedMark> SupportReportedMark::fromJson(std::string_view text) {
  const auto j = core::parseOutsidePlainJson(text);
  if (!j.is_object()) return std::nullopt;
  const auto off = j.find("offset");
  if (off == j.end() || !off->is_number_integer()) return std::nullopt;
  SupportReportedMark mark;
  mark.offset = off->get<std::int64_t>();
  if (auto h = j.find("header"); h != j.end() && h->is_number_integer()) mark.header = h->get<std::int64_t>();
  // An empty report id counts as none, so the continuation note does not name a blank report.
  if (auto r = j.find("report"); r != j.end() && r->is_string() && !r->get<std::string>().empty()) {
    mark.report = r->get<std::string>();
  }
  return mark;
}

// Lines waiting for one write to one file. openBatch_ and the posted writer task share ownership,
// so dropping openBatch_ loses no lines.
struct SupportSessionStore::Batch {
  fs::path file;
  std::vector<std::string> lines;
};

SupportSessionStore::SupportSessionStore() = default;
SupportSessionStore::~SupportSessionStore() = default;

std::shared_ptr<SupportSessionStore> SupportSessionStore::create(core::Container&) {
  return std::make_shared<SupportSessionStore>();
}

// Creates the folder on first use. A failure throws, so callers in this store call it inside their
// try blocks.
fs::path SupportSessionStore::supportSessionsDir() {
  fs::path dir = core::paths().applicationSupportDirectory() / "support" / "sessions";
  fs::create_directories(dir);
  return dir;
}

// Example: 2024-01-02 03:04:05.678 UTC with suffix 0xab gives "20240102T030405678_00ab". The
// fields have fixed widths and the time is UTC, so sorting by name sorts by time whatever the
// local zone; pruning and listLogs rely on that.
std::string SupportSessionStore::sessionIdStamp(std::chrono::system_clock::time_point t, unsigned suffix) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d%03d_%04x", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000), suffix & 0xffffu);
  return buf;
}

// Starts a new session. The file work runs on a worker with copied values, and the members switch
// to the new session only after it has succeeded. On an exception the store is disabled and has no
// current session.
core::Task<void> SupportSessionStore::begin(std::string header) {
  try {
    const fs::path dir = supportSessionsDir();
    const fs::path support = core::paths().applicationSupportDirectory();
    const std::string id =
        sessionIdStamp(core::clock().wallNow(), static_cast<unsigned>(g_random_int_range(0, 65536)));
    closeBatch();
    // Pending writes of an earlier session of this process go first.
    co_await writer_.whenIdle();
    auto adoptFailure = co_await core::onWorker([dir, support, id, header]() -> std::optional<std::string> {
      // Pruning comes before the new log is written, so the limit counts earlier runs only and the
      // new log can never be a victim.
      prune(dir, kSessionLogsKept);
      std::optional<std::string> failure;
      // A marker outside the sessions folder about a quit of the previous run. It is turned into
      // the .quitting companion of the newest log. This must happen before the new log exists, or
      // logs.back() would be the session just starting.
      const fs::path unanswered = support / kQuitUnansweredFile;
      if (hasFile(unanswered)) {
        try {
          const auto logs = listLogs(dir);
          if (!logs.empty()) fileio::writeFlushed(quittingFileFor(dir, logs.back().stem().string()), kNativeTimeoutQuitMarker);
        } catch (...) {
          failure = currentErrorText();
        }
        // Removed even when the write above failed, so that it is not attributed to yet another
        // run later.
        std::error_code ec;
        fs::remove(unanswered, ec);
      }
      // Unlike the adoption failure, which is only returned as text, an exception here leaves the
      // worker and disables the store: without a log file there is no session.
      fileio::writeFlushed(logFileFor(dir, id), header);
      return failure;
    });
    if (adoptFailure) consoleFailure("_adoptNativeQuitMarker", *adoptFailure);
    dir_ = dir;
    // A category left from an earlier session would make markCurrentClean refuse to mark the new
    // one.
    logState().incidentCategory.reset();
    cleanMarked_ = false;
    currentSessionId_ = id;
    currentLogFile_ = logFileFor(dir, id);
    // The log so far holds exactly the header, so its byte length is where the header ends.
    // afterTrim sets it to 0 once the front has been cut.
    headerBytes_ = static_cast<std::int64_t>(header.size());
    trimmedBytes_ = 0;
    currentReported_.reset();
    disabled_ = false;
  } catch (...) {
    disabled_ = true;
    currentSessionId_.reset();
    currentLogFile_.reset();
    consoleFailure("begin", currentErrorText());
  }
}

// Only stops further lines from joining the batch. Its posted task holds its own reference and
// still writes it; the next line gets a new task, queued behind whatever is posted in between.
void SupportSessionStore::closeBatch() { openBatch_.reset(); }

// Gathers lines that arrive before the writer gets to them, so three quick lines cost one task
// with one open and one flush. Without a session the line is dropped.
void SupportSessionStore::appendLine(std::string line) {
  if (!hasSession() || !currentLogFile_) return;
  // The file is compared because begin may have switched to another log while a batch for the old
  // one was still open.
  if (openBatch_ && openBatch_->file == *currentLogFile_) {
    openBatch_->lines.push_back(std::move(line));
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->file = *currentLogFile_;
  batch->lines.push_back(std::move(line));
  openBatch_ = batch;
  writer_.post([this, batch]() -> core::Task<void> {
    // Has to come before the lines are moved out below; otherwise a line arriving during the write
    // would join a batch that nobody writes again.
    if (openBatch_ == batch) openBatch_.reset();  // later lines start a new batch
    struct Outcome {
      // The worker only collects cuts and errors. The store's members are updated after the
      // co_await, not from inside the worker's lambda.
      std::vector<std::int64_t> cuts;
      std::vector<std::string> errors;
    };
    auto outcome = co_await core::onWorker([file = batch->file, lines = std::move(batch->lines)]() {
      Outcome out;
      std::unique_ptr<fileio::AppendFile> f;
      for (const auto& line : lines) {
        try {
          if (!f) f = std::make_unique<fileio::AppendFile>(file);
          // Checked before each line, so the log can pass the limit by the line written last. The
          // file is flushed and closed before trimLog reads and replaces it, then reopened so that
          // later lines go to the replacement.
          if (f->size() > kSessionLogTrimAbove) {
            f->flush();
            f.reset();
            out.cuts.push_back(trimLog(file));
            f = std::make_unique<fileio::AppendFile>(file);
          }
          std::string entry = line;
          entry += '\n';
          f->write(entry);
        } catch (...) {
          // The failing line is given up, and the next one tries again with a newly opened file.
          out.errors.push_back(currentErrorText());
          f.reset();
        }
      }
      if (f) {
        try {
          f->flush();
        } catch (...) {
          out.errors.push_back(currentErrorText());
        }
      }
      return out;
    });
    for (const auto& e : outcome.errors) consoleFailure("appendLine", e);
    // The cuts belong to the batch's file; after a change of session they must not shift the new
    // log's counters.
    if (currentLogFile_ == batch->file) {
      for (auto cut : outcome.cuts) afterTrim(cut);
    }
  });
}

// Keeps byte positions true after the front of the log was cut. A mark at offset 50000 becomes
// 46599 after a cut of 3401; one that lay inside the cut part becomes 0. The header was at the
// front, so its length no longer applies.
void SupportSessionStore::afterTrim(std::int64_t cut) {
  trimmedBytes_ += cut;
  headerBytes_ = 0;
  if (!currentReported_ || cut <= 0 || !currentSessionId_) return;
  currentReported_->offset = std::max<std::int64_t>(currentReported_->offset - cut, 0);
  currentReported_->header = 0;
  try {
    // The next run knows the mark only from this file, so the shifted offset must be on disk too.
    fileio::writeFlushed(reportedFileFor(dir_, *currentSessionId_), currentReported_->toJson());
  } catch (...) {
    consoleFailure("_afterTrim", currentErrorText());
  }
}

// A session with a recorded incident is never marked clean here. The wish is stored in
// cleanMarked_ at once, while the file is written in turn on the cleanMarks_ queue.
core::Task<void> SupportSessionStore::markCurrentClean() {
  if (!hasSession() || logState().incidentCategory) co_return;
  cleanMarked_ = true;
  const fs::path file = cleanFileFor(dir_, *currentSessionId_);
  co_await cleanMarks_.run([this, file]() -> core::Task<void> {
    // Checked again because things may have changed while the job waited. If clearCurrentClean was
    // called meanwhile, cleanMarked_ is false and no file is written, so the latest request wins.
    if (!cleanMarked_ || logState().incidentCategory) co_return;
    try {
      fs::create_directories(file.parent_path());
      fileio::writeFlushed(file, "");
    } catch (...) {
      consoleFailure("markCurrentClean", currentErrorText());
    }
  });
}

// Writes at once, past the cleanMarks_ queue, for callers that cannot wait. A clear job still
// queued then sees cleanMarked_ true and leaves the file alone.
void SupportSessionStore::markCurrentCleanSync() {
  if (!hasSession() || !currentLogFile_ || logState().incidentCategory) return;
  cleanMarked_ = true;
  try {
    fileio::writeFlushed(cleanFileFor(dir_, *currentSessionId_), "");
  } catch (...) {
    consoleFailure("markCurrentCleanSync", currentErrorText());
  }
}

core::Task<void> SupportSessionStore::clearCurrentClean() {
  if (!hasSession()) co_return;
  cleanMarked_ = false;
  const fs::path file = cleanFileFor(dir_, *currentSessionId_);
  co_await cleanMarks_.run([this, file]() -> core::Task<void> {
    // A newer request to mark the session clean overrides this removal.
    if (cleanMarked_) co_return;
    try {
      fileio::removeIfExists(file);
    } catch (...) {
      consoleFailure("clearCurrentClean", currentErrorText());
    }
    co_return;
  });
}

void SupportSessionStore::revokeCleanSync() {
  // Set before the session check and the removal, so that a queued markCurrentClean job does not
  // put the file back.
  cleanMarked_ = false;
  if (!currentSessionId_ || !currentLogFile_) return;
  try {
    fileio::removeIfExists(cleanFileFor(dir_, *currentSessionId_));
  } catch (...) {
    consoleFailure("_revokeCleanSync", currentErrorText());
  }
}

void SupportSessionStore::markIncidentRecorded(std::string category) {
  if (!hasSession()) return;
  // Lines logged before the incident stay in the batch already queued ahead of the incident file;
  // later lines start a batch behind it.
  closeBatch();
  const fs::path file = incidentFileFor(dir_, *currentSessionId_);
  writer_.post([file, category = std::move(category)]() -> core::Task<void> {
    try {
      co_await core::onWorker([file, category] { fileio::writeFlushed(file, category); });
    } catch (...) {
      consoleFailure("markIncidentRecorded", currentErrorText());
    }
  });
}

// Leaves the marker that readQuitting finds in the next run. It is written synchronously, so it is
// already there if the process ends soon after.
void SupportSessionStore::markCurrentQuitInProgressSync() {
  if (!hasSession() || !currentLogFile_) return;
  try {
    fileio::writeFlushed(quittingFileFor(dir_, *currentSessionId_), kAppQuitMarker);
  } catch (...) {
    consoleFailure("markCurrentQuitInProgressSync", currentErrorText());
  }
}

core::Task<std::optional<SupportLogSnapshot>> SupportSessionStore::currentSnapshot() {
  if (!hasSession()) co_return std::nullopt;
  const std::string id = *currentSessionId_;
  // Closing the batch and measuring in the writer queue fixes the border: the size covers lines
  // appended before this call, not later ones.
  closeBatch();
  std::optional<SupportLogSnapshot> snapshot;
  co_await writer_.run([this, id, &snapshot]() -> core::Task<void> {
    // The session may have been replaced or cleared while this job waited; the result then stays
    // empty.
    if (currentSessionId_ != id || !currentLogFile_) co_return;
    const std::int64_t size = fileSizeOr(*currentLogFile_, -1);
    if (size < 0) co_return;
    snapshot = SupportLogSnapshot{id, size, trimmedBytes_, headerBytes_};
  });
  co_return snapshot;
}

// Records how far a report covered the log, corrected for trims since the snapshot. A snapshot of
// 50000 bytes followed by a cut of 3401 gives offset 46599 and header 0; without a cut the offset
// stays 50000 and the header length is kept.
core::Task<void> SupportSessionStore::markCurrentReportedUpTo(SupportLogSnapshot snapshot, std::string reportId) {
  if (disabled_) co_return;
  closeBatch();
  co_await writer_.run([this, snapshot, reportId]() -> core::Task<void> {
    try {
      // For a session that is no longer current, trimmedBytes_ counts another log, so no cut is
      // applied.
      const bool same = currentSessionId_ == snapshot.sessionId;
      const std::int64_t cutSince = same ? trimmedBytes_ - snapshot.trimmedBytes : 0;
      const std::int64_t offset = std::max<std::int64_t>(snapshot.size - cutSince, 0);
      const std::int64_t header = cutSince < 1 ? std::min(snapshot.headerBytes, offset) : 0;
      SupportReportedMark mark{offset, header, reportId};
      // Kept in memory so that afterTrim can shift the mark when the log is cut later.
      if (same) currentReported_ = mark;
      const fs::path dir = dir_.empty() ? supportSessionsDir() : dir_;
      fileio::writeFlushed(reportedFileFor(dir, snapshot.sessionId), mark.toJson());
    } catch (...) {
      consoleFailure("markCurrentReportedUpTo", currentErrorText());
    }
    co_return;
  });
}

core::Task<std::string> SupportSessionStore::pendingReportId(std::string sessionId,
                                                             std::function<std::string()> makeId) {
  try {
    const fs::path file = pendingFileFor(supportSessionsDir(), sessionId);
    if (hasFile(file)) {
      const std::string text(fileio::trim(fileio::readAll(file)));
      if (!text.empty()) co_return text;
    }
    std::string id = makeId();
    fileio::writeFlushed(file, id);
    co_return id;
  } catch (...) {
    consoleFailure("pendingReportId", currentErrorText());
  }
  // Reached after a failure. This id is not stored, so a later call may return a different one,
  // and makeId can run twice within a single call.
  co_return makeId();
}

core::Task<void> SupportSessionStore::markSent(std::string sessionId) {
  if (disabled_ || sessionId.empty()) co_return;
  try {
    const fs::path dir = supportSessionsDir();
    // The .sent file is written before the .pending file is removed. If the process stops in
    // between, the log still counts as sent.
    fileio::writeFlushed(sentFileFor(dir, sessionId), "");
    fileio::removeIfExists(pendingFileFor(dir, sessionId));
  } catch (...) {
    consoleFailure("markSent", currentErrorText());
  }
}

core::Task<void> SupportSessionStore::clearAll() {
  try {
    const fs::path dir = supportSessionsDir();
    closeBatch();
    // Queued writes must finish first, or one of them could create a file again after the
    // deletion.
    co_await writer_.whenIdle();
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::error_code ec;
      if (!entry.is_directory(ec)) fs::remove(entry.path(), ec);
    }
    // From here appendLine drops lines until begin starts another session.
    currentSessionId_.reset();
    currentLogFile_.reset();
  } catch (...) {
    consoleFailure("clearAll", currentErrorText(), "skipped");
  }
}

// Waits for log writes first, then for clean marks. Closing the batch makes lines logged during
// the wait start a new one.
core::Task<void> SupportSessionStore::whenIdle() {
  closeBatch();
  co_await writer_.whenIdle();
  co_await cleanMarks_.whenIdle();
}

std::vector<fs::path> SupportSessionStore::listLogs(const fs::path& dir) {
  std::vector<fs::path> logs;
  std::error_code ec;
  // Errors end the loop instead of throwing: a missing folder gives an empty list, and a failure
  // midway gives the logs found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".log") logs.push_back(it->path());
  }
  std::sort(logs.begin(), logs.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  return logs;
}

std::vector<std::string> SupportSessionStore::sessionIds(const fs::path& dir) {
  std::vector<std::string> ids;
  try {
    for (const auto& log : listLogs(dir)) ids.push_back(log.stem().string());
  } catch (...) {
    return {};
  }
  return ids;
}

// The existence of the file alone says that a quit had begun, so an empty or unreadable one still
// yields the application's own marker.
std::optional<std::string> SupportSessionStore::readQuitting(const fs::path& dir, std::string_view id) {
  const fs::path file = quittingFileFor(dir, id);
  try {
    if (!fs::exists(file)) return std::nullopt;
    std::string text(fileio::trim(fileio::readAll(file)));
    return text.empty() ? std::string(kAppQuitMarker) : text;
  } catch (...) {
    return std::string(kAppQuitMarker);
  }
}

// Here the content matters: without a readable category there is no incident to name, so empty and
// unreadable files give nothing.
std::optional<std::string> SupportSessionStore::readIncident(const fs::path& dir, std::string_view id) {
  try {
    const fs::path file = incidentFileFor(dir, id);
    if (!fs::exists(file)) return std::nullopt;
    std::string text(fileio::trim(fileio::readAll(file)));
    if (text.empty()) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

// An unreadable or malformed mark is the same as none. unsentPriorLogs then offers the whole log,
// which may repeat lines but loses none.
std::optional<SupportReportedMark> SupportSessionStore::readReported(const fs::path& dir, std::string_view id) {
  try {
    const fs::path file = reportedFileFor(dir, id);
    if (!fs::exists(file)) return std::nullopt;
    return SupportReportedMark::fromJson(fileio::readAll(file));
  } catch (...) {
    return std::nullopt;
  }
}

namespace {
// UTF-8 with malformed sequences replaced.
std::string decodedText(std::string_view bytes) {
  // The length is passed because the view need not end in a NUL. GLib allocates the result, so it
  // is released with g_free after copying.
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}
}  // namespace

// Builds one entry per log that has no .sent file and still holds unreported bytes, oldest first.
// Each log has its own try block, so one unreadable log does not hide the rest.
core::Task<std::vector<UnsentPriorLog>> SupportSessionStore::unsentPriorLogs() {
  std::vector<UnsentPriorLog> out;
  if (disabled_) co_return out;
  std::vector<fs::path> logs;
  try {
    logs = listLogs(dir_);
  } catch (...) {
    co_return out;
  }
  for (const auto& log : logs) {
    try {
      const std::string id = log.stem().string();
      if (fs::exists(sentFileFor(dir_, id))) continue;
      UnsentPriorLog entry;
      entry.sessionId = id;
      entry.clean = fs::exists(cleanFileFor(dir_, id));
      if (!entry.clean) entry.quitMarker = readQuitting(dir_, id);
      entry.category = readIncident(dir_, id);
      // A recorded incident category takes precedence; "shutdown" is used only when the quit
      // marker is all there is.
      if (entry.quitMarker && !entry.category) entry.category = "shutdown";
      const std::string bytes = fileio::readAll(log);
      if (const auto mark = readReported(dir_, id)) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (mark->offset >= size) continue;  // sent to its end already
        const auto offset = std::max<std::int64_t>(mark->offset, 0);
        // The clamps keep the header within the reported part and both cuts within the file. With
        // header 300, offset 5000 and size 8000, the text is bytes 0 to 299, the note, then bytes
        // 5000 to 7999.
        const auto head = std::min(std::max<std::int64_t>(mark->header, 0), offset);
        entry.text = decodedText(std::string_view(bytes).substr(0, static_cast<std::size_t>(head))) +
                     "(Continued after " + (mark->report ? "report " + *mark->report : std::string("an earlier report")) +
                     ": the lines before it were sent with that report.)\n" +
                     decodedText(std::string_view(bytes).substr(static_cast<std::size_t>(offset)));
        entry.previousReport = mark->report.value_or("");
      } else {
        entry.text = decodedText(bytes);
      }
      out.push_back(std::move(entry));
    } catch (...) {
      // This log is skipped; the others are still listed.
    }
  }
  co_return out;
}

// Uses the same comparison as unsentPriorLogs. In doubt it answers false, so prune treats the log
// as one still needed.
bool SupportSessionStore::isFullyReported(const fs::path& dir, std::string_view id, const fs::path& logFile) {
  try {
    const auto mark = readReported(dir, id);
    if (!mark) return false;
    return mark->offset >= static_cast<std::int64_t>(fs::file_size(logFile));
  } catch (...) {
    return false;
  }
}

// Catches everything, because an exception leaving a noexcept function would end the process over
// a log line.
void appendToSessionLog(std::string line) noexcept {
  try {
    core::Container::global().get<SupportSessionStore>().appendLine(std::move(line));
  } catch (...) {
  }
}

// Joins the parts that are known. Empty names with kernel "6.1.0" and software GL give "Linux ·
// kernel 6.1.0 · software GL (no OpenGL context)"; with nothing known the result is just "Linux".
std::string deviceLineOf(std::string_view prettyName, std::string_view name, std::string_view kernel,
                         bool softwareGl) {
  std::string n(fileio::trim(prettyName));
  if (n.empty()) n = std::string(fileio::trim(name));
  std::string extras;
  if (!kernel.empty()) extras = "kernel " + std::string(kernel);
  if (softwareGl) {
    if (!extras.empty()) extras += " · ";
    extras += "software GL (no OpenGL context)";
  }
  if (n.empty()) n = "Linux";
  return extras.empty() ? n : n + " · " + extras;
}

core::Task<std::optional<std::string>> describeDevice() {
  try {
    co_return co_await core::onWorker([]() -> std::optional<std::string> {
      std::string pretty, name;
      try {
        const std::string text = fileio::readAll("/etc/os-release");
        std::size_t pos = 0;
        while (pos < text.size()) {
          auto nl = text.find('\n', pos);
          // The last line may lack a newline; the end of the text then closes it.
          if (nl == std::string::npos) nl = text.size();
          std::string_view line(text.data() + pos, nl - pos);
          pos = nl + 1;
          const auto eq = line.find('=');
          if (eq == std::string_view::npos) continue;
          const auto key = line.substr(0, eq);
          std::string value(fileio::trim(line.substr(eq + 1)));
          // Removes one pair of matching quotes. The length check keeps a lone quote character
          // from being taken for a pair; escapes inside the value stay as they are.
          if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
          }
          if (key == "PRETTY_NAME") pretty = value;
          if (key == "NAME") name = value;
        }
      } catch (...) {
      }
      struct utsname u {};
      std::string kernel;
      // If uname fails, the kernel stays empty and deviceLineOf leaves it out.
      if (::uname(&u) == 0) kernel = u.release;
      const char* sw = std::getenv("QZV_GL_SOFTWARE_FALLBACK");
      return deviceLineOf(pretty, name, kernel, sw && std::string_view(sw) == "1");
    });
  } catch (...) {
    co_return std::nullopt;
  }
}

// Any exception from the bounded wait becomes an empty result, so start-up can go on without a
// device line.
core::Task<std::optional<std::string>> describeDeviceWithin(std::chrono::milliseconds limit) {
  try {
    co_return co_await core::withTimeout(describeDevice(), limit);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace qzv::diagnostics
