// The import section of the song-audio dialog: the attached file's name and path, the missing-file
// line with the button that fetches the file from a nearby device, a local file to choose, and a
// public link to paste (the last two controls are the pane's `LinkedAudioFetchControls`).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "audio/audio_import.h"
#include "audio/ui/linked_audio_fetch_controls.h"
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
    // After a Wi-Fi sync run: the song's audio file looked up again.
    std::function<core::Task<void>()> recheckAudio;
  };
  AudioImportSection(AudioImportController& imports, RecentAudioUrlsController& recent, core::WifiFileSync& wifi,
                     Actions actions);
  ~AudioImportSection() override;

  // The dialog's media link and its missing-file flag.
  void update(const std::optional<chordpro::MediaLink>& link, bool fileMissing);

  LinkedAudioFetchControls& fetchControls() { return fetch_; }
  Gtk::Button& chooseButton() { return choose_; }
  Gtk::Button& wifiSyncButton() { return fetch_.nearbyButton(); }
  const Gtk::Label& headerLabel() const { return name_; }

 private:
  AudioImportController& imports_;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image audioIcon_;
  Gtk::Box headerTexts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label name_;
  Gtk::Label path_;
  Gtk::Box missing_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image missingIcon_;
  Gtk::Label missingText_;
  Gtk::Box localRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image folderIcon_;
  Gtk::Label localLabel_;
  Gtk::Button choose_;
  LinkedAudioFetchControls fetch_;
  core::Connections watches_;
};

}  // namespace qzv::audio::ui
