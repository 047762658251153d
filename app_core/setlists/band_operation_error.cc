// Failure sentences of band operations and other user actions.
#include "setlists/band_operation_error.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "cloud/backend/backend_errors.h"
#include "cloud/backend/edge_functions.h"
#include "cloud/engine/receive_only.h"
#include <gio/gio.h>
#include "core/errors.h"
#include "database/sqlite.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/account_errors.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/account_page.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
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

std::optional<std::string> inviteSentence(const l10n::AppLocalizations& catalog, const std::string& code) {
  const l10n::ReachabilityMessages r(catalog);
  if (code == "invite_invalid") return str(r.bandServiceInviteInvalid());
  if (code == "self_invite") return str(l10n::BandSongViewMessages(catalog).inviteIsYourOwn());
  if (code == "forbidden") return str(l10n::BandSongViewMessages(catalog).inviteForbiddenInBand());
  if (code == "rate_limited") return str(r.bandServiceRateLimited());
  if (code == "invite_expired") return str(r.bandServiceInviteExpired());
  if (code == "sharing_suspended") return str(l10n::CommonMessages(catalog).sharingSuspended());
  if (code == "not_connected") return str(l10n::AccountPageMessages(catalog).contactNotConnected());
  return std::nullopt;
}

// The code of an InviteException; none for any other error.
std::optional<std::string> inviteCodeOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const cloud::InviteException& e) {
    return e.code();
  } catch (...) {
  }
  return std::nullopt;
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
  } catch (const cloud::InviteException& e) {
    return inviteSentence(catalog, e.code()).value_or(otherwise);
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

std::string mapShareError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error) {
  const l10n::BandSongViewMessages b(catalog);
  const auto noPermission = [&] { return str(l10n::BandStartMessages(catalog).noPermissionForAction()); };
  if (const auto code = inviteCodeOf(error)) {
    if (*code == "sharing_suspended") return str(l10n::CommonMessages(catalog).sharingSuspended());
    if (*code == "forbidden") return noPermission();
    if (*code == "rate_limited") return str(b.tooManyAttemptsWait());
    if (*code == "self_invite" || *code == "self_add") return str(b.cannotInviteOrAddYourself());
    if (*code == "not_connected") return str(l10n::AccountPageMessages(catalog).contactNotConnected());
  }
  const std::string textForm = error ? core::errorText(error) : std::string();
  const std::string text = lower(textForm);
  if (has(text, "clientexception") || has(text, "socketexception") || has(text, "connection closed"))
    return str(l10n::AccountErrorsMessages(catalog).authErrorNetwork());
  if (has(text, "forbidden") || has(text, "permission")) return noPermission();
  if (has(text, "rate_limited")) return str(b.tooManyAttemptsWait());
  if (has(text, "self_invite") || has(text, "self_add")) return str(b.cannotInviteOrAddYourself());
  std::string shown = textForm.starts_with("Exception: ") ? textForm.substr(11) : textForm;
  if (shown.empty()) return str(l10n::ControlRowsMessages(catalog).somethingWentWrong());
  return shown;
}

std::string mapCreateInviteError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error) {
  const auto code = inviteCodeOf(error);
  if (code == "function_not_deployed") return str(l10n::ReachabilityMessages(catalog).bandServiceInviteUnavailable());
  if (code == "forbidden") return str(l10n::BandSongViewMessages(catalog).inviteForbiddenInBand());
  if (code == "sharing_suspended") return str(l10n::CommonMessages(catalog).sharingSuspended());
  diagnostics::logToChannel("band_invites", "create invite failed", error);
  return str(l10n::BandSongViewMessages(catalog).inviteCreateFailed());
}

std::string mapRedeemInviteError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error) {
  const l10n::BandSongViewMessages b(catalog);
  const auto code = inviteCodeOf(error);
  if (code == "self_invite") return str(b.cannotInviteOrAddYourself());
  if (code == "rate_limited") return str(b.tooManyAttemptsWait());
  if (code == "sharing_suspended") return str(l10n::CommonMessages(catalog).sharingSuspended());
  return str(b.inviteCodeInvalidOrExpired());
}

}  // namespace qzv::setlists
