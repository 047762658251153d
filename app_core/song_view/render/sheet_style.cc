// The looks of the song sheet: section styles, bar colours, the font-face clamp.
#include "song_view/render/sheet_style.h"

#include <algorithm>

namespace qzv::song_view {

using chordpro::DisplaySettings;
using chordpro::SectionType;
using chordpro::SongTextStyle;

// Works out the looks of the sheet from the colour scheme and the display settings. Section kinds
// are mapped to a text style and to a bar colour, where the two bar functions share one table of
// defaults and differ in opacity and in how they report a missing bar. Text styles can be clamped
// to the faces their font family offers and then converted by textStyleOf into the form used for
// drawing. No state is kept between calls.
SheetColors sheetColorsOf(const settings::ColorScheme& s) {
  SheetColors c;
  c.primary = s.primary;
  c.secondary = s.secondary;
  // Zero alpha marks a colour the scheme lacks: a tertiary of 0x00000000 becomes the secondary.
  c.tertiary = core::alphaOf(s.tertiary) == 0 ? s.secondary : s.tertiary;
  c.error = s.error;
  c.onSurface = s.onSurface;
  c.onSurfaceVariant = core::alphaOf(s.onSurfaceVariant) == 0 ? s.onSurface : s.onSurfaceVariant;
  c.outline = s.outline;
  c.surface = s.surface;
  // The scheme is copied as it came, without the fallbacks applied above.
  c.scheme = s;
  return c;
}

// Returns a reference into the settings, so they must outlive its use. Kinds without a case take
// the verse style.
const SongTextStyle& sectionStyleFor(SectionType kind, const DisplaySettings& d) {
  switch (kind) {
    case SectionType::verse: return d.verseStyle;
    case SectionType::chorus: return d.chorusStyle;
    case SectionType::preChorus: return d.preChorusStyle;
    case SectionType::bridge: return d.bridgeStyle;
    case SectionType::intro: return d.introStyle;
    case SectionType::outro: return d.outroStyle;
    case SectionType::lyrics: return d.lyricsStyle;
    case SectionType::tab:
    case SectionType::grid: return d.tabStyle;
    case SectionType::comment:
    case SectionType::commentItalic:
    case SectionType::commentBox:
    case SectionType::commentBlock: return d.commentStyle;
    case SectionType::customBlock: return d.customBlockStyle;
    default: return d.verseStyle;
  }
}

namespace {

struct BarDefault {
  core::Argb color;
  double opacity;
};

// An empty result means the kind has no bar. Grid has one although it shares its text style with
// tab, which has none.
std::optional<BarDefault> barDefault(SectionType kind, const SheetColors& c) {
  switch (kind) {
    case SectionType::verse: return BarDefault{c.primary, 0.45};
    case SectionType::chorus: return BarDefault{c.error, 0.55};
    case SectionType::preChorus: return BarDefault{c.tertiary, 0.6};
    case SectionType::bridge: return BarDefault{0xFFFF9800, 0.6};
    case SectionType::intro:
    case SectionType::outro: return BarDefault{0xFF4CAF50, 0.5};
    case SectionType::lyrics: return BarDefault{c.primary, 0.3};
    case SectionType::customBlock: return BarDefault{c.secondary, 0.5};
    case SectionType::grid: return BarDefault{0xFF607D8B, 0.45};
    default: return std::nullopt;
  }
}

// The result points into the list and is null when the family is unset, empty or not listed.
const FontFaces* findFaces(const FontFaceList& fonts, const std::optional<std::string>& family) {
  if (!family || family->empty()) return nullptr;
  auto it = std::find_if(fonts.begin(), fonts.end(), [&](const FontFaces& f) { return f.family == *family; });
  return it == fonts.end() ? nullptr : &*it;
}

}  // namespace

// A style's bar colour replaces the default colour but not the kind's opacity: a chorus with a
// green bar colour is drawn in green at 0.55. A kind without a bar stays transparent even if the
// style names a colour.
core::Argb sectionBarColor(SectionType kind, const SheetColors& colors, std::optional<core::Argb> styleBarColor) {
  auto d = barDefault(kind, colors);
  if (!d) return 0x00000000;
  return core::withAlpha(styleBarColor.value_or(d->color), d->opacity);
}

std::optional<core::Argb> sectionBarColorOpaque(SectionType kind, const SheetColors& colors,
                                                std::optional<core::Argb> styleBarColor) {
  auto d = barDefault(kind, colors);
  if (!d) return std::nullopt;
  return core::withAlpha(styleBarColor.value_or(d->color), 1.0);
}

// Can switch a face off but never on. A bold italic style whose family has bold but no italic
// comes back bold and upright; an unlisted family leaves the style unchanged.
SongTextStyle clampStyleToFontFaces(const SongTextStyle& style, const FontFaceList& fonts) {
  const FontFaces* faces = findFaces(fonts, style.fontFamily);
  if (!faces) return style;
  const bool bold = style.bold && faces->bold;
  const bool italic = style.italic && faces->italic;
  if (bold == style.bold && italic == style.italic) return style;
  SongTextStyle out = style;
  out.bold = bold;
  out.italic = italic;
  return out;
}

DisplaySettings clampHeaderStyles(const DisplaySettings& settings, const FontFaceList& fonts) {
  if (fonts.empty()) return settings;
  DisplaySettings d = settings;
  // The pointers lead into the copy, so the caller's settings are not touched. A new style field
  // has to be added here to be clamped.
  for (SongTextStyle* s : {&d.chordSymbolStyle, &d.verseStyle, &d.chorusStyle, &d.preChorusStyle, &d.bridgeStyle,
                           &d.tabStyle, &d.commentStyle, &d.customBlockStyle, &d.introStyle, &d.outroStyle,
                           &d.lyricsStyle, &d.titleStyle, &d.metadataStyle, &d.keyCapoStyle, &d.chordDiagramNameStyle,
                           &d.sectionLabelStyle}) {
    *s = clampStyleToFontFaces(*s, fonts);
  }
  for (auto& [name, style] : d.customBlockStyles) style = clampStyleToFontFaces(style, fonts);
  return d;
}

std::string sheetFontFamily(const std::optional<std::string>& family) {
  if (!family || family->empty()) return "Source Sans 3";
  if (*family == "Menlo") return "monospace";
  return *family;
}

// The size and line height are used exactly as passed; no factor is applied here.
core::TextStyle textStyleOf(const SongTextStyle& style, double size, double lineHeight, core::Argb fallbackColor) {
  core::TextStyle t;
  t.family = sheetFontFamily(style.fontFamily);
  t.size = size;
  t.weight = style.bold ? 700 : 400;
  t.italic = style.italic;
  t.lineHeight = lineHeight;
  t.color = style.color ? core::Argb{*style.color} : fallbackColor;
  return t;
}

}  // namespace qzv::song_view
