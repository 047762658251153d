// The application's one screen: `ShellApp` carries the duties towards the window and the lifecycle
// (geometry saves, keyboard re-synchronisation, lifecycle reactions, the quit guard and the
// library close at quit), takes the theme triple, the language and reduced motion from the
// preferences and the desktop, applies the UI scale, and lays the overlay hosts and the quitting
// veil over the root navigator's pages. Its home page is `AppRoot`: the keyboard router around the
// application layout, hidden behind a loading veil until the built-in chord library is ready, and
// the start-up work that runs once the first frame is out.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <memory>
#include <optional>
#include <vector>

#include <sigc++/connection.h>

#include "controls/footswitch.h"
#include "controls/ui/shell_focus_reclaimer.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/seams.h"
#include "engine/engine.h"
#include "l10n/ui/localization_root.h"
#include "maintenance/recovery_notice.h"
#include "shell/keep_awake.h"
#include "shell/key_router.h"
#include "shell/ui/app_layout.h"
#include "shell/window_manager.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/quitting_overlay.h"
#include "widgets/ui/theme_service.h"

namespace qzv::setlists {
class SetlistListPanel;
class SetlistScreen;
class SetlistErrorNotices;
}  // namespace qzv::setlists

namespace qzv::live::ui {
class LeaderTransportNotice;
}

namespace qzv::song_view {
class FormatSidebar;
}

namespace qzv::cloud::ui {
class PendingDeletionWatcher;
class UnlockOfferWatcher;
class KeyPromptWatcher;
}

namespace qzv::shell {

class AppRoot : public Gtk::Overlay {
 public:
  // `services` are the application's: the screens built here take theirs from them.
  AppRoot(engine::Engine& engine, core::Container& services);
  ~AppRoot() override;
  // The home page there is now (none before the root screen is built and after it ends): the page
  // the commands' dialogs and pages go over.
  static AppRoot* shown();

  AppLayout& layout() { return layout_; }
  AppShellKeyRouter& keyRouter() { return *router_; }
  bool veilShown() const { return veil_.get_visible(); }
  bool mounted() const { return alive_ != nullptr; }
  // What the keyboard sees of the application now.
  KeyRouterContext keyContext() const;
  // Does what a key decision of the router asks (the menu bar's entries use it too).
  void applyKeyDecision(const KeyDecision& decision);
  // The menu bar across the top, when the program has one.
  Gtk::Widget* menuBar() { return menuBar_; }

 private:
  void showPhase();
  void attachToWindow();
  // The format sidebar, built on its first use.
  song_view::FormatSidebar& formatSidebar();
  void showFormatSplit();
  // The footswitch's first look at a key event: true when it consumed the event.
  bool routeFootswitchKey(GdkEventKey* event, bool repeat);
  // The one-time usage statistics question, as a banner across the top.
  void askUsageConsent();

  engine::Engine& engine_;
  core::Container& services_;
  Gtk::Widget* menuBar_ = nullptr;
  AppLayout layout_{services_};
  Gtk::Box veil_;
  Gtk::Spinner spinner_;
  Gtk::Label veilText_;
  std::unique_ptr<AppShellKeyRouter> router_;
  // The set-list section's list and the set-list screen of the centre column.
  std::unique_ptr<setlists::SetlistListPanel> setlistList_;
  std::unique_ptr<setlists::SetlistScreen> setlistScreen_;
  std::unique_ptr<setlists::SetlistErrorNotices> setlistErrors_;
  // The format sidebar in the songs list's lower slot while a song is selected (once one was).
  std::unique_ptr<song_view::FormatSidebar> formatSidebar_;
  sigc::connection keyPress_, keyRelease_;
  // The screen's watches of the services and of its own parts.
  core::Connections watches_;
  std::unique_ptr<Gtk::Box> usageBanner_;
  int heldKey_ = -1;  // the hardware key code of the key down, for its auto-repeat
  controls::KeyEventStormGuard stormGuard_;
  // Gives the keyboard back to the window when a dialog that had it closes.
  std::unique_ptr<controls::ShellFocusReclaimer> focusReclaimer_;
  controls::MediaKeysHandler mediaKeys_;
  // The notice after the library was recovered at open, looked for once after the first frame.
  std::shared_ptr<const l10n::AppLocalizations> recoveryCatalog_;
  std::unique_ptr<maintenance::DbRecoveryNoticeHost> recoveryNotice_;
  sigc::connection recoveryMapped_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

class ShellApp : public Gtk::Overlay, public WindowListener {
 public:
  ShellApp(engine::Engine& engine, core::Container& services);
  ~ShellApp() override;

  void onWindowResize() override;
  void onWindowMove() override;
  void onWindowMaximize() override;
  void onWindowUnmaximize() override;
  void onWindowFocus() override;
  void onWindowRestore() override;

  bool veilShown() const { return quitting_.scrimShown(); }
  widgets::OverlayLayer& overlayLayer() { return layer_; }
  AppRoot& root() { return *root_; }
  widgets::Navigator& navigator() { return *navigator_; }

 protected:
  // Paints the theme's page colour under every screen: nothing below it (the engine's view) shows.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void saveGeometry();
  void relabel();
  void applyReducedMotion();
  // The quit guard, the session-end draft flush and the open song's save, bound to the editor.
  void installEditorQuitHooks();

  engine::Engine& engine_;
  core::Container& services_;
  widgets::QuittingOverlay quitting_;
  widgets::OverlayLayer layer_;
  widgets::UiScaleScope scale_;
  Gtk::Stack pages_;
  AppRoot* root_ = nullptr;
  std::unique_ptr<widgets::Navigator> navigator_;
  // The pending-deletion dialog over the root navigator while the account is scheduled for deletion.
  std::unique_ptr<cloud::ui::PendingDeletionWatcher> pendingDeletion_;
  std::unique_ptr<cloud::ui::UnlockOfferWatcher> unlockOffer_;
  std::unique_ptr<cloud::ui::KeyPromptWatcher> keyPrompts_;
  engine::ListenerId lifecycleListener_ = 0;
  core::Connections watches_;
  std::unique_ptr<KeepAwakeGuard> keepAwake_;
  // The notices of the leader's playback (a refused transport command, a song not sent).
  std::unique_ptr<qzv::live::ui::LeaderTransportNotice> leaderNotice_;
  // The main root's catalog: the language preference, else the system's languages.
  l10n::ui::LocalizationRoot localization_{*this, [this] { relabel(); }};
  core::Lifetime lifetime_;
};

// The main window's menu bar, made for the home screen by the subsystem that owns it (the help
// subsystem, above the shell); registered by the composition root.
class MenuBarMaker {
 public:
  static constexpr std::string_view kSeamName = "shell::MenuBarMaker";
  virtual ~MenuBarMaker() = default;
  virtual Gtk::Widget* makeMenuBar(AppRoot& root) = 0;
};

// The shell's seams, which the composition root registers and checks at start-up.
std::vector<core::SeamKey> shellSeams();

// Hides the message banner at the top of the window (nothing when none is shown).
void hideCurrentBanner();

// Steps the transposition in effect for the song on screen by one semitone (within the limits of
// `commands::steppedTranspose`), or resets it (`transposeUp`, `transposeDown`, `resetTranspose`);
// nothing without a song or when it would not change.
void changeShownSongTransposition(core::Container& services, commands::CommandId command);

// The shell's commands (the keyboard's and the menu's that the home screen carries out: the sidebar,
// settings, help, quit, save, close, the transposition, the chord insertion and the zoom),
// registered by the composition root.
void registerShellCommands(core::Container& services, commands::CommandRegistry& registry);

}  // namespace qzv::shell
