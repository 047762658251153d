// The members of a JSON object text visited in one strict walk, without building the value or
// keeping the members: for readers that look at a few members of many texts.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace qzv::core {

struct JsonMemberView {
  // The key, unescaped (valid during the visit only).
  std::string_view key;
  std::size_t begin = 0;       // the key's opening quote
  std::size_t valueBegin = 0;  // the value's first character
  std::size_t end = 0;         // just past the value
};

// Visits the top-level members of an object text in stored order; false (after visiting the
// members before the fault) when the text is not an object that `decodeJsonText` would read, as
// `jsonObjectMembers` decides.
bool visitJsonObjectMembers(std::string_view text, const std::function<void(const JsonMemberView&)>& visit);

// The same visit of an object text that has been walked already (a value inside a text that
// `visitJsonObjectMembers` accepted): only quotes, escapes and brackets are looked at.
void visitWalkedJsonObjectMembers(std::string_view object, const std::function<void(const JsonMemberView&)>& visit);

}  // namespace qzv::core
