// The attachments store: copying a sheet into the song's folder, flattening a PDF, the pointer.
#include "cloud/sheets/attachment_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/paths.h"
#include "core/seams.h"

namespace qzv::cloud {

namespace fs = std::filesystem;

namespace {

// Writes `bytes` to `path`, flushed to disk; throws with the system's error.
void writeFlushed(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw fs::filesystem_error("cannot write the sheet file", path, std::error_code(errno, std::generic_category()));
  std::size_t done = 0;
  // write may take fewer bytes than it was given: if 600 of 1000 are taken, the next turn starts
  // at offset 600. A call interrupted by a signal is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may change errno.
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      throw fs::filesystem_error("cannot write the sheet file", path, ec);
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // Read before close for the same reason; it has a meaning only when fsync failed.
  const std::error_code ec(errno, std::generic_category());
  ::close(fd);
  if (!synced) throw fs::filesystem_error("cannot flush the sheet file", path, ec);
}

// "Scan.PDF" gives ".pdf", a name without an extension gives "". The lambda takes an unsigned char
// because tolower is undefined for negative values.
std::string lowerExtensionOf(const fs::path& file) {
  std::string ext = file.filename().extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

SheetPdfFlattener sheetPdfFlattener() { return core::seams().get<SheetPdfFlattening>().flattener(); }

std::vector<core::SeamKey> attachmentSeams() { return {core::seamKey<SheetPdfFlattening>()}; }

std::string readAttachmentFile(const fs::path& path) {
  const auto fail = [&path](int error) {
    throw fs::filesystem_error("cannot read the sheet file", path, std::error_code(error, std::generic_category()));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  // One buffer of the file's size, filled by a few large reads.
  struct stat info {};
  std::string bytes;
  // The size is just a first guess. When it is unknown or 0, the loop below provides the buffer.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  for (;;) {
    // A full buffer does not prove the end of the file, and a read of zero bytes would look like
    // the end. A file of 5 bytes fills its buffer, which then grows by 1 MiB, the next read
    // returns 0, and the final resize cuts it back to 5.
    if (done == bytes.size()) bytes.resize(done + (1u << 20));
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      fail(error);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

fs::path attachmentsFolder(const fs::path& root) {
  const fs::path folder = root / kSongAttachmentsFolder;
  fs::create_directories(folder);
  return folder;
}

void writeFileAtomically(const fs::path& root, const SheetPointer& pointer, std::string_view bytes) {
  // Only inside the attachments folder: a synced pointer naming another file of the
  // application-data folder (the library itself) never has it overwritten.
  const std::string relative = normalizedRelativePath(pointer.localRelativePath);
  // The slash belongs to the test: without it, a sibling folder whose name merely begins with the
  // attachments folder's name would pass.
  if (!relative.starts_with(std::string(kSongAttachmentsFolder) + "/"))
    throw std::invalid_argument("the sheet reference names a file outside the attachments folder");
  // A pointer that did not come through `parsePointer` may still climb out with "..".
  for (const auto& segment : relativePathSegments(pointer.localRelativePath)) {
    // A NUL would end the path early in the system call, so the file opened would not be the one
    // checked here.
    if (segment == "." || segment == ".." || segment.find('\0') != std::string::npos)
      throw std::invalid_argument("the sheet reference names a file outside the attachments folder");
  }
  const fs::path target = sheetLocalPath(root, pointer);
  // In the target's own folder, so the rename stays within one file system and replaces the target
  // in a single step. Because the bytes are flushed before it, a reader finds the old file or the
  // complete new one.
  const fs::path temporary = fs::path(target.string() + ".tmp");
  fs::create_directories(target.parent_path());
  try {
    writeFlushed(temporary, bytes);
    fs::rename(temporary, target);
  } catch (...) {
    std::error_code ec;
    // The error_code form does not throw, so a failed cleanup cannot replace the error that is
    // passed on.
    fs::remove(temporary, ec);
    throw;
  }
}

fs::path songAttachmentFolder(const fs::path& root, const std::string& songId) {
  // The id has to be exactly one folder name. An empty id would name the folder of all songs and
  // ".." the root above it, and removeSongAttachmentFolder deletes whatever this returns with
  // everything in it.
  if (songId.empty() || songId == "." || songId == ".." || songId.find_first_of("/\\") != std::string::npos ||
      songId.find('\0') != std::string::npos)
    throw std::invalid_argument("song id is not a folder name");
  return root / kSongAttachmentsFolder / songId;
}

SheetPointer storeSharedAttachmentIn(const fs::path& root, const std::string& mime, const std::string& previewKind,
                                     const std::string& songId, const fs::path& source,
                                     const SheetPdfFlattener& flatten) {
  const fs::path folder = songAttachmentFolder(root, songId);
  // The stored name is fixed apart from the extension, so "My Song.PDF" becomes "original.pdf";
  // the pointer keeps the source's own name.
  const std::string name = "original" + lowerExtensionOf(source);
  const fs::path stored = joinPath(folder, name);
  const fs::path temporary = fs::path(stored.string() + ".tmp");
  // Read before the folder is made, so an unreadable source leaves nothing behind.
  std::string bytes = readAttachmentFile(source);
  fs::create_directory(attachmentsFolder(root) / songId);
  try {
    fs::copy_file(source, stored, fs::copy_options::overwrite_existing);
    // Flattening is optional: without a flattener, or when it throws a std::exception, the plain
    // copy is kept. Another kind of exception reaches the outer handler, which removes the copy.
    if (previewKind == "pdf" && flatten) {
      std::optional<std::string> flattened;
      try {
        flattened = flatten(bytes);
      } catch (const std::exception&) {
        flattened.reset();  // the stored copy stays as it came
      }
      // An empty or unchanged result is no reason to rewrite the file.
      if (flattened && !flattened->empty() && *flattened != bytes) {
        writeFlushed(temporary, *flattened);
        fs::rename(temporary, stored);
        // The digest below is taken from `bytes`, so they have to follow what is now stored;
        // otherwise the pointer would describe the file before flattening.
        bytes = std::move(*flattened);
      }
    }
    SheetPointer pointer;
    pointer.v = 2;
    pointer.mime = mime;
    pointer.originalName = source.filename().string();
    pointer.sha256 = sha256Hex(bytes);
    pointer.bytes = static_cast<std::int64_t>(fs::file_size(stored));
    pointer.localRelativePath = std::string(kSongAttachmentsFolder) + "/" + songId + "/" + name;
    pointer.previewKind = previewKind;
    return pointer;
  } catch (...) {
    std::error_code ec;
    fs::remove(temporary, ec);
    fs::remove(stored, ec);
    fs::remove(folder, ec);  // only when it is empty
    throw;
  }
}

SheetPointer storeSharedAttachment(const std::string& mime, const std::string& previewKind, const std::string& songId,
                                   const fs::path& source) {
  return storeSharedAttachmentIn(core::paths().applicationSupportDirectory(), mime, previewKind, songId, source,
                                 sheetPdfFlattener());
}

void removeSongAttachmentFolder(const fs::path& root, const std::string& songId) {
  const fs::path folder = songAttachmentFolder(root, songId);
  std::error_code ec;
  // A folder that does not exist is no error for remove_all, so removing twice succeeds. After a
  // real error some of the files may already be gone.
  fs::remove_all(folder, ec);
  if (ec) throw fs::filesystem_error("song attachment folder not removed", folder, ec);
}

void removeSongAttachmentFolder(const std::string& songId) {
  removeSongAttachmentFolder(core::paths().applicationSupportDirectory(), songId);
}

}  // namespace qzv::cloud
