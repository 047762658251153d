// The file name of an automatic database backup.
#include "settings/backup_name.h"

#include <cstdio>
#include <ctime>

namespace qzv::settings {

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

}  // namespace qzv::settings
