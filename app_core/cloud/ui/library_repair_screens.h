// The screens around the library repair: the maintenance page's repair section (its tile, the
// confirmation with the account's devices, the phase of a running repair or the resync's progress,
// the result and failure dialogs), and over the root on a device behind a repair the prompt that
// asks to replace the local library and the dialog that reports the finished catch-up.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/spinner.h>

#include "cloud/library_repair/library_repair.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "settings/state_holders.h"

namespace qzv::l10n {
class AppLocalizations;
}
namespace qzv::core {
class Container;
}

namespace qzv::cloud::ui {

// The text shown for a failed repair's message: the guard and failure codes mapped, anything else
// unchanged.
std::string libraryRepairGuardMessage(const l10n::AppLocalizations& catalog, const std::string& message);
// The label of a repair phase (none for pushingTruth, which the progress card shows).
std::optional<std::string> repairPhaseLabel(const l10n::AppLocalizations& catalog, LibraryRepairPhase phase);
// The resync card's label for the sync state's pass phase (none: not started).
std::string resyncPhaseLabel(const l10n::AppLocalizations& catalog, std::optional<settings::ResyncPhase> phase);

// A bordered row offering a repair step: healing icon, title over description, a compact button
// (a spinner while busy; disabled and faded without an action).
class LibraryRepairActionRow : public Gtk::Frame {
 public:
  LibraryRepairActionRow(std::string title, std::string description, std::string buttonLabel);
  void setBusy(bool busy);
  void setAction(std::function<void()> onPressed);
  Gtk::Button& button() { return button_; }

 private:
  void refresh();
  Gtk::Label title_, description_;
  Gtk::Button button_;
  Gtk::Spinner spinner_;
  std::string buttonLabel_;
  bool busy_ = false;
  std::function<void()> onPressed_;
};

// A small spinner with the label of a running repair's phase.
class LibraryRepairPhaseChip : public Gtk::Box {
 public:
  explicit LibraryRepairPhaseChip(LibraryRepairPhase phase);
  void setPhase(LibraryRepairPhase phase);
  Gtk::Label& label() { return label_; }

 private:
  Gtk::Spinner spinner_;
  Gtk::Label label_;
};

// The resync's progress: its current step with the percentage, a bar, the time spent and the
// estimate, and the per-category counts; drawn from the sync state and the start of the resync.
// The percentage, the bar and the counts are the current step's (the upload, the removal of stale
// server rows, the read back); the estimate is the time left of that step, from the step's own
// start, and it never grows within a step.
class ResyncProgressCard : public Gtk::Box {
 public:
  ResyncProgressCard();
  void update(const settings::SyncState& state, std::optional<std::chrono::steady_clock::time_point> start,
              std::chrono::steady_clock::time_point now);
  Gtk::Label& phaseLabel() { return phase_; }
  Gtk::Label& percentLabel() { return percent_; }
  Gtk::Label& elapsedLabel() { return elapsed_; }
  Gtk::Label& estimateLabel() { return estimate_; }
  Gtk::ProgressBar& bar() { return bar_; }
  Gtk::Box& categories() { return categories_; }

 private:
  void styleBar();
  std::optional<std::chrono::seconds> stepEstimate(std::optional<double> progress, std::chrono::steady_clock::time_point now);
  Gtk::Label phase_, percent_, elapsed_, estimate_;
  // The step shown, when it began here, and the last estimate with the time it was made.
  std::optional<std::optional<settings::ResyncPhase>> step_;
  std::chrono::steady_clock::time_point stepStart_;
  std::optional<std::pair<double, std::chrono::steady_clock::time_point>> estimateAnchor_;
  Gtk::ProgressBar bar_;
  Glib::RefPtr<Gtk::CssProvider> barStyle_ = Gtk::CssProvider::create();
  Gtk::Box categories_{Gtk::ORIENTATION_VERTICAL, 2};
  core::Connections themeWatch_;
};

// The maintenance page's repair section: the tile and, while a run goes on, its progress row; the
// result or failure of a run is shown once, then the repair goes back to idle.
class LibraryRepairSection : public Gtk::Box {
 public:
  explicit LibraryRepairSection(core::Container& container);
  ~LibraryRepairSection() override;
  LibraryRepairActionRow& tile() { return *tile_; }
  LibraryRepairPhaseChip* chip() { return chip_; }
  ResyncProgressCard* progressCard() { return card_; }
  // The confirmation and the start, awaitable for tests.
  core::Task<void> confirmAndStart();

 private:
  void render(const LibraryRepairState& state);
  void refreshCard();
  core::Task<void> showOutcome(LibraryRepairState state);

  core::Container& container_;
  LibraryRepair& repair_;
  LibraryRepairActionRow* tile_ = nullptr;
  Gtk::Box progress_{Gtk::ORIENTATION_VERTICAL, 0};
  LibraryRepairPhaseChip* chip_ = nullptr;
  ResyncProgressCard* card_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> pushStart_;
  sigc::connection tick_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Over the root of the program: the catch-up prompt when a cycle found this device behind a repair
// (naming the changes not yet sent that the catch-up loses), the catch-up's progress once the user
// agreed, and the dialog of a finished catch-up. Nothing is shown without a root navigator (a finished
// catch-up's notice is then cleared).
class CatchUpDialogs {
 public:
  static std::shared_ptr<CatchUpDialogs> create(core::Container& container);
  explicit CatchUpDialogs(core::Container& container);
  // Follows the cycles' prompt and the catch-up notice (after the schedule was built).
  void start();
  core::Task<void> prompt(std::int64_t generation);
  core::Task<void> reportCatchUp(std::int64_t generation);
  // The progress dialog while the catch-up the user agreed to runs; none otherwise.
  Gtk::Dialog* progress() const { return progress_; }

 private:
  // The cycle that runs the catch-up, with its progress dialog over the root.
  core::Task<void> catchUpWithProgress();
  core::Container& container_;
  bool asking_ = false;
  Gtk::Dialog* progress_ = nullptr;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Over the root of the program: after a user-initiated cycle found rows missing on the server,
// an 8-second notice quoting their number with "Review", which scans again and opens the
// reconcile prompt (a scan that finds nothing clears the count). Nothing without a root navigator.
class StrandedRowsNotice {
 public:
  explicit StrandedRowsNotice(core::Container& container) : container_(container) {}
  // Follows the offered stranded count.
  void start();
  core::Task<void> review();

 private:
  void offer(std::int64_t count);
  core::Container& container_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud::ui
