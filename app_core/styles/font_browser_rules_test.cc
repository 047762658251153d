// The font browser's filtering in both modes, the rows' subtitles and heights, and the count.
#include "styles/font_browser_rules.h"

#include <gtest/gtest.h>

namespace qzv::styles {
namespace {

// Checks the browser's rules on plain data, with no display. The catalogue tests share one small
// constant catalogue and reduce the returned entry pointers to family names, so an expectation
// fixes both which rows appear and their order. Local names and the installed sets are written out
// in each test.
std::vector<std::string> families(const std::vector<const FontCatalogueEntry*>& entries) {
  std::vector<std::string> out;
  for (const auto* e : entries) out.push_back(e->family);
  return out;
}

// Two families share the beginning "Roboto" but differ in category, so query and category can be
// told apart. The hyphen in "sans-serif" makes that entry miss the sans serif category.
const std::vector<FontCatalogueEntry> kCatalogue = {
    {"Roboto", "sans serif", {"regular", "bold", "italic"}},
    {"Roboto Mono", "monospace", {"regular"}},
    {"Hyphen Sans", "sans-serif", {"regular"}},
    {"Lora", "serif", {"regular", "bold"}},
};

TEST(FontBrowserRulesTest, TheCatalogueQueryIsNotTrimmedButTheLocalOneIs) {
  const std::set<std::string, std::less<>> none;
  // The two blanks stay part of the query, and no family contains them.
  EXPECT_TRUE(shownCatalogueEntries(kCatalogue, "  ro", FontCategory::all, false, none).empty());
  EXPECT_EQ(families(shownCatalogueEntries(kCatalogue, "RO", FontCategory::all, false, none)),
            (std::vector<std::string>{"Roboto", "Roboto Mono"}));
  const std::vector<std::string> local = {"DejaVuSans", "Inconsolata-Bold", "Roboto-Regular"};
  EXPECT_EQ(shownLocalFontNames(local, "  ro", false, none), (std::vector<std::string>{"Roboto-Regular"}));
  // Blanks alone trim to an empty query, which keeps every local name in its given order.
  EXPECT_EQ(shownLocalFontNames(local, "  ", false, none), local);
}

TEST(FontBrowserRulesTest, CategoriesMatchTheirExactTextAndInstalledOnlyKeepsInstalledFamilies) {
  const std::set<std::string, std::less<>> none;
  // "sans-serif" with a hyphen is listed under all only.
  EXPECT_EQ(families(shownCatalogueEntries(kCatalogue, "", FontCategory::sansSerif, false, none)),
            (std::vector<std::string>{"Roboto"}));
  EXPECT_EQ(families(shownCatalogueEntries(kCatalogue, "", FontCategory::all, false, none)).size(), 4u);
  // With the switch on, an empty set hides everything; it does not mean "no filter".
  EXPECT_TRUE(shownCatalogueEntries(kCatalogue, "", FontCategory::all, true, none).empty());
  const std::set<std::string, std::less<>> downloaded = {"Lora"};
  EXPECT_EQ(families(shownCatalogueEntries(kCatalogue, "", FontCategory::all, true, downloaded)),
            (std::vector<std::string>{"Lora"}));
  // The local list is checked against its own set of enabled names, with an empty query so that
  // only the switch filters.
  const std::set<std::string, std::less<>> enabled = {"Inconsolata-Bold"};
  EXPECT_EQ(shownLocalFontNames({"DejaVuSans", "Inconsolata-Bold"}, "", true, enabled),
            (std::vector<std::string>{"Inconsolata-Bold"}));
  EXPECT_EQ(fontCategoryLabel(FontCategory::sansSerif), "Sans Serif");
}

TEST(FontBrowserRulesTest, SubtitlesHeightsAndCount) {
  EXPECT_EQ(catalogueRowSubtitle(kCatalogue[0]), "sans serif · Bold · Italic");
  EXPECT_EQ(catalogueRowSubtitle(FontCatalogueEntry{"X", "serif"}), "serif");  // no variants: regular only
  EXPECT_EQ(catalogueRowSubtitle(FontCatalogueEntry{"X", "", {"regular", "bold"}}), " · Bold");
  // The sum is 22 + 1 + 16 + 1 + 8 = 48 here, so this is the minimum of 52 at work.
  EXPECT_EQ(fontBrowserRowExtent(1.0), 52);
  // Above the minimum: 33 + 1 + 24 + 1 + 8.
  EXPECT_EQ(fontBrowserRowExtent(1.5), 67);
  EXPECT_EQ(fontBrowserCount(0, 63), "0 / 63");
}

}  // namespace
}  // namespace qzv::styles
