// The account code's trimming of typed and stored texts (e-mail addresses, endpoints, codes).
#pragma once

#include <string>
#include <string_view>

namespace qzv::cloud {

// The text without blanks, tabs and line breaks at either end.
inline std::string trimBlanks(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1));
}

}  // namespace qzv::cloud
