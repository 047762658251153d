// The instrument icon: the kind's vector drawing at 18 x 18, painted in one colour where the
// drawing is opaque; a themed symbol in the colour for the kinds without one.
#include "chords/ui/instrument_icon.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "core/main_thread.h"
#include "diagnostics/log.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/symbolic_icon.h"

namespace qzv::chords {

using cloud::InstrumentKind;

namespace {

std::filesystem::path& dataFolder() {
  QZV_ASSERT_MAIN_THREAD();
  static std::filesystem::path folder;
  return folder;
}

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

namespace {

// The kind's drawing at this many pixels; none when the kind has none or its file could not be
// read (not asked for again). Line-ups are drawn on every change of the band, a few icons a row.
Glib::RefPtr<Gdk::Pixbuf> drawingOf(InstrumentKind kind, int pixels) {
  const auto asset = instrumentIconAsset(kind);
  if (!asset) return {};
  const auto file = dataFolder() / *asset;
  static std::map<std::pair<std::string, int>, Glib::RefPtr<Gdk::Pixbuf>> read;
  const auto key = std::make_pair(file.string(), pixels);
  if (auto it = read.find(key); it != read.end()) return it->second;
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    picture = Gdk::Pixbuf::create_from_file(file.string(), pixels, pixels, true);
  } catch (const Glib::Error& e) {
    diagnostics::logWarning("ui", "instrument icon not read", nullptr, {{"file", file.filename().string()}});
  }
  read[key] = picture;
  return picture;
}

}  // namespace

bool instrumentIconDrawn(InstrumentKind kind, int pixels) { return static_cast<bool>(drawingOf(kind, pixels)); }

void paintInstrumentIcon(const Cairo::RefPtr<Cairo::Context>& cr, InstrumentKind kind, core::Argb color, double x,
                         double y, int side, int scaleFactor) {
  if (side <= 0) return;
  const int pixels = side * scaleFactor;
  // The drawing's coverage as a surface, made once per drawings' folder, kind, size and scale (a
  // line-up paints a few icons a row on every frame); none for a kind without a drawing.
  static std::map<std::tuple<std::string, InstrumentKind, int, int>, Cairo::RefPtr<Cairo::Surface>> masks;
  const auto key = std::make_tuple(dataFolder().string(), kind, pixels, scaleFactor);
  auto it = masks.find(key);
  if (it == masks.end()) {
    Cairo::RefPtr<Cairo::Surface> surface;
    if (Glib::RefPtr<Gdk::Pixbuf> picture = drawingOf(kind, pixels))
      surface = Cairo::RefPtr<Cairo::Surface>(
          new Cairo::Surface(gdk_cairo_surface_create_from_pixbuf(picture->gobj(), scaleFactor, nullptr), true));
    it = masks.emplace(key, surface).first;
  }
  if (!it->second) {
    // The themed symbol's shape, from the kit's cache of them, in the colour.
    widgets::paintSymbolicIcon(cr, instrumentFallbackIconName(kind).c_str(), pixels, x, y, color, 1.0 / scaleFactor);
    return;
  }
  cairo_surface_t* mask = it->second->cobj();
  cr->save();
  widgets::setSourceColor(cr, color);
  cairo_mask_surface(cr->cobj(), mask, x, y);
  cr->restore();
}

}  // namespace qzv::chords
