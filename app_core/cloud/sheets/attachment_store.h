// The attachments store: a song's sheet file kept under "song_attachments/<song id>/" in the
// application-data folder as "original" plus its lower-case extension, PDFs with their annotations
// burnt in, and the sheet pointer that names it. Every sheet that reaches this device (an import,
// a received share or set-list file) is stored here. Blocking (file system).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sheets/sheet_attachment.h"
#include "core/seams.h"

namespace qzv::cloud {

inline constexpr const char* kSongAttachmentsFolder = "song_attachments";

// A PDF with its annotations flattened: the new bytes, or none when nothing changed or it failed.
using SheetPdfFlattener = std::function<std::optional<std::string>(const std::string& pdf)>;
// How stored PDF sheets get their annotations burnt in (the sheet viewer and the printing
// implement it, registered by the composition root).
class SheetPdfFlattening {
 public:
  static constexpr std::string_view kSeamName = "cloud::SheetPdfFlattening";
  virtual ~SheetPdfFlattening() = default;
  // A plain function, which may run on a worker thread.
  virtual SheetPdfFlattener flattener() = 0;
};
// The program's flattener, taken from its seam (main thread); throws core::SeamMissing when none
// is registered.
SheetPdfFlattener sheetPdfFlattener();
// Every seam of the attachments store, for the start-up check.
std::vector<core::SeamKey> attachmentSeams();

// The whole file; throws filesystem_error when it cannot be read.
std::string readAttachmentFile(const std::filesystem::path& file);

// The folder "song_attachments" under the application-data folder `root`, created (with its
// parents) when missing; throws filesystem_error when it cannot be made.
std::filesystem::path attachmentsFolder(const std::filesystem::path& root);

// Writes the pointer's file under `root` (`sheetLocalPath`) through "<file>.tmp", flushed, then
// renamed over it, the folders made on the way: a reader sees the old file or the whole new one.
// A pointer naming a file outside the attachments folder is refused (std::invalid_argument);
// throws filesystem_error on a file-system failure.
void writeFileAtomically(const std::filesystem::path& root, const SheetPointer& pointer, std::string_view bytes);

// The song's attachment folder under `root`. A song id that is not one plain folder name (empty,
// "." or "..", a separator or NUL) throws std::invalid_argument: ids also arrive from other devices.
std::filesystem::path songAttachmentFolder(const std::filesystem::path& root, const std::string& songId);
// `name` (one file name) inside `folder`, joined by the platform's path rules.
inline std::filesystem::path joinPath(const std::filesystem::path& folder, std::string_view name) { return folder / name; }

// Copies `source` into the song's folder (both created when missing) as "original" + the lower-case
// extension; for the preview kind "pdf" the stored copy is replaced by the flattened PDF (through
// "<stored>.tmp", flushed and renamed) when the flattener gives new bytes. Gives the version 2
// pointer of the stored file: the mime, the source's file name, the SHA-256 (lower-case hex) and
// size of the stored bytes, its path relative to `root`, the preview kind, no remote part.
// Throws on a file-system failure; nothing is left behind then.
SheetPointer storeSharedAttachmentIn(const std::filesystem::path& root, const std::string& mime,
                                     const std::string& previewKind, const std::string& songId,
                                     const std::filesystem::path& source, const SheetPdfFlattener& flatten);
// The same in the application-data folder with the program's flattener (main thread: it asks the
// container for the folder and the seams for the flattener).
SheetPointer storeSharedAttachment(const std::string& mime, const std::string& previewKind, const std::string& songId,
                                   const std::filesystem::path& source);

// Removes the song's attachment folder with everything in it (nothing when there is none). Throws
// std::invalid_argument for an id that is not a folder name, filesystem_error when removing fails.
void removeSongAttachmentFolder(const std::filesystem::path& root, const std::string& songId);
void removeSongAttachmentFolder(const std::string& songId);

}  // namespace qzv::cloud
