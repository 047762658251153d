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

// `s` with every ill-formed sequence replaced by U+FFFD (unchanged when already valid).
std::string sanitizeUtf8(std::string_view s);
bool isValidUtf8(std::string_view s);

}  // namespace qzv::core
