// The automatic database backups: their folder, the name each gets, and their listing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>
#include <string_view>

#include "database/date_time.h"

namespace qzv::settings {

// "tamberlo_v<version>_<yyyyMMdd>T<HHmm>.db" in the time's local zone; every character of the
// version other than a letter, digit, "_", "." or "-" becomes "_". Version 2.4.1+7 at 9:05 on
// 3 March 2026 gives "tamberlo_v2.4.1_7_20260303T0905.db".
std::string autoBackupName(std::string_view version, const database::DateTime& time);


// "backups" in the application-support folder, created with its parents when missing.
std::filesystem::path autoBackupsDirectory();

// Every ".db" file of the folder, newest first by modification time.
std::vector<std::filesystem::path> listAutoBackups(const std::filesystem::path& folder);
// Keeps the five newest ".db" files of the folder; other files are left alone. Never fails outward.
void pruneAutoBackups(const std::filesystem::path& folder);
inline constexpr std::size_t kAutoBackupsKept = 5;

// One automatic backup read back from its name: the version whose data it holds and the local
// time of the copy (to the minute).
struct AutoBackupEntry {
  std::filesystem::path file;
  std::string version;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // "2024-05-06 07:08".
  std::string timeText() const;
  // Newer first.
  bool newerThan(const AutoBackupEntry& o) const {
    return std::tie(year, month, day, hour, minute) > std::tie(o.year, o.month, o.day, o.hour, o.minute);
  }
  bool operator==(const AutoBackupEntry&) const = default;
};
// The entry of a folder item named as `autoBackupName` writes; none for anything else.
std::optional<AutoBackupEntry> parseAutoBackupName(const std::filesystem::directory_entry& entry);

}  // namespace qzv::settings
