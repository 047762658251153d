// Small helpers the audio services share.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace qzv::audio {

// The text of a failure as the services show it (the exception's own text).
std::string failureText(const std::exception_ptr& error);

// ASCII lower case, and the text without white space at either end.
std::string lower(std::string_view text);
std::string trim(std::string_view text);

// The folder of the running program (where "lib" and "data" are).
std::filesystem::path programFolder();

}  // namespace qzv::audio
