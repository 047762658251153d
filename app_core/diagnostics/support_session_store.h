// The per-run support session logs and their companion files, in "support/sessions" of the
// application-data folder.
//
// Every run writes one session log ("<id>.log": the diagnostic header, then every stored log line)
// and keeps beside it small companions that record what became of the run: ".clean" (it ended in
// order), ".quitting" (a quit began), ".incident" (its incident category), ".reported", ".pending"
// and ".sent" (support uploads). The store never logs its own failures into the application log
// (that would feed the log it writes): they go to the debug console and the caller carries on.
//
// Writes run on serial queues off the main thread and are flushed to disk; the "Sync" operations
// act at once, for quit paths where the process may end before queued work runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"
#include "diagnostics/serial_queue.h"

namespace qzv::core {
class Container;
}

namespace qzv::diagnostics {

// The record of how much of a log was already sent.
struct SupportReportedMark {
  std::int64_t offset = 0;  // bytes of the log already sent
  std::int64_t header = 0;  // bytes at the start that are the diagnostic header (0: no longer there)
  std::optional<std::string> report;
  bool operator==(const SupportReportedMark&) const = default;
  // {"offset":..,"header":..[,"report":..]}
  std::string toJson() const;
  static std::optional<SupportReportedMark> fromJson(std::string_view text);
};

struct SupportLogSnapshot {
  std::string sessionId;
  std::int64_t size = 0;
  std::int64_t trimmedBytes = 0;
  std::int64_t headerBytes = 0;
  bool operator==(const SupportLogSnapshot&) const = default;
};

// Limits of a session log and of the folder.
inline constexpr std::int64_t kSessionLogTrimAbove = 262144;  // 256 KiB
inline constexpr std::int64_t kSessionLogKeepAfterTrim = 196608;  // 192 KiB
inline constexpr std::size_t kSessionLogsKept = 4;  // earlier runs kept at begin
// The text of ".quitting" when the application itself began an orderly quit.
inline constexpr const char* kAppQuitMarker = "app";
inline constexpr const char* kNativeTimeoutQuitMarker = "native_timeout";
inline constexpr const char* kQuitUnansweredFile = ".quit_unanswered";

std::filesystem::path cleanFileFor(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path quittingFileFor(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path reportedFileFor(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path pendingFileFor(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path sentFileFor(const std::filesystem::path& dir, std::string_view id);
std::filesystem::path logFileFor(const std::filesystem::path& dir, std::string_view id);

// An earlier run's log that was never sent (".sent" missing): what is left to send of it.
struct UnsentPriorLog {
  std::string sessionId;
  bool clean = false;                          // "<id>.clean" exists
  std::string text;                            // the part still to send
  std::optional<std::string> previousReport;   // the report the first part went with ("" when unnamed)
  std::optional<std::string> category;         // ".incident", else "shutdown" when a quit never finished
  std::optional<std::string> quitMarker;       // ".quitting" of an unclean run
  bool operator==(const UnsentPriorLog&) const = default;
};

class SupportSessionStore {
 public:
  SupportSessionStore();
  ~SupportSessionStore();
  static std::shared_ptr<SupportSessionStore> create(core::Container&);

  // "support/sessions" in the application-data folder, created with its parents.
  static std::filesystem::path supportSessionsDir();
  // "yyyyMMddTHHmmssSSS_xxxx" of the given UTC time and a random 16-bit suffix.
  static std::string sessionIdStamp(std::chrono::system_clock::time_point t, unsigned suffix);

  // Opens this run's log with `header` (after pruning the folder and adopting the unanswered-quit
  // marker). A failure disables the store for the rest of the run.
  core::Task<void> begin(std::string header);
  // Queues `line` for the current log (nothing without a session).
  void appendLine(std::string line);

  core::Task<void> markCurrentClean();
  void markCurrentCleanSync();
  core::Task<void> clearCurrentClean();
  void revokeCleanSync();
  // Queues writing the incident category into "<id>.incident".
  void markIncidentRecorded(std::string category);
  void markCurrentQuitInProgressSync();

  core::Task<std::optional<SupportLogSnapshot>> currentSnapshot();
  core::Task<void> markCurrentReportedUpTo(SupportLogSnapshot snapshot, std::string reportId);
  // The report id reserved for a session's log; made (and stored in ".pending") when missing.
  core::Task<std::string> pendingReportId(std::string sessionId, std::function<std::string()> makeId);
  core::Task<void> markSent(std::string sessionId);
  // Every log of the folder not yet sent, oldest first; a log already sent up to its end is left
  // out, and one sent in part continues after a note naming the report it went with. Empty when
  // the store is disabled or the folder cannot be listed.
  core::Task<std::vector<UnsentPriorLog>> unsentPriorLogs();
  // Deletes every file of the sessions folder and forgets the current session.
  core::Task<void> clearAll();

  // Completes once every write queued so far has run.
  core::Task<void> whenIdle();

  // Queries on a folder. Logs are ordered by path, oldest first.
  static std::vector<std::filesystem::path> listLogs(const std::filesystem::path& dir);
  static std::vector<std::string> sessionIds(const std::filesystem::path& dir);
  static std::optional<std::string> readQuitting(const std::filesystem::path& dir, std::string_view id);
  static std::optional<std::string> readIncident(const std::filesystem::path& dir, std::string_view id);
  static std::optional<SupportReportedMark> readReported(const std::filesystem::path& dir, std::string_view id);
  static bool isFullyReported(const std::filesystem::path& dir, std::string_view id,
                              const std::filesystem::path& logFile);

  const std::optional<std::string>& currentSessionId() const { return currentSessionId_; }
  const std::optional<std::filesystem::path>& currentLogFile() const { return currentLogFile_; }
  const std::filesystem::path& sessionsDir() const { return dir_; }
  bool disabled() const { return disabled_; }
  bool cleanMarked() const { return cleanMarked_; }
  std::int64_t headerBytes() const { return headerBytes_; }
  std::int64_t trimmedBytes() const { return trimmedBytes_; }
  const std::optional<SupportReportedMark>& currentReported() const { return currentReported_; }

 private:
  struct Batch;
  bool hasSession() const { return !disabled_ && currentSessionId_.has_value(); }
  void afterTrim(std::int64_t cut);
  void closeBatch();

  std::filesystem::path dir_;
  std::optional<std::string> currentSessionId_;
  std::optional<std::filesystem::path> currentLogFile_;
  bool disabled_ = false;
  bool cleanMarked_ = false;
  std::int64_t headerBytes_ = 0;
  std::int64_t trimmedBytes_ = 0;
  std::optional<SupportReportedMark> currentReported_;
  std::shared_ptr<Batch> openBatch_;

  SerialQueue writer_;
  SerialQueue cleanMarks_;
};

// The device line: distribution, kernel version and the software-rendering note, joined by " · ";
// none on failure.
core::Task<std::optional<std::string>> describeDevice();
// `describeDevice`, or none when it takes longer than `limit` (2 s at start-up and for incident reports).
core::Task<std::optional<std::string>> describeDeviceWithin(
    std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
// The same from given parts (pretty name, name, kernel version, software fallback).
std::string deviceLineOf(std::string_view prettyName, std::string_view name, std::string_view kernel,
                         bool softwareGl);

}  // namespace qzv::diagnostics
