// Failure sentences of band operations and other user actions.
#include "setlists/band_operation_error.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "cloud/backend/backend_errors.h"
#include "cloud/engine/receive_only.h"
#include <gio/gio.h>
#include "core/errors.h"
#include "database/sqlite.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/account_errors.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/account_page.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/reachability.h"
#include "l10n/messages/sharing.h"
#include "setlists/band_setlist_data.h"
#include "setlists/setlist_bundle.h"

namespace qzv::setlists {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }
std::string str(std::string_view v) { return std::string(v); }

std::string permissionSentence(const l10n::AppLocalizations& catalog, const std::string& action) {
  const l10n::ReachabilityMessages r(catalog);
  if (action == "softDeleteBand" || action == "changeMembershipRole") return str(r.bandServiceOwnerOnly());
  for (const char* a : {"createInvite", "updateBand", "addMember", "updateMember", "removeMember", "restoreMember",
                        "moveBandMember", "removeMembership", "assignSetlistToBand"})
    if (action == a) return str(r.bandServiceOwnerOrAdminOnly());
  if (action == "leaveBand") return str(l10n::AccountPageMessages(catalog).ownerCannotLeaveBand());
  return str(l10n::BandStartMessages(catalog).noPermissionForAction());
}

}  // namespace

bool isNetworkError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const cloud::AuthRetryableFetchException&) {
    return true;
  } catch (const core::TimeoutException&) {
    return true;
  } catch (const core::GioError& e) {
    // The socket and HTTP failures of the platform.
    if (e.domain().find("resolver") != std::string::npos || e.domain().find("tls") != std::string::npos) return true;
    if (e.domain() == "g-io-error-quark") {
      for (int code : {G_IO_ERROR_CONNECTION_REFUSED, G_IO_ERROR_TIMED_OUT, G_IO_ERROR_NETWORK_UNREACHABLE,
                       G_IO_ERROR_HOST_UNREACHABLE, G_IO_ERROR_CONNECTION_CLOSED, G_IO_ERROR_BROKEN_PIPE,
                       G_IO_ERROR_NOT_CONNECTED, G_IO_ERROR_PROXY_FAILED})
        if (e.code() == code) return true;
    }
  } catch (...) {
  }
  const std::string text = lower(core::errorText(error));
  for (const char* w : {"socketexception", "clientexception", "connection refused", "connection failed",
                        "connection closed", "failed host lookup", "network is unreachable", "timed out", "timeout",
                        "operation timed out", "connection reset"})
    if (has(text, w)) return true;
  return false;
}

std::string errorKindMessage(const database::LibraryUnreachable& detail, const l10n::AppLocalizations& catalog) {
  if (detail.cause == database::LibraryUnreachableCause::newerVersion)
    return str(l10n::AccountModesMessages(catalog).newerVersionDataNotice());
  return str(l10n::ReachabilityMessages(catalog).reachabilityUnreadable());
}

std::string setlistFileImportErrorText(const l10n::AppLocalizations& catalog, const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SetlistTooLongException& e) {
    return l10n::BandStartMessages(catalog).setlistFileTooManyEntries(static_cast<std::int64_t>(e.entries()),
                                                                      static_cast<std::int64_t>(e.limit()));
  } catch (const SetlistBundleFormatException&) {
    return str(l10n::SharingMessages(catalog).setlistFileNotASetlist());
  } catch (...) {
  }
  if (auto text = library::storageErrorText(catalog, error)) return *text;
  return str(l10n::BandStartMessages(catalog).setlistFileImportFailed());
}

std::string mapBandOperationError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error,
                                  const std::optional<std::string>& fallback) {
  const std::string otherwise = fallback ? *fallback : str(l10n::ControlRowsMessages(catalog).somethingWentWrong());
  if (!error) return otherwise;
  try {
    std::rethrow_exception(error);
  } catch (const cloud::ReceiveOnlyLockedException&) {
    return str(l10n::AccountDevicesMessages(catalog).receiveOnlyEditRefused());
  } catch (const SetlistNotEditableByMeException&) {
    return str(l10n::ReachabilityMessages(catalog).bandServiceSetlistReadOnly());
  } catch (const BandPermissionDeniedException& e) {
    return permissionSentence(catalog, e.action());
  } catch (const database::LibraryUnreachableException& e) {
    return errorKindMessage(e.record(), catalog);
  } catch (const std::filesystem::filesystem_error& e) {
    return library::fileSystemErrorSentence(catalog, classifyFileSystemError(e.code()));
  } catch (const database::SqliteException&) {
    if (auto text = library::storageErrorText(catalog, error)) return *text;
  } catch (const cloud::PostgrestException& e) {
    if (has(lower(e.message()), "row-level security") || e.code() == "42501")
      return str(l10n::BandStartMessages(catalog).noPermissionForAction());
    return str(l10n::AccountPageMessages(catalog).serverRefusedRequest());
  } catch (...) {
  }
  if (isNetworkError(error)) return str(l10n::AccountErrorsMessages(catalog).authErrorNetwork());
  try {
    std::rethrow_exception(error);
  } catch (const nlohmann::json::parse_error&) {
    return str(l10n::AccountPageMessages(catalog).receivedDataUnreadable());
  } catch (const core::GioError& e) {
    const std::string message = lower(e.message());
    if (has(message, "not found") || has(message, "vanished"))
      return str(l10n::ReachabilityMessages(catalog).bandServiceNotFound());
    return otherwise;
  } catch (...) {
  }
  const std::string text = lower(core::errorText(error));
  if (has(text, "encryption is locked") || has(text, "no local e2ee key"))
    return str(l10n::AccountPageMessages(catalog).encryptionLockedFirst());
  return otherwise;
}

}  // namespace qzv::setlists
