// Small helpers the audio services share.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace qzv::audio {

// The text of a failure as the services show it (the exception's own text).
std::string failureText(const std::exception_ptr& error);

// The folder of the running program (where "lib" and "data" are).
std::filesystem::path programFolder();

}  // namespace qzv::audio
