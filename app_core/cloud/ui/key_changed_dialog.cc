// The key-changed prompt and the session-only notice.
#include "cloud/ui/key_changed_dialog.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "cloud/e2ee/session_keys.h"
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

KeyMismatchDialog::KeyMismatchDialog() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SyncStatusMessages sync(*catalog);
  set_name("keyMismatchDialog");
  set_title(str(sync.encryptionKeyChangedTitle()));
  set_resizable(false);
  set_deletable(false);
  auto* area = get_content_area();
  area->set_border_width(18);
  area->set_spacing(12);
  auto* heading = Gtk::make_managed<Gtk::Label>();
  heading->set_markup("<b>" + Glib::Markup::escape_text(str(sync.encryptionKeyChangedTitle())) + "</b>");
  heading->set_xalign(0);
  area->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* body = Gtk::make_managed<Gtk::Label>(str(sync.encryptionKeyChangedBody()));
  body->set_xalign(0);
  body->set_line_wrap(true);
  body->set_max_width_chars(56);  // about 420 px at the body size
  body->set_size_request(420, -1);
  body->set_selectable(false);
  area->pack_start(*body, Gtk::PACK_SHRINK);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  notNow_.set_label(str(sync.encryptionKeyChangedNotNow()));
  notNow_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(notNow_, str(sync.encryptionKeyChangedNotNow()));
  useKey_.set_label(str(sync.useThisKeyFromNowOn()));
  useKey_.get_style_context()->add_class("suggested-action");
  widgets::setAccessible(useKey_, str(sync.useThisKeyFromNowOn()));
  notNow_.signal_clicked().connect([this] { widgets::popRouteSafely(*this, false); });
  useKey_.signal_clicked().connect([this] { widgets::popRouteSafely(*this, true); });
  actions->pack_start(notNow_, Gtk::PACK_SHRINK);
  actions->pack_start(useKey_, Gtk::PACK_SHRINK);
  area->pack_start(*actions, Gtk::PACK_SHRINK);
  area->show_all();
  useKey_.grab_focus();
}

core::Task<void> promptKeyMismatch(Gtk::Widget* context) {
  widgets::Navigator* navigator = context ? widgets::Navigator::of(*context) : nullptr;
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  auto& route = navigator->pushDialog(std::make_unique<KeyMismatchDialog>());
  const auto answer = co_await route.result();
  const bool* yes = std::any_cast<bool>(&answer);
  if (yes && *yes) {
    // Without a key there is nothing to adopt: the prompt stays raised.
    co_await e2ee::adoptDeviceKeyForAccount(core::Container::global());
  } else {
    keyMismatchPrompt().set(std::nullopt);
  }
}

KeyPromptWatcher::KeyPromptWatcher(Gtk::Widget& root, widgets::OverlayLayer& layer) : root_(root), layer_(layer) {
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
            co_await promptKeyMismatch(&self->root_);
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
