// Tests of text that fits its width.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "widgets/fitting_text.h"

namespace qzv::widgets {
namespace {

// Ten pixels per character (soft hyphens take no room, as the text engine draws them only at a
// line end), times the size factor: tables of results that do not depend on fonts.
double fakeWidth(const std::string& text, double scale) {
  const std::u16string shy = u"\u00AD";
  int count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (text.compare(i, len, "\u00AD") != 0) ++count;
    i += len;
  }
  return count * 10.0 * scale;
}

// The base font size is 14, so the sizes expected below are written as 14 times a factor.
StyledSpan wrapFake(const std::string& text, double width) { return wrapTextWithMeasure(text, 14, width, fakeWidth); }

StyledSpan plain(std::string text) { return StyledSpan{std::move(text), {}}; }

TEST(WrapTextToWidth, WidthsThatAreNotPositiveOrFiniteOnlyDropSoftHyphens) {
  // NaN is listed beside the others because it passes neither a "> 0" nor a "<= 0" test.
  for (double w : {0.0, -5.0, double(INFINITY), double(NAN)}) {
    EXPECT_EQ(wrapFake("Kon\u00ADstan\u00ADtin", w), plain("Konstantin")) << w;
  }
}

TEST(WrapTextToWidth, Table) {
  struct Case {
    const char* name;
    std::string text;
    double width;
    StyledSpan expected;
  };
  // Unshrunk text is expected in `plain`, shrunk words as runs in `children`. "Extraordinaire !"
  // has 16 characters, 160 pixels at full size, so a width of 100 gives the factor 0.99 * 100 /
  // 160; the 20 characters of "Supercalifragilistic" give 0.99 * 100 / 200 = 0.495. "Donau-" takes
  // 60 of 80 pixels, so the hyphens already there are enough. "Konstan" with its hyphen takes
  // exactly 80, which makes that the last soft hyphen usable on the first line, and "tinopel"
  // needs 70.
  const std::vector<Case> cases = {
      {"empty text", "", 100, StyledSpan{std::nullopt, {}}},
      {"every word fits", "one two\nthree  four", 100, plain("one two\nthree  four")},
      {"fitting word loses its soft hyphens", "ab\u00ADcd ef", 100, plain("abcd ef")},
      {"french spacing, word fits", "Oui !", 100, plain("Oui !")},
      {"french spacing, too wide: no-break space", "Extraordinaire !", 100,
       StyledSpan{std::nullopt, {SpanRun{"Extraordinaire\u00A0!", 14 * 0.99 * 100 / 160}}}},
      {"hyphen pieces that fit stay whole", "Donau-Dampf-Fahrt", 80, plain("Donau-Dampf-Fahrt")},
      {"soft hyphens: visible hyphen and a break opportunity", "Kon\u00ADstan\u00ADti\u00ADno\u00ADpel", 80,
       plain("Konstan\u00AD-\u200Btinopel")},
      {"long latin word shrinks", "Supercalifragilistic", 100,
       StyledSpan{std::nullopt, {SpanRun{"Supercalifragilistic", 14 * 0.495}}}},
      {"digits count as one word", "12345678901234567890", 100,
       StyledSpan{std::nullopt, {SpanRun{"12345678901234567890", 14 * 0.495}}}},
      {"han passes untouched", "汉字汉字汉字汉字汉字汉字汉字", 50, plain("汉字汉字汉字汉字汉字汉字汉字")},
      {"punctuation passes untouched", "!!!!!!!!!!!!!!!!!!!!", 50, plain("!!!!!!!!!!!!!!!!!!!!")},
      {"emoji pass untouched", "😀😀😀😀😀😀😀😀😀😀😀😀", 50, plain("😀😀😀😀😀😀😀😀😀😀😀😀")},
  };
  for (const auto& c : cases) {
    const StyledSpan got = wrapFake(c.text, c.width);
    EXPECT_EQ(got.plain, c.expected.plain) << c.name;
    // Fatal on a different count, as the loop below indexes both lists with the same `i`.
    ASSERT_EQ(got.children.size(), c.expected.children.size()) << c.name;
    for (std::size_t i = 0; i < got.children.size(); ++i) {
      EXPECT_EQ(got.children[i].text, c.expected.children[i].text) << c.name;
      ASSERT_EQ(got.children[i].fontSize.has_value(), c.expected.children[i].fontSize.has_value()) << c.name;
      // Sizes come out of floating-point products, so they are compared within a tolerance.
      if (got.children[i].fontSize) EXPECT_NEAR(*got.children[i].fontSize, *c.expected.children[i].fontSize, 1e-9) << c.name;
    }
  }
}

TEST(WrapTextToWidth, ShrinksInThreePercentStepsUntilTheWordFits) {
  // A measure that is 5 % wider than the linear one at every reduced size.
  auto measure = [](const std::string& t, double scale) { return fakeWidth(t, scale) * (scale == 1.0 ? 1.0 : 1.05); };
  const StyledSpan s = wrapTextWithMeasure("Supercalifragilistic", 14, 100, measure);
  ASSERT_EQ(s.children.size(), 1u);
  EXPECT_NEAR(*s.children[0].fontSize, 14 * 0.495 * 0.97 * 0.97, 1e-9);
}

// A width that cannot be measured never becomes a font size: the word passes at its own size.
TEST(WrapTextToWidth, NanMeasurementLeavesTheWordUnshrunk) {
  // Only full-size measurements of a text holding the long word fail; the short words and any
  // reduced size still give numbers, so a shrunk result would show up as a child with a font size.
  auto measure = [](const std::string& t, double scale) {
    return t.find("Supercalifragilistic") != std::string::npos && scale == 1.0 ? NAN : fakeWidth(t, scale);
  };
  const StyledSpan s = wrapTextWithMeasure("a Supercalifragilistic b", 14, 100, measure);
  EXPECT_EQ(s, plain("a Supercalifragilistic b"));
  for (const auto& c : s.children) EXPECT_FALSE(c.fontSize && std::isnan(*c.fontSize));
}

TEST(WrapTextToWidth, RealTextEngineShrinksAWordToTheWidth) {
  TextContext ctx;
  core::TextStyle style;
  style.family = "DejaVu Sans";
  style.size = 14;
  // Uses real font metrics, so no exact size is expected: the word is measured again at the size
  // returned and must fit 120 pixels, at less than the original 14.
  const StyledSpan s = wrapTextToWidth("Donaudampfschifffahrtsgesellschaft", ctx, style, 120);
  ASSERT_EQ(s.children.size(), 1u);
  ASSERT_TRUE(s.children[0].fontSize);
  core::TextStyle shrunk = style;
  shrunk.size = *s.children[0].fontSize;
  EXPECT_LE(measureLineWidth(ctx, shrunk, s.children[0].text), 120.0);
  EXPECT_LT(*s.children[0].fontSize, 14.0);
}

TEST(InWordPositions, Table) {
  struct Case {
    std::u16string text;
    long pos;
    bool inside;
  };
  // Positions count UTF-16 units, so 2 in the emoji text lies between the two emoji. Both ends of
  // a text are outside a word. Two letters of one script or two digits hold together, while a
  // change from Latin to Cyrillic or from letter to digit does not, nor do neighbouring Han
  // characters. Between "e" and its combining accent counts as inside.
  const std::vector<Case> cases = {
      {u"abc", 1, true},      {u"a b", 1, false},       {u"12", 1, true},         {u"a1", 1, false},
      {u"abc", 0, false},     {u"abc", 3, false},       {u"e\u0301x", 1, true},   {u"e\u0301x", 2, true},
      {u"汉字", 1, false},    {u"Жук", 1, true},        {u"aЖ", 1, false},        {u"שלום", 2, true},
      {u"😀😀", 2, false},    {u"a-b", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isInsideWordAt(c.text, c.pos), c.inside) << std::string(c.text.begin(), c.text.end()) << " @" << c.pos;
  }
  EXPECT_FALSE(hasInWordBreakPoint(u"e\u0301"));  // one user-perceived character
  EXPECT_TRUE(hasInWordBreakPoint(u"ab"));
  EXPECT_FALSE(hasInWordBreakPoint(u"汉字"));
  EXPECT_EQ(letterScriptOf(U'ж'), "Cyrillic");
  // A digit belongs to no letter script, so it gives none instead of a name.
  EXPECT_EQ(letterScriptOf(U'7'), std::nullopt);
  EXPECT_EQ(letterScriptOf(U'\u0915'), "Devanagari");
}

// Builds specs with the style already resolved to one font and size, and measures with that same
// style and a default context. The tests derive their widths from width() instead of fixed pixel
// numbers, so the limits follow the font's real metrics.
class FittingTextTest : public testing::Test {
 protected:
  FittingTextSpec spec(std::vector<std::string> variants, int maxLines = 1, bool breakLong = false) {
    FittingTextSpec s;
    s.text.variants = std::move(variants);
    s.text.maxLines = maxLines;
    s.text.breakLongWords = breakLong;
    s.resolvedStyle.family = "DejaVu Sans";
    s.resolvedStyle.size = 14;
    return s;
  }
  double width(const std::string& t) { return measureLineWidth({}, spec({t}).resolvedStyle, t); }
};

TEST_F(FittingTextTest, UnboundedWidthShowsTheFirstVariant) {
  EXPECT_EQ(chooseFittingVariant(spec({"Long title here", "Short"}, 3), kUnbounded),
            (FittingChoice{"Long title here", 3, false}));
  // NaN takes the same path as the unbounded width.
  EXPECT_EQ(chooseFittingVariant(spec({"Long title here", "Short"}, 3), NAN).text, "Long title here");
}

// A letter-spaced heading of words (as a section's "What is this?") laid out at the width it asks
// for stays on one line, bold or not: Pango breaks such a line given only its own extents.
TEST_F(FittingTextTest, ALetterSpacedTextFitsOnOneLineAtTheWidthItAsks) {
  for (const int weight : {400, 700}) {
    // The limit of 3 matters: with a limit of 1 an ellipsis would hide an unwanted break, whereas
    // here it shows as a second line.
    FittingTextSpec s = spec({"What is this?"}, 3);
    s.resolvedStyle.size = 11;
    s.resolvedStyle.weight = weight;
    s.resolvedStyle.letterSpacing = 0.4;
    const double natural = fittingMaxIntrinsicWidth(s);
    const FittingChoice choice = chooseFittingVariant(s, natural);
    LayoutPtr layout = layoutForChoice(s, choice, natural);
    EXPECT_EQ(pango_layout_get_line_count(layout.get()), 1) << weight << " at " << natural;
  }
}

TEST_F(FittingTextTest, ShortVariantChosenWhenOnlyItFits) {
  // Two pixels to spare keep the conversion to Pango's units from deciding the result.
  const double w = width("Short") + 2;
  EXPECT_EQ(chooseFittingVariant(spec({"A considerably longer title", "Short"}), w), (FittingChoice{"Short", 1, false}));
}

TEST_F(FittingTextTest, TwoLinesOnlyByBreakingAWordRejectsTheVariant) {
  // At 70 % of its width the word needs two lines, which the limit allows, so only the break
  // inside the word can reject it. "Extra" fits on one line and keeps the limit of 2.
  const double w = width("Extraordinarily") * 0.7;
  EXPECT_EQ(chooseFittingVariant(spec({"Extraordinarily", "Extra"}, 2), w), (FittingChoice{"Extra", 2, false}));
  // The last variant itself: one line with an ellipsis.
  EXPECT_EQ(chooseFittingVariant(spec({"Extraordinarily"}, 2), w), (FittingChoice{"Extraordinarily", 1, false}));
}

TEST_F(FittingTextTest, LongWordsWrapOnlyWhenAskedTo) {
  const double w = width("Extraordinarily") * 0.7;
  // The same word and width as in the test above; breakLongWords alone turns the one-line ellipsis
  // into wrapping mode with the limit kept at 2.
  EXPECT_EQ(chooseFittingVariant(spec({"Extraordinarily"}, 2, true), w), (FittingChoice{"Extraordinarily", 2, true}));
  EXPECT_EQ(chooseFittingVariant(spec({"Extraordinarily"}, 1, false), w), (FittingChoice{"Extraordinarily", 1, false}));
}

TEST_F(FittingTextTest, IntrinsicWidthsComeFromLastAndFirstVariantRoundedUp) {
  const auto s = spec({"Wide label text", "Narrow pieces"});
  const double minW = fittingMinIntrinsicWidth(s);
  const double maxW = fittingMaxIntrinsicWidth(s);
  EXPECT_EQ(minW, std::ceil(minW));
  // Equality holds because the fixture sets no letter spacing; with one, the natural width would
  // be larger by it.
  EXPECT_EQ(maxW, std::ceil(width("Wide label text")));
  EXPECT_GE(minW, std::ceil(width("Narrow")));
  EXPECT_GE(minW, std::ceil(width("pieces")));
  // Being narrower than the whole label shows that the minimum comes from its words and not from
  // its full line.
  EXPECT_LT(minW, width("Narrow pieces"));
  // At 60 pixels the text needs several lines, so a limit of 3 must be taller than a limit of 1,
  // where the ellipsis cuts it.
  EXPECT_GT(fittingHeightForWidth(spec({"one two three four five six"}, 3), 60),
            fittingHeightForWidth(spec({"one two three four five six"}, 1), 60));
}

TEST_F(FittingTextTest, BuildFittingTextKeepsOnlyADistinctAlternative) {
  EXPECT_EQ(buildFittingText("Title", std::string("Title")).variants, std::vector<std::string>{"Title"});
  EXPECT_EQ(buildFittingText("Title", std::string("")).variants, std::vector<std::string>{"Title"});
  EXPECT_EQ(buildFittingText("Title", std::nullopt).variants, std::vector<std::string>{"Title"});
  EXPECT_EQ(buildFittingText("Title", std::string("T"), std::nullopt, 2).variants,
            (std::vector<std::string>{"Title", "T"}));
}

TEST_F(FittingTextTest, AnyLabelFitsNeedsAVariantWithoutInWordBreaks) {
  const auto style = spec({"x"}).resolvedStyle;
  // Wide enough for "ordinary" but not for "Extraordinarily", which is what the last two checks
  // rely on.
  const double w = width("Extraordinarily") * 0.7;
  // A limit of 1000 lines rules out the line count as the reason, leaving the break inside the
  // word.
  EXPECT_FALSE(anyLabelFits({"Extraordinarily"}, w, style, 1000, {}));
  EXPECT_TRUE(anyLabelFits({"Extraordinarily", "Extra"}, w, style, 1000, {}));
  EXPECT_TRUE(anyWordWiderThan("An Extraordinarily long", style, {}, w));
  EXPECT_FALSE(anyWordWiderThan("An ordinary text", style, {}, w));
}

}  // namespace
}  // namespace qzv::widgets
