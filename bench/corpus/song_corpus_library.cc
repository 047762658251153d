// The generated songs through the program's change-logged insert.
#include "corpus/song_corpus_library.h"

#include <memory>

#include "core/container.h"
#include "database/schema_upgrade.h"
#include "library/song_rows.h"

namespace qzv::bench {

// Turns generated songs into rows and stores them one after another: this mapping feeds the insert
// loop, which the file writer runs to its end before closing the library.
database::SongsCompanion libraryRow(const CorpusSong& song, database::DateTime createdAt) {
  database::SongsCompanion v;
  v.createdAt = createdAt;
  v.updatedAt = createdAt;
  v.id = song.id;
  v.title = song.title;
  v.artist = song.artist;
  // A song without a key leaves songKey unassigned, whereas an empty artist is still assigned as
  // an empty string.
  if (!song.key.empty()) v.songKey = song.key;
  if (song.tempo) v.tempo = std::int64_t{*song.tempo};
  if (song.capo) v.capo = std::int64_t{*song.capo};
  v.chordproText = song.chordPro;
  return v;
}

core::Task<void> insertCorpusSongs(database::LibraryDatabase& library, const std::vector<CorpusSong>& songs) {
  library::SongsDao dao(library);
  constexpr std::int64_t kFirst = 1'698'796'800;  // 2023-11-01T00:00:00Z
  // Each insert is awaited before the next begins, so times follow corpus order: songs[2] gets
  // 1698796802.
  for (std::size_t i = 0; i < songs.size(); ++i)
    co_await dao.insertSongRow(libraryRow(songs[i], database::DateTime::fromUnixSeconds(kFirst + static_cast<std::int64_t>(i))));
}

void writeLibraryFile(const std::filesystem::path& file, const std::vector<CorpusSong>& songs) {
  core::ScopedContainer container;
  auto library = std::make_shared<database::LibraryDatabase>(
      [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  // The coroutine holds references to the library and songs, so it must finish before either goes
  // away.
  core::runUntilComplete(insertCorpusSongs(*library, songs));
  core::runUntilComplete(library->close());
}

}  // namespace qzv::bench
