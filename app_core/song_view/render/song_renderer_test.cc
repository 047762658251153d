// The render memo and the section rules of the song renderer.
#include "song_view/render/song_renderer.h"

#include <gtest/gtest.h>

#include "chordpro/parser.h"

namespace qzv::song_view {
namespace {

using chordpro::DisplaySettings;

std::shared_ptr<const DisplaySettings> fresh(DisplaySettings::Changes c = {}) {
  return std::make_shared<const DisplaySettings>(DisplaySettings::defaults()->copyWith(c));
}

TEST(SongRenderMemo, SameInputsGiveTheSameSheetAndEveryDeeperInputRendersAgain) {
  SongRenderMemo memo;
  SheetInputs in;
  in.settings = fresh();
  const std::string text = "{title: Song}\n[G]Hello [C]world\n";
  auto first = memo.render(text, in, false);
  EXPECT_EQ(memo.builds(), 1);
  EXPECT_EQ(memo.render(text, in, false), first);

  // A new settings object equal in JSON: the same sheet, no build.
  in.settings = fresh();
  EXPECT_EQ(memo.render(text, in, false), first);
  EXPECT_EQ(memo.builds(), 1);

  // Each of these changes the sheet and must render again.
  std::vector<std::function<void(SheetInputs&)>> changes = {
      [](SheetInputs& i) { i.settings = fresh({.scale = 1.5}); },
      [](SheetInputs& i) { i.transposition = 2; },
      [](SheetInputs& i) { i.chordTapEnabled = false; },
      [](SheetInputs& i) { i.showBreakMarkers = false; },
      [](SheetInputs& i) { i.voicingNumbers[std::string("G") + '\0' + "1"] = 2; },
      [](SheetInputs& i) { i.preferences.chordNotation = chordpro::ChordNotation::latin; },
      [](SheetInputs& i) { i.preferences.sourceDrivenSpacing = false; },
      [](SheetInputs& i) { i.preferences.showVerseLabel = true; },
      [](SheetInputs& i) { i.preferences.numberSectionLabels = true; },
      [](SheetInputs& i) { i.fonts.push_back(FontFaces{"Serif", false, true}); },
      [](SheetInputs& i) { i.colors.primary = 0xFF00FF00; },
      [](SheetInputs& i) { i.texts.identity = "de"; },
  };
  int builds = memo.builds();
  for (std::size_t k = 0; k < changes.size(); ++k) {
    SheetInputs changed = in;
    changes[k](changed);
    memo.render(text, changed, false);
    EXPECT_EQ(memo.builds(), ++builds) << "change " << k;
    memo.render(text, in, false);
    ++builds;
  }
  memo.render(text, in, true);  // the hash-comment option
  EXPECT_EQ(memo.builds(), ++builds);
}

TEST(SongRenderMemo, PlaceholdersAndVisibleSections) {
  EXPECT_EQ(sheetPlaceholderFor(std::nullopt), SheetPlaceholder::noSong);
  EXPECT_EQ(sheetPlaceholderFor(std::string(" \n\t")), SheetPlaceholder::emptySong);
  EXPECT_EQ(sheetPlaceholderFor(std::string("x")), SheetPlaceholder::none);

  // Comments off removes comment and comment-italic sections, not boxed ones or blocks.
  const auto song = chordpro::parseChordPro("{c: plain}\n{ci: italic}\n{cb: boxed}\n");
  DisplaySettings off = DisplaySettings::defaults()->copyWith({.showComments = false});
  int visible = 0;
  for (const auto& s : song.sections) visible += isSectionVisibleInSheet(s, off);
  EXPECT_EQ(visible, 1);

  // A run of chord directives gives one strip; unreadable definitions add nothing.
  const auto diagrams = chordpro::parseChordPro("{chord: Am base-fret 1 frets x 0 2 2 1 0}\n{chord: []}\n"
                                                 "{chord: C base-fret 1 frets x 3 2 0 1 0}\nText\n");
  std::vector<chordpro::SongSection> sections(diagrams.sections.begin(), diagrams.sections.end());
  EXPECT_EQ(collectChordDiagramRun(sections, 0).size(), 2u);
}

}  // namespace
}  // namespace qzv::song_view
