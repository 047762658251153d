// What the root screen shows of the account's key: "Your encryption key changed" when the key the
// password gave does not open the account's wrap or its fingerprint differs ("Use this key from now
// on" makes this device's key the account's), and the 10-second notice when a key could only be kept
// for this session.
#pragma once

#include <chrono>
#include <optional>

#include "cloud/keys/key_prompts.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/ui/question_dialog.h"

namespace qzv::widgets {
class OverlayLayer;
}
namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud::ui {

// The question: "Use this key from now on" answers true, "Not now" false.
class KeyMismatchDialog : public widgets::QuestionDialog {
 public:
  explicit KeyMismatchDialog(const l10n::AppLocalizations& catalog);
  Gtk::Button& notNowButton() { return answerButton(0); }
  Gtk::Button& useKeyButton() { return answerButton(1); }
};

// Shows the dialog and acts on the answer: yes adopts this device's key (the prompt stays raised
// when there is nothing to adopt), anything else closes the prompt.
core::Task<void> promptKeyMismatch(core::Container& services, Gtk::Widget* context);

inline constexpr std::chrono::seconds kSessionOnlyNoticeDuration{10};

// Over the root screen: the key-changed prompt on a change from none to raised (one at a time) and
// the session-only notice on every rise of the flag.
class KeyPromptWatcher {
 public:
  KeyPromptWatcher(core::Container& services, Gtk::Widget& root, widgets::OverlayLayer& layer);
  ~KeyPromptWatcher();
  bool promptShowing() const { return showing_; }

 private:
  void onPrompt(const std::optional<KeyMismatchRaised>& next);
  void onSessionOnly(bool raised);
  core::Container& services_;
  Gtk::Widget& root_;
  widgets::OverlayLayer& layer_;
  std::optional<KeyMismatchRaised> last_;
  bool showing_ = false;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud::ui
