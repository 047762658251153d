// The file name of an automatic database backup.
#pragma once

#include <string>
#include <string_view>

#include "database/date_time.h"

namespace qzv::settings {

// "tamberlo_v<version>_<yyyyMMdd>T<HHmm>.db" in the time's local zone; every character of the
// version other than a letter, digit, "_", "." or "-" becomes "_". Version 2.4.1+7 at 9:05 on
// 3 March 2026 gives "tamberlo_v2.4.1_7_20260303T0905.db".
std::string autoBackupName(std::string_view version, const database::DateTime& time);

}  // namespace qzv::settings
