// The style editor's rules: a change reaches every style of its scope and only the properties
// changed, the tab style keeps its family, the size field's reading, and the font picker's list.
#include "styles/style_edit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qzv::styles {
namespace {

using chordpro::DisplaySettings;
using chordpro::SongTextStyle;

// Checks the editor's rules on settings built in memory, without a display. Two helpers gather the
// heading styles and the body styles, so that a test can tell which group an edit reached. The
// later tests cover the size field and the font picker, the latter on the built-in choices.
std::vector<const SongTextStyle*> headingStyles(const DisplaySettings& s) {
  return {&s.titleStyle, &s.metadataStyle, &s.keyCapoStyle, &s.chordSymbolStyle, &s.sectionLabelStyle};
}
// The pointers lead into `s`, custom blocks included, so the settings must outlive the returned
// list.
std::vector<const SongTextStyle*> bodyStyles(const DisplaySettings& s) {
  std::vector<const SongTextStyle*> out{&s.verseStyle,  &s.chorusStyle, &s.preChorusStyle, &s.bridgeStyle,
                                        &s.introStyle,  &s.outroStyle,  &s.lyricsStyle,    &s.tabStyle,
                                        &s.commentStyle, &s.customBlockStyle};
  for (const auto& [name, style] : s.customBlockStyles) out.push_back(&style);
  return out;
}

DisplaySettings sixteenEverywhere() {
  DisplaySettings s;
  // The custom blocks go in before the walk, or they would miss the size of 16.
  s.customBlockStyles = {{"Solo", SongTextStyle{}}, {"Riff", SongTextStyle{}}};
  // One known size everywhere makes a style that the edit misses stand out as 16 instead of 18.
  s = mapDisplayTextStyles(s, [](const SongTextStyle& st, bool) { return st.copyWith({.fontSize = 16.0}); },
                           DisplayStyleScope::allStyles);
  return s;
}

TEST(StyleEditTest, ASizeChangeReachesEveryStyleOfItsScope) {
  const DisplaySettings initial = sixteenEverywhere();
  SongTextStyle merged;
  merged.fontSize = 16;
  SongTextStyle edited = merged;
  // Size is the sole difference from `merged`, so no other flag is raised.
  edited.fontSize = 18;
  for (const auto scope : {DisplayStyleScope::allStyles, DisplayStyleScope::bodyOnly}) {
    const DisplaySettings out = applyStyleEdit(initial, merged, edited, scope);
    for (const auto* st : bodyStyles(out)) EXPECT_EQ(st->fontSize, 18);
    // The headings tell the scopes apart: 18 with `allStyles`, still 16 with `bodyOnly`.
    for (const auto* st : headingStyles(out)) EXPECT_EQ(st->fontSize, scope == DisplayStyleScope::allStyles ? 18 : 16);
    // The chord diagram name style lies outside both scopes.
    EXPECT_EQ(out.chordDiagramNameStyle.toJson(), initial.chordDiagramNameStyle.toJson());
  }
}

TEST(StyleEditTest, OnlyChangedPropertiesAreWrittenAndTheTabKeepsItsFamily) {
  DisplaySettings initial;
  initial.verseStyle.fontFamily = "Lato";
  initial.chorusStyle.fontFamily = "Roboto";
  initial.tabStyle.fontFamily = "Noto Sans Mono";
  initial.chorusStyle.bold = true;
  SongTextStyle merged;  // what the merge gives: the verse's family where the styles disagree
  merged.fontFamily = "Lato";
  SongTextStyle sizeOnly = merged;
  // Family and bold are equal in `merged` and `sizeOnly`, so the chorus must keep Roboto and its
  // bold even though it differs from the merged style.
  sizeOnly.fontSize = 20;
  DisplaySettings out = applyStyleEdit(initial, merged, sizeOnly, DisplayStyleScope::allStyles);
  EXPECT_EQ(out.chorusStyle.fontFamily, std::optional<std::string>("Roboto"));
  EXPECT_TRUE(out.chorusStyle.bold);
  SongTextStyle family = merged;
  family.fontFamily = "Merriweather";
  out = applyStyleEdit(initial, merged, family, DisplayStyleScope::allStyles);
  EXPECT_EQ(out.chorusStyle.fontFamily, std::optional<std::string>("Merriweather"));
  EXPECT_EQ(out.titleStyle.fontFamily, std::optional<std::string>("Merriweather"));
  // The family edit went to all styles, yet the tab must stay in its own font.
  EXPECT_EQ(out.tabStyle.fontFamily, std::optional<std::string>("Noto Sans Mono"));
  SongTextStyle cleared = merged;
  // An absent family differs from Lato, so the edit counts as a family change and removes Roboto
  // from the chorus.
  cleared.fontFamily.reset();
  out = applyStyleEdit(initial, merged, cleared, DisplayStyleScope::bodyOnly);
  EXPECT_FALSE(out.chorusStyle.fontFamily);
  // Unchanged edits give the initial settings back.
  EXPECT_EQ(applyStyleEdit(initial, merged, merged, DisplayStyleScope::allStyles).toJson(), initial.toJson());
}

TEST(StyleEditTest, TheSizeFieldKeepsItsRangeAndIgnoresWhatIsNoNumber) {
  const struct {
    const char* text;
    double size;
  } cases[] = {{"7", 8}, {"100", 80}, {"12.4", 12.4}, {" 20 ", 20}, {"abc", 14}, {"12pt", 14}, {"", 14}, {"nan", 14},
               {"inf", 14}};
  for (const auto& c : cases) EXPECT_EQ(styleEditorSizeFromText(c.text, 14), c.size) << c.text;
  EXPECT_EQ(styleEditorSizeText(12.4), "12");
  // The half is the edge case: it goes up to 13, where rounding to even would give 12.
  EXPECT_EQ(styleEditorSizeText(12.5), "13");
}

TEST(StyleEditTest, TheFontListFiltersSortsAndSelects) {
  const auto& all = settings::builtInPdfFontChoices();
  // The search is in capitals to show that case is ignored on both sides.
  const auto mono = filterFontChoices(all, "MONO", "System default");
  ASSERT_FALSE(mono.empty());
  for (const auto& c : mono) EXPECT_NE(c.family.find("Mono"), std::string::npos) << c.family;
  EXPECT_TRUE(filterFontChoices(all, "zzz", "System default").empty());
  const auto sorted = filterFontChoices(all, "", "System default");
  // An empty search filters nothing out; it only sorts.
  EXPECT_EQ(sorted.size(), all.size());
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    EXPECT_LE(fontChoiceDisplayLabel(sorted[i - 1], "system default"), fontChoiceDisplayLabel(sorted[i], "system default"));
  }
  // The system default sorts by its display label, not first.
  EXPECT_NE(sorted.front().family, "");
  EXPECT_EQ(filterFontChoices(all, "system", "System default").size(), 1u);
  // An unknown family falls back to the first offered choice, so this also relies on the system
  // default leading the built-in list.
  EXPECT_EQ(selectedFontChoice(all, std::optional<std::string>("Unknown"))->family, "");
  const auto monoOnly = fontChoicesForEditor(all, true);
  // No family asks for the system default, which the monospaced list lacks, so its first entry is
  // selected.
  EXPECT_EQ(selectedFontChoice(monoOnly, std::nullopt)->family, "Noto Sans Mono");
  EXPECT_EQ(selectedFontChoice(all, std::optional<std::string>("Lato"))->family, "Lato");
}

}  // namespace
}  // namespace qzv::styles
