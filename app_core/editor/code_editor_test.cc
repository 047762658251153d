// The code editor's text rules: directives a save would drop (never on the caret's line, braces
// matched with nesting, lines counted through multi-line directives, UTF-16 offsets), the labels of
// the notice and of a dragged selection, the move of a dragged selection, the text style, and the
// style scheme's colours blended over the background.
#include "editor/code_editor.h"
#include "editor/code_editor_find.h"
#include "editor/code_editor_snippets.h"
#include "core/utf16.h"

#include <gtest/gtest.h>

namespace qzv::editor {
namespace {

TEST(CodeEditorRules, UnrecognizedDirectivesSkipTheCaretLineAndMatchBraces) {
  const std::string song = "{title: A}\n[C]one\n{titel: X}\n";
  auto found = findUnrecognizedDirectives(song, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[0].label, "titel");
  EXPECT_EQ(found[0].offset, 18);
  EXPECT_EQ(found[0].end, 28);
  EXPECT_TRUE(findUnrecognizedDirectives(song, 2).empty());
  // A caret that is not one (a range) hides nothing.
  EXPECT_EQ(findUnrecognizedDirectives(song, std::nullopt).size(), 1u);

  struct Case {
    std::string text;
    std::vector<std::pair<int, std::string>> expected;  // line, label
  };
  const std::vector<Case> cases = {
      {"{a}{b}", {{0, "a"}, {0, "b"}}},
      {"just { an open brace", {}},
      {"{soc}\n{foo}\n{bar: x}", {{1, "foo"}, {2, "bar"}}},
      // Lines inside a directive are counted; nested braces belong to the outer directive.
      {"{c: one\ntwo}\n{x {y} z}", {{2, "x {y} z"}}},
      {"{ foo : bar }", {{0, "foo"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int, std::string>> got;
    for (const auto& f : findUnrecognizedDirectives(c.text, std::nullopt)) got.emplace_back(f.line, f.label);
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // Offsets count UTF-16 units: the emoji before counts two.
  found = findUnrecognizedDirectives("\xF0\x9F\x8E\xB8{zz}", std::nullopt);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].offset, 2);
  EXPECT_EQ(found[0].end, 6);
}

TEST(CodeEditorRules, LabelsAreCutWithAnEllipsis) {
  EXPECT_EQ(directiveNoticeLabel("  " + std::string(39, 'x') + "y : value"), std::string(39, 'x') + "y");
  EXPECT_EQ(directiveNoticeLabel(std::string(41, 'x')), std::string(39, 'x') + "\u2026");
  const std::string forty = "one two\nthree four five six seven eight nine";
  EXPECT_EQ(selectionDragLabel(forty), "one two three four five six\u2026");
  EXPECT_EQ(selectionDragLabel("  [G7]\n"), "[G7]");
}

TEST(CodeEditorRules, CaretLineAndTextStyle) {
  EXPECT_EQ(caretLineIndex(EditorValue::withCaret("a\nb\nc", 4)), 2);
  EXPECT_EQ(caretLineIndex(EditorValue::withCaret("a\nb", 99)), 1);
  EXPECT_EQ(caretLineIndex(EditorValue{"a\nb", 0, 2}), std::nullopt);
  EXPECT_EQ(caretLineIndex(EditorValue{"a\nb", -1, -1}), std::nullopt);
  EXPECT_DOUBLE_EQ(*editorTextStyle(1.5).size, 19.5);
  EXPECT_DOUBLE_EQ(*editorTextStyle(1.0).lineHeight, 1.5);
  EXPECT_EQ(editorFontFamilyCss().substr(0, 18), "\"Source Code Pro\",");
}

TEST(CodeEditorRules, MovingADraggedSelection) {
  // G7 out of "[C]hello [G7]world", dropped after "hello".
  const EditorValue v{"[C]hello [G7]world", 10, 12};
  auto moved = movedSelectionValue(v, 8);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->text, "[C]helloG7 []world");
  EXPECT_EQ(moved->selectionBase, 8);
  EXPECT_EQ(moved->selectionExtent, 10);
  // Dropped at the end: the offset moves left by the cut's length.
  moved = movedSelectionValue(v, 99);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->text, "[C]hello []worldG7");
  EXPECT_EQ(moved->selectionBase, 16);
  // On the selection or its edges, or without a range: nothing.
  for (int d : {10, 11, 12}) EXPECT_FALSE(movedSelectionValue(v, d)) << d;
  EXPECT_FALSE(movedSelectionValue(EditorValue::withCaret("abc", 1), 0));
}

TEST(CodeEditorRules, StylesBlendTheTransparentColoursOverTheBackground) {
  EXPECT_EQ(highlightStyleColor(HighlightStyle::chordName, false, 0xFFFFFFFF), 0xFFE65100u);
  // 1565C0 at 75 % over white.
  EXPECT_EQ(highlightStyleColor(HighlightStyle::directiveValue, false, 0xFFFFFFFF), 0xFF508CD0u);
  EXPECT_EQ(sectionDirectiveNames().size(), 41u);
  EXPECT_TRUE(isSectionDirectiveName("start_of_pre_chorus"));
  EXPECT_FALSE(isSectionDirectiveName("start_of_prechorus"));
}

// Each text's runs written as style letters per character: h comment, s section name, d directive
// name, v directive value, b chord bracket, n chord name, "." none.
TEST(CodeEditorRules, HighlightRunsFollowThePattern) {
  auto shape = [](const std::string& text) {
    std::string out(core::toUtf16(text).size(), '.');
    // Characters, not units: the cases below keep to one unit per character.
    for (const auto& r : highlightRuns(text)) {
      static constexpr char kLetters[] = {'h', 's', 'd', 'v', 'b', 'n'};
      for (int i = r.start; i < r.end; ++i) out[static_cast<std::size_t>(i)] = kLetters[static_cast<int>(r.style)];
    }
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"# a [C] {x}\nx # no", "hhhhhhhhhhh......."},
      {"[C]he[G7/B]", "bnb..bnnnnb"},
      {"[Am\n]", "....."},
      {"{soc}{ SOC : Ref }{socm}", "sssssssssssvvvvvvvdddddd"},
      {"{start_of_prechorus}", "dddddddddddddddddddd"},
      {"{title: a \\\nb}x", "ddddddvvvvvvvv."},
      {"{title: a\nb}", "............"},
      {"{c: two\nlines}", "ddvvvvvvvvvvvv"},
      {"{ CI :x}", "dddddvvv"},
      {"{c: no end", ".........."},
      {"{x {y} z}", "dddddd..."},
      {"{cx: a\n}", "........"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shape(text), expected) << text;
  // Offsets are characters: an emoji is one.
  const auto runs = highlightRuns("\xF0\x9F\x8E\xB8[C]");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (HighlightRun{1, 2, HighlightStyle::chordBracket}));
}

// Presses on the selection: a move of 4 px or less is a tap (counted), more is a drag from the
// press; the drag's end is followed by the harmless second stop.
TEST(CodeEditorRules, SelectionDragRecognizer) {
  std::vector<std::string> log;
  auto at = [](double x, double y) { return std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)); };
  EditorSelectionDragRecognizer r({
      .onDragStart = [&](double x, double y) { log.push_back("start " + at(x, y)); },
      .onDragUpdate = [&](double x, double y) { log.push_back("update " + at(x, y)); },
      .onDragEnd = [&](double x, double y) { log.push_back("end " + at(x, y)); },
      .onDragCancel = [&] { log.push_back("cancel"); },
      .onTap = [&](double x, double y, int n) { log.push_back("tap " + at(x, y) + " " + std::to_string(n)); },
  });
  EXPECT_FALSE(r.down(10, 10, false));  // with a modifier, or beside the selection
  r.up(10, 10, 1);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(r.down(10, 10, true));
  r.move(13, 10);
  r.up(13, 10, 2);
  EXPECT_TRUE(r.down(10, 10, true));
  r.up(10, 10, 3);
  EXPECT_EQ(log, (std::vector<std::string>{"tap 10,10 1", "tap 10,10 2"}));
  log.clear();
  EXPECT_TRUE(r.down(10, 10, true));
  r.move(13, 13);  // 4.2 px
  r.move(30, 12);
  EXPECT_TRUE(r.dragging());
  r.up(30, 12, 4);
  EXPECT_EQ(log, (std::vector<std::string>{"start 10,10", "update 13,13", "update 30,12", "end 30,12", "cancel"}));
  EXPECT_FALSE(r.tracking());
  EXPECT_EQ(r.tapCount(), 0);
  log.clear();
  r.down(0, 0, true);
  r.move(9, 0);
  r.cancel();
  EXPECT_FALSE(r.dragging());
  EXPECT_EQ(log.front(), "start 0,0");
  EXPECT_EQ(log.back(), "cancel");
}

TEST(CodeEditorSnippets, CaretOffsetsInBothStyles) {
  using S = ChordProDirectiveStyle;
  struct Case {
    ChordProSnippetId id;
    S style;
    std::optional<int> caret;
  };
  const std::vector<Case> cases = {
      {ChordProSnippetId::chordBracket, S::short_, 1},      // between the brackets
      {ChordProSnippetId::metaT, S::short_, 3},             // between ":" and "}"
      {ChordProSnippetId::pairChorus, S::short_, 6},        // the empty middle line
      {ChordProSnippetId::pairChorus, S::long_, 18},
      {ChordProSnippetId::pairCustomBlock, S::long_, 17},   // after ": "
      {ChordProSnippetId::secPrechorus, S::short_, std::nullopt},  // at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snippetCaretOffset(directiveSnippet(c.id), c.style), c.caret) << static_cast<int>(c.id);
  }
  EXPECT_EQ(snippetText(directiveSnippet(ChordProSnippetId::pairChorus), S::long_), "{start_of_chorus}\n\n{end_of_chorus}");
  EXPECT_EQ(snippetText(directiveSnippet(ChordProSnippetId::metaT), S::long_), "{t:}");
  int wrapping = 0;
  for (const auto& s : directiveSnippets()) wrapping += snippetCanWrap(s);
  EXPECT_EQ(wrapping, 20);
  EXPECT_EQ(directiveSnippetsOfCategory(ChordProSnippetCategory::metadata).size(), 11u);
}

TEST(CodeEditorSnippets, WrappingTheSelection) {
  using S = ChordProDirectiveStyle;
  struct Case {
    std::string text;
    int start, end;
    ChordProSnippetId id;
    std::optional<std::string> result;
    int caret;
  };
  const std::vector<Case> cases = {
      {"Hi My Song x", 3, 10, ChordProSnippetId::metaT, "Hi \n{t: My Song} x", 16},
      {"My Song", 0, 7, ChordProSnippetId::metaT, "{t: My Song}", 12},
      {"la la", 0, 5, ChordProSnippetId::pairChorus, "{soc}la la{eoc}", 15},
      {"la", 0, 2, ChordProSnippetId::pairCustomBlock, "{start_of_block: }\nla\n{end_of_block}", 36},
      {"a Am b", 2, 4, ChordProSnippetId::chordBracket, "a [Am] b", 6},
      {"\xF0\x9F\x8E\xB8x", 2, 3, ChordProSnippetId::chordBracket, "\xF0\x9F\x8E\xB8[x]", 5},
      {"la", 0, 2, ChordProSnippetId::metaDuration, std::nullopt, 0},
      {"la", 0, 2, ChordProSnippetId::secNp, std::nullopt, 0},
      {"la", 1, 1, ChordProSnippetId::metaT, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto v = wrapSelectionWithSnippet(EditorValue{c.text, c.end, c.start}, directiveSnippet(c.id), S::short_);
    ASSERT_EQ(v.has_value(), c.result.has_value()) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->text, *c.result);
    EXPECT_EQ(v->selectionBase, c.caret) << c.text;
    EXPECT_EQ(v->selectionExtent, c.caret);
  }
}

TEST(CodeEditorSnippets, ChordNamesInOrderOfFirstUse) {
  EXPECT_EQ(listChordNamesInText("[C]a [ G7 ]b [C] [] [Am\n]x [D"), (std::vector<std::string>{"C", "G7", "Am"}));
  std::string eleven;
  for (auto c : {"A", "B", "C", "D", "E", "F", "G", "Am", "Bm", "Cm", "Dm", "A"}) eleven += std::string("[") + c + "]";
  EXPECT_EQ(listChordNamesInText(eleven).size(), 11u);
}

TEST(CodeEditorFind, FoldingKeepsLengthsAndReplaceAllIsLiteral) {
  // Folding never changes a length: "İ" and "ß" stay one unit, an emoji two.
  for (const std::string s : {"\xC4\xB0stanbul", "Stra\xC3\x9F" "e", "\xF0\x9F\x8E\xB8 ABC"}) {
    const auto u = core::toUtf16(s);
    EXPECT_EQ(foldForFind(u, false).size(), u.size()) << s;
  }
  EXPECT_EQ(core::toUtf8(foldForFind(u"ABC \u00C4", false)), "abc \xC3\xA4");
  struct Case {
    std::string text, find, with;
    bool caseSensitive;
    std::optional<std::string> result;
  };
  const std::vector<Case> cases = {
      {"banana", "a", "aa", true, "baanaanaa"},
      {"a.b.c", ".", "-", true, "a-b-c"},
      {"abc", ".", "-", true, std::nullopt},
      {"Abc aBC", "abc", "x", false, "x x"},
      {"Abc aBC", "abc", "x", true, std::nullopt},
      // Lower-casing "İ" would make it two units and cut the wrong text after it.
      {"\xC4\xB0 ab ab", "ab", "X", false, "\xC4\xB0 X X"},
      {"Stra\xC3\x9F" "e STRASSE", "stra\xC3\x9F" "e", "road", false, "road STRASSE"},
      {"\xF0\x9F\x8E\xB8[G]", "[g]", "[A]", false, "\xF0\x9F\x8E\xB8[A]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceAllMatches(c.text, c.find, c.with, c.caseSensitive), c.result) << c.text << " / " << c.find;
  }
  EXPECT_EQ(lastMatchAtOrBefore(u"abcabc", u"abc", 99), 3);
  EXPECT_EQ(lastMatchAtOrBefore(u"abcabc", u"abc", 2), 0);
  EXPECT_EQ(lastMatchAtOrBefore(u"ab", u"abc", 0), std::nullopt);
}

}  // namespace
}  // namespace qzv::editor
