// Field texts of keys, times and tempos.
#include "library/field_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "chordpro/text_util.h"

namespace qzv::library {

namespace {

// Turns typed text into keys, durations and whole numbers, turns such values back into text, and
// settles when a field takes over a value changed elsewhere. The parsers trim first and give none
// for what they cannot read, except that normalizeKeyName keeps unknown text and
// parseWholeNumberText falls back to 0. Both number parsers rely on digitsValue to bound the
// digits before any arithmetic. followSongKey combines the key parsing with the takeover rule.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> parseKeyName(std::string_view text) {
  std::string trimmed = chordpro::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // The first character (a whole UTF-8 sequence) upper-cased, the rest lower-cased.
  std::size_t first = 1;
  while (first < trimmed.size() && (static_cast<unsigned char>(trimmed[first]) & 0xC0) == 0x80) ++first;
  std::string head = trimmed.substr(0, first);
  // ASCII letters are enough here, since any other first character fails the root test below.
  if (head.size() == 1 && head[0] >= 'a' && head[0] <= 'z') head[0] = static_cast<char>(head[0] - 32);
  std::string key = head + chordpro::toLowerCase(std::string_view(trimmed).substr(first));
  // The signs take several bytes in UTF-8, and the test below looks at a single one, so they are
  // replaced before it.
  replaceAll(key, "\u266F", "#");
  replaceAll(key, "\u266D", "b");
  // A root A-G, an optional # or b, an optional mode word, nothing else.
  if (key[0] < 'A' || key[0] > 'G') return std::nullopt;
  std::string_view rest = std::string_view(key).substr(1);
  // At most one accidental is taken off: "C##" leaves "#", which matches no mode word.
  if (!rest.empty() && (rest[0] == '#' || rest[0] == 'b')) rest.remove_prefix(1);
  // The empty word accepts a bare root. "F#m" leaves "m" and passes; "Cm7" leaves "m7" and fails.
  for (std::string_view mode : {"", "m", "min", "maj", "minor", "major"})
    if (rest == mode) return key;
  return std::nullopt;
}

std::optional<std::string> normalizeKeyName(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string trimmed = chordpro::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  if (auto key = parseKeyName(trimmed)) return key;
  return trimmed;
}

std::string formatMinutesSeconds(std::chrono::microseconds duration) {
  // The cast cuts off fractions, so 65.9 s shows as "1:05".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  char out[32];
  std::snprintf(out, sizeof out, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return out;
}

std::string formatMinutesSecondsTenths(std::optional<std::chrono::microseconds> duration) {
  if (!duration) return {};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count();
  const auto seconds = millis / 1000;
  char out[40];
  // Tenths are cut off, not rounded: 65,990 ms leaves 990, which gives 9 and "1:05.9".
  std::snprintf(out, sizeof out, "%lld:%02lld.%lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60), static_cast<long long>((millis % 1000) / 100));
  return out;
}

std::string formatRoundedBpm(std::optional<double> bpm) {
  // NaN and infinity are turned away because converting them to an integer is undefined.
  if (!bpm || !std::isfinite(*bpm)) return {};
  return std::to_string(static_cast<long long>(std::round(*bpm)));
}

namespace {
// A whole number of ASCII digits, none for anything else (or one that does not fit).
std::optional<long long> digitsValue(std::string_view text) {
  // Twelve digits at most keep the sum, and the minutes times 60 in parseDurationText, well within
  // long long.
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}
}  // namespace

std::optional<std::chrono::seconds> parseDurationText(std::string_view raw) {
  const std::string text = chordpro::trim(raw);
  const std::string_view t(text);
  long long seconds = 0;
  if (const auto colon = t.find(':'); colon != std::string_view::npos) {
    if (t.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    const auto minutes = digitsValue(t.substr(0, colon));
    const auto secs = digitsValue(t.substr(colon + 1));
    if (!minutes || !secs) return std::nullopt;
    // "1:75" gives 60 + 59 = 119 seconds. An empty side, as in "5:", has already given none.
    seconds = *minutes * 60 + std::min<long long>(*secs, 59);
  } else {
    const auto n = digitsValue(t);
    if (!n || *n == 0) return std::nullopt;
    // "59" means 59 minutes, or 3540 seconds, while "60" means 60 seconds.
    seconds = *n > 59 ? *n : *n * 60;
  }
  // "0:00" gets this far, unlike a lone 0, and becomes 1 second; "300:00" is cut from 18000 to
  // 10800.
  return std::chrono::seconds(std::clamp<long long>(seconds, 1, 3 * 3600));
}

int parseWholeNumberText(std::string_view raw) {
  const std::string text = chordpro::trim(raw);
  const auto n = digitsValue(text);
  // "1000" becomes 999, but a number of 13 digits is no number to digitsValue and becomes 0.
  return static_cast<int>(std::clamp<long long>(n.value_or(0), 0, 999));
}

bool fieldTakesNewText(FieldFollow rule, bool valueChanged, bool textDiffers, bool focused) {
  switch (rule) {
    case FieldFollow::valueChangedNotFocused:
      return valueChanged && !focused;
    case FieldFollow::valueChangedTextDiffers:
      return valueChanged && textDiffers;
    case FieldFollow::valueChangedTextDiffersNotFocused:
      return valueChanged && textDiffers && !focused;
    case FieldFollow::textDiffers:
      return textDiffers;
  }
  // Reached only by a value that is none of the named rules; the field then keeps its text.
  return false;
}

KeyFieldState followSongKey(KeyFieldState field, const std::optional<std::string>& previousKey,
                            const std::optional<std::string>& newKey, bool focused) {
  const std::string text = newKey ? *newKey : std::string();
  field.committedKey = normalizeKeyName(newKey ? std::optional<std::string_view>(*newKey) : std::nullopt);
  // If the key goes from G to A while the user types, the committed key is already A but the typed
  // text and its error stay. This rule does not look at whether the text differs, so an unfocused
  // field loses its error even when the text is the same.
  if (fieldTakesNewText(FieldFollow::valueChangedNotFocused, previousKey != newKey, field.text != text, focused)) {
    field.text = text;
    field.showsError = false;
  }
  return field;
}

}  // namespace qzv::library
