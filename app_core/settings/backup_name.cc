// The file name of an automatic database backup.
#include "settings/backup_name.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <system_error>

#include "core/paths.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::settings {

// Writes, lists, prunes and reads back the database backups of one folder. Names and times serve
// different ends: listing and pruning go by the ".db" ending and the modification time, while
// parseAutoBackupName takes version and time from the name alone. The name format here and the
// pattern there must therefore change together, or existing backups are no longer recognised.
std::string autoBackupName(std::string_view version, const database::DateTime& time) {
  std::string name = "tamberlo_v";
  for (char c : version) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
    name += keep ? c : '_';
  }
  const std::time_t seconds = static_cast<std::time_t>(time.unixSeconds());
  std::tm parts{};
  if (time.isUtc()) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "_%d%02d%02dT%02d%02d.db", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min);
  return name + stamp;
}

std::vector<std::filesystem::path> listAutoBackups(const std::filesystem::path& folder) {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
  std::error_code ec;
  // With the error code overload a missing or unreadable folder yields an empty range, so the
  // result is an empty list and not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    // The length check comes first because size() - 3 is unsigned and would wrap for a shorter
    // name.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) continue;
    std::error_code timeError;
    const auto time = entry.last_write_time(timeError);
    // A file whose time cannot be read, for example one deleted meanwhile, is left out and the
    // listing goes on.
    if (timeError) continue;
    found.emplace_back(time, entry.path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> out;
  for (auto& [time, path] : found) out.push_back(std::move(path));
  return out;
}

void pruneAutoBackups(const std::filesystem::path& folder) {
  const auto backups = listAutoBackups(folder);
  // The list is newest first, so the indexes from kAutoBackupsKept on are the oldest files. Of
  // seven backups those at 5 and 6 go; with five or fewer the loop does not run.
  for (std::size_t i = kAutoBackupsKept; i < backups.size(); ++i) {
    // The try block sits inside the loop so that one file that cannot be removed does not keep the
    // others from being pruned.
    try {
      std::filesystem::remove(backups[i]);
    } catch (...) {
      diagnostics::logBasic("auto_backup", "prune_skip",
                            {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
}

std::filesystem::path autoBackupsDirectory() {
  const auto folder = core::paths().applicationSupportDirectory() / "backups";
  std::filesystem::create_directories(folder);
  return folder;
}

std::optional<AutoBackupEntry> parseAutoBackupName(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec) return std::nullopt;
  // The greedy version group may itself contain "_", since the fixed-width time stamp anchors the
  // end: "tamberlo_v2.4.1_7_20260303T0905.db" gives version "2.4.1_7". The "_" that replaced a "+"
  // is not turned back.
  static const std::regex pattern(R"(^tamberlo_v(.+)_(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})\.db$)");
  const std::string name = entry.path().filename().string();
  std::smatch m;
  if (!std::regex_match(name, m, pattern)) return std::nullopt;
  std::tm parts{};
  // std::tm counts years from 1900 and months from 0, so 2026 and 03 become 126 and 2 until they
  // are converted back for the entry.
  parts.tm_year = std::stoi(m[2]) - 1900;
  parts.tm_mon = std::stoi(m[3]) - 1;
  parts.tm_mday = std::stoi(m[4]);
  parts.tm_hour = std::stoi(m[5]);
  parts.tm_min = std::stoi(m[6]);
  if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59)
    return std::nullopt;
  AutoBackupEntry out;
  out.file = entry.path();
  out.version = m[1];
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  return out;
}

std::string AutoBackupEntry::timeText() const {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
  return text;
}

}  // namespace qzv::settings
