// The import section of the song-audio dialog: the attached file's name and path, the missing-file
// line, a local file to choose, and a public link to paste (with the recent links, the download's
// progress and its failure).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "audio/audio_import.h"
#include "chordpro/records/media_link.h"
#include "core/connections.h"

namespace qzv::audio::ui {

// The catalog's text of a download failure.
std::string audioDownloadErrorText(AudioDownloadError error);

class AudioImportSection : public Gtk::Box {
 public:
  struct Actions {
    std::function<void()> pickLocalFile;
    std::function<void(std::string)> importFromLink;
    // Fetches the missing file from another device of the account on this Wi-Fi.
    std::function<void()> syncOverWifi;
  };
  AudioImportSection(AudioImportController& imports, RecentAudioUrlsController& recent, Actions actions);
  ~AudioImportSection() override;

  // The dialog's media link and its missing-file flag.
  void update(const std::optional<chordpro::MediaLink>& link, bool fileMissing);

  bool linkAreaOpen() const { return linkAreaOpen_; }
  void setLinkAreaOpen(bool open);
  Gtk::Entry& linkField() { return field_; }
  Gtk::Button& chooseButton() { return choose_; }
  Gtk::Button& linkToggle() { return linkToggle_; }
  Gtk::Button& downloadButton() { return download_; }
  Gtk::Button& openInBrowserButton() { return openInBrowser_; }
  Gtk::Button& wifiSyncButton() { return wifiSync_; }
  // The Wi-Fi sync button: shown while the file is missing and another device is listed; a
  // spinner while a run goes on; the failure of the last run beneath it.
  void showWifiSync(bool available, bool running, const std::optional<std::string>& failure);
  const Gtk::Label& headerLabel() const { return name_; }
  const Gtk::Label& errorLabel() const { return error_; }
  // Enter in the field and the download button.
  void submit();

 private:
  void onImportState(const AudioImportState& s);
  void rebuildRecent(const std::vector<std::string>& links);
  void applyEnabled();

  AudioImportController& imports_;
  RecentAudioUrlsController& recent_;
  Actions actions_;
  bool linkAreaOpen_ = false;
  AudioImportStage lastStage_ = AudioImportStage::idle;

  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image audioIcon_;
  Gtk::Box headerTexts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label name_;
  Gtk::Label path_;
  Gtk::Box missing_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image missingIcon_;
  Gtk::Label missingText_;
  Gtk::Button wifiSync_;
  Gtk::Label wifiFailure_;
  bool fileMissing_ = false;
  Gtk::Box localRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image folderIcon_;
  Gtk::Label localLabel_;
  Gtk::Button choose_;
  Gtk::Box linkRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image linkIcon_;
  Gtk::Label linkLabel_;
  Gtk::Button linkToggle_;
  Gtk::Box linkArea_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Entry field_;
  Gtk::Label recentHeading_;
  Gtk::Box recentRows_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box progressBox_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::ProgressBar progress_;
  Gtk::Label progressText_;
  Gtk::Button download_;
  Gtk::Box errorRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image errorIcon_;
  Gtk::Label error_;
  Gtk::Button openInBrowser_;
  core::Connections watches_;
};

}  // namespace qzv::audio::ui
