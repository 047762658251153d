// A text written as a JSON string: '"' and '\' escaped, \b \f \n \r \t by their short forms, every
// other byte below 0x20 as \u00XX, everything else as it is. This is how JSON.stringify and
// PostgreSQL's JSON functions both write a string of valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qzv::core {

void appendJsonString(std::string& out, std::string_view text);

}  // namespace qzv::core
