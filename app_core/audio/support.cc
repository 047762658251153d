// Small helpers the audio services share: failure texts, the program's folder and entry points of
// libraries loaded at run time.
#include "audio/support.h"

#include <dlfcn.h>

#include <cctype>
#include <system_error>

namespace qzv::audio {

// Holds the services' common text, path and dlopen work. A library that cannot be bound and an
// executable link that cannot be read come back as a null handle and an empty path, so callers
// test for those values.
std::string failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a signed char gives for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n");
  // substr throws when its start is npos, so blank text leaves here.
  if (b == std::string_view::npos) return {};
  return std::string(text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1));
}

std::filesystem::path programFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

void* librarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

void* openRuntimeLibrary(std::initializer_list<const char*> names, const std::function<bool(void*)>& bindAll) {
  for (const char* name : names) {
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) continue;
    if (bindAll(h)) return h;
    // Pointers that bindAll already stored from this library are dead from here on.
    dlclose(h);
  }
  return nullptr;
}

}  // namespace qzv::audio
