// Songs in the shape of collected songbooks, for the benchmarks (and the tests that need songs as
// musicians write them): seeded and deterministic, the same seed gives the same bytes with any
// compiler and standard library.
//
// `songbookCorpus` gives files as songbooks collect them: 100 B to 9 KB (a quarter under 200 B, the
// median near 1 KB, a tenth over 4 KB); a quarter with lyrics that are not ASCII (accents, Cyrillic,
// Devanagari, CJK, ♯ and ♭); one in six with several {define} lines, one in seven with a tab, one in
// eight with a chord grid, four in ten with comments; some with {transpose}, {columns}, several
// songs in one file ({new_song}), a {start_of_textblock}; titles, subtitles, artist, key, capo,
// tempo, time and duration; chords from plain triads to extensions and slash chords (C#m7b5/G).
// An eighth of the files (a quarter of those under 1 KB) are mostly directives, as definition
// examples and formatting showcases are: several titles and subtitles, meta, {define} with fingers
// and base frets, {chord} lines and chord lists, font, size and colour directives, the three kinds
// of comment, grids with repeat marks, tabs, images, ABC blocks and line continuations, in Latin,
// Cyrillic, Greek, Armenian, Devanagari or CJK script.
// `libraryCorpus` gives songs of 1 to 4 KB each, one song a text, as a library holds them.
//
// To put them into a library through the program's own write, see song_corpus_library.h; the
// program `song_corpus` (bench/corpus/song_corpus_main.cc) writes them to a folder of .cho files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qzv::bench {

inline constexpr std::uint64_t kCorpusSeed = 20'261'229;

// One generated text: a song, or a few joined by {new_song}, with what its first song's directives
// name (as a library row or a book entry holds them).
struct CorpusSong {
  std::string id;  // a UUID made from the seed and the song's place
  std::string title;
  std::string artist;  // empty when the song names none
  std::string key;     // empty when none
  std::optional<int> tempo;
  std::optional<int> capo;
  std::string chordPro;
  bool mostlyDirectives = false;  // a short file of directives with a few lyric lines (see songbookCorpus)
};

std::vector<CorpusSong> songbookCorpus(int count, std::uint64_t seed = kCorpusSeed);
std::vector<CorpusSong> libraryCorpus(int count, std::uint64_t seed = kCorpusSeed);

// The songs as <folder>/song-0001.cho, song-0002.cho, ... (the folder made when missing).
void writeChordProFolder(const std::vector<CorpusSong>& songs, const std::filesystem::path& folder);

// One line about the songs: their number, bytes, size quantiles and how many have each kind of
// content, for a benchmark's output.
std::string describeCorpus(const std::vector<CorpusSong>& songs);

}  // namespace qzv::bench
