// Regular expressions with ECMAScript meaning, counting UTF-16 code units.
#include "core/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/utf16.h"

namespace qzv::core {

namespace {

// Rewrites an ECMAScript pattern into ICU syntax, compiles it, and runs the searches, replacements
// and splits on UTF-16 text. translate yields the ICU pattern plus the group names, and the
// constructor stores both in an Impl that copies of a Regex share. A search creates its own ICU
// matcher over the caller's buffer, and Impl::build copies the result into UTF-8 strings, so a
// RegexMatch does not depend on the searched text. The UTF-8 entry points convert first, so
// offsets count UTF-16 units there too.
constexpr std::u16string_view kSpaceSet =
    u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
constexpr std::u16string_view kWordSet = u"A-Za-z0-9_";
// Spelled out with lookarounds over the ASCII word set, because ICU's own \b also counts letters
// such as é as word characters.
constexpr std::u16string_view kBoundary =
    u"(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
constexpr std::u16string_view kNonBoundary =
    u"(?:(?<=[A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<![A-Za-z0-9_])(?![A-Za-z0-9_]))";

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Length of a quantifier "{n}", "{n,}" or "{n,m}" starting at `i`, or 0.
std::size_t quantifierLength(std::u16string_view p, std::size_t i) {
  std::size_t j = i + 1;
  const std::size_t digitsStart = j;
  while (j < p.size() && isDigit(p[j])) ++j;
  // At least one digit must come first, so "{,5}" gives 0 and its brace is taken literally.
  if (j == digitsStart) return 0;
  if (j < p.size() && p[j] == u',') {
    ++j;
    while (j < p.size() && isDigit(p[j])) ++j;
  }
  // For "a{2,}" with i = 1, j stops at 4 and the length is 4.
  if (j < p.size() && p[j] == u'}') return j - i + 1;
  return 0;
}

struct Translation {
  std::u16string pattern;
  // In the order of the opening parentheses, so entry g - 1 belongs to group g.
  std::vector<std::string> groupNames;  // one per capturing group, "" when unnamed
};

Translation translate(std::u16string_view p, const RegexOptions& options) {
  Translation t;
  auto& out = t.pattern;
  out.reserve(p.size() + 16);
  bool inClass = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    if (c == u'\\') {
      if (i + 1 >= p.size()) throw RegexSyntaxError("\\ at end of pattern");
      // Consuming the escaped character here keeps "\[" from opening a class and "\(" from being
      // counted as a group below.
      const char16_t d = p[++i];
      switch (d) {
        // Inside a class only the bare range is added, so "[\d_]" becomes "[0-9_]".
        case u'd': out += inClass ? u"0-9" : u"[0-9]"; break;
        // Within a class this forms a nested set, which ICU joins to the rest: "[\D5]" becomes
        // "[[^0-9]5]".
        case u'D': out += u"[^0-9]"; break;
        case u'w':
          if (inClass) {
            out += kWordSet;
          } else {
            out += u"[";
            out += kWordSet;
            out += u"]";
          }
          break;
        case u'W': out += u"[^"; out += kWordSet; out += u"]"; break;
        case u's':
          if (inClass) {
            out += kSpaceSet;
          } else {
            out += u"[";
            out += kSpaceSet;
            out += u"]";
          }
          break;
        case u'S': out += u"[^"; out += kSpaceSet; out += u"]"; break;
        // In a class \b means backspace, not a word boundary.
        case u'b': out += inClass ? std::u16string_view(u"\\x{08}") : kBoundary; break;
        case u'B': out += inClass ? std::u16string_view(u"B") : kNonBoundary; break;
        case u'v': out += u"\\x{0B}"; break;
        case u'0':
          // ICU reads \0 as the start of an octal escape and needs a digit after it, so a lone \0
          // is written as a hex escape instead.
          if (i + 1 < p.size() && isDigit(p[i + 1])) {
            out += u"\\0";
          } else {
            out += u"\\x{0}";
          }
          break;
        case u'u':
          if (options.unicode && i + 1 < p.size() && p[i + 1] == u'{') {
            out += u"\\x";
          } else {
            out += u"\\u";
          }
          break;
        // ICU takes these as they are. Only the backslash and letter or digit go out here; for
        // "\x41" the 4 and the 1 follow as ordinary characters in the next rounds.
        case u't': case u'n': case u'r': case u'f': case u'c': case u'x': case u'k':
        case u'1': case u'2': case u'3': case u'4': case u'5': case u'6': case u'7': case u'8': case u'9':
          out += u'\\';
          out += d;
          break;
        case u'p': case u'P':
          if (options.unicode) {
            out += u'\\';
            out += d;
          } else {
            out += d;
          }
          break;
        default:
          // ICU gives some of the remaining letters a meaning of their own, for example \A as the
          // start of the input, so the backslash has to go.
          if (isAsciiLetter(d)) {
            out += d;  // an identity escape: the letter itself
          } else {
            out += u'\\';
            out += d;
          }
      }
      continue;
    }
    if (inClass) {
      if (c == u']') {
        inClass = false;
        out += c;
      } else if (c == u'[' || c == u'&' || c == u'{' || c == u'}' || c == u'$' || c == u':') {
        out += u'\\';
        out += c;
      } else {
        out += c;
      }
      continue;
    }
    switch (c) {
      case u'[':
        // Both empty forms must be caught before a class is opened; otherwise the "]" would close
        // it at once and ICU would get an empty set.
        if (p.substr(i, 3) == u"[^]") {
          out += u"[\\s\\S]";
          // The loop's own ++i steps over the third character.
          i += 2;
        } else if (p.substr(i, 2) == u"[]") {
          // An empty negative lookahead always fails, just as a class without members matches
          // nothing.
          out += u"(?!)";
          i += 1;
        } else {
          inClass = true;
          out += c;
          if (i + 1 < p.size() && p[i + 1] == u'^') out += p[++i];
        }
        break;
      // Without multi-line, ICU's $ also matches before a line end that closes the text, so
      // "^end$" would accept "end\n"; \z does not.
      case u'$': out += options.multiLine ? u"$" : u"\\z"; break;
      case u'{': {
        const std::size_t q = quantifierLength(p, i);
        // A real quantifier is copied whole and skipped, since its "}" would otherwise be escaped
        // by the case below. For "a{2}" q is 3 and i moves to the "}".
        if (q) {
          out += p.substr(i, q);
          i += q - 1;
        } else {
          out += u"\\{";
        }
        break;
      }
      case u'}': out += u"\\}"; break;
      case u']': out += u"\\]"; break;
      case u'(':
        if (i + 1 < p.size() && p[i + 1] == u'?') {
          // "(?<name>" captures, while "(?:", "(?=", "(?<=" and "(?<!" do not and must add no
          // entry, or later names would shift to the wrong group.
          if (i + 3 < p.size() && p[i + 2] == u'<' && p[i + 3] != u'=' && p[i + 3] != u'!') {
            const auto close = p.find(u'>', i + 3);
            if (close == std::u16string_view::npos) throw RegexSyntaxError("unterminated group name");
            t.groupNames.push_back(toUtf8(p.substr(i + 3, close - i - 3)));
          }
        } else {
          t.groupNames.emplace_back();
        }
        out += c;
        break;
      default: out += c;
    }
  }
  if (inClass) throw RegexSyntaxError("Unterminated character class");
  return t;
}

}  // namespace

struct Regex::Impl {
  // Only read after compilation; the position of a search lives in the matcher, which refers to
  // this pattern and must not outlive it.
  std::unique_ptr<icu::RegexPattern> pattern;
  std::vector<std::string> groupNames;

  // The matcher keeps a reference to `input`, not a copy, so the caller has to hold that string,
  // and the text behind it, until the matcher is done.
  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
    if (U_FAILURE(status)) throw RegexSyntaxError(u_errorName(status));
    return m;
  }

  RegexMatch build(icu::RegexMatcher& m, std::u16string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch r;
    const int32_t groups = m.groupCount();
    r.groups.reserve(static_cast<std::size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g) {
      const int32_t s = m.start(g, status);
      const int32_t e = m.end(g, status);
      // ICU reports -1 for a group that took no part. An entry goes into both vectors either way,
      // so that they share one index.
      if (s < 0) {
        r.groups.emplace_back();
        r.groupSpans.emplace_back(std::string::npos, std::string::npos);
      } else {
        r.groups.emplace_back(toUtf8(text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s))));
        r.groupSpans.emplace_back(s, e);
      }
    }
    r.start = r.groupSpans[0].first;
    r.end = r.groupSpans[0].second;
    // Slot 0 stands for the whole match and lines the names up with `groups`.
    r.groupNames.push_back("");
    for (int32_t g = 1; g <= groups; ++g) {
      const auto idx = static_cast<std::size_t>(g - 1);
      r.groupNames.push_back(idx < groupNames.size() ? groupNames[idx] : std::string());
    }
    return r;
  }
};

// Gives nullopt both for an unknown name and for a group that took no part in the match.
std::optional<std::string> RegexMatch::named(std::string_view name) const {
  for (std::size_t i = 1; i < groupNames.size(); ++i) {
    if (groupNames[i] == name) return groups[i];
  }
  return std::nullopt;
}

std::u16string translateEcmaPattern(std::u16string_view pattern, const RegexOptions& options) {
  return translate(pattern, options).pattern;
}

Regex::Regex(std::string_view pattern, RegexOptions options) : source_(pattern) {
  // The `unicode` option has its effect in this step alone; the other three become ICU flags.
  auto t = translate(toUtf16(pattern), options);
  uint32_t flags = 0;
  if (options.multiLine) flags |= UREGEX_MULTILINE;
  if (!options.caseSensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options.dotAll) flags |= UREGEX_DOTALL;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  icu::UnicodeString icuPattern(t.pattern.data(), static_cast<int32_t>(t.pattern.size()));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icuPattern, flags, parseError, status));
  if (U_FAILURE(status)) {
    throw RegexSyntaxError(std::string(u_errorName(status)) + " in pattern " + std::string(pattern));
  }
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::move(compiled);
  impl->groupNames = std::move(t.groupNames);
  impl_ = std::move(impl);
}

Regex::~Regex() = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
// The source is left without an Impl and must be assigned again before it is searched.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {
// `false` says the text is not null-terminated; the constructor then makes a read-only alias, so
// the viewed buffer must outlive the result.
icu::UnicodeString alias(std::u16string_view text) {
  return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}
}  // namespace

std::optional<RegexMatch> Regex::firstMatch16(std::u16string_view text, std::size_t start) const {
  // A start equal to the size is allowed, as an empty match can still be found at the end.
  if (start > text.size()) return std::nullopt;
  auto input = alias(text);
  auto m = impl_->matcher(input);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher holds the whole text, so offsets count from its beginning even when `start` is not
  // 0.
  if (!m->find(static_cast<int64_t>(start), status) || U_FAILURE(status)) return std::nullopt;
  return impl_->build(*m, text);
}

std::vector<RegexMatch> Regex::allMatches16(std::u16string_view text, std::size_t start) const {
  std::vector<RegexMatch> out;
  if (start > text.size()) return out;
  auto input = alias(text);
  auto m = impl_->matcher(input);
  UErrorCode status = U_ZERO_ERROR;
  if (!m->find(static_cast<int64_t>(start), status) || U_FAILURE(status)) return out;
  do {
    out.push_back(impl_->build(*m, text));
  } while (m->find(status) && U_SUCCESS(status));
  return out;
}

bool Regex::hasMatch(std::string_view text) const { return firstMatch(text).has_value(); }

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, std::size_t start) const {
  return firstMatch16(toUtf16(text), start);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text, std::size_t start) const {
  return allMatches16(toUtf16(text), start);
}

std::optional<RegexMatch> Regex::matchWhole(std::string_view text) const {
  const auto u = toUtf16(text);
  auto input = alias(u);
  auto m = impl_->matcher(input);
  UErrorCode status = U_ZERO_ERROR;
  // matches() backtracks until the whole input is covered: "a|ab" accepts "ab", although
  // firstMatch would stop at "a".
  if (!m->matches(status) || U_FAILURE(status)) return std::nullopt;
  return impl_->build(*m, u);
}

namespace {
std::string replaceMatches(const Regex& re, std::string_view text, bool all,
                           const std::function<std::string(const RegexMatch&)>& fn) {
  const auto u = toUtf16(text);
  std::vector<RegexMatch> matches;
  if (all) {
    matches = re.allMatches16(u);
  } else if (auto m = re.firstMatch16(u)) {
    matches.push_back(std::move(*m));
  }
  // Returns the input bytes as they came, without the trip through UTF-16.
  if (matches.empty()) return std::string(text);
  std::u16string out;
  out.reserve(u.size());
  std::size_t pos = 0;
  // Matches come in order without overlap, so m.start is never below pos. The list is complete
  // before fn first runs, and replacement text is not searched again.
  for (const auto& m : matches) {
    out.append(u, pos, m.start - pos);
    out += toUtf16(fn(m));
    pos = m.end;
  }
  out.append(u, pos);
  return toUtf8(out);
}
}  // namespace

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  const std::string r(replacement);
  return replaceMatches(*this, text, true, [&](const RegexMatch&) { return r; });
}

std::string Regex::replaceAll(std::string_view text, const std::function<std::string(const RegexMatch&)>& fn) const {
  return replaceMatches(*this, text, true, fn);
}

std::string Regex::replaceFirst(std::string_view text, std::string_view replacement) const {
  const std::string r(replacement);
  return replaceMatches(*this, text, false, [&](const RegexMatch&) { return r; });
}

std::string Regex::replaceFirst(std::string_view text, const std::function<std::string(const RegexMatch&)>& fn) const {
  return replaceMatches(*this, text, false, fn);
}

std::vector<std::string> Regex::split(std::string_view text) const {
  const auto u = toUtf16(text);
  std::vector<std::string> out;
  if (u.empty()) {
    // Empty text gives no pieces when the pattern can match it, as "" does, and one empty piece
    // otherwise.
    if (!firstMatch16(u)) out.emplace_back();
    return out;
  }
  std::size_t previous = 0;
  for (const auto& m : allMatches16(u)) {
    // An empty match splits nothing at either end of the text or right after the last piece.
    if (m.start == m.end && (m.start == previous || m.start >= u.size())) continue;
    out.push_back(toUtf8(std::u16string_view(u).substr(previous, m.start - previous)));
    previous = m.end;
  }
  // Added even when empty, so "a,b," split at "," ends with "".
  out.push_back(toUtf8(std::u16string_view(u).substr(previous)));
  return out;
}

std::string Regex::escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Comparing bytes is enough: the listed characters are ASCII, which never occurs inside a
    // multi-byte UTF-8 sequence. translate keeps the backslash before each of them, as none is a
    // letter.
    if (std::string_view("\\^$.|?*+()[]{}-/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace qzv::core
