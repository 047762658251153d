// Small helpers the audio services share.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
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

// Loads the first of `names` that loads and whose entry points `bindAll` finds (it binds them with
// `bindSymbol`), and keeps it loaded; null when none does.
void* openRuntimeLibrary(std::initializer_list<const char*> names, const std::function<bool(void*)>& bindAll);
// Looks up an entry point of a library loaded at run time (dlopen) into `fn`; false when the
// library lacks it.
void* librarySymbol(void* handle, const char* name);
template <class F>
bool bindSymbol(void* handle, F& fn, const char* name) {
  fn = reinterpret_cast<F>(librarySymbol(handle, name));
  return fn != nullptr;
}

}  // namespace qzv::audio
