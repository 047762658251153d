// Regular expressions with ECMAScript meaning, counting UTF-16 code units.
//
// Patterns are written as in ECMAScript (the way rules and formats give them); they run on ICU's
// engine after a small translation where the two disagree: \d, \w, \s and \b keep their ASCII /
// ECMAScript meaning, `$` without multi-line means only the end of the text, `{` and `}` that
// do not form a quantifier are literal, and `[^]` means any character. Match positions are
// UTF-16 offsets; group texts are UTF-8. A compiled `Regex` is immutable and may be shared
// between threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace qzv::core {

struct RegexOptions {
  bool multiLine = false;
  bool caseSensitive = true;
  bool dotAll = false;
  bool unicode = false;
};

// A pattern that does not compile. Prints as "FormatException: <reason>".
class RegexSyntaxError : public Exception {
 public:
  explicit RegexSyntaxError(const std::string& reason) : Exception("FormatException: " + reason) {}
};

struct RegexMatch {
  std::size_t start = 0;  // UTF-16 offsets into the searched text
  std::size_t end = 0;
  // group(0) is the whole match; groups that did not take part are absent.
  std::vector<std::optional<std::string>> groups;
  std::vector<std::pair<std::size_t, std::size_t>> groupSpans;  // UTF-16; (npos, npos) when absent
  std::vector<std::string> groupNames;                          // "" for unnamed groups

  const std::optional<std::string>& group(std::size_t i) const { return groups.at(i); }
  std::string text(std::size_t i = 0) const { return groups.at(i).value_or(std::string()); }
  std::optional<std::string> named(std::string_view name) const;
  std::size_t groupCount() const { return groups.empty() ? 0 : groups.size() - 1; }
};

class Regex {
 public:
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  ~Regex();
  Regex(const Regex&);
  Regex& operator=(const Regex&);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  const std::string& pattern() const { return source_; }

  bool hasMatch(std::string_view text) const;
  // First match at or after the UTF-16 offset `start`.
  std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t start = 0) const;
  std::vector<RegexMatch> allMatches(std::string_view text, std::size_t start = 0) const;
  // Matches the whole of `text`.
  std::optional<RegexMatch> matchWhole(std::string_view text) const;

  // Replacements take the text literally (no "$1" expansion); use the function form for groups.
  std::string replaceAll(std::string_view text, std::string_view replacement) const;
  std::string replaceAll(std::string_view text, const std::function<std::string(const RegexMatch&)>& fn) const;
  std::string replaceFirst(std::string_view text, std::string_view replacement) const;
  std::string replaceFirst(std::string_view text, const std::function<std::string(const RegexMatch&)>& fn) const;

  // Splits `text` at the matches, the way ECMAScript strings do.
  std::vector<std::string> split(std::string_view text) const;

  // The same searches on text that is already UTF-16, for callers that search one text often.
  std::optional<RegexMatch> firstMatch16(std::u16string_view text, std::size_t start = 0) const;
  std::vector<RegexMatch> allMatches16(std::u16string_view text, std::size_t start = 0) const;

  // `text` with every character that has a meaning in patterns escaped.
  static std::string escape(std::string_view text);

 private:
  struct Impl;
  std::string source_;
  std::shared_ptr<const Impl> impl_;
};

// The ICU pattern that a pattern in ECMAScript syntax turns into (exposed for tests).
std::u16string translateEcmaPattern(std::u16string_view pattern, const RegexOptions& options);

}  // namespace qzv::core
