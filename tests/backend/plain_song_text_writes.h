// The local song writes of the push's text check as plain statements, for the backend tests (the
// program's are the song storage's and the editor's, tested with them).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "cloud/push/sync_song_text.h"
#include "core/task.h"
#include "database/change_log.h"
#include "database/library_database.h"

namespace qzv::backend::testing {

// Does each song operation directly on the database given at construction, which must outlive this
// object. Conflict copies and merged texts are marked pending and entered in the change log, so a
// later push picks them up. Content taken from the server gets neither, so it is not queued to go
// back up.
class PlainSongTextWrites final : public cloud::SongTextWrites {
 public:
  explicit PlainSongTextWrites(database::LibraryDatabase& db) : db_(db) {}
  // When set, keepConflictCopy returns nullopt before it touches the database.
  bool refuseCopies = false;
  // Counts inserted copies only; a repeated call for an existing copyId leaves it unchanged.
  int copiesWritten = 0;

  core::Task<std::optional<Copy>> keepConflictCopy(std::string songId, std::string text, std::string copyId) override {
    if (refuseCopies) co_return std::nullopt;
    co_return co_await db_.run([&, songId, text, copyId](database::Connection& c) -> std::optional<Copy> {
      // A repeat with the same copyId returns the stored copy, adding no second row or change log
      // entry.
      if (const auto title = c.queryValue("SELECT title FROM songs WHERE id = ?", {database::SqlValue(copyId)}))
        return Copy{copyId, title->text()};
      // The source song must still exist, as its title is read without a check: "Hymn" gives "Hymn
      // (copy)".
      const std::string title = c.queryValue("SELECT title FROM songs WHERE id = ?", {database::SqlValue(songId)})->text() + " (copy)";
      c.execute("INSERT INTO songs (id, title, chordpro_text, sync_status) VALUES (?, ?, ?, 'pending')",
                {database::SqlValue(copyId), database::SqlValue(title), database::SqlValue(text)});
      database::ChangeLogDao::recordChangeOn(c, {"songs", copyId, "insert", "{}", std::nullopt, "user"});
      ++copiesWritten;
      return Copy{copyId, title};
    });
  }
  core::Task<std::optional<std::pair<std::optional<std::string>, std::string>>> readSong(std::string songId) override {
    // The two optionals differ: the outer one is empty when no such song exists, the inner one
    // when the song exists but its chordpro_text is not text, such as NULL.
    co_return co_await db_.run([songId](database::Connection& c) -> std::optional<std::pair<std::optional<std::string>, std::string>> {
      const auto rows = c.query("SELECT chordpro_text, title FROM songs WHERE id = ?", {database::SqlValue(songId)});
      if (rows.empty()) return std::nullopt;
      const database::SqlValue* text = rows[0].find("chordpro_text");
      return std::make_pair(text->isText() ? std::optional(text->text()) : std::nullopt, rows[0].find("title")->text());
    });
  }
  core::Task<void> applyServerSongContent(std::string songId, core::Json server) override {
    co_await db_.run([songId, server](database::Connection& c) {
      // Both server fields must be present as strings. sync_status is left as it was.
      c.execute("UPDATE songs SET chordpro_text = ?, title = ? WHERE id = ?",
                {database::SqlValue(server["chordpro_text"].get<std::string>()), database::SqlValue(server["title"].get<std::string>()),
                 database::SqlValue(songId)});
    });
  }
  // The third argument is ignored, and the result is true whenever the write completes.
  core::Task<bool> writeIfOwnedBySignedIn(std::string songId, std::string text, std::optional<std::string>) override {
    co_await db_.run([songId, text](database::Connection& c) {
      // Read before the update overwrites it: the old text goes into the log entry's payload as
      // the base, next to the song's id, as in {"id":"s1"}.
      const std::string before = c.queryValue("SELECT chordpro_text FROM songs WHERE id = ?", {database::SqlValue(songId)})->text();
      c.execute("UPDATE songs SET chordpro_text = ?, sync_status = 'pending' WHERE id = ?", {database::SqlValue(text), database::SqlValue(songId)});
      database::ChangeLogDao::recordChangeOn(
          c, {"songs", songId, "update", cloud::setTextBase(R"({"id":")" + songId + R"("})", before),
              database::FieldNames{"chordpro_text"}, "user"});
    });
    co_return true;
  }

 private:
  database::LibraryDatabase& db_;
};

}  // namespace qzv::backend::testing
