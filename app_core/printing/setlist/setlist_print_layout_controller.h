// Where the set-list book print screen edits the set list's print layout document (the book's
// settings, each entry's own settings, the named layouts last applied): every edit starts from the
// document on screen (a pending one, else the stored one, once that has been read) and is written
// 250 ms after the last edit as one upsert of the set list's setlist_print_layouts row with its
// outbox row. A failed write stays pending and is written again at the next flush.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "printing/output/print_layout_store.h"

namespace qzv::printing {

// The document of a set list without a stored row: the given book settings and nothing else.
PrintLayoutStore defaultSetlistPrintLayout(settings::PrintSettings book);

// Pure document edits.
PrintLayoutStore withSongSettings(PrintLayoutStore document, const std::string& entryId,
                                  std::optional<settings::PrintSettings> settings);
PrintLayoutStore withSongActiveLayout(PrintLayoutStore document, const std::string& entryId,
                                      std::optional<NamedPrintLayout> layout);
// The unread values without the entry's raw value under `key` (and without the key when no entry
// is left under it).
core::UnreadJsonValues withoutUnreadEntry(const core::UnreadJsonValues& unread, const std::string& key,
                                          const std::string& entryId);
PrintLayoutStore withActiveBookLayout(PrintLayoutStore document, std::string name, settings::PrintSettings settings);
PrintLayoutStore withoutActiveBookLayout(PrintLayoutStore document);
PrintLayoutStore withoutSongSettings(PrintLayoutStore document);
std::string encodeLayoutStoreText(const PrintLayoutStore& document);
// What an entry prints with: the book's settings, with the entry's own song-layout keys over them.
settings::PrintSettings effectiveEntrySettings(const PrintLayoutStore& document, const std::string& entryId);

struct SetlistPrintLayoutState {
  bool loaded = false;                      // the stored document has been read once
  PrintLayoutStore stored;                  // the stored document (the default while there is none)
  std::optional<PrintLayoutStore> pending;  // waiting to be written
  bool writeFailed = false;                 // the last write failed; the document is still pending
  // The document on screen: the pending one, else the stored one.
  const PrintLayoutStore& current() const { return pending ? *pending : stored; }
  bool operator==(const SetlistPrintLayoutState&) const = default;
};

// `storedSetlistPrintLayout`: the stored document of one set list, watched: its row decoded, or the
// default document (with `defaultBook` at that moment) while the set list has no row; none until
// the row has been read.
class StoredSetlistPrintLayout : public core::Notifier<std::optional<PrintLayoutStore>> {
 public:
  StoredSetlistPrintLayout(database::LibraryDatabase& database, const std::string& setlistId,
                           std::function<settings::PrintSettings()> defaultBook);
  ~StoredSetlistPrintLayout() override;
  // Completes once the row has been read.
  core::Task<void> loaded();

 private:
  void rowChanged(const std::optional<database::SetlistPrintLayoutRow>& row);
  std::function<settings::PrintSettings()> defaultBook_;
  std::shared_ptr<database::WatchedQuery<std::optional<database::SetlistPrintLayoutRow>>> query_;
  sigc::connection watch_;
};

class SetlistPrintLayoutController : public core::Notifier<SetlistPrintLayoutState> {
 public:
  using Write = std::function<core::Task<void>(database::SetlistPrintLayoutsCompanion)>;
  // `defaultBook` gives the book settings of a set list without a stored document; `write` stores
  // a row (defaults to the set-list print layouts' upsert).
  SetlistPrintLayoutController(database::LibraryDatabase& database, std::string setlistId,
                               std::function<settings::PrintSettings()> defaultBook, Write write = {},
                               core::Clock& clock = core::clock());
  // A pending document is still written (shielded: it finishes whatever becomes of the screen).
  ~SetlistPrintLayoutController() override;

  const std::string& setlistId() const { return setlistId_; }
  // Completes once the stored document has been read.
  core::Task<void> loaded();

  core::Task<void> setBookSettings(settings::PrintSettings settings);
  core::Task<void> setSongSettings(std::string entryId, std::optional<settings::PrintSettings> settings);
  core::Task<void> setSongSettingsWithLayout(std::string entryId, std::string name, settings::PrintSettings settings);
  core::Task<void> setSongActiveLayout(std::string entryId, std::string name, settings::PrintSettings settings);
  core::Task<void> clearSongActiveLayout(std::string entryId);
  core::Task<void> applyBookLayout(std::string name, settings::PrintSettings settings);
  core::Task<void> clearActiveBookLayout();
  core::Task<void> resetAllSongSettings();
  // Writes a pending document now (before an output is built); true when nothing is left pending.
  core::Task<bool> flushNow();

 private:
  core::Task<void> edit(std::function<std::optional<PrintLayoutStore>(const PrintLayoutStore&)> change);
  void storedChanged(const std::optional<PrintLayoutStore>& document);
  void scheduleWrite(PrintLayoutStore document);
  // The row written for a document: the set list's id, the JSON text, now, pending.
  database::SetlistPrintLayoutsCompanion rowFor(const PrintLayoutStore& document) const;
  core::Task<void> flush();

  std::string setlistId_;
  std::function<settings::PrintSettings()> defaultBook_;
  Write write_;
  core::Clock& clock_;
  core::Timer timer_;
  StoredSetlistPrintLayout stored_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::printing
