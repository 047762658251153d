// The ChordPro reader on songs of realistic sizes, parsed cold (no cache), and the display-settings
// JSON encoded and decoded. Lyrics are traditional or long out of copyright.
//
// Whole-text transposition runs on the same songs (BM_TransposeCorpus beside BM_ParseCorpus), so
// that bytes per second of the two compare directly. This program counts the bytes that operator
// new hands out: the hostile cases report the peak heap of one parse above what was live before it
// ("peak_heap_bytes") and how much of that the parsed song itself keeps ("result_heap_bytes").
//
// File by file, beside a peer (bench/chordpro_peer.sh): QZV_CHORDPRO_CORPUS_OUT=<folder> writes
// the generated songs of every kind below to that folder as .cho files, and QZV_CHORDPRO_FILES=
// <folder> adds BM_ParseFile/<name> (one parse of the file), BM_TransposeFile/<name> (the file
// to each step +1..+11, its key found once for the eleven) and BM_TransposeFileFresh/<name> (one
// step of a text the transposer has not seen: the whole pass, key found, nothing kept from a step
// before, the work a parse of a new file compares with) for every file there.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chordpro/music/transpose.h"
#include "chordpro/parser.h"
#include "chordpro/records/display_settings.h"
#include "chordpro/tokenizer.h"

namespace {

// Counting is switched on only around the measured parses, so that it costs the timings nothing.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> liveHeap{0};
std::atomic<std::int64_t> peakHeap{0};

void* countedAlloc(std::size_t size, std::size_t align) {
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (!counting.load(std::memory_order_relaxed)) return p;
  const auto usable = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = liveHeap.fetch_add(usable, std::memory_order_relaxed) + usable;
  std::int64_t peak = peakHeap.load(std::memory_order_relaxed);
  while (now > peak && !peakHeap.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void countedFree(void* p) {
  if (!p) return;
  if (counting.load(std::memory_order_relaxed)) liveHeap.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return countedAlloc(size, 0); }
void* operator new[](std::size_t size) { return countedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return countedAlloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAlloc(size, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }

using namespace qzv::chordpro;

namespace {

// "Amazing Grace" (John Newton, 1779).
const char* const kGraceVerses[] = {
    "A[G]mazing [G7]grace, how [C]sweet the [G]sound\nThat saved a wretch like [D]me\nI [G]once was [G7]lost, but "
    "[C]now am [G]found\nWas [Em]blind, but [D]now I [G]see\n",
    "'Twas [G]grace that [G7]taught my [C]heart to [G]fear\nAnd grace my fears re[D]lieved\nHow [G]precious "
    "[G7]did that [C]grace ap[G]pear\nThe [Em]hour I [D]first be[G]lieved\n",
    "Through [G]many [G7]dangers, [C]toils and [G]snares\nI have already [D]come\n'Tis [G]grace hath "
    "[G7]brought me [C]safe thus [G]far\nAnd [Em]grace will [D]lead me [G]home\n",
    "The [G]Lord has [G7]promised [C]good to [G]me\nHis word my hope se[D]cures\nHe [G]will my "
    "[G7]shield and [C]portion [G]be\nAs [Em]long as [D]life en[G]dures\n",
};

// "The House of the Rising Sun" (traditional).
const char* const kRisingSun[] = {
    "There [Am]is a [C]house in [D]New Or[F]leans\nThey [Am]call the [C]Rising [E]Sun\nAnd it's [Am]been the "
    "[C]ruin of [D]many a poor [F]boy\nAnd [Am]God, I [E]know I'm [Am]one [C] [D] [F] [Am] [E]\n",
    "My [Am]mother [C]was a [D]tailor [F]\nShe [Am]sewed my [C]new blue [E]jeans\nMy [Am]father [C]was a "
    "[D]gambling [F]man\nDown [Am]in New [E]Orle[Am]ans\n",
};

std::string shortSong() {
  return std::string("{title: Amazing Grace}\n{artist: John Newton}\n{key: G}\n\n") + kGraceVerses[0] + "\n" +
         kGraceVerses[1];
}

// About 60 lines: header, six verses, a chorus twice, a comment.
std::string typicalSong() {
  std::string s = "{title: Amazing Grace}\n{subtitle: Traditional}\n{artist: John Newton}\n{key: G}\n{capo: 2}\n"
                  "{tempo: 72}\n{time: 3/4}\n\n{c: Intro: G C G D}\n\n";
  for (int round = 0; round < 2; ++round) {
    for (int v = 0; v < (round == 0 ? 4 : 2); ++v) {
      s += "{start_of_verse}\n";
      s += kGraceVerses[v];
      s += "{end_of_verse}\n\n";
    }
    s += "{soc: Chorus}\nMy [G]chains are [G7]gone, I've [C]been set [G]free\nMy God, my Saviour has "
         "[D]ransomed me\n{eoc}\n\n";
  }
  return s;
}

// About 200 lines with grids, tabs, chord definitions and a custom block.
std::string longSong() {
  std::string s = "{title: The House of the Rising Sun}\n{artist: Traditional}\n{key: Am}\n{time: 6/8}\n"
                  "{define: Am base-fret 1 frets x 0 2 2 1 0}\n{chord: [E] frets 0 2 2 1 0 0 fingers 0 2 3 1 0 0}\n\n"
                  "{start_of_grid shape=\"4x2\"}\n|| Am . | C . | D . | F . ||\n|: Am . | E . | Am . | E . :|\n"
                  "{end_of_grid}\n\n";
  for (int round = 0; round < 10; ++round) {
    for (const char* v : kRisingSun) {
      s += "{sov}\n";
      s += v;
      s += "{eov}\n\n";
    }
    if (round % 3 == 0) {
      s += "{start_of_tab: Riff}\ne|-----0-----|-----0-----|\nB|---1---1---|---1---1---|\n"
           "G|-2-------2-|-2-------2-|\nD|-----------|-----------|\nA|0----------|-----------|\n"
           "E|-----------|-----------|\n{end_of_tab}\n\n";
      s += "{start_of_solo: Organ}\n[Am] [C] [D] [F] [Am] [E] [Am] [E]\n{end_of_solo}\n\n";
    }
    if (round % 4 == 1) s += "{sog}\n| Am . | C . :|: D . | F .|.\n{eog}\n{np}\n\n";
  }
  return s;
}

std::vector<std::string> corpus() {
  std::vector<std::string> songs;
  for (int i = 0; i < 10; ++i) songs.push_back(shortSong() + "\n{c: " + std::to_string(i) + "}");
  for (int i = 0; i < 20; ++i) songs.push_back(typicalSong() + "\n{c: " + std::to_string(i) + "}");
  for (int i = 0; i < 5; ++i) songs.push_back(longSong() + "\n{c: " + std::to_string(i) + "}");
  return songs;
}

// "Stille Nacht" (Joseph Mohr, 1818), "Frère Jacques" (traditional) and "Cielito lindo" (Quirino
// Mendoza y Cortés, 1882): text that is not ASCII.
std::string nonAsciiSong(int n) {
  switch (n % 3) {
    case 0:
      return "{title: Stille Nacht}\n{artist: Joseph Mohr / Franz Xaver Gruber}\n{key: Bb}\n{time: 6/8}\n\n"
             "{start_of_verse: Strophe 1}\n[Bb]Stille Nacht, heilige Nacht,\n[F7]Alles schläft; [Bb]einsam wacht\n"
             "[Eb]Nur das traute hoch[Bb]heilige Paar.\n[Eb]Holder Knabe im [Bb]lockigen Haar,\n"
             "[F7]Schlaf in himmlischer [Bb]Ruh!\nSchlaf in [F7]himmlischer [Bb]Ruh!\n{end_of_verse}\n\n"
             "{start_of_verse: Strophe 2}\n[Bb]Stille Nacht, heilige Nacht,\n[F7]Hirten erst [Bb]kundgemacht\n"
             "[Eb]Durch der Engel [Bb]Halleluja,\n[Eb]Tönt es laut von [Bb]fern und nah:\n"
             "[F7]Christ, der Retter ist [Bb]da!\nChrist, der [F7]Retter ist [Bb]da!\n{end_of_verse}\n"
             "{comment: Ruhig — nicht schleppen ♪}\n";
    case 1:
      return "{title: Frère Jacques}\n{subtitle: Canon à quatre voix}\n{key: F}\n\n"
             "[F]Frère Jacques, [C]frère [F]Jacques,\n[F]Dormez-[C]vous ? [F]Dormez-[C]vous ? [F]\n"
             "[F]Sonnez les ma[C]tines ! [F]Sonnez les ma[C]tines ! [F]\n[F]Ding, [C]daing, [F]dong. "
             "[F]Ding, [C]daing, [F]dong.\n\n{c: Deuxième entrée après « Dormez-vous » 🎶}\n";
    default:
      return "{title: Cielito lindo}\n{artist: Quirino Mendoza y Cortés}\n{key: D}\n{time: 3/4}\n\n{sov}\n"
             "De la [A7]Sierra Morena, cielito [D]lindo, vienen ba[A7]jando,\n"
             "un par de ojitos [D]negros, cielito [G]lindo, de contra[A7]bando.\n{eov}\n\n{soc: Estribillo}\n"
             "¡Ay, [A7]ay, ay, [D]ay! Canta y no [G]llores,\n"
             "porque can[D]tando se alegran, cielito [A7]lindo, los cora[D]zones.\n{eoc}\n";
  }
}

// Songs of many lengths and kinds made from a seed: chords in the lyrics, chord-only lines, hash
// comments, annotations, chord definitions, grids and tabs, header directives, some words not ASCII.
std::string generatedSong(int n, std::mt19937& random) {
  static const char* const words[] = {"river", "lantern", "morning", "harbour", "ember", "willow", "stone",
                                      "meadow", "whisper", "thunder", "silver", "hollow", "candle", "the", "a",
                                      "my", "and", "we", "sing", "home", "light", "road", "sea", "over"};
  static const char* const foreign[] = {"Mädchen", "señor", "café", "naïve", "Ørsted", "жизнь", "夜", "déjà"};
  static const char* const chords[] = {"G", "C", "D", "Em", "Am", "F", "A", "E", "Bm", "D7", "C#m7", "Bb",
                                       "F#m", "G/B", "Dsus4", "Cmaj7", "E7b9", "Ab", "N.C.", "(A7)"};
  const bool nonAscii = n % 5 == 4;
  auto word = [&] {
    if (nonAscii && random() % 4 == 0) return std::string(foreign[random() % std::size(foreign)]);
    return std::string(words[random() % std::size(words)]);
  };
  auto chord = [&] { return std::string(chords[random() % std::size(chords)]); };
  auto lyricLine = [&] {
    std::string out;
    const int count = 3 + static_cast<int>(random() % 7);
    for (int w = 0; w < count; ++w) {
      if (random() % 3 == 0) out += "[" + chord() + "]";
      out += word() + (w + 1 < count ? " " : "");
    }
    return out + "\n";
  };
  std::string text = "{title: " + word() + " " + word() + " " + std::to_string(n) + "}\n";
  if (n % 2 == 0) text += "{artist: The " + word() + "s}\n";
  if (n % 3 != 2) text += "{key: " + std::string(chords[random() % 9]) + "}\n";  // a key, not "D7"
  if (n % 4 == 0) text += "{capo: " + std::to_string(random() % 5) + "}\n{tempo: " + std::to_string(60 + random() % 100) + "}\n{time: 4/4}\n";
  if (n % 6 == 1) text += "{define: Gx base-fret 3 frets 1 3 3 2 1 1}\n{chord: Dsus4 frets x x 0 2 3 3}\n";
  text += "\n";
  // From a handful of lines up to a few hundred, most between 20 and 80.
  const int sections = n % 10 == 0 ? 1 : n % 10 == 9 ? 24 : 2 + static_cast<int>(random() % 6);
  for (int sec = 0; sec < sections; ++sec) {
    const int kind = static_cast<int>(random() % 8);
    const int lines = 2 + static_cast<int>(random() % 8);
    if (kind == 0) {
      text += "{start_of_chorus}\n";
      for (int l = 0; l < lines; ++l) text += lyricLine();
      text += "{end_of_chorus}\n\n";
    } else if (kind == 1 && n % 3 == 0) {
      text += "{start_of_grid shape=\"4x2\"}\n";
      for (int l = 0; l < lines / 2 + 1; ++l) text += "| " + chord() + " . | " + chord() + " . | " + chord() + " / " + chord() + " | % . |\n";
      text += "{end_of_grid}\n\n";
    } else if (kind == 2 && n % 3 == 1) {
      text += "{start_of_tab}\ne|---0---3---|\nB|-1---1---0-|\nG|-----------|\nD|-2---------|\nA|3----------|\nE|-----------|\n{end_of_tab}\n\n";
    } else if (kind == 3) {
      text += "{comment: " + word() + " " + word() + "}\n[" + chord() + "] [" + chord() + "] [" + chord() + "] [*Riff]\n\n";
    } else if (kind == 4 && n % 2 == 1) {
      text += "# " + word() + " " + word() + "\n";
      for (int l = 0; l < lines; ++l) text += lyricLine();
      text += "\n";
    } else {
      text += "{start_of_verse}\n";
      for (int l = 0; l < lines; ++l) text += lyricLine();
      text += "{end_of_verse}\n\n";
    }
  }
  return text;
}

// The songs of every kind above as named files: short, typical and long songs, texts that are not
// ASCII, and a hundred generated ones.
std::vector<std::pair<std::string, std::string>> namedSongs() {
  std::vector<std::pair<std::string, std::string>> songs{{"short", shortSong()}, {"typical", typicalSong()}, {"long", longSong()}};
  for (int i = 0; i < 3; ++i) songs.emplace_back("non_ascii_" + std::to_string(i), nonAsciiSong(i));
  std::mt19937 random(127);
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "generated_%03d", i);
    songs.emplace_back(name, generatedSong(i, random));
  }
  return songs;
}

void parseSongs(benchmark::State& state, const std::vector<std::string>& songs) {
  std::size_t bytes = 0;
  std::size_t lines = 0;
  for (const auto& s : songs) {
    bytes += s.size();
    lines += static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + 1;
  }
  state.counters["lines_per_song"] = static_cast<double>(lines) / static_cast<double>(songs.size());
  state.counters["bytes_per_song"] = static_cast<double>(bytes) / static_cast<double>(songs.size());
  for (auto _ : state) {
    for (const auto& s : songs) benchmark::DoNotOptimize(parseChordPro(s));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * songs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Whole-text transposition of the same songs, for bytes per second beside the parser's.
void transposeSongs(benchmark::State& state, const std::vector<std::string>& songs) {
  std::size_t bytes = 0;
  for (const auto& s : songs) bytes += s.size();
  for (auto _ : state) {
    for (const auto& s : songs) benchmark::DoNotOptimize(transposeChordProText(s, 3));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * songs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Parsing and transposing the corpus in turn, each timed on its own, so that both see the same
// machine load: "parse_per_transpose" is how many times as many bytes per second the parser reads
// as the transposer (1 or more: the parser is at least as fast per byte). The best turn of each
// counts.
void BM_ParseBesideTranspose(benchmark::State& state) {
  const std::vector<std::string> songs = corpus();
  std::size_t bytes = 0;
  for (const auto& s : songs) bytes += s.size();
  using Clock = std::chrono::steady_clock;
  double bestParse = 1e300;
  double bestTranspose = 1e300;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& s : songs) benchmark::DoNotOptimize(parseChordPro(s));
    const auto t1 = Clock::now();
    for (const auto& s : songs) benchmark::DoNotOptimize(transposeChordProText(s, 3));
    const auto t2 = Clock::now();
    bestParse = std::min(bestParse, std::chrono::duration<double>(t1 - t0).count());
    bestTranspose = std::min(bestTranspose, std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["parse_MB_per_s"] = static_cast<double>(bytes) / bestParse / 1e6;
  state.counters["transpose_MB_per_s"] = static_cast<double>(bytes) / bestTranspose / 1e6;
  state.counters["parse_per_transpose"] = bestTranspose / bestParse;
}

void BM_ParseShort(benchmark::State& state) { parseSongs(state, {shortSong()}); }
void BM_ParseTypical(benchmark::State& state) { parseSongs(state, {typicalSong()}); }
void BM_ParseLong(benchmark::State& state) { parseSongs(state, {longSong()}); }
void BM_ParseCorpus(benchmark::State& state) { parseSongs(state, corpus()); }
void BM_TransposeLong(benchmark::State& state) { transposeSongs(state, {longSong()}); }
void BM_TransposeCorpus(benchmark::State& state) { transposeSongs(state, corpus()); }

// One text to every step up and down the transposer offers (+1..+11), as a musician trying keys
// does: the text's key is found once, not once per step.
void BM_TransposeEveryStep(benchmark::State& state) {
  const std::vector<std::string> songs = corpus();
  std::size_t bytes = 0;
  for (const auto& s : songs) bytes += s.size();
  for (auto _ : state) {
    for (const auto& s : songs)
      for (int step = 1; step <= 11; ++step) benchmark::DoNotOptimize(transposeChordProText(s, step));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * songs.size() * 11));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 11));
}

void BM_TokenizeLong(benchmark::State& state) {
  const std::string song = longSong();
  for (auto _ : state) benchmark::DoNotOptimize(tokenizeChordPro(song));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * song.size()));
}

void BM_ParseHostile(benchmark::State& state) {
  std::string text;
  if (state.range(0) == 0) {
    text = std::string(5 * 1024 * 1024, 'a') + "[";  // one 5 MB line
  } else {
    for (int i = 0; i < 100000; ++i) text += "{\n";  // 100,000 lines of unbalanced braces
  }
  for (auto _ : state) benchmark::DoNotOptimize(parseChordPro(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // One more parse, outside the timing, for the heap it needs (what it frees within the parse is
  // all it allocated there, so the count can start at zero).
  liveHeap.store(0);
  peakHeap.store(0);
  counting.store(true);
  {
    const ParsedSong song = parseChordPro(text);
    state.counters["result_heap_bytes"] = static_cast<double>(liveHeap.load());
  }
  counting.store(false);
  state.counters["peak_heap_bytes"] = static_cast<double>(peakHeap.load());
}

std::string settingsText() {
  DisplaySettings s = DisplaySettings::defaults()->copyWith({
      .scale = 1.2,
      .capo = 2,
      .customBlockStyles = std::vector<std::pair<std::string, SongTextStyle>>{
          {"solo", DisplaySettings::defaults()->customBlockStyle.copyWith({.bold = true, .color = 0xFF336699})},
          {"organ", DisplaySettings::defaults()->customBlockStyle.copyWith({.italic = true})}},
      .chordDiagramLineColor = 0xFF000000,
      .chordDiagramDotColorDark = 0xFFFFFFFF,
      .chordFingeringAssignments = std::vector<std::pair<std::string, std::string>>{
          {"guitar_standard|G", "320003"}, {"guitar_standard|Am", "x02210"}, {"guitar_standard|E", "022100"}},
  });
  nlohmann::ordered_json j = s.toJson();
  j["futureKey"] = {{"a", 1}};
  return qzv::core::encodeJsonText(j);
}

void BM_DisplaySettingsEncode(benchmark::State& state) {
  const DisplaySettings s = DisplaySettings::fromJson(nlohmann::ordered_json::parse(settingsText()));
  for (auto _ : state) benchmark::DoNotOptimize(encodeDisplaySettings(s));
}

void BM_DisplaySettingsDecode(benchmark::State& state) {
  const std::string text = settingsText();
  for (auto _ : state) {
    auto j = qzv::core::decodeJsonText(text);
    benchmark::DoNotOptimize(DisplaySettings::fromJson(*j));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One file: a parse per iteration.
void parseFile(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(parseChordPro(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One file to each step +1..+11 per iteration. The transposer keeps the last text's key; a text of
// its own in between makes each iteration find the file's key once, as a musician's first step does.
void transposeFile(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(transposeChordProText("{key: C}", 1));
    for (int step = 1; step <= 11; ++step) benchmark::DoNotOptimize(transposeChordProText(text, step));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 11));
}

// One step +1 of a text seen for the first time, per iteration: the file and the file with a space
// added, in turn, so that neither finds the other's preparation kept.
void transposeFileFresh(benchmark::State& state, const std::string& text) {
  const std::string other = text + ' ';
  bool second = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(transposeChordProText(second ? other : text, 1));
    second = !second;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The environment's requests, answered before the benchmarks run.
const bool fileBenchmarks = [] {
  if (const char* out = std::getenv("QZV_CHORDPRO_CORPUS_OUT")) {
    std::filesystem::create_directories(out);
    for (const auto& [name, text] : namedSongs()) std::ofstream(std::filesystem::path(out) / (name + ".cho"), std::ios::binary) << text;
  }
  const char* folder = std::getenv("QZV_CHORDPRO_FILES");
  if (!folder) return false;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    std::string text = readWholeFile(path);
    benchmark::RegisterBenchmark(("BM_ParseFile/" + name).c_str(), [text](benchmark::State& s) { parseFile(s, text); });
    benchmark::RegisterBenchmark(("BM_TransposeFile/" + name).c_str(), [text](benchmark::State& s) { transposeFile(s, text); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TransposeFileFresh/" + name).c_str(), [text](benchmark::State& s) { transposeFileFresh(s, text); });
  }
  return true;
}();

}  // namespace

BENCHMARK(BM_ParseShort);
BENCHMARK(BM_ParseTypical);
BENCHMARK(BM_ParseLong);
BENCHMARK(BM_ParseCorpus);
BENCHMARK(BM_TransposeLong);
BENCHMARK(BM_TransposeCorpus);
BENCHMARK(BM_TransposeEveryStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBesideTranspose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeLong);
BENCHMARK(BM_ParseHostile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplaySettingsEncode);
BENCHMARK(BM_DisplaySettingsDecode);
