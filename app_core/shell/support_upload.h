// Support reports sent to the backend: a row of support_reports and, for a report with files,
// objects in the bucket "support-attachments". Used by the problem report's send, the automatic
// report of a pending incident and the abuse report. Everything that leaves the device passes the
// log redaction and the credential pass first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/task.h"
#include "diagnostics/diagnostic_report.h"
#include "settings/print_settings.h"
#include "settings/stored_settings.h"

namespace qzv::chordpro {
struct DisplaySettings;
}

namespace qzv::shell {

inline constexpr std::size_t kMaxReportPayloadChars = 120'000;
inline constexpr const char* kSupportAttachmentsBucket = "support-attachments";

struct SupportAttachment {
  std::string fileName;
  std::string bytes;
  std::string contentType;
};

struct SupportUploadOutcome {
  bool sent = false;
  int failedAttachments = 0;
  bool operator==(const SupportUploadOutcome&) const = default;
};

struct SupportReport {
  std::string version;
  std::string category;
  std::string comment;
  std::string localeTag;
  std::string payload;
  std::string reporterEmail;
  std::vector<SupportAttachment> attachments;
  bool automatic = false;
};

// "a4 portrait scale=100% columns=1 mono=false diagrams=off".
std::string reportPrintLine(const settings::PrintSettings& print);

// The song's element styles that differ from the defaults, its show switches that are off and its
// scale, the print line, and the font families its styles name with their faces and source as the
// known families give them ("not in registry" for a family none of them carries).
diagnostics::DisplayPrintSummary describeDisplayAndPrint(const chordpro::DisplaySettings& display,
                                                         const std::vector<settings::PdfFontChoice>& knownFamilies,
                                                         const settings::PrintSettings& print);

// What reports read of the running program, connected by the composition root: the display and
// print summary (none: the print line says it was not read) and the state of synchronisation
// (none: not configured).
struct ReportSources {
  std::function<core::Task<diagnostics::DisplayPrintSummary>()> summary;
  std::function<core::Task<diagnostics::ReportSyncInfo>()> sync;
};
// The display and print section; `withDisplay` false keeps only the print line (a report built at
// launch, before the song's display settings are known).
core::Task<std::string> reportDisplayAndPrint(bool withDisplay = true);
// The sync part of a report; never fails (what cannot be read is left at its empty value).
core::Task<diagnostics::ReportSyncInfo> reportSyncInfo();

// The part of a file name after the last "/" or "\\", every character but A-Z, a-z, 0-9, ".", "_"
// and "-" made "_", "file" when nothing is left, its last 80 characters when longer.
std::string safeAttachmentName(std::string_view name);
// "<owner>/<start ms>_<position>_<safe name>".
std::string attachmentObjectKey(const std::string& owner, std::int64_t startMillis, std::size_t position,
                                std::string_view fileName);
// The last 120,000 characters (UTF-16 units) of the text, never splitting a character.
std::string lastPayloadChars(const std::string& text, std::size_t maxChars = kMaxReportPayloadChars);

// The attachment types the problem report takes, by file extension.
std::optional<std::string> attachmentContentType(const std::filesystem::path& path);
// Reads a picked file for a report: its size is taken from the file's status first, and a file
// larger than `maxBytes` is refused before anything of it is read.
enum class AttachmentRefusal { unsupportedType, tooLarge, unreadable };
core::Task<std::variant<SupportAttachment, AttachmentRefusal>> readSupportAttachment(std::filesystem::path path,
                                                                                       std::uint64_t maxBytes);

// Sends one report. Never fails: a blocked gate or an unready backend give (false, 0). After a
// report is stored, the earlier runs' unsent logs follow (`sweepUnsentPriorLogs`).
core::Task<SupportUploadOutcome> uploadSupportReport(SupportReport report);

// Sends each earlier run's log that ended uncleanly and was never sent as an automatic report of
// its own (clean runs are only marked sent), under the report id its first attempt reserved, so
// two sweeps at once store one row. Never fails.
core::Task<void> sweepUnsentPriorLogs(std::string version, std::string localeTag, std::string email);

}  // namespace qzv::shell
