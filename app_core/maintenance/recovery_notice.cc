// The notice after a damaged library was recovered at open.
#include "maintenance/recovery_notice.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/json/tolerant_json.h"
#include "database/library_folder.h"
#include "diagnostics/log.h"
#include "l10n/app_localizations.h"
#include "l10n/messages/library_check.h"

namespace qzv::maintenance {

namespace fs = std::filesystem;
using database::DbRecoveryOutcome;

// A missing file and valid JSON that names no recovery both give none silently. A file that can't
// be opened or deleted, or that isn't JSON, throws to the handler below, which logs it and also
// gives none.
std::optional<database::DbRecoveryNotice> readRecoveryNotice(const fs::path& databasePath) {
  const fs::path file = database::recoveryNoticePath(databasePath);
  std::error_code missing;
  // The error_code overload doesn't throw, so a lookup that fails counts as no notice.
  if (!fs::exists(file, missing)) return std::nullopt;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    // Closed before the delete because Windows normally refuses to remove a file that is still
    // open.
    in.close();
    // Deleted before parsing, so the content is used up whatever it holds. This overload throws,
    // so a notice that can't be deleted is dropped here instead of being returned.
    fs::remove(file);
    // Checked apart from fromJson to tell broken text, which is logged, from JSON without a
    // recovery, which isn't: an array passes here and simply gives no notice.
    if (core::parseOutsidePlainJson(text.str()).is_discarded()) {
      throw std::runtime_error("the recovery notice is not JSON");
    }
    // Anything but an object naming a recovery gives no notice.
    return database::DbRecoveryNotice::fromJson(text.str());
  } catch (const std::exception&) {
    std::error_code ignored;
    // The file is already gone when only the parse failed. The error_code keeps a second failure
    // from escaping the handler.
    fs::remove(file, ignored);
    diagnostics::logToChannel("db_recovery", "Recovery marker unreadable; ignored", std::current_exception());
    return std::nullopt;
  }
}

std::string backupDateText(database::WallTime time, const std::string& localeName) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale(localeName.c_str())));
  // ICU counts dates in milliseconds since the epoch, so 1772700000 seconds become 1772700000000.
  // The day printed follows ICU's default time zone.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  if (!format) return {};
  icu::UnicodeString text;
  format->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Each outcome sets title, body and loss flag, then the shared tail adds the damaged copy's path
// and the lost log. Every case that reaches the tail must have set the text, since it is
// dereferenced there unchecked.
std::optional<RecoveryNoticeText> recoveryNoticeText(const database::DbRecoveryNotice& notice, bool signedIn,
                                                     const l10n::AppLocalizations& catalog) {
  const l10n::LibraryCheckMessages texts(catalog);
  std::optional<RecoveryNoticeText> text;
  const std::string backupDate =
      notice.backupModified ? backupDateText(*notice.backupModified, catalog.localeName()) : std::string("—");
  switch (notice.outcome) {
    case DbRecoveryOutcome::resetToEmpty:
      text = RecoveryNoticeText{std::string(texts.recoveryResetTitle()),
                                std::string(signedIn ? texts.recoveryResetResyncHint() : texts.recoveryResetRestoreHint()),
                                true};
      break;
    case DbRecoveryOutcome::restoredFromBackup:
      // Nothing is lost only when the whole damaged file read back and the backup held all of it.
      text = RecoveryNoticeText{std::string(texts.recoveryRestoredTitle()), texts.recoveryRestoredFromBackup(backupDate),
                                !(notice.salvagedSongs && notice.salvageComplete)};
      break;
    case DbRecoveryOutcome::salvaged: {
      const std::int64_t songs = notice.salvagedSongs.value_or(0);
      // Tests whether a count is present, not its value: 0 songs from the backup still takes this
      // branch.
      if (notice.songsFromBackup) {
        // What came from the damaged file and what from the backup.
        text = RecoveryNoticeText{std::string(texts.recoverySalvagedTitle()),
                                  texts.recoverySalvagedWithBackup(songs, *notice.songsFromBackup, backupDate),
                                  notice.backupDamaged || !notice.salvageComplete};
        // Only one sentence is added. With a damaged backup and an incomplete salvage, the
        // backup's sentence wins.
        if (notice.backupDamaged) {
          text->body += " " + std::string(texts.recoverySalvagedBackupDamaged());
        } else if (!notice.salvageComplete) {
          text->body += " " + std::string(texts.recoverySalvagedPartUnread());
        }
        break;
      }
      text = RecoveryNoticeText{std::string(texts.recoverySalvagedTitle()),
                                notice.salvageComplete ? texts.recoverySalvagedAll(songs) : texts.recoverySalvagedPart(songs),
                                !notice.salvageComplete};
      break;
    }
    case DbRecoveryOutcome::healthy:
      // Returns directly, since the tail would add the same lost-log text a second time.
      if (notice.logMissing) {
        return RecoveryNoticeText{std::string(texts.recoveryLogMissingTitle()), std::string(texts.recoveryLogMissing()),
                                  true};
      }
      return std::nullopt;
  }
  if (notice.quarantinePath) text->body += "\n\n" + texts.recoveryDamagedCopyKept(*notice.quarantinePath);
  // Raises the loss flag even for a restore or salvage that was otherwise complete.
  if (notice.logMissing) {
    text->body += "\n\n" + std::string(texts.recoveryLogMissing());
    text->lossPossible = true;
  }
  return text;
}

DbRecoveryNoticeHost::DbRecoveryNoticeHost(database::LibraryDatabase& database, fs::path databasePath,
                                           const l10n::AppLocalizations& catalog, AccountSource signedIn,
                                           ShowDialog show)
    : database_(database),
      databasePath_(std::move(databasePath)),
      catalog_(catalog),
      signedIn_(std::move(signedIn)),
      show_(std::move(show)) {}

core::Task<void> DbRecoveryNoticeHost::showDbRecoveryNoticeOnce() {
  if (looked_) co_return;
  // Set before the first suspension, so a second call made while the library is still opening
  // returns at once. A failed look isn't repeated either.
  looked_ = true;
  // The value read is of no interest. A failure is swallowed because the recovery may have left
  // its notice even when the read then fails.
  try {
    // Opening the library runs its recovery, which writes the notice.
    co_await database::AppMetaDao(database_).getValue("__db_open_probe__");
  } catch (const std::exception&) {
  }
  try {
    const auto notice = readRecoveryNotice(databasePath_);
    if (!notice) co_return;
    // Without an account source the user counts as signed out.
    const bool signedIn = signedIn_ && signedIn_();
    const auto text = recoveryNoticeText(*notice, signedIn, catalog_);
    if (!text) co_return;
    diagnostics::logToChannel(
        "db_recovery", "showing recovery notice", nullptr,
        {{"outcome", std::string(database::nameOf(notice->outcome))}, {"signed_in", signedIn}});
    // With no dialog to wait for, the coroutine ends here.
    auto shown = show_ ? show_(*text) : std::nullopt;
    if (shown) co_await std::move(*shown);
  } catch (const std::exception&) {
    diagnostics::logToChannel("db_recovery", "recovery notice failed", std::current_exception());
  }
}

}  // namespace qzv::maintenance
