// The tags data-access object.
#include "library/tags_dao.h"

#include "core/container.h"
#include "library/tag_writes.h"

#include <set>
#include <stdexcept>

#include "chordpro/text_util.h"
#include "core/uuid.h"
#include "database/change_log.h"
#include "database/table_names.h"

namespace qzv::library {

using database::Connection;
using database::DateTime;
using database::OutboxEntry;
using database::SongTag;
using database::SongTagsCompanion;
using database::SqlValue;
using database::Where;
namespace links = database::tables::song_tags;
namespace tags = database::tables::tags;

namespace {

// The link of a song and a tag, live or soft-deleted (the newest when synchronisation made two).
std::optional<SongTag> findLink(Connection& db, const std::string& songId, const std::string& tagId, bool live) {
  const Where where = Where::equals(links::kSongId, songId) && Where::equals(links::kTagId, tagId) &&
                      Where{live ? "deleted_at IS NULL" : "deleted_at IS NOT NULL", {}};
  auto rows = database::select<SongTag>(db, where, "\"updated_at\" DESC", 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

SongTagsCompanion softDeleteAt(DateTime now) {
  SongTagsCompanion v;
  v.updatedAt = now;
  v.deletedAt = now;
  v.syncStatus = std::string("pending");
  return v;
}

std::optional<Tag> findTagOn(Connection& db, const std::string& trimmed) {
  const std::string wanted = chordpro::toLowerCase(trimmed);
  for (auto& tag : database::select<Tag>(db, Where{"deleted_at IS NULL", {}}, "rowid"))
    if (chordpro::toLowerCase(tag.name) == wanted) return std::move(tag);
  return std::nullopt;
}

}  // namespace

core::Task<void> removeTagFromSongAction(std::string songId, core::Container& container, std::string tagId) {
  TagsDao tags(container.get<database::LibraryDatabase>());
  co_await tags.removeTagFromSong(std::move(songId), std::move(tagId));
}

std::optional<settings::TagFilterMode> nextTagFilterMode(std::optional<settings::TagFilterMode> mode) {
  if (!mode) return settings::TagFilterMode::include;
  if (*mode == settings::TagFilterMode::include) return settings::TagFilterMode::exclude;
  return std::nullopt;
}

core::Task<void> onTagChipPressed(TagsDao& tags, std::optional<std::string> songId, std::string tagId, bool marked,
                                  std::function<void(const std::string& tagId)> cycleFilter) {
  if (!songId) {
    if (cycleFilter) cycleFilter(tagId);
    co_return;
  }
  if (marked) {
    co_await tags.removeTagFromSong(*songId, tagId);
  } else {
    co_await tags.addTagToSong(*songId, tagId);
  }
}

std::vector<std::string> distinctTagNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& name : names) {
    std::string trimmed = chordpro::trim(name);
    if (trimmed.empty() || !seen.insert(chordpro::toLowerCase(trimmed)).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

std::vector<std::string> splitTagList(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      pieces.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return distinctTagNames(pieces);
}

TagCoverage tagCoverage(int carrying, int selected) {
  if (carrying <= 0) return TagCoverage::none;
  return carrying < selected ? TagCoverage::some : TagCoverage::all;
}

std::optional<std::uint32_t> parseHexColor(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string hex = chordpro::trim(*text);
  if (!hex.empty() && hex.front() == '#') hex.erase(0, 1);
  if (hex.size() == 6) hex = "FF" + hex;
  if (hex.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : hex) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                                                               : -1;
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return value;
}

namespace {

std::vector<Tag> selectLiveTags(Connection& db) {
  return database::select<Tag>(db, Where{"deleted_at IS NULL", {}}, "\"name\" ASC");
}

}  // namespace

core::Task<std::vector<Tag>> TagsDao::liveTags() { co_return co_await database_.run(selectLiveTags); }

core::Task<std::vector<SongTag>> TagsDao::linksForTags(std::vector<std::string> tagIds) {
  if (tagIds.empty()) co_return std::vector<SongTag>{};
  co_return co_await database_.run([tagIds](Connection& db) {
    std::vector<SqlValue> ids(tagIds.begin(), tagIds.end());
    return database::select<SongTag>(db, Where::in("tag_id", std::move(ids)) && Where{"deleted_at IS NULL", {}});
  });
}

std::shared_ptr<database::WatchedQuery<std::vector<Tag>>> TagsDao::watchSongTags(std::string songId) {
  return database_.watch<std::vector<Tag>>({"tags", "song_tags"}, [songId](Connection& db) {
    std::vector<Tag> tags;
    database::Statement& statement = db.cached(database::tagsOfSongSql());
    statement.bind(1, std::string_view(songId));
    while (statement.step()) tags.push_back(database::readRow<Tag>(statement));
    statement.reset();
    return tags;
  });
}

core::Task<std::set<std::string>> TagsDao::tagIdsOfSong(std::string songId) {
  co_return co_await database_.run([songId](Connection& db) {
    std::set<std::string> ids;
    for (const auto& row : db.query("SELECT l.tag_id AS tag_id FROM song_tags l JOIN tags t ON t.id = l.tag_id "
                                    "WHERE l.song_id = ? AND l.deleted_at IS NULL AND t.deleted_at IS NULL",
                                    {SqlValue(songId)}))
      if (const SqlValue* id = row.find("tag_id"); id && id->isText()) ids.insert(id->text());
    return ids;
  });
}

std::shared_ptr<database::WatchedQuery<std::vector<Tag>>> TagsDao::watchLiveTags() {
  return database_.watch<std::vector<Tag>>({std::string(database::tables::tags::kTable)}, selectLiveTags);
}

core::Task<std::map<std::string, int>> TagsDao::linkCountsOf(std::vector<std::string> songIds) {
  if (songIds.empty()) co_return std::map<std::string, int>{};
  co_return co_await database_.run([songIds](Connection& db) {
    std::map<std::string, int> counts;
    std::string sql = "SELECT tag_id, COUNT(DISTINCT song_id) AS n FROM song_tags WHERE deleted_at IS NULL AND song_id IN (";
    std::vector<SqlValue> args;
    for (std::size_t i = 0; i < songIds.size(); ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(songIds[i]);
    }
    sql += ") GROUP BY tag_id";
    for (const auto& row : db.query(sql, args))
      if (const SqlValue* id = row.find("tag_id"); id && id->isText())
        if (const SqlValue* n = row.find("n")) counts[id->text()] = static_cast<int>(n->integer());
    return counts;
  });
}

core::Task<void> TagsDao::addTagToSongs(std::vector<std::string> songIds, std::string tagId) {
  for (const auto& id : songIds) co_await addTagToSong(id, tagId);
}

core::Task<void> TagsDao::removeTagFromSongs(std::vector<std::string> songIds, std::string tagId) {
  for (const auto& id : songIds) co_await removeTagFromSong(id, tagId);
}

core::Task<std::string> TagsDao::addTagToSong(std::string songId, std::string tagId) {
  const DateTime now = DateTime::now();
  co_return co_await database_.transaction(
      [=](Connection& db) -> std::string { return addTagToSongOn(db, songId, tagId, now); });
}

std::string addTagToSongOn(Connection& db, const std::string& songId, const std::string& tagId, DateTime now) {
  if (auto live = findLink(db, songId, tagId, true)) return live->id;
  if (auto old = findLink(db, songId, tagId, false)) {
    SongTagsCompanion payload;
    payload.id = old->id;
    payload.songId = songId;
    payload.tagId = tagId;
    payload.deletedAt = std::optional<DateTime>();
    SongTagsCompanion revive;
    revive.updatedAt = now;
    revive.deletedAt = std::optional<DateTime>();
    revive.syncStatus = std::string("pending");
    OutboxEntry entry{std::string(links::kTable), old->id, "update", database::changePayload(payload), std::nullopt,
                      "user"};
    auto write = [&](Connection& c) { database::update(c, revive, Where::equals(links::kId, old->id)); };
    database::ChangeLogDao::runLogged(entry, write, db);
    return old->id;
  }
  SongTagsCompanion link;
  link.createdAt = now;
  link.updatedAt = now;
  link.id = core::newUuid();
  link.songId = songId;
  link.tagId = tagId;
  SongTagsCompanion payload;
  payload.id = link.id;
  payload.songId = songId;
  payload.tagId = tagId;
  OutboxEntry entry{std::string(links::kTable), *link.id.value(), "insert", database::changePayload(payload),
                    std::nullopt, "user"};
  auto write = [&](Connection& c) { database::insert(c, link); };
  database::ChangeLogDao::runLogged(entry, write, db);
  return *link.id.value();
}

core::Task<void> TagsDao::removeTagFromSong(std::string songId, std::string tagId) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([=](Connection& db) {
    // Links that synchronisation doubled are all unlinked.
    while (auto live = findLink(db, songId, tagId, true)) {
      OutboxEntry entry{std::string(links::kTable), live->id, "delete", database::idPayload(live->id), std::nullopt,
                        "user"};
      const auto v = softDeleteAt(now);
      auto write = [&](Connection& c) { database::update(c, v, Where::equals(links::kId, live->id)); };
      database::ChangeLogDao::runLogged(entry, write, db);
    }
  });
}

core::Task<std::optional<Tag>> TagsDao::findTagByName(std::string name) {
  std::string trimmed = chordpro::trim(name);
  if (trimmed.empty()) co_return std::nullopt;
  co_return co_await database_.run([trimmed](Connection& db) { return findTagOn(db, trimmed); });
}

core::Task<void> TagsDao::deleteTag(std::string tagId) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([=](Connection& db) {
    database::TagsCompanion tag;
    tag.updatedAt = now;
    tag.deletedAt = now;
    tag.syncStatus = std::string("pending");
    database::update(db, tag, Where::equals(tags::kId, tagId));
    database::ChangeLogDao::recordChangeOn(
        db, OutboxEntry{std::string(tags::kTable), tagId, "delete", database::idPayload(tagId), std::nullopt, "user"});
    const auto live =
        database::select<SongTag>(db, Where::equals(links::kTagId, tagId) && Where{"deleted_at IS NULL", {}}, "rowid");
    const auto v = softDeleteAt(now);
    for (const auto& link : live) {
      database::update(db, v, Where::equals(links::kId, link.id));
      database::ChangeLogDao::recordChangeOn(db, OutboxEntry{std::string(links::kTable), link.id, "delete",
                                                             database::idPayload(link.id), std::nullopt, "user"});
    }
  });
}

core::Task<std::string> TagsDao::createTag(std::string name) {
  std::string trimmed = chordpro::trim(name);
  if (trimmed.empty()) throw std::invalid_argument("Tag name must not be empty");
  const DateTime now = DateTime::now();
  co_return co_await database_.transaction([trimmed, now](Connection& db) -> std::string { return createTagOn(db, trimmed, now); });
}

std::string createTagOn(Connection& db, const std::string& name, DateTime now) {
  const std::string trimmed = chordpro::trim(name);
  if (trimmed.empty()) throw std::invalid_argument("Tag name must not be empty");
  if (auto found = findTagOn(db, trimmed)) return found->id;
  database::TagsCompanion tag;
  tag.createdAt = now;
  tag.updatedAt = now;
  tag.id = core::newUuid();
  tag.name = trimmed;
  tag.type = std::string("custom");
  OutboxEntry entry{std::string(tags::kTable), *tag.id.value(), "insert", database::changePayload(tag), std::nullopt,
                    "user"};
  auto write = [&](Connection& c) { database::insert(c, tag); };
  database::ChangeLogDao::runLogged(entry, write, db);
  return *tag.id.value();
}

core::Task<std::vector<std::string>> TagsDao::addTagsByName(std::vector<std::string> names, std::string songId) {
  std::vector<std::string> applied;
  for (const auto& name : distinctTagNames(names)) {
    std::string id = co_await createTag(name);
    applied.push_back(id);
    co_await addTagToSong(songId, id);
  }
  co_return applied;
}

}  // namespace qzv::library
