// The progression builder's outputs in the library.
#include "library/ui/progression_songs.h"

#include <gtkmm/clipboard.h>

#include "commands/commands.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/seams.h"
#include "library/song_action_seams.h"
#include "library/song_actions.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::library {

namespace {

void notice(Gtk::Widget& context, const std::string& text) {
  if (auto* layer = widgets::OverlayLayer::of(context)) layer->showSnackBar({.text = text});
}

}  // namespace

core::Task<bool> createSongFromProgression(core::Container& c, Gtk::Widget& context, std::string chordProText,
                                           std::string title, std::string artist, std::string createdNotice) {
  auto& actions = c.get<SongActionsController>();
  // The notice is shown on the window's layer: found before the await, while the builder is shown.
  widgets::OverlayLayer* layer = widgets::OverlayLayer::of(context);
  const SongCreateOutcome outcome = co_await actions.createSong(std::move(artist), std::move(chordProText), std::move(title));
  if (outcome != SongCreateOutcome::created) co_return false;
  c.get<core::Seams>().get<LibraryNavigation>().showSongsSection();
  // The new song opens in the editor.
  if (!c.get<core::SongEditModeShown>().state()) c.get<commands::CommandRegistry>().perform(commands::CommandId::toggleEditor);
  if (layer) layer->showSnackBar({.text = std::move(createdNotice)});
  co_return true;
}

void copyProgressionToClipboard(Gtk::Widget& context, const std::string& chordProText, const std::string& copiedNotice) {
  Gtk::Clipboard::get()->set_text(chordProText);
  notice(context, copiedNotice);
}

}  // namespace qzv::library
