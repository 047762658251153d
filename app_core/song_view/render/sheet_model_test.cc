// The song sheet laid out as data, measured with DejaVu Sans.
#include "song_view/render/sheet_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chordpro/music/transpose.h"
#include "chordpro/parser.h"
#include "song_view/screen/chord_strip.h"
#include "song_view/render/text_metrics.h"
#include "widgets/text_measure.h"

namespace qzv::song_view {
namespace {

using chordpro::DisplaySettings;
using chordpro::SongTextStyle;

SongTextStyle dejaVu(const SongTextStyle& s) { return s.copyWith({.fontFamily = std::string("DejaVu Sans")}); }

std::shared_ptr<const DisplaySettings> settingsWith(DisplaySettings::Changes changes = {}) {
  const DisplaySettings& d = *DisplaySettings::defaults();
  if (!changes.verseStyle) changes.verseStyle = dejaVu(d.verseStyle);
  if (!changes.chorusStyle) changes.chorusStyle = dejaVu(d.chorusStyle);
  if (!changes.chordSymbolStyle) changes.chordSymbolStyle = dejaVu(d.chordSymbolStyle);
  if (!changes.sectionLabelStyle) changes.sectionLabelStyle = dejaVu(d.sectionLabelStyle);
  return std::make_shared<const DisplaySettings>(d.copyWith(changes));
}

struct Sheet {
  SheetContent content;
  SheetLayout layout;
};

Sheet render(const std::string& text, SheetInputs in = {}, double width = 800) {
  if (!in.settings) in.settings = settingsWith();
  Sheet s{buildSheet(chordpro::parseChordPro(text), in), {}};
  s.layout = layoutSheet(s.content, width);
  return s;
}

// The paint operation that draws exactly `text`.
const PaintOp* opOf(const Sheet& s, const std::string& text, int nth = 0) {
  for (const PaintOp& op : s.layout.ops) {
    if (op.kind == PaintOp::Kind::text && s.content.runs[op.run].text == text && nth-- == 0) return &op;
  }
  return nullptr;
}

const RenderedBlock* blockOf(const Sheet& s, const std::string& text) {
  for (const RenderedBlock& b : s.layout.blocks) {
    if (b.text == text) return &b;
  }
  return nullptr;
}

TEST(SheetLayout, ChordsSitAtTheirSegmentAndAGluedWordClosesUp) {
  const Sheet s = render("[G]Amazing [D]gra[A]ce how sweet");
  const PaintOp* g = opOf(s, "G");
  const PaintOp* amazing = opOf(s, "Amazing");
  const PaintOp* d = opOf(s, "D");
  const PaintOp* gra = opOf(s, "gra");
  const PaintOp* a = opOf(s, "A");
  const PaintOp* rest = opOf(s, "ce how sweet");
  ASSERT_TRUE(g && amazing && d && gra && a && rest);
  EXPECT_DOUBLE_EQ(g->rect.x, amazing->rect.x);
  EXPECT_DOUBLE_EQ(d->rect.x, gra->rect.x);
  EXPECT_DOUBLE_EQ(a->rect.x, rest->rect.x);
  EXPECT_LT(g->rect.y + g->rect.h, amazing->rect.y + 0.01);

  // "gra" + "ce" is one word: the second half moves left by the kerning lost, never right, and its
  // box starts where the first half's box ends (no visible gap beyond the chord's room).
  const core::TextStyle& lyric = s.content.runs[gra->run].style;
  const double overlap = kerningOverlap("gra", "ce how sweet", lyric);
  EXPECT_GE(overlap, 0.0);
  const ChordSegmentBox* glued = nullptr;
  for (const auto& b : s.content.blocks) {
    for (const auto& l : b.section.lines) {
      for (const auto& seg : l.lyric.segments) {
        if (seg.lyricText == "ce how sweet") glued = &seg;
      }
    }
  }
  ASSERT_TRUE(glued);
  EXPECT_DOUBLE_EQ(glued->shiftLeft, overlap);
  const double graBox = std::max(measureTextWidth("gra", lyric), s.content.runs[d->run].width + 0.5 * 15);
  EXPECT_NEAR(rest->rect.x, gra->rect.x + graBox - overlap, 1e-9);

  // The same pair with a kerning pair DejaVu shrinks ("AV"): a positive overlap.
  EXPECT_GT(kerningOverlap("A", "V", lyric), 0.0);
  EXPECT_EQ(kerningOverlap("", "V", lyric), 0.0);
}

TEST(SheetLayout, ChordRowHeights) {
  auto chordRow = [](DisplaySettings::Changes c) {
    Sheet s = render("[C]Hello", SheetInputs{.settings = settingsWith(c)});
    for (const auto& b : s.content.blocks) {
      for (const auto& l : b.section.lines) {
        if (!l.lyric.segments.empty()) return l.lyric.segments.front().chordRowHeight;
      }
    }
    return -1.0;
  };
  // chordSpacing 0.5: no overlap, so the row is the table's height.
  EXPECT_DOUBLE_EQ(chordRow({.chordSpacing = 0.5}), 15.0);
  EXPECT_DOUBLE_EQ(chordRow({.chordSpacing = 0.5, .showChords = false}), 0.0);
  EXPECT_DOUBLE_EQ(chordRow({.chordSpacing = 0.5, .chordDiagramFontScale = 0.5, .chordDiagramShowFrame = false,
                             .instrument = std::string("piano"),
                             .chordChartPosition = chordpro::ChordChartPosition::topOfEachLine}),
                   36 + 18 * 1.5);
  EXPECT_DOUBLE_EQ(chordRow({.chordSpacing = 0.5, .chordDiagramScale = 2, .chordDiagramShowFrame = true,
                             .chordChartPosition = chordpro::ChordChartPosition::topOfEachLine}),
                   152.0);
  // Both hidden: the line takes no space.
  Sheet none = render("[C]Hello", SheetInputs{.settings = settingsWith({.showChords = false, .showLyrics = false})});
  EXPECT_EQ(opOf(none, "Hello"), nullptr);
  EXPECT_EQ(opOf(none, "C"), nullptr);
}

TEST(SheetLayout, ANarrowerWidthBreaksMoreRowsOverTheSameWidthsWithBottomsAligned) {
  const std::string text = "[G]One two [C]three four [D]five six [Em]seven eight [C]nine ten [G]eleven";
  const Sheet wide = render(text, {}, 900);
  const Sheet narrow = render(text, {}, 220);
  auto rows = [](const Sheet& s) {
    std::vector<double> ys;
    for (const PaintOp& op : s.layout.ops) {
      if (op.kind == PaintOp::Kind::text && s.content.runs[op.run].style.weight == 700) ys.push_back(op.rect.y);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    return ys.size();
  };
  EXPECT_EQ(rows(wide), 1u);
  EXPECT_GE(rows(narrow), 3u);
  for (const std::string w : {"One two", "three four", "eleven"}) {
    EXPECT_DOUBLE_EQ(opOf(wide, w)->rect.w, opOf(narrow, w)->rect.w) << w;
  }
  // A chord-less segment and a chorded one in one row share their bottom edge.
  const Sheet mixed = render("plain words [G]chorded");
  EXPECT_DOUBLE_EQ(opOf(mixed, "plain words")->rect.y + opOf(mixed, "plain words")->rect.h,
                   opOf(mixed, "chorded")->rect.y + opOf(mixed, "chorded")->rect.h);
  EXPECT_GT(narrow.layout.height, wide.layout.height);
}

TEST(SheetLayout, SectionFramesLabelsAndBlankSections) {
  SheetInputs in;
  in.settings = settingsWith({.chorusInset = 20});
  in.preferences.numberSectionLabels = true;
  const Sheet s = render("{soc}\n[C]First\n{eoc}\n\n{soc: Refrain}\nOwn\n{eoc}\n\n{soc}\nThird\n{eoc}\n", in);
  const PaintOp* first = opOf(s, "First");
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->rect.x, 33.0);  // 3 (bar) + 10 + 20
  const auto bar = std::find_if(s.layout.ops.begin(), s.layout.ops.end(),
                                [](const PaintOp& op) { return op.kind == PaintOp::Kind::fill; });
  ASSERT_NE(bar, s.layout.ops.end());
  EXPECT_DOUBLE_EQ(bar->rect.x, 0.0);
  EXPECT_DOUBLE_EQ(bar->rect.w, 3.0);
  // Numbered: the first and third chorus; the author's label stays unnumbered.
  ASSERT_TRUE(blockOf(s, "CHORUS 1"));
  EXPECT_TRUE(blockOf(s, "CHORUS 1")->isSectionLabel);
  EXPECT_TRUE(blockOf(s, "Refrain"));
  EXPECT_TRUE(blockOf(s, "CHORUS 3"));

  // Without numbering, a single chorus, implicit and explicit verses.
  SheetInputs plain;
  const Sheet p = render("Implicit line\n\n{sov}\nExplicit\n{eov}\n{soc}\nOnce\n{eoc}\n", plain);
  EXPECT_TRUE(blockOf(p, "CHORUS"));
  EXPECT_FALSE(blockOf(p, "VERSE"));
  plain.preferences.showVerseLabel = true;
  const Sheet v = render("Implicit line\n\n{sov}\nExplicit\n{eov}\n", plain);
  int verseLabels = 0;
  for (const auto& b : v.layout.blocks) verseLabels += b.text == "VERSE";
  EXPECT_EQ(verseLabels, 1);

  // A section of only blank lines keeps its height but draws nothing.
  const Sheet blank = render("{soc}\n \n \n{eoc}\n");
  EXPECT_TRUE(blank.layout.ops.empty());
  EXPECT_GT(blank.layout.height, 0.0);

  // Bars off: the same text position, a transparent bar.
  const Sheet off = render("{soc}\n[C]First\n{eoc}\n", SheetInputs{.settings = settingsWith({.showSectionBars = false, .chorusInset = 20})});
  EXPECT_DOUBLE_EQ(opOf(off, "First")->rect.x, 33.0);
  EXPECT_TRUE(std::none_of(off.layout.ops.begin(), off.layout.ops.end(),
                           [](const PaintOp& op) { return op.kind == PaintOp::Kind::fill; }));
}

TEST(SheetLayout, TabAfterAChorusTakesTheChorusBarAndLabelColour) {
  SheetInputs in;
  in.colors.error = 0xFFAA0000;
  const Sheet s = render("{soc}\nSing\n{eoc}\n{sot}\ne|---0---|\n{eot}\n", in);
  std::vector<const PaintOp*> bars;
  for (const PaintOp& op : s.layout.ops) {
    if (op.kind == PaintOp::Kind::fill) bars.push_back(&op);
  }
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0]->color, bars[1]->color);
  EXPECT_EQ(s.content.runs[opOf(s, "TAB")->run].style.color, core::Argb{0xFFAA0000});
  // At the start of a song a tab section has no visible bar.
  const Sheet alone = render("{sot}\ne|---0---|\n{eot}\n", in);
  EXPECT_TRUE(std::none_of(alone.layout.ops.begin(), alone.layout.ops.end(),
                           [](const PaintOp& op) { return op.kind == PaintOp::Kind::fill; }));
}

TEST(SheetLayout, GridColumnsLineUpAcrossLines) {
  const Sheet s = render(
      "{start_of_grid}\n| C . G . | Am |\n|: F | G :| Csus4 |\nno bars here\n{end_of_grid}\n");
  const PaintOp* c = opOf(s, "C");
  const PaintOp* f = opOf(s, "F");
  const PaintOp* g1 = opOf(s, "G", 0);
  const PaintOp* g2 = opOf(s, "G", 1);
  ASSERT_TRUE(c && f && g1 && g2);
  EXPECT_DOUBLE_EQ(c->rect.x, f->rect.x);  // the ":" of "|:" widens the first bar column of both lines
  // The longest token ("Csus4") sets every cell's width (6 characters with the box's one); bars
  // at the same token index share a column as wide as the longest bar there.
  const double cw = s.content.runs[c->run].style.size.value() * 0.6;
  EXPECT_DOUBLE_EQ(g1->rect.x - c->rect.x, (6 + 2 + 6 + 3) * cw);  // C, "|" of line 2, none, ":|"
  EXPECT_DOUBLE_EQ(g2->rect.x - f->rect.x, (6 + 2) * cw);
  ASSERT_TRUE(opOf(s, "no bars here"));
  EXPECT_DOUBLE_EQ(opOf(s, "no bars here")->rect.x, c->rect.x - 3 * cw);
}

TEST(SheetLayout, HeaderFacts) {
  struct Case {
    std::string text;
    std::optional<std::string> displayKey;
    std::optional<int> capo;
    int transposition;
    std::vector<std::string> facts;
  };
  const Case cases[] = {
      {"{title: T}\n{key: A}\n", "G", 0, 2, {"Key: A (original: G)"}},
      {"{title: T}\n", "G", 0, 2, {"Key: A (original: G)"}},
      {"{title: T}\n", "D", 0, 0, {"Key: D"}},
      {"{title: T}\n{capo: 3}\n", std::nullopt, 0, 0, {}},
      {"{title: T}\n{capo: 3}\n", std::nullopt, std::nullopt, 0, {"Capo 3"}},
      {"{title: T}\n{time: }\n{year: }\n{tempo: 90}\n", std::nullopt, std::nullopt, 0, {"90 BPM", ""}},
  };
  for (const Case& c : cases) {
    SheetInputs in;
    in.displayKey = c.displayKey;
    in.capo = c.capo;
    in.transposition = c.transposition;
    const Sheet s = render(c.text, in);
    std::vector<std::string> facts;
    for (int run : s.content.header.facts) facts.push_back(s.content.runs[run].text);
    EXPECT_EQ(facts, c.facts) << c.text;
  }
  const Sheet credits = render("{title: T}\n{copyright: 2020 Me}\n{composer:  }\n{lyricist: Ann}\n");
  EXPECT_TRUE(opOf(credits, "\xC2\xA9 2020 Me"));
  EXPECT_TRUE(opOf(credits, "Lyricist: Ann"));
  EXPECT_EQ(credits.content.header.credits.size(), 2u);
  EXPECT_TRUE(opOf(render("{copyright: \xC2\xA9 Me}\n"), "\xC2\xA9 Me"));
  const Sheet hidden = render("{title: T}\n{key: C}\n{composer: X}\n", SheetInputs{.settings = settingsWith({.showKeyBlock = false})});
  EXPECT_TRUE(hidden.content.header.facts.empty());
  EXPECT_TRUE(hidden.content.header.credits.empty());
  EXPECT_TRUE(render("Just words\n", SheetInputs{.displayKey = "G"}).content.header.empty());
}

TEST(SheetLayout, BreakMarkers) {
  const Sheet shown = render("One\n{new_page}\nTwo\n{column_break}\nThree\n");
  const RenderedBlock* page = blockOf(shown, "Page break");
  const RenderedBlock* column = blockOf(shown, "Column break");
  ASSERT_TRUE(page && column);
  EXPECT_TRUE(page->isNewPage);
  EXPECT_FALSE(column->isNewPage);
  EXPECT_GT(page->bottom, page->top);
  // In theater mode the new page is an empty block that still carries its flag.
  const Sheet theater = render("One\n{new_page}\nTwo\n", SheetInputs{.showBreakMarkers = false});
  const auto it = std::find_if(theater.layout.blocks.begin(), theater.layout.blocks.end(),
                               [](const RenderedBlock& b) { return b.isNewPage; });
  ASSERT_NE(it, theater.layout.blocks.end());
  EXPECT_DOUBLE_EQ(it->top, it->bottom);
  EXPECT_FALSE(opOf(theater, "Page break"));
}

// Neighbouring chords over short syllables keep half the chord size between them: the lyric's
// box widens to the chord, whether the syllable ends a word, is glued to the next chord or is a
// single letter.
TEST(SheetLayout, NeighbouringChordsKeepTheirGapOverShortSyllables) {
  for (const std::string line : {"[Bdim]a [G7]men", "[Em7]I [C]go", "[Em7]a[C]b", "[Bdim]I[G7]", "[Am7]x [Dsus4]y [G]z"}) {
    SCOPED_TRACE(line);
    const Sheet s = render(line);
    ASSERT_GE(s.layout.chips.size(), 2u);
    for (std::size_t i = 1; i < s.layout.chips.size(); ++i) {
      const Rect& a = s.layout.chips[i - 1].rect;
      const Rect& b = s.layout.chips[i].rect;
      ASSERT_DOUBLE_EQ(a.y, b.y);
      EXPECT_GE(b.x - (a.x + a.w), 0.5 * 15 - 1e-9) << s.layout.chips[i - 1].label << " " << s.layout.chips[i].label;
    }
  }
  // The lyric after a widened syllable starts behind the chord's room, not under the chord.
  const Sheet s = render("[Bdim]a [G7]men");
  const PaintOp* bdim = opOf(s, "Bdim");
  const PaintOp* men = opOf(s, "men");
  ASSERT_TRUE(bdim && men);
  EXPECT_GE(men->rect.x, bdim->rect.x + bdim->rect.w + 0.5 * 15 - 1e-9);
}

// Comment directives are drawn in the comment style, upright unless italic was asked for, boxed
// for the boxed kind; inside a section too. None of them takes a section bar.
TEST(SheetLayout, CommentLinesTakeTheCommentStyle) {
  const Sheet s = render("[G]Sun is up\n{comment: Chorus}\n{ci: softly}\n{cb: Solo}\n{soc}\n[C]Sing\n{c: twice}\n{eoc}\n");
  const auto settings = settingsWith();
  const DisplaySettings& d = *settings;
  const PaintOp* lyric = opOf(s, "Sun is up");
  ASSERT_TRUE(lyric);
  struct Case {
    const char* text;
    bool italic, boxed;
  };
  for (const Case& c : {Case{"Chorus", false, false}, Case{"softly", true, false}, Case{"Solo", false, true},
                        Case{"twice", false, false}}) {
    SCOPED_TRACE(c.text);
    const PaintOp* op = opOf(s, c.text);
    ASSERT_TRUE(op);
    const core::TextStyle& st = s.content.runs[op->run].style;
    EXPECT_DOUBLE_EQ(*st.size, d.commentStyle.fontSizeForLayout());
    EXPECT_EQ(st.italic, c.italic);
    const bool framed = std::any_of(s.layout.ops.begin(), s.layout.ops.end(), [&](const PaintOp& o) {
      return o.kind == PaintOp::Kind::stroke && o.rect.contains(op->rect.x + 1, op->rect.y + 1);
    });
    EXPECT_EQ(framed, c.boxed);
  }
  EXPECT_LT(*s.content.runs[opOf(s, "Chorus")->run].style.size, *s.content.runs[lyric->run].style.size);
}

// Chord definitions by `define` are metadata: however many stand between the header and the
// first verse, the verse stands where it would without them.
TEST(SheetLayout, DefinesLeaveNoGap) {
  std::string defines;
  for (int i = 0; i < 30; ++i) defines += "{define: C" + std::to_string(i) + " base-fret 1 frets x 3 2 0 1 0}\n";
  const std::string verse = "[C]First verse line\n[G]Second line\n";
  for (const std::string& head : {std::string("{title: Song}\n"), std::string("{title: Song}\n{artist: Band}\n\n")}) {
    SCOPED_TRACE(head);
    const Sheet plain = render(head + verse);
    const Sheet defined = render(head + defines + verse);
    const PaintOp* a = opOf(plain, "First verse line");
    const PaintOp* b = opOf(defined, "First verse line");
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(b->rect.y, a->rect.y, 0.5);
    EXPECT_DOUBLE_EQ(defined.layout.height, plain.layout.height);
    // The same song with carriage-return line ends, as files written on Windows have them.
    std::string crlf;
    for (char c : head + defines + verse) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Sheet windows = render(crlf);
    const PaintOp* w = opOf(windows, "First verse line");
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->rect.y, a->rect.y, 0.5);
    EXPECT_DOUBLE_EQ(windows.layout.height, plain.layout.height);
  }
}

// A run of chord directives is one strip of named diagrams that wraps at the width and takes
// height: the definitions' own shapes; where none is given, a ring until the chord's list is
// known, then the list's first shape (the placeholder for a failed or empty list).
TEST(SheetLayout, ChordDiagramStrip) {
  const std::string text =
      "{chord: Am base-fret 1 frets x 0 2 2 1 0}\n{chord: G}\n{chord: C base-fret 1 frets x 3 2 0 1 0}\n"
      "{chord: Dm keys 0 3 7}\nText\n";
  const Sheet s = render(text);
  ASSERT_EQ(s.content.diagrams.size(), 4u);
  EXPECT_EQ(s.content.diagrams[0].voicing->frets, (std::vector<int>{-1, 0, 2, 2, 1, 0}));
  EXPECT_FALSE(s.content.diagrams[0].loading);
  EXPECT_FALSE(s.content.diagrams[1].voicing.has_value());
  EXPECT_TRUE(s.content.diagrams[1].loading);
  EXPECT_TRUE(s.content.diagramsLoading());
  EXPECT_EQ(s.content.diagrams[1].label, "G");
  // Keys draw a keyboard at the piano's size, whatever the song's instrument.
  EXPECT_EQ(s.content.diagrams[3].instrument, chordpro::ChordInstrument::piano);
  EXPECT_EQ(s.content.diagrams[3].voicing->frets, (std::vector<int>{62, 65, 69}));
  EXPECT_DOUBLE_EQ(s.content.diagrams[3].diagramWidth(), 100);
  // Only the chord without a shape of its own is looked up.
  const chords::ChordVoicingRequest g{0, "G", "guitar", "guitar_standard"};
  EXPECT_EQ(s.content.diagramLookups, (std::vector<chords::ChordVoicingRequest>{g}));
  std::vector<const PaintOp*> diagrams;
  for (const PaintOp& op : s.layout.ops) {
    if (op.kind == PaintOp::Kind::chordDiagram) diagrams.push_back(&op);
  }
  ASSERT_EQ(diagrams.size(), 4u);
  EXPECT_DOUBLE_EQ(diagrams[0]->rect.y, diagrams[2]->rect.y);
  EXPECT_GT(diagrams[1]->rect.x, diagrams[0]->rect.x + diagrams[0]->rect.w);
  const RenderedBlock* strip = blockOf(s, "Am G C Dm");
  ASSERT_TRUE(strip);
  EXPECT_GE(strip->bottom - strip->top, diagrams[0]->rect.h);
  // Too narrow for three: the third wraps under the first.
  const Sheet narrow = render(text, {}, 150);
  std::vector<Rect> rects;
  for (const PaintOp& op : narrow.layout.ops) {
    if (op.kind == PaintOp::Kind::chordDiagram) rects.push_back(op.rect);
  }
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_GT(rects[2].y, rects[0].y);
  EXPECT_DOUBLE_EQ(rects[2].x, 0);

  // The list known: its first shape (a stored one comes first in it); failed or empty: the label.
  chords::ChordVoicing own;
  own.id = "my-g";
  own.tuningId = "guitar_standard";
  own.frets = {3, 2, 0, 0, 3, 3};
  own.isUserCreated = true;
  SheetInputs in;
  in.diagramVoicings[g] = DiagramVoicingList{false, {own}};
  const Sheet known = render(text, in);
  ASSERT_TRUE(known.content.diagrams[1].voicing);
  EXPECT_EQ(known.content.diagrams[1].voicing->id, "my-g");
  EXPECT_FALSE(known.content.diagramsLoading());
  in.diagramVoicings[g] = DiagramVoicingList{true, {}};
  const Sheet failed = render(text, in);
  EXPECT_FALSE(failed.content.diagrams[1].voicing);
  EXPECT_FALSE(failed.content.diagrams[1].loading);
  in.diagramVoicings[g] = DiagramVoicingList{};
  EXPECT_FALSE(render(text, in).content.diagrams[1].voicing);

  // The strip reads as the names it shows, in the chord notation.
  SheetInputs german;
  german.preferences.chordNotation = chordpro::ChordNotation::german;
  EXPECT_TRUE(blockOf(render("{chord: Bb}\n{chord: B}\n", german), "B H"));

  // The capo asks for the shapes played behind it; the piano and the written-shape preference
  // leave the drawn capo at 0.
  SheetInputs capo;
  capo.settings = settingsWith({.capo = 2});
  EXPECT_EQ(render("{chord: A}\n", capo).content.diagramLookups,
            (std::vector<chords::ChordVoicingRequest>{{2, "A", "guitar", "guitar_standard"}}));
  capo.settings = settingsWith({.capo = 2, .instrument = std::string("piano")});
  EXPECT_EQ(render("{chord: A}\n", capo).content.diagramLookups,
            (std::vector<chords::ChordVoicingRequest>{{0, "A", "piano", "piano"}}));
}

TEST(SheetLayout, DiagramsOnTopOfTheLinesDrawTheChosenShape) {
  const std::string scope = "tu/guitar/guitar_standard/::";
  chords::ChordVoicing barre;
  barre.id = "g-barre";
  barre.tuningId = "guitar_standard";
  barre.frets = {1, 3, 3, 2, 1, 1};
  barre.baseFret = 3;
  chords::ChordVoicing uke = barre;
  uke.id = "g-uke";
  uke.instrument = chordpro::ChordInstrument::ukulele;
  chords::ChordVoicing open = barre;
  open.id = "g-open";
  open.frets = {3, 2, 0, 0, 0, 3};
  open.baseFret = 1;
  chords::ChordVoicing listed = open;
  listed.id = "g-listed";
  listed.frets = {3, 2, 0, 0, 3, 3};
  SheetInputs in;
  in.settings = settingsWith({.chordFingeringAssignments = std::vector<std::pair<std::string, std::string>>{
                                  {scope + "occ:G:1", "g-barre"}, {scope + "occ:G:2", "g-uke"},
                                  {scope + "occ:G:3", "g-listed"}},
                              .chordChartPosition = chordpro::ChordChartPosition::topOfEachLine});
  in.fingeringVoicings = {{"g-barre", barre}, {"g-uke", uke}};
  const std::string text = "[G]one [G]two [G]three [G]four [N.C.]five\n";
  // While the chord's list loads, every G shows its ring, the chosen ones too.
  const Sheet loading = render(text, in);
  ASSERT_EQ(loading.content.diagrams.size(), 4u);
  for (const auto& d : loading.content.diagrams) EXPECT_TRUE(d.loading && !d.voicing);

  in.diagramVoicings[{0, "G", "guitar", "guitar_standard"}] = DiagramVoicingList{false, {open, listed}};
  const Sheet s = render(text, in);
  std::vector<const PaintOp*> tiles;
  for (const PaintOp& op : s.layout.ops) {
    if (op.kind == PaintOp::Kind::chordDiagram) tiles.push_back(&op);
  }
  // Each G is a diagram chip; a token that is no chord name keeps its label.
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_TRUE(opOf(s, "N.C."));
  ASSERT_EQ(s.layout.chips.size(), 4u);
  EXPECT_DOUBLE_EQ(s.layout.chips[0].rect.w, tiles[0]->rect.w);
  std::vector<std::string> drawn;
  for (const PaintOp* t : tiles) {
    const auto& d = s.content.diagrams[static_cast<std::size_t>(t->diagram)];
    ASSERT_TRUE(d.voicing);
    drawn.push_back(d.voicing->id);
  }
  // No choice: the list's first; a stored choice outside the list: that shape; a shape made for
  // the ukulele is not drawn on guitar (the list's first instead); a choice in the list: itself.
  EXPECT_EQ(drawn, (std::vector<std::string>{"g-open", "g-barre", "g-open", "g-listed"}));
  // The lyric sits below the diagram row.
  EXPECT_GE(opOf(s, "two")->rect.y, tiles[1]->rect.y + tiles[1]->rect.h - 0.5);
}

TEST(SheetHitAreas, ChipsDropsAndTaps) {
  SheetInputs in;
  in.chordDropEnabled = true;
  const Sheet s = render("[G]Hello [G]world [Am]again ||\n", in);
  ASSERT_EQ(s.layout.chips.size(), 3u);
  const ChipArea& second = s.layout.chips[1];
  const ChipArea* hit = s.layout.chipAt(second.rect.x + 1, second.rect.y + 1);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->chord, "G");
  EXPECT_EQ(hit->occurrence, 1);
  const PaintOp* world = opOf(s, "world");
  ASSERT_TRUE(world);

  // A drop between "wo" and "rld" lands at index 2; far right of the word at its end.
  const double wo = measureTextWidth("wo", s.content.runs[world->run].style);
  auto caret = s.layout.dropCaretAt(s.content, world->rect.x + wo + 1, world->rect.y + 2);
  ASSERT_TRUE(caret);
  EXPECT_EQ(caret->serial, hit->serial);
  EXPECT_EQ(caret->index, 2);
  auto end = s.layout.dropCaretAt(s.content, world->rect.x + world->rect.w + 2, world->rect.y + 2);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->index, 5);  // behind the word, before its trailing blank
  EXPECT_FALSE(s.layout.dropCaretAt(s.content, world->rect.x + 1, world->rect.y - 30));

  // A drop on the line goes to the last segment with words ("again", not the bars after it).
  ASSERT_EQ(s.layout.lineDrops.size(), 1u);
  const LineDropArea& line = s.layout.lineDrops[0];
  EXPECT_EQ(line.sourcePosition, 22);
  EXPECT_EQ(line.length, 8);
  EXPECT_EQ(line.serial, s.layout.chips[2].serial);

  // Without editing, no drop targets.
  EXPECT_TRUE(render("[G]Hello\n").layout.lineDrops.empty());

  ChipPressTracker press;
  press.press(10, 10);
  EXPECT_TRUE(press.release(15, 10));
  press.press(10, 10);
  press.move(19, 10);
  EXPECT_TRUE(press.dragging());
  EXPECT_FALSE(press.release(19, 10));
}

TEST(SheetLayout, ChipLabelsFollowNotationAndVoicingNumbers) {
  SheetInputs in;
  in.preferences.chordNotation = chordpro::ChordNotation::german;
  in.voicingNumbers[std::string("Bb") + '\0' + "1"] = 2;
  const Sheet s = render("[Bb]One [Bb]two [*Riff]three\n", in);
  EXPECT_TRUE(opOf(s, "B"));
  EXPECT_TRUE(opOf(s, "B\xE2\x82\x82"));  // B with subscript 2
  EXPECT_TRUE(opOf(s, "Riff"));
  EXPECT_EQ(s.layout.chips.size(), 2u);  // "*Riff" is no chord name: no tap
}

// An annotation ("[*Bis]") is text over the lyric: drawn without its star where a chord would sit,
// in any notation, never a chip, never in the strip's chord list, never transposed.
TEST(SheetLayout, AnnotationsAreTextOverTheLyric) {
  struct Case {
    std::string line;
    std::string shown;   // the annotation as drawn
    std::string lyric;   // the lyric under it
    std::vector<std::string> chords;  // the strip's chord list
  };
  const std::vector<Case> cases = {
      {"[*Bis]Sing it again", "Bis", "Sing it again", {}},
      {"[G]Go [*Slower/Em]now [D]on", "Slower/Em", "now", {"G", "D"}},
      {"[*B]Not a chord", "B", "Not a chord", {}},
      {"[Am]la [*x2]again", "x2", "again", {"Am"}},
  };
  SheetInputs in;
  in.preferences.chordNotation = chordpro::ChordNotation::german;  // B would read H as a chord
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Sheet s = render(c.line + "\n", in);
    const PaintOp* note = opOf(s, c.shown);
    const PaintOp* lyric = opOf(s, c.lyric);
    ASSERT_TRUE(note && lyric);
    EXPECT_DOUBLE_EQ(note->rect.x, lyric->rect.x);
    EXPECT_LT(note->rect.y, lyric->rect.y);
    EXPECT_EQ(s.layout.chips.size(), c.chords.size());
    for (const ChipArea& chip : s.layout.chips) EXPECT_NE(chip.chord.front(), '*');

    std::vector<std::string> strip;
    for (const StripOccurrence& o : stripOccurrences(c.line)) strip.push_back(o.chord);
    EXPECT_EQ(strip, c.chords);
    const std::string star = "[*" + c.shown + "]";
    EXPECT_NE(chordpro::transposeChordProText(c.line, 3).find(star), std::string::npos);
  }
}

TEST(SheetLayout, BarMarksWithoutAChordSitInTheChordRow) {
  const Sheet bars = render("|| [G]Word\n");
  const PaintOp* mark = opOf(bars, "||");
  const PaintOp* g = opOf(bars, "G");
  ASSERT_TRUE(mark && g);
  EXPECT_DOUBLE_EQ(mark->rect.y, g->rect.y);
}

// A repaint asks for the operations reaching its band: the same ones, in the same order, as
// looking at every operation, for bands anywhere in a long song with sections, a grid and a tab
// (tall section bars and frames reach far above their band).
TEST(SheetLayout, TheOperationsOfABandAreThoseThatReachIt) {
  std::string text = "{title: Long}\n";
  for (int i = 0; i < 40; ++i) {
    text += i % 3 == 0 ? "{soc}\n[G]Chorus line [D]one\n[C]Chorus line two\n{eoc}\n\n" : "[Am]Verse [F]line\nSecond line\n\n";
    if (i % 10 == 5) text += "{start_of_grid}\n| G . | D . |\n{end_of_grid}\n{start_of_tab}\ne|--0--|\n{end_of_tab}\n";
  }
  const Sheet s = render(text);
  ASSERT_GT(s.layout.height, 2000.0);
  ASSERT_EQ(s.layout.opsByTop.size(), s.layout.ops.size());
  SheetLayout byHand = s.layout;
  byHand.opsByTop.clear();
  for (double top = -50; top < s.layout.height + 50; top += 137.5) {
    for (const double span : {0.0, 40.0, 1080.0}) {
      std::vector<std::uint32_t> expected;
      for (std::uint32_t i = 0; i < s.layout.ops.size(); ++i) {
        const PaintOp& op = s.layout.ops[i];
        if (!(op.rect.y > top + span || op.rect.y + op.rect.h < top)) expected.push_back(i);
      }
      EXPECT_EQ(s.layout.opsBetween(top, top + span), expected) << top << " + " << span;
      EXPECT_EQ(byHand.opsBetween(top, top + span), expected) << top << " + " << span;
    }
  }
}

TEST(TextWidthCache, KeepsTheNewest512) {
  clearTextWidthCache();
  core::TextStyle st;
  st.family = "DejaVu Sans";
  st.size = 12;
  for (int i = 0; i < 513; ++i) measureTextWidth("w" + std::to_string(i), st);
  EXPECT_EQ(textWidthCacheSize(), 512u);
  EXPECT_FALSE(textWidthCached("w0", st));
  EXPECT_TRUE(textWidthCached("w512", st));
}

// Every size is measured as the reference size scaled: the text laid out at the size itself must
// take the same width (to well under a pixel), or the painted text would not fit its box.
TEST(TextWidthCache, AnySizeIsTheReferenceShapeScaled) {
  clearTextWidthCache();
  for (const char* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
    for (const double size : {7.0, 11.3, 16.0, 23.7, 41.0}) {
      core::TextStyle st;
      st.family = family;
      st.size = size;
      st.weight = 700;
      const std::string text = "Walking down the river, AVA To";
      widgets::TextContext ctx;
      ctx.pango = sheetPangoContext();
      auto own = widgets::makeLayout(ctx, st, text);
      PangoRectangle logical;
      pango_layout_get_extents(own.get(), nullptr, &logical);
      EXPECT_NEAR(measureTextWidth(text, st), static_cast<double>(logical.width) / PANGO_SCALE, 0.05)
          << family << " " << size;
    }
  }
  // One cached width serves every size.
  EXPECT_EQ(textWidthCacheSize(), 3u);
}

// A sheet keeps the widths its last build measured: a rebuild at another size measures none of its
// texts again, however many more there are than the process-wide cache holds, and the kept widths
// are the last build's alone.
TEST(TextWidthCache, ASheetKeepsWhatItsLastBuildMeasured) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "[G]Line" + std::to_string(i) + " [D]goes on" + std::to_string(i) + "\n";
  const auto song = chordpro::parseChordPro(text);
  SheetTextWidths widths;
  SheetInputs in;
  in.settings = settingsWith();
  const SheetContent first = buildSheet(song, in, &widths);
  EXPECT_GT(widths.size(), kTextWidthCacheSize);

  clearTextWidthCache();
  in.settings = std::make_shared<const DisplaySettings>(in.settings->copyWith({.scale = 1.5}));
  const SheetContent larger = buildSheet(song, in, &widths);
  EXPECT_EQ(textWidthCacheSize(), 0u);  // nothing measured again
  const Sheet a{first, layoutSheet(first, 800)}, b{larger, layoutSheet(larger, 800)};
  const PaintOp* small = opOf(a, "Line399");
  const PaintOp* large = opOf(b, "Line399");
  ASSERT_TRUE(small && large);
  const double grown = *larger.runs[large->run].style.size / *first.runs[small->run].style.size;
  EXPECT_GT(grown, 1.0);
  EXPECT_NEAR(large->rect.w, small->rect.w * grown, 0.01);

  buildSheet(chordpro::parseChordPro("[G]Short\n"), in, &widths);
  EXPECT_EQ(widths.size(), 2u);  // "G" and "Short"
}

}  // namespace
}  // namespace qzv::song_view
