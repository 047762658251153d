#include "database/change_log.h"

#include <glib.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/regex.h"
#include "database/time_text.h"
#include "database/writes.h"

namespace qzv::database {

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class T>
void put(Json& j, const char* key, const Value<T>& slot) {
  if (!slot.present()) return;
  if (!slot.value()) {
    j[key] = nullptr;
  } else if constexpr (std::is_same_v<T, DateTime>) {
    j[key] = isoTimeText(*slot.value());
  } else {
    j[key] = *slot.value();
  }
}

void putUtc(Json& j, const char* key, const Value<DateTime>& slot) {
  if (!slot.present()) return;
  if (!slot.value()) {
    j[key] = nullptr;
  } else {
    j[key] = isoTimeText(slot.value()->toUtc());
  }
}

}  // namespace

std::int64_t ChangeLogDao::totalChanges(Connection& db) { return sqlite3_total_changes64(db.handle()); }

void ChangeLogDao::recordChangeOn(Connection& db, const OutboxEntry& entry) {
  SyncChangeLogsCompanion row;
  row.targetTable = entry.table;
  row.recordId = entry.recordId;
  row.operation = entry.operation;
  row.payload = entry.payload;
  if (entry.changedFields && !entry.changedFields->empty()) {
    // A std::set is ordered by character code already.
    row.changedFields = dump(Json(std::vector<std::string>(entry.changedFields->begin(), entry.changedFields->end())));
  } else {
    row.changedFields = std::nullopt;
  }
  row.mutationId = newUuid();
  row.origin = entry.origin;
  insert(db, row);
}

core::Task<void> ChangeLogDao::recordChange(OutboxEntry entry) {
  co_await database_.transaction([entry = std::move(entry)](Connection& db) { recordChangeOn(db, entry); });
}

std::string newUuid() {
  gchar* text = g_uuid_string_random();
  std::string out(text);
  g_free(text);
  return out;
}

std::string songChangePayload(const SongsCompanion& v) {
  Json j = Json::object();
  put(j, "id", v.id);
  put(j, "title", v.title);
  put(j, "artist", v.artist);
  put(j, "album", v.album);
  put(j, "song_key", v.songKey);
  put(j, "tempo", v.tempo);
  put(j, "capo", v.capo);
  put(j, "rating", v.rating);
  put(j, "playtime", v.playtime);
  put(j, "chordpro_text", v.chordproText);
  put(j, "notes", v.notes);
  put(j, "display_settings", v.displaySettings);
  put(j, "playback_settings", v.playbackSettings);
  put(j, "archived_at", v.archivedAt);
  put(j, "transpose_steps", v.transposeSteps);
  putUtc(j, "content_modified_at", v.contentModifiedAt);
  put(j, "song_content_kind", v.songContentKind);
  put(j, "attachment_json", v.attachmentJson);
  put(j, "workflow_status", v.workflowStatus);
  put(j, "owner_id", v.ownerId);
  put(j, "sync_status", v.syncStatus);
  put(j, "version", v.version);
  return dump(j);
}

FieldNames changedFieldNames(std::string_view payload) {
  FieldNames names;
  const auto j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_object()) return names;
  for (const auto& [key, value] : j.items()) {
    if (key != "id" && key != "sync_status" && key != "__text_base") names.insert(key);
  }
  return names;
}

std::string idPayload(std::string_view id) {
  Json j;
  j["id"] = std::string(id);
  return dump(j);
}

// ---- meta directives

namespace {

struct Directive {
  const char* name;
  std::vector<std::string> aliases;
  std::vector<std::vector<std::string>> after;  // the directives (by aliases) whose line it follows
};

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

core::Regex aliasMatcher(const std::string& alias) {
  core::RegexOptions options;
  options.caseSensitive = false;
  return core::Regex("^\\{(" + core::Regex::escape(alias) + ")\\s*:([^}]*)\\}[ \\t]*(\\r?)$", options);
}

// The index of the directive's line: the first line of the first alias, then of the second.
std::optional<std::size_t> findLine(const std::vector<std::string>& lines, const std::vector<std::string>& aliases) {
  for (const auto& alias : aliases) {
    const auto matcher = aliasMatcher(alias);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (matcher.hasMatch(lines[i])) return i;
  }
  return std::nullopt;
}

std::string cleanValue(const std::string& value) {
  static const core::Regex breaks("\\s*[\\r\\n]+\\s*");
  std::string out = breaks.replaceAll(value, " ");
  std::erase(out, '{');
  std::erase(out, '}');
  const auto first = out.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \t\r\n\f\v");
  return out.substr(first, last - first + 1);
}

std::string applyDirective(std::string_view text, const Directive& d, const std::optional<std::string>& value) {
  if (!value) return std::string(text);
  const std::string v = cleanValue(*value);
  auto lines = splitLines(text);
  const auto found = findLine(lines, d.aliases);
  if (v.empty()) {
    if (!found) return std::string(text);
    std::vector<core::Regex> matchers;
    for (const auto& a : d.aliases) matchers.push_back(aliasMatcher(a));
    std::erase_if(lines, [&](const std::string& line) {
      for (const auto& m : matchers)
        if (m.hasMatch(line)) return true;
      return false;
    });
  } else if (found) {
    for (const auto& alias : d.aliases) {
      if (auto m = aliasMatcher(alias).firstMatch(lines[*found])) {
        lines[*found] = "{" + m->text(1) + ": " + v + "}" + m->text(3);
        break;
      }
    }
  } else {
    std::optional<std::size_t> anchor;
    for (const auto& aliases : d.after) {
      anchor = findLine(lines, aliases);
      if (anchor) break;
    }
    const std::string line = "{" + std::string(d.name) + ": " + v + "}";
    lines.insert(anchor ? lines.begin() + static_cast<std::ptrdiff_t>(*anchor + 1) : lines.begin(), line);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string syncMetaDirectives(std::string_view text, const std::optional<std::string>& title,
                               const std::optional<std::string>& artist, const std::optional<std::string>& album) {
  static const Directive kTitle{"title", {"title", "t"}, {}};
  static const Directive kArtist{"artist", {"artist", "a"}, {{"title", "t"}}};
  static const Directive kAlbum{"album", {"album", "al"}, {{"artist", "a"}, {"title", "t"}}};
  std::string out = applyDirective(text, kTitle, title);
  out = applyDirective(out, kArtist, artist);
  return applyDirective(out, kAlbum, album);
}

// ---- artists

core::Task<std::int64_t> ArtistsDao::updateArtist(ArtistsCompanion values) {
  values.updatedAt = DateTime::now();
  Json j = Json::object();
  put(j, "id", values.id);
  put(j, "name", values.name);
  put(j, "user_id", values.userId);
  put(j, "email", values.email);
  put(j, "sync_status", values.syncStatus);
  put(j, "version", values.version);
  const std::string payload = dump(j);
  const std::string id = values.id.value().value_or("");
  ChangeLogDao log(database_);
  co_return co_await log.loggedWrite("artists", id, "update", payload,
                                     [values, id](Connection& db) { return update(db, values, Where::equals("id", id)); },
                                     changedFieldNames(payload));
}

}  // namespace qzv::database
