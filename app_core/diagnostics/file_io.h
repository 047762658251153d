// Small blocking file helpers of the session files: every write is flushed to disk, since these
// files must survive a crash of the process. Errors throw std::system_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qzv::diagnostics::fileio {

// Replaces the content of `path` (created when missing), flushed.
void writeFlushed(const std::filesystem::path& path, std::string_view bytes);
// Replaces the content through a temporary file renamed over it, flushed.
void replaceAtomically(const std::filesystem::path& path, std::string_view bytes);
// Replaces the content of `path` with that of the file `source` as `replaceAtomically` does,
// a block at a time.
void replaceAtomicallyWithFile(const std::filesystem::path& path, const std::filesystem::path& source);
// A file opened for writing (created, or emptied when it exists), for a writer that streams into
// it; `syncAndClose` flushes it to disk and closes it (closed when the flush fails too).
int openForWriting(const std::filesystem::path& path);
void syncAndClose(int fd, const std::filesystem::path& path);
std::string readAll(const std::filesystem::path& path);
// Removes `path` when it exists; false when it did not.
bool removeIfExists(const std::filesystem::path& path);
std::string_view trim(std::string_view s);

// An open file for appends.
class AppendFile {
 public:
  explicit AppendFile(const std::filesystem::path& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  std::int64_t size() const;
  void write(std::string_view bytes);
  void flush();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace qzv::diagnostics::fileio
