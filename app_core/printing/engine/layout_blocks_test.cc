// Tests of the layout blocks: labels and numbering, breaks, grids, comments, chord definitions, custom styles.
#include "printing/engine/layout_blocks.h"

#include <gtest/gtest.h>

#include "chordpro/parser.h"

namespace qzv::printing {
namespace {

// Checks the flattening from ChordPro source to blocks by turning the block list into text and
// comparing it with the expected text. blocksOf runs the parser, buildLayoutBlocks and describe in
// turn, so a parser change can also fail these tests. Styles are not part of that text, so the
// custom style test reads the blocks directly. These default labels are shared by the tests and
// show up in the expected headings.
const chordpro::SectionLabels kLabels{"VERSE", "CHORUS", "PRE-CHORUS", "BRIDGE", "INTRO", "OUTRO", "TAB", "GRID"};

// One line per block: "label CHORUS 2", "line [C]Hel+|lo world" ("+" marks joinsNext), "comment! boxed",
// "spacer", "grid | C . G | Am :|", "diagrams C,G", "colbreak", "pagebreak"; attachments follow a line.
std::string describe(const std::vector<LayoutBlock>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          // The chain is resolved at compile time for each block type. The final else takes
          // whatever is not named before it, now only the page break, so a new block type needs
          // its own branch or it prints as "pagebreak".
          if constexpr (std::is_same_v<T, SectionLabelBlock>) {
            out += "label " + b.label;
          } else if constexpr (std::is_same_v<T, LyricLineBlock>) {
            out += "line ";
            for (std::size_t i = 0; i < b.segments.size(); ++i) {
              if (i) out += "|";
              const auto& s = b.segments[i];
              if (s.chord) out += "[" + *s.chord + "]";
              out += s.text;
              if (s.joinsNext) out += "+";
            }
            for (const auto& a : b.attachments) {
              if (auto* d = std::get_if<InlineDiagramAttachment>(&a)) {
                out += " <diagram " + d->definition.name + ">";
              } else {
                out += " <continues";
                for (const auto& s : std::get<ContinuationAttachment>(a).segments) {
                  out += " " + (s.chord ? "[" + *s.chord + "]" : std::string()) + s.text;
                }
                out += ">";
              }
            }
          } else if constexpr (std::is_same_v<T, CommentBlock>) {
            out += std::string("comment") + (b.boxed ? "[]" : "") + (b.italic ? "/" : "") + " " + b.text;
          } else if constexpr (std::is_same_v<T, SpacerBlock>) {
            out += "spacer";
          } else if constexpr (std::is_same_v<T, GridRowBlock>) {
            // Only the number of bars is printed, not their types, so a wrong bar type would pass
            // unnoticed. An empty cell prints as ".", which gives "grid 3 bars: C . G Am" for "| C
            // . G | Am :|".
            out += "grid " + std::to_string(b.bars.size()) + " bars:";
            for (const auto& c : b.cells) out += " " + c.value_or(".");
          } else if constexpr (std::is_same_v<T, ChordDiagramBlock>) {
            out += "diagrams";
            for (const auto& d : b.definitions) out += " " + d.name;
          } else if constexpr (std::is_same_v<T, ColumnBreakBlock>) {
            out += "colbreak";
          } else {
            out += "pagebreak";
          }
        },
        block);
    // Every block ends in a newline, so an empty list gives "" and an expected text must end in
    // one too.
    out += "\n";
  }
  return out;
}

// Numbering is off and the display settings are the defaults unless a test passes its own.
std::string blocksOf(std::string_view text, bool number = false,
                     const chordpro::DisplaySettings& display = chordpro::DisplaySettings()) {
  return describe(buildLayoutBlocks(kLabels, chordpro::parseChordPro(text), display, number));
}

// Each row gives a source text, the numbering switch and the full expected output, so a surplus or
// missing block fails as well as a wrong one.
TEST(LayoutBlocks, SectionsBecomeLabelsLinesAndBreaks) {
  const struct {
    const char* name;
    const char* text;
    bool number;
    const char* blocks;
  } cases[] = {
      {"empty song", "", false, ""},
      {"breaks wherever they stand", "{new_page}\n[C]One\n{column_break}\nTwo\n", false,
       "pagebreak\nline [C]One\ncolbreak\nline Two\n"},
      {"a verse without label has no heading", "{start_of_verse}\nLa la\n{end_of_verse}\n", true, "line La la\n"},
      {"repeated choruses are numbered", "{soc}\nA\n{eoc}\n{soc}\nB\n{eoc}\n{soc: Refrain}\nC\n{eoc}\n", true,
       "label CHORUS 1\nline A\nlabel CHORUS 2\nline B\nlabel Refrain\nline C\n"},
      {"a single chorus keeps its plain label", "{soc}\nA\n{eoc}\n", true, "label CHORUS\nline A\n"},
      {"numbering off", "{soc}\nA\n{eoc}\n{soc}\nB\n{eoc}\n", false, "label CHORUS\nline A\nlabel CHORUS\nline B\n"},
      {"chords join inside a word", "[C]Hel[G]lo world\n", false, "line [C]Hel+|[G]lo world\n"},
      {"a blank-only line is a spacer", "One\n   \nTwo\n", false, "line One\nspacer\nline Two\n"},
      {"column break left in lyric text splits the line", "Hold {on {cb} tight\n", false,
       "line Hold |{on \ncolbreak\nline  tight\n"},
      {"the break pattern ignores case and takes a value", "Hold {on { CB} and {on {Column_Break: x} end\n", false,
       "line Hold |{on \ncolbreak\nline  and {on \ncolbreak\nline  end\n"},
      {"a break at the end of a line adds no empty line", "Last words{colb}\n", false, "line Last words\ncolbreak\n"},
      {"grid rows split at bars; the grid label always leads", "{start_of_grid: Intro}\n| C . G | Am :|\nplain\n{end_of_grid}\n",
       false, "label GRID\ngrid 3 bars: C . G Am\nline plain\n"},
      {"comments and boxed comments", "{c: Slowly}\n{cb: Boxed}\n{ci: Leaning}\n", false,
       "comment Slowly\ncomment[] Boxed\ncomment/ Leaning\n"},
      {"two stand-alone chord definitions share a group", "{chord: C base-fret 1 frets x 3 2 0 1 0}\n{chord: G base-fret 1 frets 3 2 0 0 0 3}\n",
       false, "diagrams C G\n"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
    EXPECT_EQ(blocksOf(c.text, c.number), c.blocks) << c.name;
  }
}

TEST(LayoutBlocks, InlineChordDefinitionsAndContinuationsAttachToTheirLine) {
  // The source line yields one block: "Play this " is the line, the definition becomes its
  // diagram, and " then " and "[G]more" become the continuation. The doubled spaces are the text's
  // own space next to the separator that describe adds.
  EXPECT_EQ(blocksOf("Play this {chord: Am base-fret 1 frets x 0 2 2 1 0} then [G]more\n"),
            "line Play this  <diagram Am> <continues  then  [G]more>\n");
}

TEST(LayoutBlocks, ShowSwitchesAndCustomBlockStyles) {
  chordpro::DisplaySettings display;
  // Hiding comments must leave no trace of the first line, while the blank line between the lyrics
  // still gives a spacer.
  display.showComments = false;
  EXPECT_EQ(blocksOf("{c: gone}\nKept\n\nAgain\n", false, display), "line Kept\nspacer\nline Again\n");

  chordpro::DisplaySettings styled;
  chordpro::SongTextStyle riff;
  // The size serves as a marker: finding 21 on the label shows that this very style was picked up.
  riff.fontSize = 21;
  // The key is the trimmed name, while the source below writes the label with spaces around it, so
  // the lookup has to trim before it compares.
  styled.customBlockStyles = {{"Riff", riff}};
  const auto blocks =
      buildLayoutBlocks(kLabels, chordpro::parseChordPro("{start_of_riff:  Riff }\n[E]da da\n{end_of_riff}\n"),
                        styled, false);
  // Must be an ASSERT, since the lines below index both blocks; the description is printed if the
  // count is wrong.
  ASSERT_EQ(blocks.size(), 2u) << describe(blocks);
  const auto& label = std::get<SectionLabelBlock>(blocks[0]);
  EXPECT_EQ(label.label, "Riff");
  // Stops the test before an empty optional is dereferenced on the next line.
  ASSERT_TRUE(label.style);
  EXPECT_EQ(label.style->fontSize, 21);
  // The lyric line has to inherit the style of its section, not just the heading.
  ASSERT_TRUE(std::get<LyricLineBlock>(blocks[1]).style);
}

}  // namespace
}  // namespace qzv::printing
