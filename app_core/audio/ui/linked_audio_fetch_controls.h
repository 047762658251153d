// The two controls of the linked-audio pane that bring a song's audio file to this device: the
// link section (a public link typed or taken from the recent ones, the download's progress and its
// failure) and the nearby-device button, which fetches the file from another device of the account
// on this Wi-Fi (switching Wi-Fi sync on when it is off, waiting for a device, then one run) and
// shows below it the search, the run's progress and its result.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_import.h"
#include "core/connections.h"
#include "core/task.h"
#include "core/wifi_file_sync.h"
#include "widgets/ui/file_transfer_controls.h"

namespace qzv::audio::ui {

class LinkedAudioFetchControls {
 public:
  struct Actions {
    // Downloads the song's audio from the link (trimmed, not empty).
    std::function<void(std::string)> importFromLink;
    // After a Wi-Fi sync run: the song's audio file looked up again.
    std::function<core::Task<void>()> recheckAudio;
  };
  LinkedAudioFetchControls(AudioImportController& imports, RecentAudioUrlsController& recent, core::WifiFileSync& wifi,
                           Actions actions);
  ~LinkedAudioFetchControls();
  LinkedAudioFetchControls(const LinkedAudioFetchControls&) = delete;
  LinkedAudioFetchControls& operator=(const LinkedAudioFetchControls&) = delete;

  // The two controls, placed by the pane.
  Gtk::Box& linkSection() { return linkSection_; }
  Gtk::Box& nearbyDevice() { return nearby_; }

  // Link section.
  bool linkAreaOpen() const { return linkAreaOpen_; }
  void setLinkAreaOpen(bool open);
  Gtk::Entry& linkField() { return field_; }
  Gtk::Button& linkToggle() { return linkToggle_; }
  Gtk::Button& downloadButton() { return download_; }
  Gtk::Button& openInBrowserButton() { return openInBrowser_; }
  const Gtk::Label& errorLabel() const { return error_; }
  // Enter in the field and the download button.
  void submit();

  // Nearby-device button: shown while the song's file is missing and Wi-Fi sync can be used here
  // (and for as long as its panel reports a press).
  void setFileMissing(bool missing);
  Gtk::Button& nearbyButton() { return nearbyButton_; }
  bool searching() const { return searching_; }
  bool panelShown() const { return panelShown_; }
  const Gtk::ProgressBar& progressBar() const { return progress_; }
  const widgets::LanSyncJobStatusLine& statusLine() const { return status_; }
  // The press (ignored while searching or while a run goes on): with another device listed, at once
  // `syncAudioOverLan`; otherwise `enableLanAudioSyncFlow`.
  void pressNearby();
  // Wi-Fi sync switched on when it is off, another device waited for (the searching panel), then
  // the run of `syncAudioOverLan`.
  void enableLanAudioSyncFlow();
  // One run (its progress and result in the panel), then the song's file looked up again.
  void syncAudioOverLan();
  // Shows the slot's current state.
  void refreshNearby();

 private:
  void buildLinkSection();
  void buildNearbyDevice();
  void onImportState(const AudioImportState& s);
  void rebuildRecent(const std::vector<std::string>& links);
  void applyEnabled();

  AudioImportController& imports_;
  RecentAudioUrlsController& recent_;
  core::WifiFileSync& wifi_;
  Actions actions_;
  bool linkAreaOpen_ = false;
  AudioImportStage lastStage_ = AudioImportStage::idle;
  bool fileMissing_ = false;
  bool searching_ = false;
  bool panelShown_ = false;

  Gtk::Box linkSection_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box linkRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image linkIcon_;
  Gtk::Label linkLabel_;
  Gtk::Button linkToggle_;
  Gtk::Box linkArea_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Entry field_;
  Gtk::Label recentHeading_;
  Gtk::Box recentRows_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box progressBox_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::ProgressBar downloadProgress_;
  Gtk::Label progressText_;
  Gtk::Button download_;
  Gtk::Box errorRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image errorIcon_;
  Gtk::Label error_;
  Gtk::Button openInBrowser_;

  Gtk::Box nearby_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Button nearbyButton_;
  Gtk::Box panel_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box searchRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Spinner searchSpinner_;
  Gtk::Label searchText_;
  Gtk::ProgressBar progress_;
  widgets::LanSyncJobStatusLine status_;

  core::Connections watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qzv::audio::ui
