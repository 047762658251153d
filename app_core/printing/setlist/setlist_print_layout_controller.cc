// The set-list print layout controller and its document edits.
#include "printing/setlist/setlist_print_layout_controller.h"

#include <nlohmann/json.hpp>

#include "core/completer.h"
#include "core/errors.h"
#include "database/date_time.h"
#include "diagnostics/debug_console.h"
#include "printing/compose/page_formats.h"
#include "setlists/setlist_print_layouts.h"

namespace qzv::printing {

using settings::PrintSettings;

PrintLayoutStore defaultSetlistPrintLayout(PrintSettings book) {
  PrintLayoutStore document;
  document.book = std::move(book);
  return document;
}

// Returns the values unchanged unless `key` holds an object of entries that contains this one.
// With e1 and e2 held under "perSong", removing e1 leaves e2; removing e2 next drops the key
// itself.
core::UnreadJsonValues withoutUnreadEntry(const core::UnreadJsonValues& unread, const std::string& key,
                                          const std::string& entryId) {
  const core::UnreadJsonValue* held = unread.find(key);
  if (!held || held->kind != core::UnreadJsonKind::entries || !held->value || !held->value->is_object() ||
      !held->value->contains(entryId)) {
    return unread;
  }
  std::vector<core::UnreadJsonValues::Entry> entries;
  for (const auto& [k, value] : unread) {
    if (k != key) {
      entries.emplace_back(k, value);
      continue;
    }
    // The JSON sits behind a shared pointer that other copies of the document may hold too, so the
    // entry is erased from a fresh copy.
    auto rest = std::make_shared<core::Json>(*value.value);
    rest->erase(entryId);
    if (rest->empty()) continue;
    core::UnreadJsonValue kept = value;
    kept.value = std::move(rest);
    entries.emplace_back(k, std::move(kept));
  }
  return core::UnreadJsonValues(std::move(entries));
}

namespace {
// Sets or removes an entry of one of the document's per-entry maps; a removed entry's unread raw
// value goes too, so that it does not come back when the document is written.
template <class V>
PrintLayoutStore withEntry(PrintLayoutStore document, std::map<std::string, V> PrintLayoutStore::*map, const char* key,
                           const std::string& entryId, std::optional<V> value) {
  // `map` is a pointer to member, so the same code serves both per-entry maps. `key` must be the
  // JSON name of that same map, because the unread values are looked up by it.
  if (value) {
    (document.*map)[entryId] = std::move(*value);
  } else {
    (document.*map).erase(entryId);
    document.unreadValues = withoutUnreadEntry(document.unreadValues, key, entryId);
  }
  return document;
}
}  // namespace

PrintLayoutStore withSongSettings(PrintLayoutStore document, const std::string& entryId,
                                  std::optional<PrintSettings> settings) {
  return withEntry(std::move(document), &PrintLayoutStore::perSong, "perSong", entryId, std::move(settings));
}

PrintLayoutStore withSongActiveLayout(PrintLayoutStore document, const std::string& entryId,
                                      std::optional<NamedPrintLayout> layout) {
  return withEntry(std::move(document), &PrintLayoutStore::perSongActiveLayout, "perSongActiveLayout", entryId,
                   std::move(layout));
}

PrintLayoutStore withActiveBookLayout(PrintLayoutStore document, std::string name, PrintSettings settings) {
  // Copied here and moved from only two lines below; the other way round the book would receive
  // moved-from settings.
  document.book = settings;
  document.activeBookLayoutName = std::move(name);
  document.activeBookLayoutSettings = std::move(settings);
  document.unreadValues =
      core::dropUnreadValues(document.unreadValues, {"book", "activeBookLayoutName", "activeBookLayoutSettings"});
  return document;
}

// The book keeps the settings the layout gave it; only the record of which layout was applied
// goes.
PrintLayoutStore withoutActiveBookLayout(PrintLayoutStore document) {
  document.activeBookLayoutName.reset();
  document.activeBookLayoutSettings.reset();
  document.unreadValues = core::dropUnreadValues(document.unreadValues, {"activeBookLayoutName", "activeBookLayoutSettings"});
  return document;
}

// Clears the entries' own settings only; the named layouts in perSongActiveLayout stay.
PrintLayoutStore withoutSongSettings(PrintLayoutStore document) {
  document.perSong.clear();
  document.unreadValues = core::dropUnreadValues(document.unreadValues, {"perSong"});
  return document;
}

std::string encodeLayoutStoreText(const PrintLayoutStore& document) {
  return core::encodeJsonText(encodeLayoutStore(document));
}

// The overlay is worked out at each call and not stored, so a later change of the book still
// reaches an entry in the keys its own settings do not cover.
PrintSettings effectiveEntrySettings(const PrintLayoutStore& document, const std::string& entryId) {
  const auto own = document.perSong.find(entryId);
  return own == document.perSong.end() ? document.book : applySongLayoutSettings(document.book, own->second);
}

namespace {
// The row's upsert with its outbox row; the DAO lives in the task's frame.
core::Task<void> writeLayoutRow(database::LibraryDatabase& database, database::SetlistPrintLayoutsCompanion row) {
  setlists::SetlistPrintLayoutsDao dao(database);
  co_await dao.upsertSetlistPrintLayout(std::move(row));
}
}  // namespace

// stored_ is built from setlistId_ and defaultBook_, so both must stay declared before it in the
// class.
SetlistPrintLayoutController::SetlistPrintLayoutController(database::LibraryDatabase& database, std::string setlistId,
                                                           std::function<PrintSettings()> defaultBook, Write write,
                                                           core::Clock& clock)
    : setlistId_(std::move(setlistId)),
      defaultBook_(std::move(defaultBook)),
      write_(std::move(write)),
      clock_(clock),
      stored_(database, setlistId_, defaultBook_) {
  if (!write_) {
    // The lambda only calls writeLayoutRow and is no coroutine itself, so a running write does not
    // need the lambda once the controller is gone. It does need the database, which is held by
    // reference.
    write_ = [&database](database::SetlistPrintLayoutsCompanion row) { return writeLayoutRow(database, std::move(row)); };
  }
  SetlistPrintLayoutState first;
  // Gives the screen a usable document before the row has been read; `loaded` stays false, which
  // makes edits wait.
  first.stored = defaultSetlistPrintLayout(defaultBook_ ? defaultBook_() : PrintSettings{});
  set(std::move(first));
  watch_ = stored_.watch([this](const std::optional<PrintLayoutStore>& document) { storedChanged(document); });
  // stored_ may already have published its document while it was being constructed, before this
  // watch existed, so its present state is passed on by hand. An unread one is ignored.
  storedChanged(stored_.state());
}

database::SetlistPrintLayoutsCompanion SetlistPrintLayoutController::rowFor(const PrintLayoutStore& document) const {
  database::SetlistPrintLayoutsCompanion row;
  // The set list's id is the row's id, so an upsert replaces the earlier document of that set
  // list.
  row.id = setlistId_;
  row.settingsJson = encodeLayoutStoreText(document);
  row.updatedAt = database::DateTime::now();
  row.syncStatus = std::string("pending");
  return row;
}

SetlistPrintLayoutController::~SetlistPrintLayoutController() {
  // The watch and the timer both call back into this object, so they are stopped before anything
  // else.
  watch_.disconnect();
  timer_.cancel();
  if (!state().pending) return;
  // The edit outlives the screen: its write is started now and runs to its end.
  core::spawn(core::shield(write_(rowFor(*state().pending)), "set-list print layout write", "print"),
              "set-list print layout write", "print");
}

StoredSetlistPrintLayout::StoredSetlistPrintLayout(database::LibraryDatabase& database, const std::string& setlistId,
                                                   std::function<PrintSettings()> defaultBook)
    : core::Notifier<std::optional<PrintLayoutStore>>(std::nullopt), defaultBook_(std::move(defaultBook)) {
  query_ = setlists::SetlistPrintLayoutsDao(database).watchSetlistPrintLayout(setlistId);
  // There are two levels of optional here: no snapshot means the query has not answered yet, while
  // a snapshot holding none means that the set list has no row.
  watch_ = query_->notifier().watch([this](const auto& snapshot) {
    if (snapshot) rowChanged(*snapshot);
  });
  if (const auto now = query_->current()) rowChanged(*now);
}

StoredSetlistPrintLayout::~StoredSetlistPrintLayout() { watch_.disconnect(); }

void StoredSetlistPrintLayout::rowChanged(const std::optional<database::SetlistPrintLayoutRow>& row) {
  set(row ? decodeLayoutStoreText(row->settingsJson)
          : defaultSetlistPrintLayout(defaultBook_ ? defaultBook_() : PrintSettings{}));
}

core::Task<void> StoredSetlistPrintLayout::loaded() {
  if (state()) co_return;
  co_await query_->first();
}

void SetlistPrintLayoutController::storedChanged(const std::optional<PrintLayoutStore>& document) {
  if (!document) return;
  // Starts from a copy of the state, so a pending edit survives and remains the document on screen
  // while the stored one changes beneath it.
  auto next = state();
  next.loaded = true;
  next.stored = *document;
  set(std::move(next));
}

core::Task<void> SetlistPrintLayoutController::loaded() {
  if (state().loaded) co_return;
  co_await stored_.loaded();
}

core::Task<void> SetlistPrintLayoutController::edit(
    std::function<std::optional<PrintLayoutStore>(const PrintLayoutStore&)> change) {
  // An edit made before the stored document is known would start from the defaults.
  co_await loaded();
  // Nothing suspends between this read and scheduleWrite, so two edits cannot start from the same
  // base and lose one another. The reference is not used after `change` returns, since
  // scheduleWrite replaces the state.
  const PrintLayoutStore& base = state().current();
  std::optional<PrintLayoutStore> next = change(base);
  if (!next) co_return;
  scheduleWrite(std::move(*next));
}

namespace {
// The edit when it changes the document, else none.
std::optional<PrintLayoutStore> ifChanged(const PrintLayoutStore& base, PrintLayoutStore next) {
  // An edit that changes nothing neither becomes pending nor restarts the write timer.
  if (next == base) return std::nullopt;
  return next;
}
}  // namespace

core::Task<void> SetlistPrintLayoutController::setBookSettings(PrintSettings settings) {
  // Capturing by reference is sound because this coroutine's frame, which holds the arguments,
  // lives until the awaited edit has finished.
  co_await edit([&](const PrintLayoutStore& base) {
    PrintLayoutStore next = base;
    next.book = settings;
    return ifChanged(base, std::move(next));
  });
}

core::Task<void> SetlistPrintLayoutController::setSongSettings(std::string entryId, std::optional<PrintSettings> settings) {
  co_await edit([&](const PrintLayoutStore& base) { return ifChanged(base, withSongSettings(base, entryId, settings)); });
}

core::Task<void> SetlistPrintLayoutController::setSongSettingsWithLayout(std::string entryId, std::string name,
                                                                         PrintSettings settings) {
  // Both maps change within one edit, so they become pending together and go out in the same row.
  co_await edit([&](const PrintLayoutStore& base) {
    PrintLayoutStore next = withSongSettings(base, entryId, settings);
    // The named layout keeps the full result of laying the settings over the present book, whereas
    // perSong keeps them as passed.
    next = withSongActiveLayout(std::move(next), entryId,
                                NamedPrintLayout{name, applySongLayoutSettings(base.book, settings), core::Json::object()});
    return ifChanged(base, std::move(next));
  });
}

core::Task<void> SetlistPrintLayoutController::setSongActiveLayout(std::string entryId, std::string name,
                                                                   PrintSettings settings) {
  co_await edit([&](const PrintLayoutStore& base) {
    return ifChanged(base, withSongActiveLayout(base, entryId, NamedPrintLayout{name, settings, core::Json::object()}));
  });
}

core::Task<void> SetlistPrintLayoutController::clearSongActiveLayout(std::string entryId) {
  // The return type is spelled out because nullopt and a document would not deduce to one type.
  co_await edit([&](const PrintLayoutStore& base) -> std::optional<PrintLayoutStore> {
    if (!base.perSongActiveLayout.count(entryId)) return std::nullopt;
    return withSongActiveLayout(base, entryId, std::nullopt);
  });
}

core::Task<void> SetlistPrintLayoutController::applyBookLayout(std::string name, PrintSettings settings) {
  co_await edit([&](const PrintLayoutStore& base) {
    return ifChanged(base, withActiveBookLayout(base, name, settings));
  });
}

core::Task<void> SetlistPrintLayoutController::clearActiveBookLayout() {
  co_await edit([&](const PrintLayoutStore& base) -> std::optional<PrintLayoutStore> {
    if (!base.activeBookLayoutName) return std::nullopt;
    return withoutActiveBookLayout(base);
  });
}

core::Task<void> SetlistPrintLayoutController::resetAllSongSettings() {
  co_await edit([&](const PrintLayoutStore& base) { return ifChanged(base, withoutSongSettings(base)); });
}

void SetlistPrintLayoutController::scheduleWrite(PrintLayoutStore document) {
  auto next = state();
  // The document becomes pending at once, so the next edit builds on it even though nothing has
  // been written yet.
  next.pending = std::move(document);
  set(std::move(next));
  // Restarting the timer merges a burst of edits: with edits at 0, 100 and 200 ms, one write
  // starts at 450 ms.
  timer_.cancel();
  timer_.start(std::chrono::milliseconds(250), [this] { lifetime_.spawn(flush(), "set-list print layout write", "print"); },
               clock_);
}

// Cancels the timer so that the same document is not written a second time. The result is also
// true when nothing was pending; it is false after a failed write, or when a newer edit arrived
// during the write.
core::Task<bool> SetlistPrintLayoutController::flushNow() {
  timer_.cancel();
  co_await flush();
  co_return !state().pending;
}

core::Task<void> SetlistPrintLayoutController::flush() {
  if (!state().pending) co_return;
  // A copy, because an edit made while the write is awaited replaces the pending document.
  const PrintLayoutStore document = *state().pending;
  try {
    co_await write_(rowFor(document));
  } catch (...) {
    const std::string error = core::errorText(std::current_exception());
    diagnostics::debugPrint("SetlistPrintLayoutController flush failed: " + error);
    // The document stays pending (unless a newer edit replaced it) and is written at the next flush.
    auto failed = state();
    // No timer is started here, so the next attempt comes with a further edit, flushNow or the
    // destructor.
    failed.writeFailed = true;
    set(std::move(failed));
    co_return;
  }
  // Reads the state again after the wait, so edits and stored changes that arrived meanwhile are
  // kept.
  auto done = state();
  done.writeFailed = false;
  // What was written is the stored document from now on, until the stream delivers it.
  done.stored = document;
  // If A was written while an edit made B pending, the two differ and B stays pending for its own
  // timer; only an unchanged document is cleared.
  if (done.pending && *done.pending == document) done.pending.reset();
  set(std::move(done));
}

}  // namespace qzv::printing
