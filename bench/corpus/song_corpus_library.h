// The generated songs in a song library, written as the program writes a song it creates: each its
// row and its outbox row in a transaction of its own, through the change-logged insert
// (`library::SongsDao::insertSongRow`), never by statements of its own.
#pragma once

#include <filesystem>
#include <vector>

#include "core/task.h"
#include "corpus/song_corpus.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::bench {

// The row a created song gets: the song's id, title, artist, key, tempo, capo and text, created
// and updated at `createdAt`.
database::SongsCompanion libraryRow(const CorpusSong& song, database::DateTime createdAt);

// Inserts the songs one by one (their times one second apart, the first at 1 November 2023).
core::Task<void> insertCorpusSongs(database::LibraryDatabase& library, const std::vector<CorpusSong>& songs);

// The same into the library file `file` (made with the program's schema when it does not exist),
// opened and closed on a container of its own: for a library that a program started later reads.
void writeLibraryFile(const std::filesystem::path& file, const std::vector<CorpusSong>& songs);

}  // namespace qzv::bench
