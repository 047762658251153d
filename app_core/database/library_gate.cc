// Start-up steps that prepare the library folder before anything opens the database.
#include "database/library_gate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/completer.h"
#include "core/preference_store.h"
#include "core/uuid.h"
#include "core/worker.h"
#include "database/library_open.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "database/storage_log.h"

namespace qzv::database {

namespace fs = std::filesystem;
namespace slog = storage_log;

namespace {

fs::filesystem_error osError(const char* what, const fs::path& path, int error) {
  return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Reads up to 16 bytes of a file that exists and is not empty; throws filesystem_error.
void readHead(const fs::path& file) {
  if (!fs::exists(file) || fs::file_size(file) == 0) return;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw osError("cannot open file", file, errno);
  char bytes[16];
  const ssize_t got = ::read(fd, bytes, sizeof bytes);
  const int readError = errno;
  ::close(fd);  // a failure to close after the read does not matter
  if (got < 0) throw osError("cannot read file", file, readError);
}

LibraryUnreachable readOnlyAt(const fs::path& path, int error) {
  LibraryUnreachable record =
      LibraryUnreachable::fromError(std::make_exception_ptr(osError("cannot write", path, error)), path);
  record.cause = LibraryUnreachableCause::readOnly;
  return record;
}

// The library takes writes: SQLite makes its "-wal" and "-shm" files beside the database and the
// schema step writes the file, so a folder or file that cannot be written (a read-only medium, no
// permission) would open as an empty library in front of a full one. A file made and removed at
// once tries the folder; the database and its log are opened for writing, and nothing is written
// to them.
std::optional<LibraryUnreachable> probeWritable(const fs::path& folder) {
  const fs::path trial = folder / (".write-check-" + core::newUuid());
  const int fd = ::open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return readOnlyAt(folder, errno);
  ::close(fd);
  ::unlink(trial.c_str());
  for (const char* name : {kDatabaseFileName, "tamberlo.db-wal"}) {
    const fs::path file = folder / name;
    if (!existsQuietly(file)) continue;
    const int existing = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (existing < 0) return readOnlyAt(file, errno);
    ::close(existing);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LibraryUnreachable> probeLibraryFiles(const fs::path& folder) {
  for (const char* name : {kDatabaseFileName, "tamberlo.db-wal"}) {
    const fs::path file = folder / name;
    try {
      readHead(file);
    } catch (const fs::filesystem_error&) {
      return LibraryUnreachable::fromError(std::current_exception(), file);
    }
  }
  const fs::path database = folder / kDatabaseFileName;
  std::optional<int> version;
  try {
    version = headerSchemaVersion(database);
  } catch (const fs::filesystem_error&) {
    return LibraryUnreachable::fromError(std::current_exception(), database);
  }
  if (version && *version > kSchemaVersion) {
    LibraryUnreachable record;
    record.cause = LibraryUnreachableCause::newerVersion;
    record.path = database.string();
    record.detail = "version " + std::to_string(*version) + ", supported " + std::to_string(kSchemaVersion);
    return record;
  }
  return probeWritable(folder);
}

core::Task<std::optional<LibraryUnreachable>> probeLibraryReachable() {
  fs::path folder;
  try {
    folder = libraryDirectory();
  } catch (...) {
    co_return LibraryUnreachable::fromError(std::current_exception());
  }
  co_return co_await core::onWorker([folder] { return probeLibraryFiles(folder); });
}

core::Task<void> awaitReachableLibrary(std::string title, UnreachableNoticePresenter presenter) {
  const auto record = co_await probeLibraryReachable();
  if (!record) co_return;
  slog::warning("db", "library unreachable — startup notice", slog::fromPairs(record->toLog()));
  core::Completer<void> reachable;
  presenter(title, *record, &probeLibraryReachable, [reachable]() mutable {
    if (!reachable.isCompleted()) reachable.complete();
  });
  co_await reachable.future();
  slog::warning("db", "library reachable again — starting");
}

std::optional<int> headerSchemaVersion(const fs::path& file) {
  // The 100-byte header: the magic text, and at offset 60 the user_version, big-endian.
  constexpr char kMagic[] = "SQLite format 3";
  if (!fs::exists(file)) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw osError("cannot open file", file, errno);
  unsigned char header[100];
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  const int readError = errno;
  ::close(fd);
  if (got < 0) throw osError("cannot read file", file, readError);
  if (got < static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
  const std::uint32_t v = (std::uint32_t(header[60]) << 24) | (std::uint32_t(header[61]) << 16) |
                          (std::uint32_t(header[62]) << 8) | std::uint32_t(header[63]);
  return static_cast<int>(v);
}

void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const auto status = entry.symlink_status();
    const fs::path target = to / entry.path().filename();
    if (fs::is_regular_file(status)) {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    } else if (fs::is_directory(status)) {
      copyTree(entry.path(), target);
    }
    // Links and special files are not carried over.
  }
}

void moveFolder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  copyTree(from, to);
  fs::remove_all(from);
}

namespace {

struct MoveEvent {
  std::string event;
  slog::Data data;
};

struct MoveRun {
  std::vector<MoveEvent> events;
  bool failed = false;
  bool movedAny = false;
};

// Runs on a worker. The database moves as one unit with its side files: a target that already has
// a database keeps it, and the source's log never lands beside another file.
MoveRun moveLibraryFiles(const fs::path& source, const fs::path& target) {
  MoveRun run;
  auto fail = [&](const char* event, const std::string& name) {
    run.events.push_back({event, {{"name", name}, {"kind", slog::errorKind(std::current_exception())}}});
    run.failed = true;
  };
  const fs::path sourceDb = source / kDatabaseFileName;
  const fs::path targetDb = target / kDatabaseFileName;
  if (existsQuietly(sourceDb)) {
    if (existsQuietly(targetDb)) {
      run.events.push_back({"skip_dst_exists", {{"name", kDatabaseFileName}}});
    } else {
      foldDatabaseLog(sourceDb);
      bool mainMoved = false;
      try {
        // Side files at the target without a database there belong to nothing; they must not
        // meet the moved file.
        for (const char* suffix : {kWalSuffix, kShmSuffix}) {
          const fs::path stale = withSuffix(targetDb, suffix);
          if (existsQuietly(stale)) fs::remove(stale);
        }
        moveFile(sourceDb, targetDb);
        mainMoved = true;
        run.movedAny = true;
        run.events.push_back({"moved_file", {{"name", kDatabaseFileName}}});
      } catch (const fs::filesystem_error&) {
        fail("file_err", kDatabaseFileName);
      }
      for (const char* suffix : {kWalSuffix, kShmSuffix}) {
        const std::string name = std::string(kDatabaseFileName) + suffix;
        if (!mainMoved || !existsQuietly(source / name)) continue;
        try {
          moveFile(source / name, target / name);
          run.events.push_back({"moved_file", {{"name", name}}});
        } catch (const fs::filesystem_error&) {
          fail("file_err", name);
        }
      }
    }
  }
  const fs::path sourceFonts = source / kDownloadedFontsFolderName;
  const fs::path targetFonts = target / kDownloadedFontsFolderName;
  std::error_code fontsError;
  if (fs::is_directory(sourceFonts, fontsError)) {
    if (existsQuietly(targetFonts)) {
      run.events.push_back({"skip_dst_exists", {{"name", kDownloadedFontsFolderName}}});
    } else {
      try {
        moveFolder(sourceFonts, targetFonts);
        run.movedAny = true;
        run.events.push_back({"moved_dir", {{"name", kDownloadedFontsFolderName}}});
      } catch (const fs::filesystem_error&) {
        fail("dir_err", kDownloadedFontsFolderName);
      }
    }
  }
  return run;
}

}  // namespace

core::Task<void> migrateLibraryToDocuments(core::PreferenceStore& preferences) {
  if (preferences.read<bool>(kDocumentsMigrationDoneKey).value_or(false)) co_return;
  fs::path source, target;
  try {
    source = documentsDirectory();
    target = libraryDirectory();
  } catch (...) {
    slog::basic("docs_migration", "dir_unreachable", {{"kind", slog::errorKind(std::current_exception())}});
    co_return;
  }
  std::error_code ec;
  if (fs::equivalent(source, target, ec)) {
    co_await preferences.setBool(kDocumentsMigrationDoneKey, true);
    co_return;
  }
  const MoveRun run = co_await core::onWorker([source, target] { return moveLibraryFiles(source, target); });
  for (const auto& e : run.events) slog::basic("docs_migration", e.event, e.data);
  if (run.failed) co_return;  // tried again at the next start
  co_await preferences.setBool(kDocumentsMigrationDoneKey, true);
  if (run.movedAny) slog::basic("docs_migration", "done");
}

std::vector<core::SeamKey> databaseSeams() { return {core::seamKey<LibraryNoticeScreen>()}; }

}  // namespace qzv::database
