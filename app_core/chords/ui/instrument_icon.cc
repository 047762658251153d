// The instrument icon: the kind's vector drawing at 18 x 18, painted in one colour where the
// drawing is opaque; a themed symbol in the colour for the kinds without one.
#include "chords/ui/instrument_icon.h"

#include <gdkmm/general.h>
#include <gtkmm/icontheme.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/main_thread.h"
#include "diagnostics/log.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

using cloud::InstrumentKind;

namespace {

std::filesystem::path& dataFolder() {
  QZV_ASSERT_MAIN_THREAD();
  static std::filesystem::path folder;
  return folder;
}

using widgets::rgbaOf;

}  // namespace

std::optional<std::string> instrumentIconAsset(InstrumentKind kind) {
  const char* file = nullptr;
  switch (kind) {
    case InstrumentKind::guitar: file = "guitar.svg"; break;
    case InstrumentKind::guitarElectric: file = "guitar-single-cut.svg"; break;
    case InstrumentKind::guitarLead: file = "guitar-flying-v.svg"; break;
    case InstrumentKind::ukulele: file = "ukelele.svg"; break;
    case InstrumentKind::bass: file = "bass.svg"; break;
    case InstrumentKind::drums: file = "drum-kit.svg"; break;
    case InstrumentKind::flute: file = "flute.svg"; break;
    case InstrumentKind::panflute: file = "panflute.svg"; break;
    case InstrumentKind::saxophone: file = "saxophone.svg"; break;
    case InstrumentKind::trumpet: file = "trumpet.svg"; break;
    case InstrumentKind::horn: file = "horn.svg"; break;
    case InstrumentKind::synthesizer: file = "synthesizer.svg"; break;
    case InstrumentKind::piano: file = "piano.svg"; break;
    case InstrumentKind::vocals:
    case InstrumentKind::strings:
    case InstrumentKind::generic: return std::nullopt;
  }
  if (!file) return std::nullopt;
  return std::string("assets/icons/instruments/") + file;
}

std::string instrumentFallbackIconName(InstrumentKind kind) {
  return kind == InstrumentKind::vocals ? "audio-input-microphone-symbolic" : "audio-x-generic-symbolic";
}

void setInstrumentIconDataFolder(std::filesystem::path folder) { dataFolder() = std::move(folder); }

InstrumentIcon::InstrumentIcon(InstrumentKind kind, core::Argb color) : kind_(kind), color_(color) {
  const int size = static_cast<int>(std::lround(kSize * widgets::uiScaleOf(*this)));
  set_size_request(size, size);
  load(size * get_scale_factor());
}

void InstrumentIcon::setColor(core::Argb color) {
  if (color == color_) return;
  color_ = color;
  queue_draw();
}

void InstrumentIcon::load(int pixels) {
  loadedPixels_ = pixels;
  picture_.reset();
  const auto asset = instrumentIconAsset(kind_);
  if (!asset) return;
  const auto file = dataFolder() / *asset;
  // A drawing is read once per file and size: line-ups are built again on every change of the band,
  // with a few icons per row. A file that could not be read is not asked for again.
  static std::map<std::pair<std::string, int>, Glib::RefPtr<Gdk::Pixbuf>> read;
  const auto key = std::make_pair(file.string(), pixels);
  if (auto it = read.find(key); it != read.end()) {
    picture_ = it->second;
    return;
  }
  try {
    picture_ = Gdk::Pixbuf::create_from_file(file.string(), pixels, pixels, true);
  } catch (const Glib::Error& e) {
    diagnostics::logWarning("ui", "instrument icon not read", nullptr, {{"file", file.filename().string()}});
  }
  read[key] = picture_;
}

bool InstrumentIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = get_allocated_width(), height = get_allocated_height();
  const int side = std::min(width, height);
  if (side <= 0) return true;
  const int pixels = side * get_scale_factor();
  if (pixels != loadedPixels_) load(pixels);
  Glib::RefPtr<Gdk::Pixbuf> picture = picture_;
  if (!picture) {
    // The themed symbol, recoloured by GTK to the colour.
    try {
      auto info = Gtk::IconTheme::get_default()->lookup_icon(instrumentFallbackIconName(kind_), pixels,
                                                             Gtk::ICON_LOOKUP_FORCE_SIZE);
      if (info) {
        bool wasSymbolic = false;
        picture = info.load_symbolic(rgbaOf(color_), Gdk::RGBA(), Gdk::RGBA(), Gdk::RGBA(), wasSymbolic);
      }
    } catch (const Glib::Error&) {
    }
    if (!picture) return true;
  }
  // Source-in: the colour wherever the picture is opaque, at the picture's own coverage.
  cairo_surface_t* mask = gdk_cairo_surface_create_from_pixbuf(picture->gobj(), get_scale_factor(), nullptr);
  cr->save();
  widgets::setSourceColor(cr, color_);
  cairo_mask_surface(cr->cobj(), mask, (width - side) / 2.0, (height - side) / 2.0);
  cr->restore();
  cairo_surface_destroy(mask);
  return true;
}

}  // namespace qzv::chords
