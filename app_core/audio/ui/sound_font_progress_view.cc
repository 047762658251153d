// The sound font's download progress view: follows the service's progress and rebuilds its content.
#include "audio/ui/sound_font_progress_view.h"

#include "audio/sound_font.h"

namespace qzv::audio::ui {

SoundFontProgressView::SoundFontProgressView(Build build, core::Notifier<std::optional<double>>* progress)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), build_(std::move(build)) {
  auto& source = progress ? *progress : soundFontService().downloadProgress();
  watch_ = source.watch([this](const std::optional<double>& p) { rebuild(p); });
  rebuild(source.state());
}

SoundFontProgressView::~SoundFontProgressView() {
  watch_.disconnect();
}

void SoundFontProgressView::rebuild(std::optional<double> progress) {
  if (content_) {
    remove(*content_);  // managed: removing it destroys it
    content_ = nullptr;
  }
  content_ = build_ ? build_(progress) : nullptr;
  if (!content_) return;
  pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);
  content_->show_all();
}

}  // namespace qzv::audio::ui
