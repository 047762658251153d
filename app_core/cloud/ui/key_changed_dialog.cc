// The key-changed prompt and the session-only notice.
#include "cloud/ui/key_changed_dialog.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "cloud/keys/session_keys.h"
#include "core/container.h"
#include "l10n/messages/common.h"
#include "l10n/messages/sync_status.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::cloud::ui {

namespace {
std::string str(std::string_view v) { return std::string(v); }
}  // namespace

KeyMismatchDialog::KeyMismatchDialog(const l10n::AppLocalizations& catalog)
    : widgets::QuestionDialog(str(l10n::SyncStatusMessages(catalog).encryptionKeyChangedTitle()),
                              str(l10n::SyncStatusMessages(catalog).encryptionKeyChangedBody()),
                              {{str(l10n::SyncStatusMessages(catalog).encryptionKeyChangedNotNow()), false},
                               {str(l10n::SyncStatusMessages(catalog).useThisKeyFromNowOn()), true}}) {
  set_name("keyMismatchDialog");
  notNowButton().set_relief(Gtk::RELIEF_NONE);
  useKeyButton().grab_focus();
}

core::Task<void> promptKeyMismatch(core::Container& services, Gtk::Widget* context) {
  widgets::Navigator* navigator = context ? widgets::Navigator::of(*context) : nullptr;
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  auto& route = navigator->pushDialog(std::make_unique<KeyMismatchDialog>(*widgets::catalogOf(navigator->context())));
  const auto answer = co_await route.result();
  const bool* yes = std::any_cast<bool>(&answer);
  if (yes && *yes) {
    // Without a key there is nothing to adopt: the prompt stays raised.
    co_await e2ee::adoptDeviceKeyForAccount(services);
  } else {
    keyMismatchPrompt().set(std::nullopt);
  }
}

KeyPromptWatcher::KeyPromptWatcher(core::Container& services, Gtk::Widget& root, widgets::OverlayLayer& layer)
    : services_(services), root_(root), layer_(layer) {
  last_ = keyMismatchPrompt().state();
  watches_ += keyMismatchPrompt().watch([this](const std::optional<KeyMismatchRaised>& next) { onPrompt(next); });
  watches_ += sessionOnlyKeyFlag().watch([this](const bool& raised) { onSessionOnly(raised); });
  if (last_) {
    const auto raised = last_;
    last_.reset();
    onPrompt(raised);
  }
  onSessionOnly(sessionOnlyKeyFlag().state());
}

KeyPromptWatcher::~KeyPromptWatcher() = default;

void KeyPromptWatcher::onPrompt(const std::optional<KeyMismatchRaised>& next) {
  const bool fromNone = !last_.has_value() && next.has_value();
  last_ = next;
  if (!fromNone || showing_ || !root_.get_mapped()) return;
  showing_ = true;
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (!alive) return;
    lifetime_.spawn(
        [](KeyPromptWatcher* self) -> core::Task<void> {
          std::exception_ptr failure;
          try {
            co_await promptKeyMismatch(self->services_, &self->root_);
          } catch (...) {
            failure = std::current_exception();
          }
          self->showing_ = false;
          if (failure) std::rethrow_exception(failure);
        }(this),
        "key mismatch prompt", "e2ee");
  });
}

void KeyPromptWatcher::onSessionOnly(bool raised) {
  if (!raised) return;
  sessionOnlyKeyFlag().set(false);
  const auto catalog = widgets::catalogOf(root_);
  widgets::SnackBar bar;
  bar.text = str(l10n::SyncStatusMessages(*catalog).encryptionKeyNotSavedNotice());
  bar.duration = kSessionOnlyNoticeDuration;
  bar.actionLabel = str(l10n::CommonMessages(*catalog).closeAction());
  bar.action = [layer = &layer_] { layer->hideSnackBar(); };
  layer_.showSnackBar(std::move(bar));
}

}  // namespace qzv::cloud::ui
