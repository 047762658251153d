// Named print layouts: their JSON entry, the print_layouts data access and the save and delete.
#include "printing/output/named_layouts.h"

#include <nlohmann/json.hpp>

#include "chordpro/text_util.h"
#include "core/utf16.h"
#include "core/uuid.h"
#include "database/change_log.h"
#include "database/table_names.h"
#include "database/writes.h"

namespace qzv::printing {

using database::Connection;
using database::PrintLayout;
using database::PrintLayoutsCompanion;
using database::SqlValue;
using database::Where;
using settings::PrintSettings;

namespace rows = database::tables::print_layouts;

// Turns stored layout rows into typed layouts and back, and writes them through the change log. A
// save reads the live rows, decodes and filters them by kind, looks for one with the same name and
// hands a freshly encoded entry to the upsert; a delete goes straight to the soft delete. Decoding
// sets aside what it cannot interpret, so that encoding can put it back when that layout is
// replaced. Kind text other than "setlist" counts as song, so such a layout is listed with the
// song layouts and can be replaced by one.
PrintLayoutKind layoutKindFromName(std::string_view name) {
  return name == "setlist" ? PrintLayoutKind::setlist : PrintLayoutKind::song;
}

namespace {

std::string_view kindName(PrintLayoutKind kind) { return kind == PrintLayoutKind::setlist ? "setlist" : "song"; }

// The top-level keys the code reads itself; decodeLayoutEntry collects the others as unknown. A
// field added to the entry belongs here too, or it would also be carried along as an unknown key.
const core::JsonKeySet kEntryKeys{"kind", "settings"};

}  // namespace

std::string encodeLayoutEntry(PrintLayoutKind kind, const PrintSettings& settings, const core::UnreadJsonValues& unread,
                              const core::UnknownJsonKeys& unknown) {
  core::Json out = core::Json::object();
  out["kind"] = kindName(kind);
  out["settings"] = settings.toJson();
  // Both merges come after the known fields because they work against what is already there: an
  // unread "settings" of 5 takes the place of the default settings written above, while an unknown
  // key goes in only where the entry lacks it.
  core::mergeUnreadJsonValues(out, unread);
  core::mergeUnknownJsonKeys(out, unknown);
  return core::encodeJsonText(out);
}

StoredPrintLayout decodeLayoutEntry(const PrintLayout& row) {
  StoredPrintLayout layout;
  layout.id = row.id;
  layout.name = row.name;
  const auto json = core::decodeJsonText(row.settingsJson);
  // Text that is no JSON object still gives a layout with its id and name, of kind song with
  // default settings, so the row stays listed and can be deleted.
  if (!json || !json->is_object()) return layout;
  const auto kind = json->find("kind");
  const auto settings = json->find("settings");
  // The type of "settings" is left open here: {"kind": "setlist", "settings": 5} counts as an
  // entry and keeps its kind, while {"columnCount": 3} is taken as bare settings.
  const bool entry = kind != json->end() && kind->is_string() && settings != json->end();
  if (!entry) {
    layout.settings = PrintSettings::fromJson(*json);  // written before layouts had kinds
    return layout;
  }
  layout.kind = layoutKindFromName(kind->get<std::string>());
  core::TolerantJsonReader reader(*json);
  // When the value is not an object the settings keep their defaults and the reader holds the raw
  // value, which the check below picks up.
  if (const core::Json* raw = core::readJsonFieldAs(reader, "settings", core::JsonType::object)) {
    layout.settings = PrintSettings::fromJson(*raw);
  }
  layout.unknownKeys = core::collectUnknownJsonKeys(*json, kEntryKeys);
  if (reader.recordedAnything()) {
    // Rebuilds the known part of the entry as encodeLayoutEntry would write it, since the unread
    // values are worked out against that form. The two must stay alike in keys and shape.
    core::Json written = core::Json::object();
    written["kind"] = kindName(layout.kind);
    written["settings"] = layout.settings.toJson();
    layout.unreadValues = reader.unreadValuesFor(written);
  }
  return layout;
}

std::string normalizedLayoutName(std::string_view name) {
  // Trimming comes before counting, so leading spaces do not use up any of the 30 characters.
  const std::string trimmed = chordpro::trim(name);
  // The first 30 characters (code points; a character outside the BMP counts once).
  std::size_t count = 0, i = 0;
  while (i < trimmed.size() && count < kLayoutNameMaxLength) {
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    // The lead byte gives the length of the UTF-8 sequence, so the cut falls between characters:
    // "é" starts with 0xC3, moves i by 2 and counts once, and thirty of them keep their 60 bytes.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  // A sequence broken off at the end can carry i past the text: a lone 0xE2 moves i to 3 with a
  // size of 1, and the minimum brings it back to 1.
  return trimmed.substr(0, std::min(i, trimmed.size()));
}

std::vector<StoredPrintLayout> namedLayoutsOfKind(const std::vector<PrintLayout>& all, PrintLayoutKind kind) {
  std::vector<StoredPrintLayout> out;
  for (const auto& row : all) {
    // The kind is part of the JSON entry, so a row has to be decoded before it can be filtered.
    StoredPrintLayout layout = decodeLayoutEntry(row);
    if (layout.kind == kind) out.push_back(std::move(layout));
  }
  return out;
}

std::shared_ptr<database::WatchedQuery<std::vector<PrintLayout>>> PrintLayoutsDao::watchPrintLayoutRows() {
  return database_.watch<std::vector<PrintLayout>>({rows::kTable}, [](Connection& c) {
    // An unset deleted_at marks a live row. The rowid settles the order of rows created at the
    // same moment.
    return database::select<PrintLayout>(c, Where::equals(rows::kDeletedAt, SqlValue()), "created_at, rowid");
  });
}

core::Task<std::vector<PrintLayout>> PrintLayoutsDao::printLayoutRows() {
  co_return co_await database_.run([](Connection& c) {
    return database::select<PrintLayout>(c, Where::equals(rows::kDeletedAt, SqlValue()), "created_at, rowid");
  });
}

core::Task<void> PrintLayoutsDao::upsertPrintLayoutRow(PrintLayoutsCompanion values) {
  values.syncStatus = std::string("pending");
  const std::string id = values.id.value().value_or("");
  // The logged payload gets its own companion without the created and updated times, so these are
  // also absent from the changed field names derived from it. The row itself is written from the
  // full values.
  PrintLayoutsCompanion payloadValues;
  payloadValues.id = values.id;
  payloadValues.name = values.name;
  payloadValues.settingsJson = values.settingsJson;
  payloadValues.syncStatus = values.syncStatus;
  const std::string payload = database::changePayload(payloadValues);
  co_await database::ChangeLogDao(database_).loggedWrite(
      rows::kTable, id, "update", payload, [values](Connection& c) { database::upsert(c, values); },
      database::changedFieldNames(payload));
}

core::Task<void> PrintLayoutsDao::softDeletePrintLayoutRow(std::string id) {
  PrintLayoutsCompanion values;
  // One clock reading serves both columns, so the update and deletion times agree. Filling
  // deleted_at is what takes the layout out of the live reads above.
  const auto now = database::DateTime::now();
  values.id = id;
  values.updatedAt = now;
  values.deletedAt = now;
  values.syncStatus = std::string("pending");
  const std::string payload = core::encodeJsonText(core::Json{{"id", id}});
  co_await database::ChangeLogDao(database_).loggedWrite(
      rows::kTable, id, "delete", payload, [values](Connection& c) { database::updateByKey(c, values); }, {});
}

core::Task<void> NamedLayoutsState::saveNamedLayout(std::string name, PrintSettings settings, PrintLayoutKind kind) {
  // Normalizing first means the comparison below uses the name as it would be stored: 40 typed
  // characters can match a layout saved with the first 30. An empty result returns before the
  // status is touched, leaving the previous one in place.
  name = normalizedLayoutName(name);
  if (name.empty()) co_return;
  set({NamedLayoutsStatus::Phase::loading, nullptr});
  try {
    PrintLayoutsDao dao(database_);
    const auto now = database::DateTime::now();
    // replacedRow points into this vector, so it must stay alive and unchanged until the values
    // are filled in.
    const auto all = co_await dao.printLayoutRows();
    std::optional<StoredPrintLayout> replaced;
    for (auto& layout : namedLayoutsOfKind(all, kind)) {
      // Rows come oldest first, so the oldest match is the one replaced.
      if (chordpro::toLowerCase(layout.name) == chordpro::toLowerCase(name)) {
        replaced = std::move(layout);
        break;
      }
    }
    const PrintLayout* replacedRow = nullptr;
    if (replaced) {
      // The decoded layout has no creation time; the row it came from is found again by id to
      // supply it.
      for (const auto& row : all) {
        if (row.id == replaced->id) {
          replacedRow = &row;
          break;
        }
      }
    }
    if (replaced && !replaced->settings.unknownKeys.empty()) {
      auto merged = std::make_shared<core::Json>(replaced->settings.unknownKeys.object());
      // These are the unknown keys inside the settings, apart from those of the entry. The new
      // ones win: stored {"a": 1, "b": 2} with new {"a": 3} gives {"a": 3, "b": 2}.
      for (const auto& [key, value] : settings.unknownKeys.object().items()) (*merged)[key] = value;
      settings.unknownKeys = core::UnknownJsonKeys(merged);
    }
    PrintLayoutsCompanion values;
    values.id = replacedRow ? replacedRow->id : core::newUuid();
    values.name = name;
    values.settingsJson = replaced ? encodeLayoutEntry(kind, settings, replaced->unreadValues, replaced->unknownKeys)
                                   : encodeLayoutEntry(kind, settings);
    // Keeping the creation time also keeps a replaced layout at its place in the list, which is
    // ordered by it.
    values.createdAt = replacedRow ? replacedRow->createdAt : now;
    values.updatedAt = now;
    co_await dao.upsertPrintLayoutRow(std::move(values));
    set({NamedLayoutsStatus::Phase::done, nullptr});
  } catch (...) {
    set({NamedLayoutsStatus::Phase::failed, std::current_exception()});
  }
}

core::Task<void> NamedLayoutsState::deleteNamedLayout(std::string id) {
  set({NamedLayoutsStatus::Phase::loading, nullptr});
  try {
    // The await stays inside the try so that a failed write ends in the failed phase instead of
    // reaching the caller as an exception.
    co_await PrintLayoutsDao(database_).softDeletePrintLayoutRow(std::move(id));
    set({NamedLayoutsStatus::Phase::done, nullptr});
  } catch (...) {
    set({NamedLayoutsStatus::Phase::failed, std::current_exception()});
  }
}

}  // namespace qzv::printing
