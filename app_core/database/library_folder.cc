// Where the song library lives: its folder, the database file in it and the files kept beside it.
#include "database/library_folder.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "core/paths.h"

namespace qzv::database {

namespace fs = std::filesystem;

namespace {

// "std::filesystem::__cxx11::filesystem_error" -> "filesystem_error".
std::string shortTypeName(const std::type_info& type) {
  int status = 0;
  // Given a null buffer, __cxa_demangle allocates its result with malloc, so the pointer is
  // released with std::free rather than delete.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  // When demangling fails the mangled name is used, so the caller still gets a label.
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  if (auto cut = name.rfind("::"); cut != std::string::npos) name = name.substr(cut + 2);
  return name;
}

// Makes one folder whose parent must already exist.
void makeFolder(const fs::path& folder) {
  std::error_code ec;
  // The error_code form answers false for a missing or unreadable path instead of throwing. A
  // folder that is already there ends the call, so repeated calls change nothing.
  if (fs::is_directory(folder, ec)) return;
  if (!fs::is_directory(folder.parent_path(), ec)) {
    throw fs::filesystem_error("the folder that should hold it does not exist", folder,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  fs::create_directory(folder);  // throws filesystem_error
}

}  // namespace

Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // Copied at once, because a later change to the environment may invalidate what getenv points
    // to. A variable set to nothing comes back as an empty string, not as none.
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
  };
}

fs::path documentsDirectory(const Environment& environment) {
  try {
    return core::paths().documentsDirectory();
  } catch (...) {
    auto home = environment("HOME");
    // A bare throw passes on the provider's own exception with its type intact, so callers can
    // still catch it as such.
    if (!home || home->empty()) throw;
    const fs::path documents = fs::path(*home) / "Documents";
    // $HOME itself must already exist. If it does not, the filesystem_error from here replaces the
    // provider's exception.
    makeFolder(documents);
    return documents;
  }
}

fs::path documentsDirectory() { return documentsDirectory(processEnvironment()); }

fs::path libraryDirectory() {
  const fs::path folder = documentsDirectory() / kLibraryFolderName;
  makeFolder(folder);
  return folder;
}

fs::path libraryDatabasePath() { return libraryDirectory() / kDatabaseFileName; }

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  // += joins the text with no separator, so "x.db" becomes "x.db-wal"; the / operator would give
  // "x.db/-wal".
  out += std::string(suffix);
  return out;
}

fs::path recoveryNoticePath(const fs::path& databasePath) { return withSuffix(databasePath, ".recovery_notice.json"); }

std::vector<fs::path> databaseUnit(const fs::path& databasePath) {
  return {databasePath, withSuffix(databasePath, kWalSuffix), withSuffix(databasePath, kShmSuffix)};
}

std::string_view nameOf(LibraryUnreachableCause cause) {
  switch (cause) {
    case LibraryUnreachableCause::other:
      return "other";
    case LibraryUnreachableCause::newerVersion:
      return "newer_version";
    case LibraryUnreachableCause::readOnly:
      return "read_only";
  }
  return "other";
}

// Rethrows the error to learn its type. The handlers run from derived to base: a filesystem_error
// is also a system_error and a std::exception, so an earlier base handler would lose the path or
// the code. The cause stays `other` whatever the error; a caller that knows better sets it
// afterwards.
LibraryUnreachable LibraryUnreachable::fromError(const std::exception_ptr& error,
                                                 const std::optional<fs::path>& probedPath) {
  LibraryUnreachable record;
  if (probedPath) record.path = probedPath->string();
  try {
    if (error) std::rethrow_exception(error);
    record.detail = "null";
  } catch (const fs::filesystem_error& e) {
    if (!e.path1().empty()) record.path = e.path1().string();
    // An already wrapped error is recorded under the plain name, so wrapping does not alter the
    // detail.
    record.detail = dynamic_cast<const LibraryUnreachableException*>(&e) ? "filesystem_error" : shortTypeName(typeid(e));
    if (e.code().value() != 0) record.detail += " os=" + std::to_string(e.code().value());
  } catch (const std::system_error& e) {
    record.detail = shortTypeName(typeid(e));
    if (e.code().value() != 0) record.detail += " os=" + std::to_string(e.code().value());
  } catch (const std::exception& e) {
    record.detail = shortTypeName(typeid(e));
  } catch (...) {
    record.detail = "unknown";
  }
  return record;
}

std::string LibraryUnreachable::toString() const {
  return "LibraryUnreachable(" + std::string(nameOf(cause)) + ", " + detail + ")";
}

std::vector<std::pair<std::string, std::string>> LibraryUnreachable::toLog() const {
  return {{"cause", std::string(nameOf(cause))}, {"detail", detail}};
}

// The text is built once and stored because what() is noexcept and returns a pointer into it. It
// reads record_, which is declared before text_ and so is initialised first.
LibraryUnreachableException::LibraryUnreachableException(const fs::filesystem_error& error, LibraryUnreachable record)
    : fs::filesystem_error(error),
      record_(std::move(record)),
      text_("LibraryUnreachableException(" + std::string(nameOf(record_.cause)) + "): " + error.what()) {}

bool isFileSystemError(const std::exception_ptr& error) {
  try {
    // Matches derived types too, LibraryUnreachableException among them. A null pointer throws
    // nothing and falls through to false.
    if (error) std::rethrow_exception(error);
  } catch (const fs::filesystem_error&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace qzv::database
