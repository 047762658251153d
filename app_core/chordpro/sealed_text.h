// Telling a field sealed by end-to-end encryption from the user's plain text, without opening it.
//
// A sealed field is the standard Base64 text of a 12-byte nonce, the ciphertext and a 16-byte tag:
// one token of the Base64 alphabet, padded to a multiple of four, at least 28 bytes decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzv::chordpro {

// True when the trimmed text is Base64 that decodes to at least 28 bytes.
bool looksLikeCiphertext(std::string_view text);

// "lb=<size class> op=<looksLikeCiphertext>" ("null" for none): what a log may say about a field
// without showing it.
std::string describeTextForLog(const std::optional<std::string>& text);

}  // namespace qzv::chordpro
