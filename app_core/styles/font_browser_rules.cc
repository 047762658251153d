// The font browser's rules.
#include "styles/font_browser_rules.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace qzv::styles {

namespace {

// Turns a query, a category and the set of installed names into the rows the font browser lists,
// and gives those rows their text and height. Catalogue entries pass through `filterCatalogue`
// first and then lose the families not downloaded; local names are matched here. Nothing is kept
// between calls, so the caller passes the full list and the current set each time.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// The result is a view into `text` and lives only as long as that buffer. A text of blanks alone
// is used up by the first loop and comes back empty.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view fontCategoryLabel(FontCategory category) {
  switch (category) {
    case FontCategory::all: return "All";
    case FontCategory::sansSerif: return "Sans Serif";
    case FontCategory::serif: return "Serif";
    case FontCategory::display: return "Display";
    case FontCategory::handwriting: return "Handwriting";
    case FontCategory::monospace: return "Monospace";
  }
  return "All";
}

std::vector<const FontCatalogueEntry*> shownCatalogueEntries(const std::vector<FontCatalogueEntry>& catalogue,
                                                             std::string_view query, FontCategory category,
                                                             bool installedOnly,
                                                             const std::set<std::string, std::less<>>& downloaded) {
  auto shown = filterCatalogue(catalogue, query, category);
  if (installedOnly) {
    // Compares the exact family name, case included, unlike the query.
    std::erase_if(shown, [&](const FontCatalogueEntry* e) { return !downloaded.count(e->family); });
  }
  return shown;
}

std::vector<std::string> shownLocalFontNames(const std::vector<std::string>& names, std::string_view query,
                                             bool installedOnly, const std::set<std::string, std::less<>>& enabled) {
  // Folded once, ahead of the loop. Only A to Z change, whatever the locale, so an accented
  // capital does not match its small letter.
  const std::string q = asciiLower(trimmed(query));
  std::vector<std::string> out;
  for (const auto& name : names) {
    // An empty `q` must let every name through: "  " lists all, while "  ro" becomes "ro" and
    // finds "Roboto-Regular".
    if (!q.empty() && asciiLower(name).find(q) == std::string::npos) continue;
    if (installedOnly && !enabled.count(name)) continue;
    out.push_back(name);
  }
  return out;
}

std::string catalogueRowSubtitle(const FontCatalogueEntry& entry) {
  std::string out = entry.category;
  const auto offers = [&](std::string_view v) {
    return std::find(entry.variants.begin(), entry.variants.end(), v) != entry.variants.end();
  };
  // The separator comes with each addition, so an empty category gives " · Bold".
  if (offers("bold")) out += " · Bold";
  if (offers("italic")) out += " · Italic";
  return out;
}

int fontBrowserRowExtent(double textScale) {
  // Each line is rounded up by itself before the sum. At scale 1.5, 32.625 becomes 33 and 23.925
  // becomes 24, so the row is 33 + 1 + 24 + 1 + 8 = 67.
  const double title = std::ceil(1.45 * 15 * textScale);
  const double subtitle = std::ceil(1.45 * 11 * textScale);
  return std::max(52, static_cast<int>(title + 1 + subtitle + 1 + 8));
}

std::string fontBrowserCount(std::size_t shown, std::size_t total) {
  return std::to_string(shown) + " / " + std::to_string(total);
}

}  // namespace qzv::styles
