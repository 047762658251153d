// The chord fingering import: choose, read, parse, store.
#include "import_export/chord_import.h"

#include <filesystem>

#include "chords/chord_definitions.h"
#include "chords/chords_dao.h"
#include "core/container.h"
#include "core/worker.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "import_export/import_run.h"

namespace qzv::import_export {

namespace {
// Runs one import from file choice to database and publishes each stage as a status for observers.
// A run turns busy first, reads and parses on a worker, then passes the parsed definitions to the
// DAO. It settles as idle after a cancel, done with the stored count, or failed; exceptions
// derived from std::exception become the failed status instead of reaching the awaiting caller.
constexpr const char* kChordChannel = "import_chord";
}

std::string ChordImportFailed::englishText() const {
  switch (kind) {
    case ChordImportFailure::noDefinitions: return "No valid chord definitions found in the selected file.";
    case ChordImportFailure::readFailed: return "Could not read file: " + detail;
    case ChordImportFailure::other: break;
  }
  // Only `other` gets here, and its detail is the caught exception's own text.
  return detail;
}

ChordImportController::ChordImportController(core::Container& container)
    : core::Notifier<ChordImportStatus>(ChordImportIdle{}), container_(container) {}

core::Task<void> ChordImportController::importChordDefinitionFile() {
  // Nothing is awaited between this test and the busy status, so a second call made while the
  // first is suspended returns without disturbing it.
  if (busy()) co_return;
  set(ChordImportBusy{});
  try {
    // A chooser that was never assigned counts as a cancel.
    const auto path = chooseFile ? co_await chooseFile() : std::nullopt;
    if (!path) {
      set(ChordImportIdle{});
      diagnostics::logAdvanced(kChordChannel, "cancel");
      co_return;
    }
    // The lambda owns a copy of the path, so the worker does not depend on this coroutine's
    // locals.
    auto definitions = co_await core::onWorker([file = *path] { return chords::parseChordDefinitions(readTextFile(file)); });
    if (definitions.empty()) {
      set(ChordImportFailed{ChordImportFailure::noDefinitions, {}, std::nullopt});
      diagnostics::logBasic(kChordChannel, "parse_empty");
      co_return;
    }
    const int stored = co_await chords::ChordsDao(container_.get<database::LibraryDatabase>())
                           .importChordDefinitions(std::move(definitions));
    set(ChordImportDone{stored});
    diagnostics::logBasic(kChordChannel, "ok", {{"imported", stored}});
  } catch (const std::filesystem::filesystem_error& e) {
    set(ChordImportFailed{ChordImportFailure::readFailed, e.code().message(), std::nullopt});
    diagnostics::logBasic(kChordChannel, "err", {{"kind", std::string("filesystem")}});
  } catch (const std::exception& e) {
    set(ChordImportFailed{ChordImportFailure::other, e.what(), library::storageFailureKind(std::current_exception())});
    diagnostics::logBasic(kChordChannel, "err", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
}

}  // namespace qzv::import_export
