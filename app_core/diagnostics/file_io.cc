// Small blocking file helpers of the session files: every write is flushed to disk, since these
// files must survive a crash of the process.
#include "diagnostics/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qzv::diagnostics::fileio {

namespace {

// Takes the reason from errno, so a caller that cleans up first must save errno and put it back
// before calling this.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// write() may accept fewer bytes than offered, so the loop drops what was taken and offers the
// rest until nothing is left.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before anything was written; the same bytes are offered again.
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int openOrFail(const std::filesystem::path& path, int flags) {
  // O_CLOEXEC keeps the descriptor from leaking into programs the process starts. The mode counts
  // only when O_CREAT makes a new file.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open", path);
  return fd;
}

}  // namespace

// The descriptor is closed on both paths, so a caller must not close it again, even after an
// exception.
void syncAndClose(int fd, const std::filesystem::path& path) {
  const bool synced = ::fdatasync(fd) == 0;
  const int savedErrno = errno;
  ::close(fd);
  // close() may overwrite errno, which must still hold the reason of the failed flush.
  errno = savedErrno;
  if (!synced) fail("cannot flush", path);
}

int openForWriting(const std::filesystem::path& path) { return openOrFail(path, O_WRONLY | O_CREAT | O_TRUNC); }

void writeFlushed(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = openForWriting(path);
  try {
    writeAll(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Outside the try block because it closes the descriptor itself; a second close could hit a
  // descriptor that another thread has just been given.
  syncAndClose(fd, path);
}

namespace {

// A rename within one file system swaps the file in a single step, so a reader sees the old
// content or the new, not a mix.
void renameOver(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int savedErrno = errno;
    ::unlink(tmp.c_str());
    errno = savedErrno;
    fail("cannot replace", path);
  }
}

}  // namespace

void replaceAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  // A sibling name, such as "a.log.tmp" for "a.log", keeps both files in one directory. The name
  // is fixed, so two replacements of one path must not overlap.
  tmp += ".tmp";
  // The bytes must be on disk before the rename, or a power loss could leave the final name on
  // incomplete content.
  writeFlushed(tmp, bytes);
  renameOver(tmp, path);
}

void replaceAtomicallyWithFile(const std::filesystem::path& path, const std::filesystem::path& source) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // The source is opened first, so a missing one throws before a temporary file exists.
  const int in = openOrFail(source, O_RDONLY);
  // Stays -1 until the temporary file is open, which tells the handler below whether there is one
  // to close and delete.
  int out = -1;
  try {
    out = openForWriting(tmp);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot read", source);
      if (n == 0) break;
      writeAll(out, std::string_view(buf, static_cast<std::size_t>(n)), tmp);
    }
  } catch (...) {
    const int savedErrno = errno;
    ::close(in);
    if (out >= 0) {
      ::close(out);
      ::unlink(tmp.c_str());
    }
    errno = savedErrno;
    throw;
  }
  ::close(in);
  try {
    // The descriptor is closed here even on failure, so the handler only has to delete the
    // temporary file.
    syncAndClose(out, tmp);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  renameOver(tmp, path);
}

std::string readAll(const std::filesystem::path& path) {
  const int fd = openOrFail(path, O_RDONLY);
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int savedErrno = errno;
      ::close(fd);
      errno = savedErrno;
      fail("cannot read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool removeIfExists(const std::filesystem::path& path) { return std::filesystem::remove(path); }

// The result is a view into the argument's memory and must not outlive it. Text of nothing but
// white space gives an empty view.
std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// O_APPEND puts each write at the current end of the file and keeps what an earlier run left
// there.
AppendFile::AppendFile(const std::filesystem::path& path)
    : fd_(openOrFail(path, O_WRONLY | O_CREAT | O_APPEND)), path_(path) {}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks the system instead of counting writes, so bytes from before this object was opened are
// included.
std::int64_t AppendFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail("cannot stat", path_);
  return st.st_size;
}

// Hands the bytes to the system only; flush() is what waits for the disk.
void AppendFile::write(std::string_view bytes) { writeAll(fd_, bytes, path_); }

void AppendFile::flush() {
  if (::fdatasync(fd_) != 0) fail("cannot flush", path_);
}

}  // namespace qzv::diagnostics::fileio
