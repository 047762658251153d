// The small picture of a band member's instrument in the line-up rows. Kinds with a drawing of their
// own show it tinted with the row's colour; singers show a microphone and the rest a music note.
#pragma once

#include <gdkmm/pixbuf.h>
#include <cairomm/context.h>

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

// The side of an icon in a line-up row, in pixels at a text scale of 1.
constexpr int kInstrumentIconSize = 18;

// Whether the kind's drawing was found and read at this many pixels (false: it shows a themed
// symbol). Each drawing is read once per file and size.
bool instrumentIconDrawn(cloud::InstrumentKind kind, int pixels);

// Paints the kind's picture in `color` into the square of `side` pixels at (x, y): the drawing
// where it is opaque, at its own coverage, or the themed symbol. `scaleFactor` is the display's.
void paintInstrumentIcon(const Cairo::RefPtr<Cairo::Context>& cr, cloud::InstrumentKind kind, core::Argb color,
                         double x, double y, int side, int scaleFactor);

}  // namespace qzv::chords
