// Zip archives over libzip, in memory or in files: the bounded reader and the Deflate writer.
#include "core/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <system_error>
#include <unistd.h>

namespace qzv::core {

namespace {

// Copies libzip's text into a string before zip_error_fini, which may free the memory the text
// lives in. The error is spent afterwards, so a caller uses it at most once.
std::string zipErrorText(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The constructors call notAnArchive when libzip cannot open the input at all; what goes wrong
// after a successful open (limits, unreadable members, size mismatches) goes through fail.
[[noreturn]] void fail(const std::string& detail) { throw ZipFormatError(detail, false); }
[[noreturn]] void notAnArchive(const std::string& detail) { throw ZipFormatError(detail, true); }

}  // namespace

// Owns the libzip handle. It is discarded rather than closed, since a reader has no changes to
// write back. Because a constructed Impl cleans up after itself, a ZipReader constructor may throw
// at any point after opening.
struct ZipReader::Impl {
  zip_t* archive = nullptr;
  ~Impl() {
    if (archive) zip_discard(archive);
  }
};

namespace {

// Reads an n-byte little-endian number, n at most 8. It starts at the last byte, the most
// significant: 50 4B 05 06 gives 0x06054B50. The caller checks that n bytes are there.
std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The central directory's bytes of an archive, read through `read(offset, length)`; empty when
// its end records cannot be found (libzip has then refused the archive already).
std::string centralDirectory(std::uint64_t size, const std::function<std::string(std::uint64_t, std::uint64_t)>& read) {
  // The end record is 22 bytes plus a comment of at most 65,535, so it starts within the last
  // 65,557 bytes. A smaller archive is read whole, which keeps the subtraction below from
  // wrapping.
  const std::uint64_t tailLength = std::min<std::uint64_t>(size, 65'557);
  const std::string tail = read(size - tailLength, tailLength);
  const auto at = tail.rfind(std::string("PK\x05\x06", 4));
  if (at == std::string::npos || at + 22 > tail.size()) return {};
  const auto* e = reinterpret_cast<const unsigned char*>(tail.data() + at);
  std::uint64_t cdSize = le(e + 12, 4), cdOffset = le(e + 16, 4);
  // All-ones fields mean that the real values did not fit and stand in the Zip64 end record. A
  // 20-byte locator directly before the ordinary end record holds, at byte 8, the offset of that
  // Zip64 record.
  if ((cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF || le(e + 10, 2) == 0xFFFF) && at >= 20) {
    const auto* loc = reinterpret_cast<const unsigned char*>(tail.data() + at - 20);
    if (le(loc, 4) != 0x07064b50) return {};
    const std::string record = read(le(loc + 8, 8), 56);
    if (record.size() < 56) return {};
    const auto* r = reinterpret_cast<const unsigned char*>(record.data());
    if (le(r, 4) != 0x06064b50) return {};
    cdSize = le(r + 40, 8);
    cdOffset = le(r + 48, 8);
  }
  // Compares against the space left instead of adding offset and size, as a sum of two 64-bit
  // values from the file could wrap. With size 100 and offset 90, a directory of 20 bytes exceeds
  // the 10 left and yields an empty result.
  if (cdOffset > size || cdSize > size - cdOffset) return {};
  return read(cdOffset, cdSize);
}

std::string centralDirectoryOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto size = static_cast<std::uint64_t>(in.tellg());
  return centralDirectory(size, [&in](std::uint64_t offset, std::uint64_t length) {
    std::string out(length, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(length));
    // A read that runs past the end of the file returns just the bytes it got, so the caller can
    // tell from the length. The stream's failure state is then cleared, or the next seek and read
    // would fail too.
    out.resize(static_cast<std::size_t>(in.gcount()));
    in.clear();
    return out;
  });
}

}  // namespace

// Walks the directory records in step with entries_, relying on both having the same order, so
// checkEntries must have filled entries_ first. An empty or cut-off directory ends the walk early
// and leaves the remaining flags false.
void ZipReader::markNulNames(const std::string& directory) {
  std::size_t pos = 0, index = 0;
  const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
  while (pos + 46 <= directory.size() && index < entries_.size() && le(d + pos, 4) == 0x02014b50) {
    const auto nameLength = le(d + pos + 28, 2), extra = le(d + pos + 30, 2), comment = le(d + pos + 32, 2);
    if (pos + 46 + nameLength > directory.size()) break;
    entries_[index].nameHasNul = std::memchr(d + pos + 46, 0, nameLength) != nullptr;
    // A record is 46 fixed bytes followed by name, extra field and comment. With a 9-byte name and
    // nothing else, the next record starts 55 bytes on.
    pos += 46 + nameLength + extra + comment;
    ++index;
  }
}

ZipReader::ZipReader(std::string_view bytes, const ZipLimits& limits) : impl_(std::make_unique<Impl>()) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the bytes; it reads them in place, which is why they must
  // outlive the reader.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) notAnArchive(zipErrorText(&error));
  impl_->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!impl_->archive) {
    // The archive takes over the source only when opening succeeds; after a failure it still
    // belongs to this constructor.
    zip_source_free(source);
    notAnArchive(zipErrorText(&error));
  }
  zip_error_fini(&error);
  checkEntries(limits);
  markNulNames(centralDirectory(bytes.size(), [bytes](std::uint64_t offset, std::uint64_t length) {
    return std::string(bytes.substr(offset, length));
  }));
}

ZipReader::ZipReader(FromFile, const std::filesystem::path& file, const ZipLimits& limits)
    : impl_(std::make_unique<Impl>()) {
  int code = 0;
  impl_->archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!impl_->archive) {
    // zip_open reports a bare code, so an error object is built from it to get its text the same
    // way as in the constructor over bytes.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    notAnArchive(zipErrorText(&error));
  }
  checkEntries(limits);
  markNulNames(centralDirectoryOfFile(file));
}

// Parses the directory without opening the archive through libzip, so it also works on a file that
// libzip refuses. Names are built from their stored length and keep any NUL byte.
std::vector<std::string> ZipReader::storedNames(const std::filesystem::path& file) {
  std::vector<std::string> out;
  const std::string directory = centralDirectoryOfFile(file);
  const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
  std::size_t pos = 0;
  while (pos + 46 <= directory.size() && le(d + pos, 4) == 0x02014b50) {
    const auto nameLength = le(d + pos + 28, 2), extra = le(d + pos + 30, 2), comment = le(d + pos + 32, 2);
    if (pos + 46 + nameLength > directory.size()) break;
    out.emplace_back(directory.data() + pos + 46, nameLength);
    pos += 46 + nameLength + extra + comment;
  }
  return out;
}

// Fills entries_ while checking, so each index in entries_ is also libzip's index for that member;
// find, read and readTo depend on this. The first breach throws and the constructor fails with it.
void ZipReader::checkEntries(const ZipLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(impl_->archive, 0);
  if (count < 0 || count > limits.maxEntries) fail("too many entries");
  std::int64_t total = 0;
  entries_.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_NAME))
      fail("unreadable entry");
    // Checked before the size is added as a signed number, so a huge declared size cannot turn
    // negative and slip under the total. By default four members of 512 MiB reach the 2 GiB total
    // exactly and pass; one more byte is refused.
    if (st.size > static_cast<zip_uint64_t>(limits.maxEntryBytes)) fail("entry too large");
    total += static_cast<std::int64_t>(st.size);
    if (total > limits.maxTotalBytes) fail("archive too large");
    const auto size = static_cast<double>(st.size);
    // Small members may compress extremely well, so the ratio counts only above 1 MiB. At the
    // default 200, a member of 2 MiB (2,097,152 bytes) needs at least 10,486 compressed bytes;
    // with 10,485 it is refused.
    if (size > (1 << 20) && size > limits.maxRatio * static_cast<double>(std::max<zip_uint64_t>(st.comp_size, 1)))
      fail("entry inflates too far");
    std::uint32_t unixMode = 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For archives made on Unix the upper 16 bits of the external attributes hold the file mode,
    // type bits included: 0x81A40000 gives 0100644. Otherwise the mode stays 0.
    if (zip_file_get_external_attributes(impl_->archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX)
      unixMode = attributes >> 16;
    entries_.push_back({st.name, st.size, st.comp_size, unixMode});
  }
}

ZipReader::~ZipReader() = default;

// A mode without type bits, as for archives not made on Unix, counts as ordinary. A mode of
// 0120777, a symbolic link, is special.
bool ZipEntryInfo::isSpecialFile() const {
  const std::uint32_t type = unixMode & S_IFMT;
  return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// Linear search; if a name occurs more than once, the lowest index wins.
std::optional<std::size_t> ZipReader::find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return std::nullopt;
}

// The buffer is sized from the declared size, which checkEntries has already limited. An index out
// of range throws std::out_of_range.
std::string ZipReader::read(std::size_t index) const {
  const ZipEntryInfo& e = entries_.at(index);
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(impl_->archive, index, 0), &zip_fclose);
  if (!file) fail(zip_strerror(impl_->archive));
  std::string out(static_cast<std::size_t>(e.size), '\0');
  zip_uint64_t done = 0;
  while (done < e.size) {
    const zip_int64_t n = zip_fread(file.get(), out.data() + done, e.size - done);
    if (n < 0) fail(zip_file_strerror(file.get()));
    if (n == 0) break;
    done += static_cast<zip_uint64_t>(n);
  }
  char extra;
  // The extra one-byte read must find the end: it catches data longer than declared, and reaching
  // the end is what makes libzip compare the CRC-32. It also runs for an empty member, where the
  // loop is skipped.
  if (done != e.size || zip_fread(file.get(), &extra, 1) != 0) fail("entry size mismatch");
  return out;
}

void ZipReader::readTo(std::size_t index, const std::filesystem::path& out, bool durable) const {
  const ZipEntryInfo& e = entries_.at(index);
  // The member is opened before the target, so one that cannot be opened leaves an existing `out`
  // untouched. A failure later on leaves `out` partly written.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(impl_->archive, index, 0), &zip_fclose);
  if (!file) fail(zip_strerror(impl_->archive));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> target(std::fopen(out.c_str(), "wb"), &std::fclose);
  if (!target)
    throw std::filesystem::filesystem_error("cannot write", out, std::error_code(errno, std::generic_category()));
  std::vector<char> buffer(1 << 16);
  zip_uint64_t done = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) fail(zip_file_strerror(file.get()));
    if (n == 0) break;
    done += static_cast<zip_uint64_t>(n);
    // Tested before writing, so the file never grows beyond the declared size.
    if (done > e.size) fail("entry size mismatch");
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), target.get()) != static_cast<std::size_t>(n))
      throw std::filesystem::filesystem_error("cannot write", out, std::error_code(errno, std::generic_category()));
  }
  if (done != e.size) fail("entry size mismatch");
  // fflush has to come first: fsync covers only what has already left the stdio buffer.
  if (std::fflush(target.get()) != 0 || (durable && fsync(fileno(target.get())) != 0))
    throw std::filesystem::filesystem_error("cannot write", out, std::error_code(errno, std::generic_category()));
}

struct ZipWriter::Impl {
  std::function<void(double)> progress;
  zip_source_t* buffer = nullptr;  // none for a file archive
  zip_t* archive = nullptr;
  std::deque<std::string> held;  // member bytes stay alive until the archive is closed
  // Runs before the fields are destroyed, so the archive is gone before the held bytes and the
  // progress function it points to.
  ~Impl() {
    if (archive) zip_discard(archive);
    if (buffer) zip_source_free(buffer);
  }
};

ZipWriter::ZipWriter() : impl_(std::make_unique<Impl>()) {
  zip_error_t error;
  zip_error_init(&error);
  impl_->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!impl_->buffer) throw Exception("Cannot create a zip archive: " + zipErrorText(&error));
  impl_->archive = zip_open_from_source(impl_->buffer, ZIP_TRUNCATE, &error);
  if (!impl_->archive) throw Exception("Cannot create a zip archive: " + zipErrorText(&error));
  zip_error_fini(&error);
  // The archive owns one reference to the buffer and drops it when closed. This second one keeps
  // the written bytes readable in `finish` and is released by Impl.
  zip_source_keep(impl_->buffer);
}

// Leaves `buffer` null, which is how `close` and `finish` tell a file archive from one in memory.
ZipWriter::ZipWriter(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
  int code = 0;
  impl_->archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!impl_->archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    throw Exception("Cannot create a zip archive: " + zipErrorText(&error));
  }
}

ZipWriter::~ZipWriter() = default;

namespace {

// Takes ownership of `source`: the archive holds it after a successful add, and it is freed here
// after a failed one. A null source, from a failed creation by the caller, is reported here.
// Without an overwrite flag, adding a name that already exists fails.
void addMember(zip_t* archive, const std::string& name, zip_source_t* source, const ZipMemberAttributes& attributes) {
  if (!source) throw Exception("Cannot add to a zip archive: " + std::string(zip_strerror(archive)));
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    throw Exception("Cannot add to a zip archive: " + std::string(zip_strerror(archive)));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 6);
  // The mask drops any type bits from the given mode, so each member is stored as a regular file:
  // 0644 becomes 0100644, shifted to 0x81A40000.
  zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX,
                                   static_cast<zip_uint32_t>(S_IFREG | (attributes.mode & 07777)) << 16);
  zip_file_set_mtime(archive, i, static_cast<time_t>(attributes.modified), 0);
}

ZipMemberAttributes now() { return {static_cast<std::int64_t>(std::time(nullptr)), 0644}; }

void reportProgress(zip_t*, double fraction, void* state) {
  auto* progress = static_cast<std::function<void(double)>*>(state);
  if (*progress) (*progress)(fraction);
}

}  // namespace

void ZipWriter::addFile(const std::string& name, const std::filesystem::path& file) { addFile(name, file, now()); }

void ZipWriter::addFile(const std::string& name, const std::filesystem::path& file,
                        const ZipMemberAttributes& attributes) {
  zip_t* archive = impl_->archive;
  if (!archive) throw Exception("Zip archive already finished");
  addMember(archive, name, zip_source_file(archive, file.c_str(), 0, -1), attributes);
}

void ZipWriter::onProgress(std::function<void(double)> progress) {
  zip_t* archive = impl_->archive;
  if (!archive) throw Exception("Zip archive already finished");
  impl_->progress = std::move(progress);
  // libzip keeps the address of `progress`, which stays fixed because Impl lives on the heap. The
  // callback comes at steps of at least 0.001, and an empty function is skipped.
  zip_register_progress_callback_with_state(archive, 0.001, &reportProgress, nullptr, &impl_->progress);
}

// For file archives; an in-memory writer throws here and must use `finish`.
void ZipWriter::close() {
  zip_t* archive = impl_->archive;
  if (!archive || impl_->buffer) throw Exception("Zip archive already finished");
  if (zip_close(archive) != 0) throw Exception("Cannot write a zip archive: " + std::string(zip_strerror(archive)));
  // A successful zip_close has freed the handle, so it is cleared to keep Impl from discarding it
  // again. After a failed one the handle is still open and Impl discards it.
  impl_->archive = nullptr;
  impl_->held.clear();
}

void ZipWriter::add(const std::string& name, std::string bytes) { add(name, std::move(bytes), now()); }

void ZipWriter::add(const std::string& name, std::string bytes, const ZipMemberAttributes& attributes) {
  zip_t* archive = impl_->archive;
  if (!archive) throw Exception("Zip archive already finished");
  // libzip reads these bytes only when the archive is written. A deque never moves its elements
  // when it grows at the end, so pointers to earlier members stay valid; a vector would move short
  // strings along with their bytes.
  const std::string& kept = impl_->held.emplace_back(std::move(bytes));
  zip_source_t* source = zip_source_buffer(archive, kept.data(), kept.size(), 0);
  addMember(archive, name, source, attributes);
}

// The archive must be closed first, as that is what writes it into the buffer; the buffer is then
// measured, opened and read back whole. A file archive, having no buffer, throws.
std::string ZipWriter::finish() {
  zip_t* archive = impl_->archive;
  if (!archive || !impl_->buffer) throw Exception("Zip archive already finished");
  if (zip_close(archive) != 0) throw Exception("Cannot write a zip archive: " + std::string(zip_strerror(archive)));
  impl_->archive = nullptr;
  impl_->held.clear();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(impl_->buffer, &stat) != 0 || zip_source_open(impl_->buffer) != 0)
    throw Exception("Cannot read a zip archive back");
  std::string result(stat.size, '\0');
  const zip_int64_t read = zip_source_read(impl_->buffer, result.data(), stat.size);
  zip_source_close(impl_->buffer);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) throw Exception("Cannot read a zip archive back");
  return result;
}

}  // namespace qzv::core
