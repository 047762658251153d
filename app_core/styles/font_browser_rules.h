// The font browser's rules without a display: its two modes, the category chips, the filtering of
// both lists (with the installed-only switch), a catalogue row's subtitle, the fixed row height
// and the count in the footer.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "styles/font_downloads.h"

namespace qzv::styles {

enum class FontBrowserMode { catalogue, thisComputer };

inline constexpr FontCategory kFontCategories[] = {FontCategory::all,     FontCategory::sansSerif,
                                                   FontCategory::serif,   FontCategory::display,
                                                   FontCategory::handwriting, FontCategory::monospace};
// The chip label of a category: "All", "Sans Serif", "Serif", "Display", "Handwriting", "Monospace".
std::string_view fontCategoryLabel(FontCategory category);

// The catalogue entries shown: `filterCatalogue` (the query lower-cased, not trimmed); with
// `installedOnly`, only the downloaded families.
std::vector<const FontCatalogueEntry*> shownCatalogueEntries(const std::vector<FontCatalogueEntry>& catalogue,
                                                             std::string_view query, FontCategory category,
                                                             bool installedOnly,
                                                             const std::set<std::string, std::less<>>& downloaded);

// The local names shown: those whose lower-cased text contains the trimmed, lower-cased query;
// with `installedOnly`, only the enabled families.
std::vector<std::string> shownLocalFontNames(const std::vector<std::string>& names, std::string_view query,
                                             bool installedOnly, const std::set<std::string, std::less<>>& enabled);

// The category, then "Bold" and "Italic" when the variants offer them, joined by " · ".
std::string catalogueRowSubtitle(const FontCatalogueEntry& entry);

// The height of every row for a text scale: max(52, ceil(1.45 × 15s) + 1 + ceil(1.45 × 11s) + 1 + 8).
int fontBrowserRowExtent(double textScale);

// "shown / total".
std::string fontBrowserCount(std::size_t shown, std::size_t total);

}  // namespace qzv::styles
