// What a screen shows of the sound font's download: the view watches the download progress of the
// sound-font service (none while no download runs, else the fraction received) and rebuilds its
// content whenever it changes; the content is whatever the screen that places the view builds for
// that progress (a play button's ring, a line of text). It holds nothing else.
#pragma once

#include <gtkmm/box.h>

#include <functional>
#include <optional>

#include "core/notifier.h"

namespace qzv::audio::ui {

class SoundFontProgressView : public Gtk::Box {
 public:
  // Returns a managed widget for the progress, or null for nothing.
  using Build = std::function<Gtk::Widget*(std::optional<double> progress)>;
  // `progress`: the service's download progress unless a test gives another.
  explicit SoundFontProgressView(Build build, core::Notifier<std::optional<double>>* progress = nullptr);
  ~SoundFontProgressView() override;
  // The content built for the current progress, or null.
  Gtk::Widget* content() const { return content_; }

 private:
  void rebuild(std::optional<double> progress);
  Build build_;
  Gtk::Widget* content_ = nullptr;
  sigc::connection watch_;
};

}  // namespace qzv::audio::ui
