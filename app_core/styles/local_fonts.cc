// Local system fonts: the system index, the scans of collections and user folders, and the
// enabled families.
#include "styles/local_fonts.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "core/preference_store.h"
#include "core/worker.h"
#include "styles/font_collection.h"
#include "styles/font_registration.h"

namespace qzv::styles {

namespace fs = std::filesystem;
using settings::PdfFontChoice;

namespace {

// Finds font files by name in the system folders, in collections and in the user's own folders,
// registers the families the user enabled, and keeps the enabled names and the user's folders in
// the preference store. A file's name without its extension serves as the family name throughout.
// Scans and file preparation run on workers and return plain values; the coroutines merge these
// into the members and register fonts afterwards. Lookups read what the last scan left behind, so
// a scan has to run before a user folder or a collection can be found.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The length check comes first because the subtraction would wrap around for a text shorter than
// the suffix.
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A folder in the unreadable list means that the file map may be incomplete, so a name absent from
// it proves nothing.
struct ScanResult {
  std::map<std::string, fs::path> files;
  std::vector<fs::path> unreadable;
};

// The split between unreadable and notFont decides what happens to a stored name at start-up: the
// first keeps it for another try, the second lets it be dropped.
enum class LoadOutcome { loaded, missing, unreadable, notFont };

}  // namespace

std::vector<fs::path> systemFontFolders() {
  std::vector<fs::path> folders{"/usr/share/fonts/", "/usr/local/share/fonts/"};
  // Without HOME only the two shared folders are searched.
  if (const char* home = std::getenv("HOME")) folders.push_back(fs::path(home) / ".local/share/fonts/");
  return folders;
}

const std::vector<fs::path>& SystemFontIndex::listSystemFontFiles() {
  // The listing is reused until it is cleared. An empty result does not count as cached, so the
  // folders are listed again on the next call.
  if (!files_.empty()) return files_;
  for (const auto& folder : folders_) {
    std::error_code ec;
    // A folder that simply does not exist is passed over without a message; only a failed check is
    // reported.
    if (!fs::exists(folder, ec)) {
      if (ec) fontConsoleLine("system font folder " + folder.string() + " cannot be checked: " + ec.message());
      continue;
    }
    fs::directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string path = it->path().string();
      if (endsWith(path, ".ttf") || endsWith(path, ".otf")) files_.push_back(it->path());
    }
    // An error ends the walk of this folder only: files found before it stay, and the next folder
    // is still tried.
    if (ec) fontConsoleLine("system font folder " + folder.string() + " cannot be listed: " + ec.message());
  }
  return files_;
}

const std::map<std::string, fs::path>& SystemFontIndex::systemFontIndexMap() {
  if (names_.empty()) {
    // Later files overwrite earlier ones with the same stem. In the default folder order,
    // "Foo.ttf" in the home folder therefore wins over "Foo.otf" in a shared one.
    for (const auto& file : listSystemFontFiles()) names_[file.stem().string()] = file;
  }
  return names_;
}

// The name map is built from the file list, so both go together; clearing the names alone would
// rebuild them from the old listing.
void SystemFontIndex::clearSystemFontIndex() {
  files_.clear();
  names_.clear();
}

// An empty list stands for the default system folders, so a caller cannot ask for no folders at
// all.
LocalSystemFontService::LocalSystemFontService(std::vector<fs::path> systemFolders)
    : index_(systemFolders.empty() ? systemFontFolders() : std::move(systemFolders)) {}

std::shared_ptr<LocalSystemFontService> LocalSystemFontService::create(core::Container&) {
  return std::make_shared<LocalSystemFontService>();
}

core::Task<void> LocalSystemFontService::scanOsFontCollections() {
  // The folder list is copied into the lambda, so the worker does not reach into the index.
  auto result = co_await core::onWorker([folders = index_.folders()] {
    ScanResult out;
    for (const auto& folder : folders) {
      std::error_code ec;
      if (!fs::exists(folder, ec)) continue;
      fs::directory_iterator it(folder, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || !endsWith(lowered(it->path().string()), ".ttc")) continue;
        out.files.emplace(it->path().stem().string(), it->path());  // the first of a name stays
      }
      if (ec) {
        fontConsoleLine("OS collection scan failed for " + folder.string() + ": " + ec.message());
        out.unreadable.push_back(folder);
      }
    }
    return out;
  });
  // The collection map is replaced whole, while unreadable folders are added to a set that the
  // user folder scans also fill.
  collectionFiles_ = std::move(result.files);
  unreadableFolders_.insert(result.unreadable.begin(), result.unreadable.end());
}

core::Task<void> LocalSystemFontService::scanUserFontRoot(fs::path folder) {
  auto result = co_await core::onWorker([folder] {
    ScanResult out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      // A folder the user added that is not there now (a drive not mounted) says nothing about the
      // families that live in it.
      out.unreadable.push_back(folder);
      return out;
    }
    // A subfolder without read permission is stepped over instead of ending the walk.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code fileEc;
      if (!it->is_regular_file(fileEc)) continue;
      const std::string lower = lowered(it->path().string());
      if (endsWith(lower, ".ttf") || endsWith(lower, ".otf") || endsWith(lower, ".ttc")) {
        out.files[it->path().stem().string()] = it->path();
      }
    }
    if (ec) {
      fontConsoleLine("Scan failed for " + folder.string() + ": " + ec.message());
      out.unreadable.push_back(folder);
    }
    return out;
  });
  // Roots are scanned in stored order and later ones overwrite, so when two roots hold the same
  // stem, the one added last wins.
  for (auto& [name, path] : result.files) userFolderFiles_[name] = path;
  unreadableFolders_.insert(result.unreadable.begin(), result.unreadable.end());
}

// Both kinds of scan add to the unreadable set, so it is emptied once before either runs. The user
// map is emptied here too, because each root only adds to it and files of earlier scans would
// otherwise linger.
core::Task<void> LocalSystemFontService::scanLocalFontFiles() {
  userFolderFiles_.clear();
  unreadableFolders_.clear();
  co_await scanOsFontCollections();
  for (const auto& root : co_await readUserFontRoots()) co_await scanUserFontRoot(root);
}

// The order is the precedence: a file in a user folder hides a system font of the same name, and a
// collection is used only when neither of those has the name.
std::optional<fs::path> LocalSystemFontService::resolveLocalFontPath(const std::string& name) {
  if (auto it = userFolderFiles_.find(name); it != userFolderFiles_.end()) return it->second;
  const auto& index = index_.systemFontIndexMap();
  if (auto it = index.find(name); it != index.end()) return it->second;
  if (auto it = collectionFiles_.find(name); it != collectionFiles_.end()) return it->second;
  return std::nullopt;
}

namespace {

struct Prepared {
  LoadOutcome outcome = LoadOutcome::loaded;
  fs::path file;
  std::string error;
};

// Blocking: the file to register for `path` (a collection's face written out), or why there is none.
Prepared prepareLocalFont(const fs::path& path) {
  Prepared out;
  // Both kinds of failure become values in the result, so one bad file cannot abort a worker trip
  // that prepares many.
  try {
    out.file = standaloneFontFile(path);
  } catch (const FontFormatError& e) {
    out.outcome = LoadOutcome::notFont;
    out.error = e.what();
  } catch (const std::exception& e) {
    out.outcome = LoadOutcome::unreadable;
    out.error = e.what();
  }
  return out;
}

}  // namespace

// The name is taken by value because the coroutine suspends, and a reference could outlive the
// caller's string.
core::Task<bool> LocalSystemFontService::loadLocalSystemFamily(std::string name) {
  if (loadedFamilies_.count(name)) co_return true;
  auto path = resolveLocalFontPath(name);
  if (!path) co_return false;
  auto prepared = co_await core::onWorker([p = *path] { return prepareLocalFont(p); });
  if (prepared.outcome == LoadOutcome::loaded) {
    try {
      registerFontFileAs(prepared.file, name);
      // Another call for the same name may have finished during the wait above; testing the
      // insertion keeps the name from entering the ordered list twice.
      if (loadedFamilies_.insert(name).second) loadedOrder_.push_back(name);
      co_return true;
    } catch (const std::exception& e) {
      // A failed registration reuses the error field, so the single message below covers both
      // preparation and registration.
      prepared.error = e.what();
    }
  }
  fontConsoleLine("Local system font load failed for " + name + ": " + prepared.error);
  co_return false;
}

core::Task<std::vector<std::string>> LocalSystemFontService::readLocalSystemFamilies() const {
  auto store = co_await core::PreferenceStore::obtain();
  co_return store->read<std::vector<std::string>>(kLocalSystemFontFamiliesKey).value_or(std::vector<std::string>{});
}

core::Task<void> LocalSystemFontService::writeLocalSystemFamilies(std::vector<std::string> names) const {
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setStringList(kLocalSystemFontFamiliesKey, std::move(names));
}

core::Task<void> LocalSystemFontService::loadLocalSystemFonts() {
  const auto enabled = co_await readLocalSystemFamilies();
  if (enabled.empty()) co_return;  // nothing to look for: the folders are not listed at all
  // Clearing the index first makes fonts installed or removed since the last listing show up.
  index_.clearSystemFontIndex();
  index_.systemFontIndexMap();
  co_await scanLocalFontFiles();
  // Every file is prepared in one trip to a worker; the registrations follow on this thread.
  std::vector<std::optional<fs::path>> paths;
  // This list runs parallel to the enabled names. An empty entry means either already loaded or
  // not found, and the loop below tells the two apart by testing the loaded set first.
  for (const auto& name : enabled) paths.push_back(loadedFamilies_.count(name) ? std::nullopt : resolveLocalFontPath(name));
  const auto prepared = co_await core::onWorker([paths] {
    std::vector<Prepared> out;
    // Names without a path still get a placeholder, so that index i means the same family in all
    // three lists.
    for (const auto& p : paths) out.push_back(p ? prepareLocalFont(*p) : Prepared{LoadOutcome::notFont, {}, "no file"});
    return out;
  });
  std::vector<std::string> kept;
  const FontRegistrationBatch batch;  // the text engine is told once, at the end
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    const std::string& name = enabled[i];
    // This also handles a name stored twice: the first occurrence loads it, and the second finds
    // it loaded and is kept as well.
    if (loadedFamilies_.count(name)) {
      kept.push_back(name);
      continue;
    }
    if (!paths[i]) {
      // Gone for good only when every folder it could lie in was read.
      if (!unreadableFolders_.empty()) kept.push_back(name);
      continue;
    }
    std::string error = prepared[i].error;
    if (prepared[i].outcome == LoadOutcome::loaded) {
      try {
        registerFontFileAs(prepared[i].file, name);
        if (loadedFamilies_.insert(name).second) loadedOrder_.push_back(name);
        kept.push_back(name);
        continue;
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    fontConsoleLine("Local system font load failed for " + name + ": " + error);
    // A file that could not be read may be readable at the next start; one that is no font is dropped.
    if (prepared[i].outcome == LoadOutcome::unreadable) kept.push_back(name);
  }
  // Names are only ever left out, so equal sizes mean an unchanged list and no write. With A
  // loaded and B not a font, one of two names is kept and the shorter list is stored.
  if (kept.size() < enabled.size()) co_await writeLocalSystemFamilies(std::move(kept));
}

// Needs only a resolvable path, not a registered family. For a collection the path is that of the
// collection itself, not of the face written to the cache folder.
std::optional<PdfFontChoice> LocalSystemFontService::localFontChoice(const std::string& name) {
  auto path = resolveLocalFontPath(name);
  if (!path) return std::nullopt;
  PdfFontChoice choice;
  choice.label = choice.family = name;
  choice.monospace = settings::isMonospaceFontFamily(name);
  choice.regularFile = path->string();
  choice.source = settings::PdfFontSource::system;
  return choice;
}

core::Task<std::vector<PdfFontChoice>> LocalSystemFontService::localSystemFontChoices() {
  std::vector<PdfFontChoice> out;
  for (const auto& name : co_await readLocalSystemFamilies()) {
    // An enabled name whose file is not found is left out of the choices but stays in the stored
    // list.
    if (auto c = localFontChoice(name)) out.push_back(std::move(*c));
  }
  co_return out;
}

core::Task<std::optional<PdfFontChoice>> LocalSystemFontService::addLocalSystemFamily(std::string name) {
  // Loading comes first, so a name that cannot be registered never reaches the stored list through
  // this call.
  if (!co_await loadLocalSystemFamily(name)) co_return std::nullopt;
  auto choice = localFontChoice(name);
  if (!choice) co_return std::nullopt;
  auto enabled = co_await readLocalSystemFamilies();
  if (std::find(enabled.begin(), enabled.end(), name) == enabled.end()) {
    enabled.push_back(name);
    co_await writeLocalSystemFamilies(std::move(enabled));
  }
  co_return choice;
}

// Removes one stored entry and forgets that the family is loaded. The fontconfig registration
// itself stays, and adding the family again later runs through a new registration.
core::Task<void> LocalSystemFontService::removeLocalSystemFamily(std::string name) {
  auto enabled = co_await readLocalSystemFamilies();
  if (auto it = std::find(enabled.begin(), enabled.end(), name); it != enabled.end()) enabled.erase(it);
  co_await writeLocalSystemFamilies(std::move(enabled));
  loadedFamilies_.erase(name);
  std::erase(loadedOrder_, name);
}

core::Task<std::vector<std::string>> LocalSystemFontService::readUserFontRoots() const {
  auto store = co_await core::PreferenceStore::obtain();
  co_return store->read<std::vector<std::string>>(kUserFontDirectoryRootsKey).value_or(std::vector<std::string>{});
}

core::Task<void> LocalSystemFontService::writeUserFontRoots(std::vector<std::string> roots) const {
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setStringList(kUserFontDirectoryRootsKey, std::move(roots));
}

core::Task<bool> LocalSystemFontService::addUserFontRoot(fs::path folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) co_return false;
  // Equal folders must give equal strings for the duplicate check below: "/a/b/../c/" first
  // becomes "/a/c/", and the next step trims it to "/a/c". The root folder keeps its slash.
  fs::path normal = fs::absolute(folder).lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();  // no trailing "/"
  const std::string absolute = normal.string();
  auto roots = co_await readUserFontRoots();
  if (std::find(roots.begin(), roots.end(), absolute) == roots.end()) {
    roots.push_back(absolute);
    co_await writeUserFontRoots(std::move(roots));
  }
  // The index and all scans are redone at once, so names from the new folder resolve as soon as
  // the call returns. This happens for a folder already in the list too.
  index_.clearSystemFontIndex();
  index_.systemFontIndexMap();
  co_await scanLocalFontFiles();
  co_return true;
}

core::Task<void> LocalSystemFontService::rememberFontFolderPickerDir(fs::path folder) const {
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString(kFontFolderPickerLastDirKey, fs::absolute(folder).string());
}

core::Task<std::optional<fs::path>> LocalSystemFontService::fontFolderPickerInitialDirectory() const {
  auto store = co_await core::PreferenceStore::obtain();
  const auto last = store->read<std::string>(kFontFolderPickerLastDirKey).value_or("");
  std::error_code ec;
  // The remembered folder counts only while it still exists; otherwise the desktop's download
  // folder is asked for.
  if (!last.empty() && fs::is_directory(last, ec)) co_return fs::absolute(last);
  // Starting the tool blocks until it exits, which is why this runs on a worker.
  co_return co_await core::onWorker([]() -> std::optional<fs::path> {
    gchar* out = nullptr;
    GError* error = nullptr;
    gint status = 0;
    // The argument vector takes non-const strings, hence local arrays instead of literals.
    gchar tool[] = "xdg-user-dir";
    gchar which[] = "DOWNLOAD";
    gchar* argv[] = {tool, which, nullptr};
    // Success here means the tool was started and finished; whether it printed a usable folder is
    // settled by the directory test below.
    if (!g_spawn_sync(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &out, nullptr, &status, &error)) {
      fontConsoleLine(std::string("pickerInitialDirectory: ") + (error ? error->message : "xdg-user-dir failed"));
      g_clear_error(&error);
      return std::nullopt;
    }
    std::string text = out ? out : "";
    // GLib allocated the output, so it is released here once its text has been copied.
    g_free(out);
    // The tool ends its output with a newline, which would otherwise become part of the path. With
    // no newline the whole text is kept.
    text = text.substr(0, text.find('\n'));
    std::error_code e;
    if (!text.empty() && fs::is_directory(text, e)) return fs::path(text);
    return std::nullopt;
  });
}

std::vector<std::string> LocalSystemFontService::localFontNames() {
  // A name found in several places appears once. The set yields byte order, and the stable sort
  // keeps that order among names that differ only in case, so "beta", "alpha" and "Alpha" come out
  // as "Alpha", "alpha", "beta".
  std::set<std::string> names;
  for (const auto& [name, path] : index_.systemFontIndexMap()) names.insert(name);
  for (const auto& [name, path] : userFolderFiles_) names.insert(name);
  for (const auto& [name, path] : collectionFiles_) names.insert(name);
  std::vector<std::string> out(names.begin(), names.end());
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return lowered(a) < lowered(b); });
  return out;
}

}  // namespace qzv::styles
