// Telling a field sealed by end-to-end encryption from the user's plain text, without opening it.
#include "chordpro/sealed_text.h"

#include "chordpro/parser.h"
#include "chordpro/text_util.h"

namespace qzv::chordpro {

namespace {

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '-' ||
         c == '_';
}

// The number of bytes the text decodes to as padded Base64 (either alphabet), or none.
std::optional<std::size_t> base64DecodedLength(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && s[s.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < s.size() - padding; ++i) {
    if (!isBase64Char(s[i])) return std::nullopt;
  }
  return s.size() / 4 * 3 - padding;
}

}  // namespace

bool looksLikeCiphertext(std::string_view text) {
  const auto length = base64DecodedLength(trimView(text));
  return length && *length >= 28;
}

std::string describeTextForLog(const std::optional<std::string>& text) {
  if (!text) return "null";
  return "lb=" + std::string(textLengthBucket(utf16Units(*text))) + " op=" + (looksLikeCiphertext(*text) ? "true" : "false");
}

}  // namespace qzv::chordpro
