// The root screen's handling of auth links.
#include "cloud/ui/auth_link_handler.h"
#include "cloud/ui/unlock_dialog.h"

#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/ui/password_views.h"
#include "core/container.h"
#include "core/timeout.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_errors.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/account_page.h"
#include "l10n/messages/common.h"
#include "l10n/providers.h"
#include "widgets/dialog_queue.h"
#include "widgets/friendly_error.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::cloud::ui {

namespace {
std::string msg(std::string_view v) { return std::string(v); }

// Waits until the auth state has settled, at most 10 s.
core::Task<void> waitForAuthSettled() {
  auto& settled = authSettledProvider();
  if (settled.state()) co_return;
  core::Completer<void> done;
  auto watch = settled.watch([done](const bool& on) mutable {
    if (on && !done.isCompleted()) done.complete();
  });
  try {
    co_await core::withTimeout(done.future(), std::chrono::seconds(10));
  } catch (const core::TimeoutException&) {
  }
  watch.disconnect();
}
}  // namespace

core::Task<void> runWithRecoveryLinkGate(core::Container& container, core::Task<void> operation) {
  const widgets::AppLinkHandling::Scope counted(container.get<RecoveryLinkGate>());
  co_await std::move(operation);
}

std::vector<std::string> authLinksAmong(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  for (const auto& a : arguments)
    if (a.rfind("tamberlokorvel:", 0) == 0) links.push_back(a);
  return links;
}

AuthLinkHandler::AuthLinkHandler(core::Container& container)
    : container_(container), deduper_(container.get<core::Clock>()) {}

AuthLinkHandler::~AuthLinkHandler() {
  if (channel_) channel_->setMethodCallHandler({});
}

void AuthLinkHandler::start(engine::BinaryMessenger& messenger, const std::vector<std::string>& arguments) {
  lifetime_.spawn(
      [](AuthLinkHandler* self, std::vector<std::string> links) -> core::Task<void> {
        for (auto& link : links) {
          try {
            co_await self->handle(link);
          } catch (...) {
            diagnostics::logToChannel("auth_deep_link", "initial link unavailable", std::current_exception());
          }
        }
      }(this, authLinksAmong(arguments)),
      "init auth deep-link handling", "auth");
  channel_ = std::make_unique<engine::MethodChannel>(messenger, kGtkApplicationChannel);
  auto onLinks = [this](const engine::Value& uris) {
    const auto* list = uris.getIf<engine::ValueList>();
    if (!list) return;
    for (const auto& v : *list) {
      if (const auto* text = v.getIf<std::string>(); text && text->rfind("tamberlokorvel:", 0) == 0)
        lifetime_.spawn(handle(*text), "handle incoming auth URI", "auth");
    }
  };
  channel_->setMethodCallHandler([onLinks](const engine::MethodCall& call, engine::MethodResponder responder) {
    if (call.method != "open") return responder.notImplemented();
    onLinks(call.arguments);
    responder.success();
  });
  // Links handed over before this handler listened.
  channel_->invokeMethod("takePending", {}, [onLinks](engine::MethodResult result) {
    if (!result.ok()) {
      diagnostics::logToChannel("auth_deep_link", "link stream error", nullptr, {{"step", "takePending"}});
      return;
    }
    if (result.response->kind == engine::MethodResponse::Kind::success) onLinks(result.response->result);
  });
}

core::Task<void> AuthLinkHandler::handle(std::string link) {
  const DeepLinkInfo info = classifyAuthLink(link);
  if (info.route == AuthLinkRoute::ignore) co_return;
  if (deduper_.isDuplicate(link)) co_return;
  widgets::AppLinkHandling::Scope handling(widgets::pendingAppLinkHandling());
  const auto catalog = l10n::appLocalizationsProvider().state();
  const l10n::AccountPageMessages page(*catalog);
  if (info.route == AuthLinkRoute::exchangeCode) {
    if (info.code == lastCode_) co_return;
    lastCode_ = info.code;
    if (!info.isRecovery) {
      co_await consumeAndReport(link, info);
      co_return;
    }
    // No unlock prompt while a recovery link is handled; it follows once the last one has ended.
    std::exception_ptr failure;
    try {
      co_await runWithRecoveryLinkGate(container_, consumeAndReport(link, info));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!container_.get<RecoveryLinkGate>().pending() && unlockNeeded(container_)) {
      const auto user = currentUserProvider().state();
      scheduleStartupPromptOnce(container_, root_, user ? std::optional(user->email) : std::nullopt);
    }
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  co_await waitForAuthSettled();
  const bool signedIn = currentUserProvider().state().has_value();
  if (info.route == AuthLinkRoute::codelessError) {
    showTimedNotice(msg(signedIn ? page.linkSignedIn() : page.linkError()));
    if (!signedIn) diagnostics::logUserVisible("auth_deep_link", "link carried " + info.error.value_or(""));
    co_return;
  }
  const auto notice = codelessLinkNotice(info, signedIn);
  diagnostics::logToChannel("auth", "auth link without code", nullptr,
                            {{"route", std::string(core::enumName(info.route))},
                             {"type", info.type.value_or("")},
                             {"signed_in", signedIn},
                             {"notice", notice.has_value()}});
  if (!notice) co_return;
  switch (*notice) {
    case CodelessNotice::linkFailed:
      showTimedNotice(msg(l10n::AccountModesMessages(*catalog).authLinkCouldNotOpen()));
      break;
    case CodelessNotice::signedInLink:
      showTimedNotice(msg(page.linkSignedIn()));
      break;
    case CodelessNotice::signedOutLink:
      showTimedNotice(msg(page.linkSignedOut()));
      break;
  }
}

core::Task<void> AuthLinkHandler::consumeAndReport(std::string link, DeepLinkInfo info) {
  auto& auth = authService();
  ++exchanges_;
  const auto outcome =
      co_await auth.consumeAuthLink(link, info.isRecovery ? "password_recovery_link_consumed" : "auth_link_consumed");
  const auto catalog = l10n::appLocalizationsProvider().state();
  const l10n::AccountPageMessages page(*catalog);
  if (outcome == AuthLinkOutcome::requestedElsewhere) {
    diagnostics::logToChannel("auth_deep_link", "link was requested on another device", nullptr,
                              {{"recovery", info.isRecovery}});
    showTimedNotice(msg(info.isRecovery ? l10n::AccountErrorsMessages(*catalog).resetLinkFromOtherDevice()
                                        : page.linkRequestedElsewhere()));
    co_return;
  }
  if (outcome == AuthLinkOutcome::failed || auth.state().failed()) {
    const auto error = auth.state().error;
    diagnostics::logUserVisible("auth_deep_link", error ? core::errorText(error) : "auth link failed");
    const std::string fallback = msg(l10n::AccountModesMessages(*catalog).authLinkCouldNotOpen());
    showTimedNotice(error ? widgets::friendlyErrorText(*catalog, error,
                                                       [fallback](const l10n::AppLocalizations&) { return fallback; })
                          : fallback);
    co_return;
  }
  if (info.isSignup) co_return;
  if (info.isMagicLink || info.isInvite || info.isEmailChange) {
    showTimedNotice(msg(page.linkAccepted()));
    co_return;
  }
  // A recovery link: the new password, without the current one.
  if (recoveryPasswordDialogOpen()) co_return;
  Gtk::Widget* context = root_;
  if (!context && widgets::Navigator::root()) context = &widgets::Navigator::root()->context();
  if (context) lifetime_.spawn(showChangePasswordDialog(container_, *context, PasswordDialogMode::recovery), "recovery password", "auth");
}

void AuthLinkHandler::showTimedNotice(std::string text) {
  lastNotice_ = text;
  widgets::OverlayLayer* layer = root_ ? widgets::OverlayLayer::of(*root_) : nullptr;
  if (!layer) return;
  const auto duration = authLinkNoticeDuration(text);
  const std::string close = msg(l10n::CommonMessages(*l10n::appLocalizationsProvider().state()).closeAction());
  layer->showSnackBar({std::move(text), duration, close, [layer] { layer->hideSnackBar(); }});
}

}  // namespace qzv::cloud::ui
