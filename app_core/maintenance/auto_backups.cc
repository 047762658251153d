// The automatic backups' list and restore.
#include "maintenance/auto_backups.h"

#include <algorithm>
#include <system_error>

#include "core/container.h"
#include "core/report.h"
#include "core/seams.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/online_backup.h"
#include "database/restore_swap.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "l10n/messages/backup.h"
#include "l10n/messages/format_panel.h"
#include "l10n/providers.h"
#include "maintenance/backup_restore.h"
#include "settings/navigation_state.h"

namespace qzv::maintenance {

namespace fs = std::filesystem;
using ListKind = AutoBackupListState::Kind;

std::vector<settings::AutoBackupEntry> readAutoBackupEntries(const fs::path& folder) {
  std::vector<settings::AutoBackupEntry> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (auto entry = settings::parseAutoBackupName(e)) out.push_back(std::move(*entry));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.newerThan(b); });
  return out;
}

std::string autoBackupRowText(const settings::AutoBackupEntry& entry) {
  return "v" + entry.version + "  \u2014  " + entry.timeText();
}

void AutoBackupList::refresh() {
  AutoBackupListState s;
  try {
    s.entries = readAutoBackupEntries(settings::autoBackupsDirectory());
  } catch (...) {
    core::ignoreFailure("auto_restore", "listing the automatic backups");
  }
  set(std::move(s));
}

core::Task<void> AutoBackupList::autoRestoreFromBackup(settings::AutoBackupEntry entry) {
  if (state().kind == ListKind::restoring) co_return;
  auto token = container_.get<LibraryWorkGate>().tryBegin();
  if (!token) co_return;
  AutoBackupListState restoring;
  restoring.kind = ListKind::restoring;
  set(restoring);
  diagnostics::logBasic("auto_restore", "start", {{"version", entry.version}});
  LibraryHandoff handoff = productionLibraryHandoff(container_);
  if (closeOverride) handoff.close = closeOverride;
  bool handedOff = false;
  std::exception_ptr failure;
  const auto catalog = l10n::appLocalizationsProvider().state();
  try {
    const fs::path folder = database::libraryDirectory();
    const fs::path pending = folder / database::kRestorePendingFileName;
    const fs::path staged = database::withSuffix(pending, ".part");
    const auto head = co_await core::seams().get<RestorePurgeHead>().readPurgeHead();
    const database::RestoreStagingScope staging;
    // The copy lies beside the database under a temporary name and is checked before anything
    // of the live library changes.
    co_await core::onWorker([folder, staged, pending, file = entry.file, head] {
      database::discardStagedRestore(folder, {});
      try {
        fs::copy_file(file, staged, fs::copy_options::overwrite_existing);
        database::checkLibraryCopy(staged);
      } catch (...) {
        database::discardStagedRestore(folder, {});
        throw;
      }
      try {
        armPostRestorePurgeSkip(staged, head);
      } catch (...) {
        diagnostics::logBasic("auto_restore", "purge skip not armed",
                              {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
      }
      try {
        recordRestoredLibraryRows(staged);
      } catch (...) {
        diagnostics::logBasic("auto_restore", "restored rows not recorded",
                              {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
      }
      fs::rename(staged, pending);
    });
    handedOff = true;
    const bool closed = co_await handoff.close();
    if (!closed) {
      container_.get<settings::LibraryBoundHolders>().setClosing(false);
      AutoBackupListState done;
      done.kind = ListKind::restored;
      done.message = std::string(l10n::BackupMessages(*catalog).backupPreparedRestartNotice());
      set(std::move(done));
      diagnostics::logBasic("auto_restore", "ok", {{"version", entry.version}, {"mode", "sidecar_deferred"}});
      co_return;
    }
    co_await core::onWorker([folder] { database::completeStagedRestore(folder); });
    handoff.reopen();
    handedOff = false;
    AutoBackupListState done;
    done.kind = ListKind::restored;
    done.message = l10n::BackupMessages(*catalog).databaseRestoredToVersion(entry.version);
    set(std::move(done));
    diagnostics::logBasic("auto_restore", "ok", {{"version", entry.version}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (handedOff) handoff.reopen();
    AutoBackupListState failed;
    failed.kind = ListKind::failed;
    bool fileSystem = false;
    std::string text;
    try {
      std::rethrow_exception(failure);
    } catch (const fs::filesystem_error& e) {
      fileSystem = true;
      text = l10n::FormatPanelMessages(*catalog).fileErrorDetail(e.what());
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = "unknown error";
    }
    failed.message = text;
    set(std::move(failed));
    diagnostics::logBasic("auto_restore", "err",
                          {{"kind", fileSystem ? std::string("filesystem") : diagnostics::classifyErrorKind(failure)}});
  }
}

}  // namespace qzv::maintenance
