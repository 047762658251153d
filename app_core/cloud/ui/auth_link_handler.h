// The handling of the application's auth links at the root screen: the link that started the
// program and every link a later start hands over ("open" on the GTK application channel) are
// classified, filtered for repeats, exchanged for a session through the auth service, and told
// with a timed notice; a recovery link opens the change-password dialog without its
// current-password field. While a link is handled, app-wide dialogs wait for it; while a recovery
// link is, the unlock prompt stays away and the reconcile dialog waits (the recovery-link gate).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/backend/auth_links.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "engine/method_channel.h"
#include "widgets/dialog_queue.h"

namespace Gtk {
class Widget;
}
namespace qzv::core {
class Container;
}

namespace qzv::cloud::ui {

inline constexpr const char* kGtkApplicationChannel = "qzv/gtk_application";

// The recovery-link gate of the process: pending while at least one recovery link is being
// handled, completing when the last one in flight has ended.
class RecoveryLinkGate final : public widgets::AppLinkHandling {
 public:
  static std::shared_ptr<RecoveryLinkGate> create(core::Container&) { return std::make_shared<RecoveryLinkGate>(); }
};

// Runs `operation` counted in the container's recovery-link gate, until it ends (also by failure).
core::Task<void> runWithRecoveryLinkGate(core::Container& container, core::Task<void> operation);

class AuthLinkHandler {
 public:
  explicit AuthLinkHandler(core::Container& container);
  ~AuthLinkHandler();

  // The root screen the notices and dialogs go over (none: the root navigator's).
  void setRoot(Gtk::Widget* root) { root_ = root; }
  // Handles the start's own links, then subscribes to later ones on the messenger's channel.
  void start(engine::BinaryMessenger& messenger, const std::vector<std::string>& arguments);
  // One link, as the steps of its route say; its failure is logged, never shown.
  core::Task<void> handle(std::string link);
  // The notice a link led to last (for tests and the log), with its time.
  const std::optional<std::string>& lastNotice() const { return lastNotice_; }
  int exchanges() const { return exchanges_; }

 private:
  void showTimedNotice(std::string text);
  core::Task<void> consumeAndReport(std::string link, DeepLinkInfo info);

  Gtk::Widget* root_ = nullptr;
  core::Container& container_;
  AuthLinkDeduper deduper_;
  std::optional<std::string> lastCode_;
  std::optional<std::string> lastNotice_;
  int exchanges_ = 0;
  std::unique_ptr<engine::MethodChannel> channel_;
  core::Lifetime lifetime_;
};

// The links among a start's arguments: those of the application's scheme.
std::vector<std::string> authLinksAmong(const std::vector<std::string>& arguments);

}  // namespace qzv::cloud::ui
