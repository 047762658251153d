// The swap of a staged restore into the live library.
#include "database/restore_swap.h"

#include <atomic>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "database/library_folder.h"
#include "database/library_open.h"

namespace qzv::database {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

void step(const SwapStepHook& hook, std::string_view name) {
  if (hook) hook(name);
}

}  // namespace

namespace {
std::atomic<int> stagingScopes{0};
}  // namespace

RestoreStagingScope::RestoreStagingScope() { ++stagingScopes; }
RestoreStagingScope::~RestoreStagingScope() { --stagingScopes; }
bool RestoreStagingScope::active() { return stagingScopes.load() > 0; }

fs::path stagedFolderFor(const fs::path& liveFolder) { return withSuffix(liveFolder, kStagedFolderSuffix); }
fs::path asideFolderFor(const fs::path& liveFolder) { return withSuffix(liveFolder, kAsideSuffix); }

void writeRestoreFolderList(const fs::path& libraryFolder, const std::vector<fs::path>& folders) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : folders) list.push_back(f.string());
  core::replaceFileDurably(libraryFolder / kRestoreFoldersFileName, list.dump(), 0600);
}

std::vector<fs::path> readRestoreFolderList(const fs::path& libraryFolder) {
  std::vector<fs::path> out;
  std::ifstream in(libraryFolder / kRestoreFoldersFileName, std::ios::binary);
  if (!in) return out;
  const auto parsed = nlohmann::json::parse(in, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& item : parsed)
    if (item.is_string() && !item.get<std::string>().empty()) out.emplace_back(item.get<std::string>());
  return out;
}

void discardStagedRestore(const fs::path& libraryFolder, const std::vector<fs::path>& folders) {
  for (const auto& f : folders) removeQuietly(stagedFolderFor(f));
  for (const auto& f : readRestoreFolderList(libraryFolder)) removeQuietly(stagedFolderFor(f));
  const fs::path pending = libraryFolder / kRestorePendingFileName;
  for (const auto& p : databaseUnit(pending)) removeQuietly(p);
  for (const auto& p : databaseUnit(withSuffix(pending, ".part"))) removeQuietly(p);
  removeQuietly(libraryFolder / kRestoreFoldersFileName);
}

StagedRestoreOutcome completeStagedRestore(const fs::path& libraryFolder, const SwapStepHook& hook) {
  const fs::path pending = libraryFolder / kRestorePendingFileName;
  const fs::path database = libraryFolder / kDatabaseFileName;
  const auto folders = readRestoreFolderList(libraryFolder);
  const std::vector<fs::path> sides{withSuffix(database, kWalSuffix), withSuffix(database, kShmSuffix)};

  if (!present(pending)) {
    // This process is staging a restore right now: nothing here is a leftover.
    if (RestoreStagingScope::active()) return StagedRestoreOutcome::nothingStaged;
    // No commit marker: either a staging was abandoned (its staged folders go) or the commit was
    // made and only the clean-up is left (the set-aside folders go).
    bool any = present(libraryFolder / kRestoreFoldersFileName) || present(withSuffix(pending, ".part"));
    for (const auto& f : folders) {
      any = any || present(stagedFolderFor(f)) || present(asideFolderFor(f));
      removeQuietly(stagedFolderFor(f));
      removeQuietly(asideFolderFor(f));
    }
    for (const auto& s : sides) {
      any = any || present(withSuffix(s, kAsideSuffix));
      removeQuietly(withSuffix(s, kAsideSuffix));
    }
    for (const auto& p : databaseUnit(withSuffix(pending, ".part"))) removeQuietly(p);
    removeQuietly(libraryFolder / kRestoreFoldersFileName);
    return any ? StagedRestoreOutcome::leftoversCleared : StagedRestoreOutcome::nothingStaged;
  }

  // Roll forward. What was moved is remembered so that a failure can move it back.
  std::vector<fs::path> swapped;   // live folders now holding the staged content
  std::vector<fs::path> setAside;  // live folders whose old content is aside
  std::vector<fs::path> sidesAside;
  try {
    for (const auto& f : folders) {
      const fs::path staged = stagedFolderFor(f);
      if (!present(staged)) {
        // Swapped by an earlier, interrupted run: moved back with the rest should this run fail.
        if (present(asideFolderFor(f))) {
          swapped.push_back(f);
          setAside.push_back(f);
        }
        continue;
      }
      step(hook, "folder_aside");
      if (present(f)) {
        removeQuietly(asideFolderFor(f));
        fs::rename(f, asideFolderFor(f));
        setAside.push_back(f);
      }
      step(hook, "folder_in");
      fs::create_directories(f.parent_path());
      fs::rename(staged, f);
      swapped.push_back(f);
    }
    // The outgoing file carries its own log's pages, so that it stays whole if it must stay.
    if (present(sides[0]) && present(database)) foldDatabaseLog(database);
    step(hook, "db_aside");
    for (const auto& s : sides) {
      if (!present(s)) continue;
      removeQuietly(withSuffix(s, kAsideSuffix));
      fs::rename(s, withSuffix(s, kAsideSuffix));
      sidesAside.push_back(s);
    }
    step(hook, "db_commit");
    fs::rename(pending, database);
  } catch (...) {
    std::error_code ec;
    for (const auto& s : sidesAside) fs::rename(withSuffix(s, kAsideSuffix), s, ec);
    for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) fs::rename(*it, stagedFolderFor(*it), ec);
    for (const auto& f : setAside) fs::rename(asideFolderFor(f), f, ec);
    throw;
  }
  step(hook, "cleanup");
  for (const auto& f : folders) removeQuietly(asideFolderFor(f));
  for (const auto& s : sides) removeQuietly(withSuffix(s, kAsideSuffix));
  removeQuietly(libraryFolder / kRestoreFoldersFileName);
  return StagedRestoreOutcome::applied;
}

}  // namespace qzv::database
