// Text prepared for a width before the text engine breaks it into lines.
#include "widgets/text_wrap.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace qzv::widgets {

namespace {

// Rewrites a text so that words wider than a given width can still be laid out within it. The two
// wrap functions hand the text to a Wrapper, which walks it word by word, gathers plain text in
// one pending run and closes that run whenever a shrunk word needs a size of its own. The script
// table and the grapheme test decide which words may be touched at all. StyledSpan then yields the
// joined text and the matching Pango size attributes.
constexpr char16_t kSoftHyphen = 0x00AD;

struct WordScript {
  UScriptCode code;
  const char* name;
};
// Letters of a script that is not listed, Han for instance, count as having no word script, so a
// word made of them alone is neither split nor shrunk.
constexpr WordScript kWordScripts[] = {
    {USCRIPT_LATIN, "Latin"},         {USCRIPT_CYRILLIC, "Cyrillic"},   {USCRIPT_GREEK, "Greek"},
    {USCRIPT_ARMENIAN, "Armenian"},   {USCRIPT_GEORGIAN, "Georgian"},   {USCRIPT_HEBREW, "Hebrew"},
    {USCRIPT_ARABIC, "Arabic"},       {USCRIPT_DEVANAGARI, "Devanagari"}, {USCRIPT_BENGALI, "Bengali"},
    {USCRIPT_GURMUKHI, "Gurmukhi"},   {USCRIPT_GUJARATI, "Gujarati"},   {USCRIPT_ORIYA, "Oriya"},
    {USCRIPT_TAMIL, "Tamil"},         {USCRIPT_TELUGU, "Telugu"},       {USCRIPT_KANNADA, "Kannada"},
    {USCRIPT_MALAYALAM, "Malayalam"}, {USCRIPT_SINHALA, "Sinhala"},     {USCRIPT_ETHIOPIC, "Ethiopic"},
};

bool isLetterOrMark(UChar32 cp) { return (U_GET_GC_MASK(cp) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }
bool isDecimalDigit(UChar32 cp) { return u_charType(cp) == U_DECIMAL_DIGIT_NUMBER; }
bool isInherited(UChar32 cp) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(cp, &status) == USCRIPT_INHERITED;
}

// Returns a pointer into the table, so two code points share a word script exactly when their
// non-null pointers are equal.
const WordScript* scriptOf(UChar32 cp) {
  if (!isLetterOrMark(cp)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode code = uscript_getScript(cp, &status);
  for (const auto& s : kWordScripts) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

// Needs `pos` of at least 1. A surrogate without its partner is returned as it stands.
UChar32 codePointBefore(const std::u16string& t, long pos) {
  if (pos >= 2 && U16_IS_TRAIL(t[pos - 1]) && U16_IS_LEAD(t[pos - 2])) return U16_GET_SUPPLEMENTARY(t[pos - 2], t[pos - 1]);
  return t[pos - 1];
}
UChar32 codePointAt(const std::u16string& t, long pos) {
  if (pos + 1 < static_cast<long>(t.size()) && U16_IS_LEAD(t[pos]) && U16_IS_TRAIL(t[pos + 1])) {
    return U16_GET_SUPPLEMENTARY(t[pos], t[pos + 1]);
  }
  return t[pos];
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}
icu::UnicodeString toUnicode(const std::u16string& s) {
  return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()));
}
std::u16string toU16(const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), s.length()); }

// Works on its own copy, because callers still need the soft hyphens of the original as split
// points.
icu::UnicodeString withoutSoftHyphens(icu::UnicodeString s) {
  s.findAndReplace(icu::UnicodeString(kSoftHyphen), icu::UnicodeString());
  return s;
}

// Compiled once for the life of the process.
const icu::RegexPattern& wordPattern() {
  // A word takes along closing punctuation set off by a space, when white space or the end
  // follows: "Bonjour !" is one word, while "a b" is two.
  static const std::unique_ptr<icu::RegexPattern> p = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> r(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(u8R"(\S+(?: [\p{Pe}\p{Pf}…?!:;.,]+(?=\s|$))*)"), 0, status));
    return r;
  }();
  return *p;
}
const icu::RegexPattern& hyphenPiecePattern() {
  // Each match keeps its trailing hyphens: "a-b--c" gives "a-", "b--" and "c". The matches
  // together cover the whole word, so no character is lost.
  static const std::unique_ptr<icu::RegexPattern> p = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> r(icu::RegexPattern::compile(u"[^-]+-*|-+", 0, status));
    return r;
  }();
  return *p;
}

std::vector<icu::UnicodeString> matchesOf(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  while (U_SUCCESS(status) && m->find(status)) out.push_back(m->group(status));
  return out;
}

// Serves a single call of `run`, as the pending text and the children stay in the object. `run_`
// always follows the last child in text order. The measure is held by reference and must outlive
// the object.
class Wrapper {
 public:
  Wrapper(const LineMeasure& measure, double fontSize, double maxWidth)
      : measure_(measure), fontSize_(fontSize), maxWidth_(maxWidth) {}

  StyledSpan run(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(wordPattern().matcher(text, status));
    int32_t last = 0;
    while (U_SUCCESS(status) && m->find(status)) {
      const int32_t start = m->start(status), end = m->end(status);
      // White space between words is copied unchanged and never measured.
      run_.append(text, last, start - last);
      handleWord(icu::UnicodeString(text, start, end - start));
      last = end;
    }
    run_.append(text, last, text.length() - last);
    flush();
    // Text without any shrunk word collapses to the plain form. An empty text has no child, so it
    // gives an empty list of runs instead.
    if (children_.size() == 1 && !children_[0].fontSize) return StyledSpan{children_[0].text, {}};
    return StyledSpan{std::nullopt, std::move(children_)};
  }

 private:
  double measure(const icu::UnicodeString& s, double scale = 1.0) {
    return measure_(toUtf8(s), scale);
  }
  // A measurement that is not a number counts as too wide.
  bool tooWide(double w) const { return !(w <= maxWidth_); }

  void handleWord(icu::UnicodeString word) {
    const icu::UnicodeString plain = withoutSoftHyphens(word);
    // The width is tested first, so the costlier grapheme scan runs for too wide words alone. A
    // wide word without a split position goes in whole.
    if (!(tooWide(measure(plain)) && hasInWordBreakPoint(toU16(plain)))) {
      run_.append(plain);
      return;
    }
    // A space here stands before closing punctuation. Made no-break, it keeps a line from starting
    // with that punctuation.
    word.findAndReplace(icu::UnicodeString(u' '), icu::UnicodeString(u'\u00A0'));
    for (const auto& piece : matchesOf(hyphenPiecePattern(), word)) {
      const icu::UnicodeString piecePlain = withoutSoftHyphens(piece);
      if (!tooWide(measure(piecePlain))) {
        run_.append(piecePlain);
      } else {
        breakAtSoftHyphens(piece);
      }
    }
  }

  // Fills lines greedily with syllables. With one unit per letter, soft hyphens of no width and a
  // limit of 7, con/ver/sa/tion first joins to "conver", as "conver-" is 7 wide. "conversa-" would
  // be 9, so "conver-" is closed and "sation" remains.
  void breakAtSoftHyphens(const icu::UnicodeString& piece) {
    std::vector<icu::UnicodeString> syllables;
    int32_t from = 0;
    for (int32_t i = 0; i <= piece.length(); ++i) {
      // The step at the very end closes the last syllable; neighbouring soft hyphens yield no
      // empty one.
      if (i == piece.length() || piece[i] == kSoftHyphen) {
        if (i > from) syllables.emplace_back(piece, from, i - from);
        from = i + 1;
      }
    }
    if (syllables.empty()) return;
    icu::UnicodeString acc = syllables[0];
    for (std::size_t j = 1; j < syllables.size(); ++j) {
      const icu::UnicodeString& s = syllables[j];
      icu::UnicodeString cand = acc;
      cand.append(s);
      icu::UnicodeString probe = cand;
      // Any syllable but the last may have to end its line, so room for the visible hyphen is
      // counted in.
      if (j + 1 < syllables.size()) probe.append(u'-');
      if (tooWide(measure(probe))) {
        icu::UnicodeString chunk = acc;
        chunk.append(kSoftHyphen).append(u'-');
        if (tooWide(measure(chunk))) {
          addShrunkWord(chunk);
        } else {
          run_.append(chunk);
        }
        // The zero-width space lets the text engine break the line after the visible hyphen.
        run_.append(u'\u200B');
        acc = s;
      } else {
        acc = cand;
      }
    }
    if (tooWide(measure(acc))) {
      addShrunkWord(acc);
    } else {
      run_.append(acc);
    }
  }

  void addShrunkWord(const icu::UnicodeString& s) {
    // A word 200 wide with a limit of 100 starts at factor 0.495, one percent below the exact fit.
    double factor = 0.99 * maxWidth_ / measure(s);
    // A word whose width cannot be measured keeps its size: a size that is not a number would
    // reach the text engine otherwise.
    if (!std::isfinite(factor) || factor <= 0) {
      run_.append(s);
      return;
    }
    while (factor > 0.05 && tooWide(measure(s, factor))) factor *= 0.97;
    // Pending text precedes this word, so it must become a child first.
    flush();
    children_.push_back(SpanRun{toUtf8(s), fontSize_ * factor});
  }

  void flush() {
    if (run_.isEmpty()) return;
    children_.push_back(SpanRun{toUtf8(run_), std::nullopt});
    run_.remove();
  }

  const LineMeasure& measure_;
  double fontSize_;
  double maxWidth_;
  icu::UnicodeString run_;
  std::vector<SpanRun> children_;
};

}  // namespace

std::string StyledSpan::text() const {
  if (plain) return *plain;
  std::string out;
  for (const auto& c : children) out += c.text;
  return out;
}

PangoAttrList* StyledSpan::attributes() const {
  PangoAttrList* list = pango_attr_list_new();
  std::size_t offset = 0;
  for (const auto& c : children) {
    if (c.fontSize) {
      // Offsets count UTF-8 bytes, as Pango expects: after "ab " a shrunk "é" covers bytes 3 to 5.
      PangoAttribute* a = pango_attr_size_new_absolute(static_cast<int>(std::max(1.0, *c.fontSize * PANGO_SCALE)));
      a->start_index = static_cast<guint>(offset);
      a->end_index = static_cast<guint>(offset + c.text.size());
      pango_attr_list_insert(list, a);
    }
    offset += c.text.size();
  }
  return list;
}

std::optional<std::string> letterScriptOf(char32_t cp) {
  if (const WordScript* s = scriptOf(static_cast<UChar32>(cp))) return std::string(s->name);
  return std::nullopt;
}

bool isInsideWordAt(const std::u16string& text, long position) {
  const long length = static_cast<long>(text.size());
  if (position <= 0 || position >= length) return false;
  const UChar32 before = codePointBefore(text, position);
  const UChar32 after = codePointAt(text, position);
  if (isDecimalDigit(before) && isDecimalDigit(after)) return true;
  const WordScript* script = nullptr;
  // Steps back over combining marks to the letter that carries them: between "e" with a separate
  // acute accent and "a", the script found is Latin.
  for (long p = position; p > 0;) {
    const UChar32 cp = codePointBefore(text, p);
    p -= U16_LENGTH(cp);
    if (isInherited(cp)) continue;
    script = scriptOf(cp);
    break;
  }
  // Without this exit two characters of no word script would compare equal as null pointers and
  // count as one word.
  if (!script) return false;
  if (isInherited(after)) return true;
  return scriptOf(after) == script;
}

bool hasInWordBreakPoint(const std::u16string& word) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString u = toUnicode(word);
  it->setText(u);
  // Stepping by graphemes keeps a split from parting a letter and its accent. The boundary at the
  // end of the word does not count.
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
    if (p < u.length() && isInsideWordAt(word, p)) return true;
  }
  return false;
}

StyledSpan wrapTextToWidth(const std::string& text, const TextContext& ctx, const core::TextStyle& style,
                           double maxWidth) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  // An infinite, NaN, zero or negative width means no wrapping; the text just loses its soft
  // hyphens.
  if (!std::isfinite(maxWidth) || !(maxWidth > 0)) return StyledSpan{toUtf8(withoutSoftHyphens(u)), {}};
  const LineMeasure measure = [&](const std::string& s, double scale) {
    return measureLineWidth(ctx, style, s, scale);
  };
  return Wrapper(measure, style.size.value_or(kDefaultFontSize), maxWidth).run(u);
}

StyledSpan wrapTextWithMeasure(const std::string& text, double fontSize, double maxWidth, const LineMeasure& measure) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  if (!std::isfinite(maxWidth) || !(maxWidth > 0)) return StyledSpan{toUtf8(withoutSoftHyphens(u)), {}};
  return Wrapper(measure, fontSize, maxWidth).run(u);
}

}  // namespace qzv::widgets
