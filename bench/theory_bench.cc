// Music theory over whole songs: transposing song texts by every step from -11 to +11, and
// detecting keys. Items are songs, so items per second are songs per second.
//
// The corpus is generated (fixed seed): a typical song of about 60 lines (title, key, verses and a
// chorus with chords, a short grid) and a long one of about 200 lines (more sections, two grids,
// chord definitions, a comment block, a tab).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "chordpro/music/key_detection.h"
#include "chordpro/music/transpose.h"

namespace {

using namespace qzv::chordpro;

const char* const kKeys[] = {"C", "G", "D", "A", "E", "F", "Bb", "Eb", "Am", "Em", "Dm", "F#m"};
const char* const kChords[][7] = {
    {"C", "Dm", "Em", "F", "G7", "Am", "Bdim"},     {"G", "Am", "Bm", "C", "D7", "Em", "F#dim"},
    {"D", "Em", "F#m", "G", "A7", "Bm", "C#dim"},   {"A", "Bm", "C#m", "D", "E7", "F#m", "G#dim"},
    {"E", "F#m", "G#m", "A", "B7", "C#m", "D#dim"}, {"F", "Gm", "Am", "Bb", "C7", "Dm", "Edim"},
    {"Bb", "Cm", "Dm", "Eb", "F7", "Gm", "Adim"},   {"Eb", "Fm", "Gm", "Ab", "Bb7", "Cm", "Ddim"},
    {"Am", "Bdim", "C", "Dm", "E7", "F", "G"},      {"Em", "F#dim", "G", "Am", "B7", "C", "D"},
    {"Dm", "Edim", "F", "Gm", "A7", "Bb", "C"},     {"F#m", "G#dim", "A", "Bm", "C#7", "D", "E"},
};
const char* const kWords[] = {"river", "morning", "light", "home", "road", "heart", "again", "slowly",
                              "under", "the", "stars", "we", "will", "carry", "on", "tonight"};

std::string lyricLine(std::mt19937& rng, int key) {
  std::string line;
  const int words = 6 + static_cast<int>(rng() % 5);
  for (int w = 0; w < words; ++w) {
    if (w % 2 == 0) line += "[" + std::string(kChords[key][rng() % 7]) + "]";
    line += kWords[rng() % std::size(kWords)];
    line += ' ';
  }
  return line + "\n";
}

std::string gridBlock(std::mt19937& rng, int key) {
  std::string grid = "{start_of_grid: shape=\"1+4x2\"}\n";
  for (int row = 0; row < 4; ++row) {
    grid += "|: ";
    for (int bar = 0; bar < 4; ++bar) grid += std::string(kChords[key][rng() % 7]) + " . " + (bar < 3 ? "| " : ":|");
    grid += "\n";
  }
  return grid + "{end_of_grid}\n";
}

std::string song(unsigned seed, int lines) {
  std::mt19937 rng(seed);
  const int key = static_cast<int>(rng() % std::size(kKeys));
  std::string text = "{title: Song " + std::to_string(seed) + "}\n{artist: The Bench}\n{key: " + kKeys[key] +
                     "}\n{tempo: 96}\n{capo: 2}\n\n";
  if (lines > 100) {
    text += "{chord: [" + std::string(kChords[key][1]) + "] base-fret 5 frets x 1 3 3 2 1}\n";
    text += "{start_of_comment}\nOld arrangement: [C] [G] [Am] [F]\n{end_of_comment}\n";
  }
  int written = 6;
  int section = 0;
  while (written < lines) {
    const bool chorus = section % 3 == 1;
    text += chorus ? "{start_of_chorus}\n" : "{start_of_verse}\n";
    for (int i = 0; i < 6; ++i) text += lyricLine(rng, key);
    text += chorus ? "{end_of_chorus}\n\n" : "{end_of_verse}\n\n";
    written += 9;
    if (section % 4 == 3) {
      text += gridBlock(rng, key);
      written += 6;
    }
    if (lines > 100 && section % 6 == 5) {
      text += "{start_of_tab}\ne|-----0---|\nB|---1-----|\n{end_of_tab}\n";
      written += 4;
    }
    ++section;
  }
  return text;
}

std::vector<std::string> corpus(int lines, int count) {
  std::vector<std::string> songs;
  for (int i = 0; i < count; ++i) songs.push_back(song(1000u + static_cast<unsigned>(i) * 7u + static_cast<unsigned>(lines), lines));
  return songs;
}

// One iteration transposes one song by every step from -11 to +11 (23 songs).
void transposeEveryStep(benchmark::State& state, int lines) {
  const auto songs = corpus(lines, 64);
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& text = songs[i++ % songs.size()];
    for (int step = -11; step <= 11; ++step) {
      if (step == 0) continue;
      benchmark::DoNotOptimize(transposeChordProText(text, step));
      bytes += text.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 22);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
void BM_TransposeTypicalSong(benchmark::State& state) { transposeEveryStep(state, 60); }
void BM_TransposeLongSong(benchmark::State& state) { transposeEveryStep(state, 200); }
BENCHMARK(BM_TransposeTypicalSong);
BENCHMARK(BM_TransposeLongSong);

// The key from the raw text's chords, as transposition does it (never cached).
void BM_DetectKeyFromText(benchmark::State& state) {
  const auto songs = corpus(static_cast<int>(state.range(0)), 64);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(detectKeyFromChordProText(songs[i++ % songs.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectKeyFromText)->Arg(60)->Arg(200);

// The library's key of a song never seen before: parse and detect. 5000 distinct songs, more than
// the parse and key caches hold, visited in a cycle that carries on across the benchmark's runs, so
// every call misses both caches.
void BM_DetectSongKeyCold(benchmark::State& state) {
  static const auto typical = corpus(60, 5000);
  static const auto long_ = corpus(200, 5000);
  static std::size_t next[2] = {0, 0};
  const bool isLong = state.range(0) == 200;
  const auto& songs = isLong ? long_ : typical;
  std::size_t& i = next[isLong ? 1 : 0];
  for (auto _ : state) benchmark::DoNotOptimize(detectSongKey(songs[i++ % songs.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectSongKeyCold)->Arg(60)->Arg(200);

// The same songs again, answered from the key cache.
void BM_DetectSongKeyCached(benchmark::State& state) {
  const auto songs = corpus(60, 64);
  for (const auto& s : songs) detectSongKey(s);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(detectSongKey(songs[i++ % songs.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectSongKeyCached);

}  // namespace
