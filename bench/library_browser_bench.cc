// What a keystroke in the song list's search box costs: filtering and sorting 1,000, 10,000 and
// 50,000 songs with 2-5 KB ChordPro texts for one letter, a prefix, a miss that every field
// scores by likeness (the worst case), a quoted phrase and the artist sort; and what building the
// search keys costs when the library changes.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/song_filter.h"

namespace {

using namespace qzv;
using library::Song;

const char* const kWords[] = {"love", "night", "road", "heart", "river", "light", "home", "fire", "rain",
                              "dream", "blue", "moon", "time", "song", "sky", "gold", "wind", "stone"};
const char* const kChords[] = {"[C]", "[G]", "[Am]", "[F]", "[D]", "[Em]", "[Bb]", "[E7]"};

std::shared_ptr<const std::vector<Song>> library(int count) {
  std::mt19937 rng(7);
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  auto songs = std::make_shared<std::vector<Song>>();
  songs->reserve(count);
  for (int i = 0; i < count; ++i) {
    Song s;
    s.id = "song-" + std::to_string(i);
    s.title = word() + " " + word() + " " + std::to_string(i);
    s.artist = "Artist " + word() + " " + std::to_string(i % 300);
    if (i % 3 == 0) s.album = word() + " album";
    std::string text = "{title: " + s.title + "}\n";
    if (i % 10 == 0) text += "{sortartist: " + word() + "}\n";
    const std::size_t size = 2000 + rng() % 3000;
    while (text.size() < size) {
      text += kChords[rng() % std::size(kChords)];
      text += word() + " " + word() + " ";
      if (rng() % 6 == 0) text += "\n";
    }
    s.chordproText = std::move(text);
    s.updatedAt = database::DateTime::fromUnixSeconds(1'700'000'000 + i);
    songs->push_back(std::move(s));
  }
  return songs;
}

void filterBench(benchmark::State& state, std::string query, library::SongSortField field) {
  const library::SongSearchIndex index(library(static_cast<int>(state.range(0))));
  library::SongFilterInput input;
  input.query = std::move(query);
  input.sortState.field = field;
  std::size_t shown = 0;
  for (auto _ : state) {
    auto songs = library::filterAndSortSongs(index, input);
    shown = songs.size();
    benchmark::DoNotOptimize(songs);
  }
  state.counters["shown"] = static_cast<double>(shown);
}

void BM_FilterOneLetter(benchmark::State& s) { filterBench(s, "l", library::SongSortField::title); }
void BM_FilterPrefix(benchmark::State& s) { filterBench(s, "river", library::SongSortField::title); }
void BM_FilterFuzzyMiss(benchmark::State& s) { filterBench(s, "qwertzuiop", library::SongSortField::title); }
void BM_FilterPhrase(benchmark::State& s) { filterBench(s, "\"heart river\"", library::SongSortField::title); }
void BM_SortByArtist(benchmark::State& s) { filterBench(s, "", library::SongSortField::artist); }

void BM_BuildSearchIndex(benchmark::State& state) {
  const auto songs = library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    library::SongSearchIndex index(songs);
    benchmark::DoNotOptimize(index);
  }
}

#define QZV_SIZES Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FilterOneLetter)->QZV_SIZES;
BENCHMARK(BM_FilterPrefix)->QZV_SIZES;
BENCHMARK(BM_FilterFuzzyMiss)->QZV_SIZES;
BENCHMARK(BM_FilterPhrase)->QZV_SIZES;
BENCHMARK(BM_SortByArtist)->QZV_SIZES;
BENCHMARK(BM_BuildSearchIndex)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
