// The style editor's rules without a display: how far a change made for a whole song reaches
// (`DisplayStyleScope`), the walk over every text style within it (`mapDisplayTextStyles`), the
// edit that carries only the changed properties into each style (`applyStyleEdit`), the size
// field's reading, and the font family picker's list (filter, selected and current choice).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "settings/stored_settings.h"

namespace qzv::styles {

// `bodyOnly`: the section styles (verse … lyrics, tab, comment, custom blocks); `allStyles` also
// the title, metadata, key and capo, chord symbol and section label styles.
enum class DisplayStyleScope { allStyles, bodyOnly };

// The transform of one text style; `isTab` is true for the tab style alone.
using TextStyleTransform = std::function<chordpro::SongTextStyle(const chordpro::SongTextStyle&, bool isTab)>;

// A copy of `settings` whose text styles within `scope` (and every custom block style) are
// replaced by the transform's result; the chord diagram name style and all else stay.
chordpro::DisplaySettings mapDisplayTextStyles(chordpro::DisplaySettings settings, const TextStyleTransform& transform,
                                               DisplayStyleScope scope);

// The initial settings with each property in which `edited` differs from `initialMerged` (family,
// size, bold, italic, colour, line height; a NaN counts as changed) set to the edited value in
// every style within `scope`; the tab style keeps its family.
chordpro::DisplaySettings applyStyleEdit(const chordpro::DisplaySettings& initialSettings,
                                         const chordpro::SongTextStyle& initialMerged,
                                         const chordpro::SongTextStyle& edited, DisplayStyleScope scope);

inline constexpr double kStyleEditorMinFontSize = 8;
inline constexpr double kStyleEditorMaxFontSize = 80;
// The size a typed text gives: trimmed and read as a decimal number (anything else, or a number
// that is not finite, keeps `current`), kept within 8 and 80.
double styleEditorSizeFromText(std::string_view text, double current);
// The size field's text: the size rounded to a whole number.
std::string styleEditorSizeText(double size);

// The choices offered: all of them, or only the monospaced ones.
std::vector<settings::PdfFontChoice> fontChoicesForEditor(const std::vector<settings::PdfFontChoice>& all,
                                                          bool monospaceOnly);
// The label shown for a choice: its label, or `systemDefaultLabel` for the system default.
std::string fontChoiceDisplayLabel(const settings::PdfFontChoice& choice, const std::string& systemDefaultLabel);
// The choices whose lower-cased label or family contains the trimmed, lower-cased search (the
// system default by its display label), sorted by lower-cased display label, then by family.
std::vector<settings::PdfFontChoice> filterFontChoices(const std::vector<settings::PdfFontChoice>& offered,
                                                       std::string_view search, const std::string& systemDefaultLabel);
// The first offered choice of the style's family (none counting as ""), else the first offered.
std::optional<settings::PdfFontChoice> selectedFontChoice(const std::vector<settings::PdfFontChoice>& offered,
                                                          const std::optional<std::string>& family);

}  // namespace qzv::styles
