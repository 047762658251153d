// The Wi-Fi sync section of the synchronisation tab: the switch that turns Wi-Fi sync on, and
// while it is on the automatic and ask rows, the banner of files that differ between devices (with
// its review dialog), the local server's card, the sync panel (the devices found or the search's
// state, the sync button with its result line and progress) and the synced-files row.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>

#include <memory>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/wifi_file_sync.h"
#include "core/lifetime.h"
#include "lan_sync/lan_sync_assembly.h"
#include "lan_sync/ui/lan_divergence_dialog.h"
#include "widgets/ui/file_transfer_controls.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::lan_sync::ui {

// What a finished run without an error says: the files copied with their sizes, or why nothing was
// copied (files that differ, files not saved, a lost connection, nothing new).
std::string lanSyncRunSummary(const l10n::AppLocalizations& catalog, const LanSyncResult& result, std::size_t divergences);
// The client's state as the screens show a run.
core::WifiSyncJob lanSyncJob(const l10n::AppLocalizations& catalog, const LanSyncClientState& state, std::size_t divergences);

// The line beside the card's sync button: while a run goes on, the file being copied (the
// preparing text before the first), at most two lines cut with an ellipsis; when the run is done,
// its summary, or the failure's message in the error colour; otherwise nothing.
class LanSyncResultLine : public widgets::LanSyncJobStatusLine {
 public:
  LanSyncResultLine();
  void setState(const LanSyncClientState& state, std::size_t divergences);
};

class LanSyncCard : public Gtk::Box {
 public:
  explicit LanSyncCard(LanSync& lanSync);
  ~LanSyncCard() override;

  Gtk::Switch& enabledSwitch() { return enabled_; }
  Gtk::Switch& automaticSwitch() { return automatic_; }
  Gtk::Switch& askSwitch() { return ask_; }
  Gtk::Button& syncButton() { return sync_; }
  Gtk::Button& reviewButton() { return divergence_.reviewButton(); }
  LanDivergenceBanner& divergenceBanner() { return divergence_; }
  Gtk::Button& clearButton() { return clear_; }
  Gtk::Label& serverText() { return serverText_; }
  LanSyncResultLine& resultLine() { return result_; }
  Gtk::Box& peerList() { return peerList_; }
  // Builds again from what it watches (also on its own changes).
  void render();

 private:
  void renderServer();
  void renderPeers();
  void renderRun();
  void renderStore();
  void confirmClearLanSyncedFiles();

  LanSync& lan_;
  bool rendering_ = false;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box headerTexts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_, hint_;
  Gtk::Switch enabled_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box automaticRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box automaticTexts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label automaticTitle_, automaticHint_;
  Gtk::Switch automatic_;
  Gtk::Box askRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box askTexts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label askTitle_, askHint_;
  Gtk::Switch ask_;
  LanDivergenceBanner divergence_;
  Gtk::Box server_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image serverIcon_;
  Gtk::Spinner serverSpinner_;
  Gtk::Label serverText_, port_;
  Gtk::Box paused_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image pausedIcon_;
  Gtk::Label pausedText_;
  Gtk::Box peerList_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box runRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Button sync_;
  LanSyncResultLine result_;
  Gtk::ProgressBar progress_;
  Gtk::Label progressText_;
  Gtk::Separator divider_;
  Gtk::Box filesRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label filesText_;
  Gtk::Button clear_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The Wi-Fi sync block of the settings page is this card.
using LanSyncSettingsBlock = LanSyncCard;

}  // namespace qzv::lan_sync::ui
