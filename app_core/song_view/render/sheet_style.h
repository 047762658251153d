// The looks of the song sheet: which song text style a section kind uses, the colour of a section's
// bar, the font-face clamp, and the conversion of a song text style into the text style the
// measurer and the painter use. Pure functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chordpro/music/notes.h"
#include "chordpro/parsed_song.h"
#include "chordpro/records/display_settings.h"
#include "core/text_style.h"
#include "settings/dynamic_color.h"

namespace qzv::song_view {

// The theme colours the sheet reads, with the documented fallbacks already applied.
struct SheetColors {
  core::Argb primary = 0xFF3F51B5;
  core::Argb secondary = 0xFF5C6BC0;
  core::Argb tertiary = 0xFF7E57C2;  // the secondary when the scheme has none
  core::Argb error = 0xFFB3261E;
  core::Argb onSurface = 0xFF1C1B1F;
  core::Argb onSurfaceVariant = 0xFF49454F;  // the on-surface when the scheme has none
  core::Argb outline = 0xFF79747E;
  core::Argb surface = 0xFFFFFBFE;
  settings::ColorScheme scheme{};  // the whole scheme, for the chord diagrams' palette
  bool operator==(const SheetColors&) const = default;
};
SheetColors sheetColorsOf(const settings::ColorScheme& scheme);

// The preferences that change how the sheet is laid out.
struct SheetPreferences {
  bool sourceDrivenSpacing = true;
  bool showVerseLabel = false;
  bool numberSectionLabels = false;
  chordpro::ChordNotation chordNotation = chordpro::ChordNotation::western;
  // Chord diagrams: coloured root and bass marks, finger numbers, the name under the diagram, and
  // shapes of the chord as written whatever the capo.
  bool coloredChordDiagrams = false;
  bool showFingerNumbers = false;
  bool chordDiagramNameBelow = false;
  bool capoChartsUseWrittenShape = false;
  bool operator==(const SheetPreferences&) const = default;
};

// The faces one font family offers. A family missing from the list counts as the built-in default
// family, which has all four faces.
struct FontFaces {
  std::string family;
  bool bold = true;
  bool italic = true;
  bool operator==(const FontFaces&) const = default;
};
using FontFaceList = std::vector<FontFaces>;

// The song text style of a section kind ("tab" and "grid" share the tab style, the four comment
// kinds the comment style).
const chordpro::SongTextStyle& sectionStyleFor(chordpro::SectionType kind, const chordpro::DisplaySettings& settings);

// The bar colour of a section kind: the given style bar colour, else the kind's default, at the
// kind's opacity; transparent for tab and the comment kinds.
core::Argb sectionBarColor(chordpro::SectionType kind, const SheetColors& colors, std::optional<core::Argb> styleBarColor);
// The bar colour of the kind at full opacity, or none when the kind has no bar.
std::optional<core::Argb> sectionBarColorOpaque(chordpro::SectionType kind, const SheetColors& colors,
                                                std::optional<core::Argb> styleBarColor);

// Bold survives only when the family has a bold face, italic only when it has an italic face.
chordpro::SongTextStyle clampStyleToFontFaces(const chordpro::SongTextStyle& style, const FontFaceList& fonts);
// Every text style of the settings (the diagram name style included) through the clamp.
chordpro::DisplaySettings clampHeaderStyles(const chordpro::DisplaySettings& settings, const FontFaceList& fonts);

// The font family the sheet asks fontconfig for: "Menlo" (the design's monospace) is "monospace".
std::string sheetFontFamily(const std::optional<std::string>& family);

// A song text style as a text style: family, size × `sizeFactor`, weight 700 or 400, italic, colour
// (none inherits `fallbackColor`), the given line height.
core::TextStyle textStyleOf(const chordpro::SongTextStyle& style, double size, double lineHeight, core::Argb fallbackColor);

}  // namespace qzv::song_view
