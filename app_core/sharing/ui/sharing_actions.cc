// The sharing actions of the screens: accept and decline of an incoming share, the person menu's
// report, block and disconnect, and the openers of the sharing sheet and the connect dialog.
#include "sharing/ui/sharing_actions.h"

#include <chrono>

#include "cloud/account/received_shares.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/sheets/attachment_store.h"
#include "cloud/ui/terms_dialog.h"
#include "core/container.h"
#include "core/paths.h"
#include "diagnostics/log.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/consent.h"
#include "l10n/messages/preferences.h"
#include "library/song_selection.h"
#include "library/ui/receive_only_notice.h"
#include "sharing/sharing_accept.h"
#include "sharing/ui/connect_dialog.h"
#include "sharing/ui/safety_dialogs.h"
#include "sharing/ui/sharing_sheet.h"
#include "song_view/neighbours/ui/safety_menu.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_parts.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::sharing::ui {

using namespace std::chrono_literals;

namespace {

std::shared_ptr<cloud::BackendClient> currentClient(core::Container& services) {
  if (auto client = services.get<cloud::BackendClientProvider>().state()) return client;
  return cloud::backendBootstrap().requireClient();
}

// A context that stays while the action runs: the navigator's own page stack, not the row or
// menu that started it (a refreshed list replaces those).
Gtk::Widget& lastingContext(Gtk::Widget& context) {
  if (auto* navigator = widgets::Navigator::of(context)) return navigator->context();
  return context;
}

std::string acceptedMessage(const l10n::AppLocalizations& catalog, const ShareAcceptOutcome& outcome) {
  const l10n::BandStartMessages texts(catalog);
  const auto count = static_cast<int>(outcome.songs);
  if (outcome.setlistTitle) return texts.addedSetlistFrom(count, *outcome.setlistTitle, outcome.sender);
  return texts.addedSongsFrom(count, outcome.sender);
}

}  // namespace

std::shared_ptr<ShareTransferService> shareTransfer(core::Container& services) {
  return std::make_shared<ShareTransferService>(currentClient(services));
}

std::shared_ptr<SafetyService> safetyService(core::Container& services) {
  return std::make_shared<SafetyService>(services, currentClient(services));
}

std::optional<std::string> signedInAccount(core::Container& services) {
  const auto& user = services.get<cloud::CurrentUserProvider>().state();
  if (!user) return std::nullopt;
  return user->id;
}

core::Task<bool> checkTermsStatus(Gtk::Widget& context) {
  // Asked over the navigator's own context: the row or menu that asked may go meanwhile.
  co_return co_await cloud::ui::checkTermsStatus(lastingContext(context));
}

core::Task<bool> receiveShareAction(core::Container& services, Gtk::Widget& context, setlists::IncomingShare share) {
  if (!library::ui::ensureLibraryEditable(&context, cloud::ReceiveOnlyLock::importSongs)) co_return false;
  const widgets::NoticeTarget notice(context);
  auto shares = shareTransfer(services);
  ShareAcceptTarget target{services.get<database::LibraryDatabase>(), signedInAccount(services),
                           setlists::attachmentStoreSheetFiles(services.get<core::PathProvider>().applicationSupportDirectory(),
                                                               cloud::sheetPdfFlattener())};
  ShareAcceptOutcome outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await acceptAndImportShare(*shares, std::move(target), share.id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logToChannel("share_receive", "accept failed", failure);
    throw core::Exception(shareFailureText(failure));
  }
  if (outcome.lastSongId) services.get<library::SongSelection>().selectSong(*outcome.lastSongId);
  if (notice.texts) notice.show(acceptedMessage(*notice.texts, outcome), 4000ms);
  co_return true;
}

core::Task<void> declineShareAction(core::Container& services, setlists::IncomingShare share) {
  std::exception_ptr failure;
  try {
    co_await shareTransfer(services)->declineShare(share.id);
  } catch (...) {
    failure = std::current_exception();
  }
  cloud::receivedSharesRefresh().bump();
  if (failure) throw core::Exception(shareFailureText(failure));
}

setlists::IncomingShareLinks incomingShareLinks(core::Container& services, Gtk::Widget& panel,
                                                std::shared_ptr<const std::set<std::string>> connected) {
  setlists::IncomingShareLinks links;
  Gtk::Widget* context = &lastingContext(panel);
  links.receiveShare = [&services, context](setlists::IncomingShare share) {
    return receiveShareAction(services, *context, std::move(share));
  };
  links.declineShare = [&services](setlists::IncomingShare share) { return declineShareAction(services, std::move(share)); };
  links.moderationMenu = [connected](const setlists::ModerationSubject& s) -> Gtk::Widget* {
    song_view::SafetySubject subject{.context = song_view::AbuseContext::share,
                                     .accountId = s.senderId,
                                     .displayName = s.senderDisplayName,
                                     .shareId = s.shareId};
    return Gtk::make_managed<song_view::SafetyActionsMenuButton>(subject, s.senderDisplayName,
                                                                connected->contains(s.senderId),
                                                                std::vector<song_view::SafetyMenuItem>{});
  };
  return links;
}

core::Task<bool> blockPersonAction(core::Container& services, Gtk::Widget& context, std::string label, std::string userId) {
  Gtk::Widget& where = lastingContext(context);
  const widgets::NoticeTarget notice(where);
  const l10n::ConsentMessages consent(*notice.texts);
  if (!co_await song_view::confirmSafetyAction(where, std::string(l10n::PreferencesMessages(*notice.texts).connectionBlockAction()),
                                               consent.blockConsequences(label), consent.blockConfirmTitle(label)))
    co_return false;
  std::exception_ptr failure;
  try {
    co_await safetyService(services)->blockUser(userId, label);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logToChannel("safety", "block failed", nullptr, {{"error", core::errorText(failure)}});
    notice.show(std::string(l10n::PreferencesMessages(*notice.texts).connectionBlockFailed()), 4000ms);
    co_return false;
  }
  notice.show(consent.blockDone(label), 4000ms);
  co_return true;
}

core::Task<bool> disconnectPersonAction(core::Container& services, Gtk::Widget& context, std::string label,
                                        std::string userId) {
  Gtk::Widget& where = lastingContext(context);
  const widgets::NoticeTarget notice(where);
  const l10n::ConsentMessages consent(*notice.texts);
  if (!co_await song_view::confirmSafetyAction(
          where, std::string(l10n::PreferencesMessages(*notice.texts).connectionDisconnectAction()),
          std::string(consent.disconnectConsequences()), consent.disconnectConfirmTitle(label)))
    co_return false;
  std::exception_ptr failure;
  try {
    co_await safetyService(services)->disconnectConnection(userId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logToChannel("safety", "disconnect failed", nullptr, {{"error", core::errorText(failure)}});
    notice.show(std::string(consent.disconnectFailed()), 4000ms);
    co_return false;
  }
  co_return true;
}

void installSafetyActionLinks(core::Container& services) {
  auto& links = services.get<song_view::SafetyActionLinks>();
  links.report = [&services](Gtk::Widget& context, const song_view::SafetySubject& subject, const std::string& name) {
    ReportSubject about{.kind = subject.context, .userId = subject.accountId, .label = name,
                        .shareId = subject.shareId, .bandId = subject.bandId};
    if (subject.shareId) about.shareKind = "share";
    openAbuseReportDialog(services, lastingContext(context), std::move(about), std::nullopt);
  };
  links.act = [&services](Gtk::Widget& context, song_view::SafetyAction action, const song_view::SafetySubject& subject,
                          const std::string& name) {
    Gtk::Widget* where = &lastingContext(context);
    auto run = [](core::Container& services, Gtk::Widget* where, song_view::SafetyAction action, std::string label,
                  std::string userId) -> core::Task<void> {
      if (action == song_view::SafetyAction::disconnect) {
        co_await disconnectPersonAction(services, *where, std::move(label), std::move(userId));
        co_return;
      }
      // Blocking also ends the connection and withdraws the pending shares on the server.
      co_await blockPersonAction(services, *where, std::move(label), std::move(userId));
      cloud::receivedSharesRefresh().bump();
    };
    core::spawn(run(services, where, action, name, subject.accountId), "person menu action", "safety");
  };
}

void openSharingSheet(core::Container& services, Gtk::Widget& context, std::optional<std::string> songId,
                      std::optional<std::string> setlistId) {
  auto run = [](core::Container& services, Gtk::Widget* where, std::optional<std::string> songId,
                std::optional<std::string> setlistId) -> core::Task<void> {
    if (!co_await checkTermsStatus(*where)) co_return;
    co_await widgets::awaitDialog(*where, std::make_unique<SharingSheet>(services, std::move(songId), std::move(setlistId)));
  };
  core::spawn(run(services, &lastingContext(context), std::move(songId), std::move(setlistId)), "open the sharing sheet",
              "share_send");
}

void openDirectConnectDialog(core::Container& services, Gtk::Widget& context) {
  auto run = [](core::Container& services, Gtk::Widget* where) -> core::Task<void> {
    if (!co_await checkTermsStatus(*where)) co_return;
    co_await widgets::awaitDialog(*where, std::make_unique<DirectConnectDialog>(services, ConnectRequests::program(services)));
  };
  core::spawn(run(services, &lastingContext(context)), "open the connect dialog", "direct_connect");
}

}  // namespace qzv::sharing::ui
