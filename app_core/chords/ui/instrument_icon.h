// `InstrumentIcon`: the small picture of a band member's instrument in the line-up rows. Kinds with
// a drawing of their own show it tinted with the row's colour; singers show a microphone and the
// rest a music note.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cloud/engine/instrument_kind.h"
#include "core/color.h"

namespace qzv::chords {

// The drawing of a kind, relative to the application's data folder ("assets/icons/instruments/
// guitar.svg"); none for vocals, strings and generic.
std::optional<std::string> instrumentIconAsset(cloud::InstrumentKind kind);

// The themed symbol a kind without a drawing shows: the microphone for vocals, the music note
// otherwise.
std::string instrumentFallbackIconName(cloud::InstrumentKind kind);

// The folder that holds the "assets" folder of the running program (the engine's assets path).
void setInstrumentIconDataFolder(std::filesystem::path folder);

class InstrumentIcon : public Gtk::DrawingArea {
 public:
  static constexpr int kSize = 18;
  InstrumentIcon(cloud::InstrumentKind kind, core::Argb color);
  void setColor(core::Argb color);
  cloud::InstrumentKind kind() const { return kind_; }
  // Whether the kind's drawing was found and read (false while it shows a themed symbol).
  bool showsDrawing() const { return static_cast<bool>(picture_); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void load(int pixels);
  cloud::InstrumentKind kind_;
  core::Argb color_;
  int loadedPixels_ = 0;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
};

}  // namespace qzv::chords
