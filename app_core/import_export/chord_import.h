// The chord fingering import: a text file of chord definitions (one shape per "{define ...}" line)
// stored as the user's own guitar shapes in standard tuning. One import at a time; the chord
// library watches the status and shows its outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "library/storage_errors.h"

namespace qzv::core {
class Container;
}

namespace qzv::import_export {

struct ChordImportIdle {
  bool operator==(const ChordImportIdle&) const = default;
};
struct ChordImportBusy {
  bool operator==(const ChordImportBusy&) const = default;
};
struct ChordImportDone {
  int count = 0;
  bool operator==(const ChordImportDone&) const = default;
};
enum class ChordImportFailure { noDefinitions, readFailed, other };
struct ChordImportFailed {
  ChordImportFailure kind = ChordImportFailure::other;
  std::string detail;  // the file system's message, or the error's text
  // other: what kept the library from being written (a full disk), told in place of the detail.
  std::optional<library::FileSystemErrorKind> storage;
  // "No valid chord definitions found in the selected file.", "Could not read file: " + detail, or detail.
  std::string englishText() const;
  bool operator==(const ChordImportFailed&) const = default;
};
using ChordImportStatus = std::variant<ChordImportIdle, ChordImportBusy, ChordImportDone, ChordImportFailed>;

class ChordImportController : public core::Notifier<ChordImportStatus> {
 public:
  explicit ChordImportController(core::Container& container);

  // The file chooser for one ".txt" file; nothing when the user cancels.
  std::function<core::Task<std::optional<std::string>>()> chooseFile;

  bool busy() const { return std::holds_alternative<ChordImportBusy>(state()); }
  // Chooses, reads, parses and stores; every failure ends in ChordImportFailed, a cancel in idle.
  core::Task<void> importChordDefinitionFile();
  // After the outcome was shown.
  void resetToIdle() { set(ChordImportIdle{}); }

 private:
  core::Container& container_;
};

}  // namespace qzv::import_export
