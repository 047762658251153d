// UTF-8 text measured in UTF-16 code units.
//
// Strings are UTF-8 everywhere, but offsets, lengths and limits in many records and rules count
// UTF-16 code units (a character outside the Basic Multilingual Plane counts two). These helpers
// convert between the two. Invalid UTF-8 is read as U+FFFD per maximal ill-formed subsequence,
// the same way ICU converts it, so offsets always agree with `toUtf16`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qzv::core {

// Length of `s` in UTF-16 code units.
std::size_t utf16Length(std::string_view s);
// The same for text known to be valid UTF-8 (`isValidUtf8`), eight bytes at a time.
std::size_t utf16LengthOfValidUtf8(std::string_view s);

// UTF-16 offset of the byte offset `byte` (clamped to the end; a byte inside a character counts
// as the start of that character).
std::size_t utf16Offset(std::string_view s, std::size_t byte);

// Byte offset of the UTF-16 offset `unit` (clamped to the end). An offset between the two halves of
// a surrogate pair gives the start of that character.
std::size_t byteOffset(std::string_view s, std::size_t unit);

// The part of `s` between two UTF-16 offsets, as UTF-8.
std::string utf16Substring(std::string_view s, std::size_t startUnit, std::size_t endUnit = std::string::npos);

std::u16string toUtf16(std::string_view s);
// Lone surrogates become U+FFFD.
std::string toUtf8(std::u16string_view s);

// Converts between byte offsets and UTF-16 offsets of one text while walking through it, with the
// results of `utf16Offset` and `byteOffset`. Each call walks from the nearest of the last two
// positions it stopped at (or from the start of the text), so offsets visited mostly in increasing
// order, such as the start and end of each token of a text in turn, cost linear time altogether.
class Utf16Cursor {
 public:
  // `knownValid`: the text is valid UTF-8, so that `unitOf` counts eight bytes at a time.
  explicit Utf16Cursor(std::string_view s, bool knownValid = false) : s_(s), valid_(knownValid) {}

  // `utf16Offset(s, byte)`.
  std::size_t unitOf(std::size_t byte);
  // `byteOffset(s, unit)`.
  std::size_t byteOf(std::size_t unit);

 private:
  // A character boundary and the UTF-16 units before it.
  struct Mark {
    std::size_t byte = 0;
    std::size_t unit = 0;
  };
  const Mark& nearestBefore(bool byByte, std::size_t target) const;
  void remember(Mark m);

  std::string_view s_;
  bool valid_ = false;
  Mark last_;
  Mark previous_;
};

// `s` with every ill-formed sequence replaced by U+FFFD (unchanged when already valid).
std::string sanitizeUtf8(std::string_view s);
bool isValidUtf8(std::string_view s);
// What one pass over `s` finds: ASCII only, other valid UTF-8, or ill-formed sequences.
enum class Utf8Kind { ascii, valid, invalid };
Utf8Kind classifyUtf8(std::string_view s);

}  // namespace qzv::core
