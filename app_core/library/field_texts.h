// The text forms of the values a user types into fields that also follow their value: key names,
// minutes and seconds, tenths, whole beats per minute; and the one rule by which such a field takes
// over a value that changed elsewhere without overwriting what the user is typing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qzv::library {

// " am " gives "Am", "f♯m" gives "F#m", "BB" gives "Bb", "CM" gives "Cm"; "H", "A minor" and
// "Cm7" give none. The first character is upper-cased, the rest lower-cased, ♯ and ♭ become # and
// b, and the result must be a root, an optional # or b and an optional mode word (m, min, maj,
// minor, major).
std::optional<std::string> parseKeyName(std::string_view text);
// None for a missing or blank text; else the recognised key, or the trimmed text as typed.
std::optional<std::string> normalizeKeyName(std::optional<std::string_view> text);

// "1:05" for 65 s, "60:00" for an hour, "0:00" for 0.
std::string formatMinutesSeconds(std::chrono::microseconds duration);
// "1:05.4" for 65,432 ms; the empty text for none.
std::string formatMinutesSecondsTenths(std::optional<std::chrono::microseconds> duration);
// The tempo rounded (halves away from zero) as an integer; the empty text for none.
std::string formatRoundedBpm(std::optional<double> bpm);

// A duration typed as "m:ss" or as one number (above 59 seconds, else minutes): seconds above 59
// count as 59; none for anything else (blank, three parts, not numbers, a lone 0). The result is
// clamped to 1 second .. 3 hours.
std::optional<std::chrono::seconds> parseDurationText(std::string_view text);
// A whole number typed into a field: 0 for anything that is not one, clamped to 0 .. 999.
int parseWholeNumberText(std::string_view text);

// When a field that follows a value takes over the value's new text.
enum class FieldFollow {
  valueChangedNotFocused,         // the value changed and the field is not being typed into
  valueChangedTextDiffers,        // the value changed and the text differs
  valueChangedTextDiffersNotFocused,
  textDiffers,                    // the shown text differs
};
bool fieldTakesNewText(FieldFollow rule, bool valueChanged, bool textDiffers, bool focused);

// The song key field: its shown text, its last committed key and its error.
struct KeyFieldState {
  std::string text;
  std::optional<std::string> committedKey;
  bool showsError = false;
  bool operator==(const KeyFieldState&) const = default;
};
// The field is handed a new key: its committed key always follows; the text is replaced (and a
// shown error cleared) when the key changed and the field has not the focus.
KeyFieldState followSongKey(KeyFieldState field, const std::optional<std::string>& previousKey,
                            const std::optional<std::string>& newKey, bool focused);

}  // namespace qzv::library
