// The ChordPro reader on songs of realistic sizes, parsed cold (no cache), and the display-settings
// JSON encoded and decoded. Lyrics are traditional or long out of copyright.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "chordpro/parser.h"
#include "chordpro/records/display_settings.h"
#include "chordpro/tokenizer.h"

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

void BM_ParseShort(benchmark::State& state) { parseSongs(state, {shortSong()}); }
void BM_ParseTypical(benchmark::State& state) { parseSongs(state, {typicalSong()}); }
void BM_ParseLong(benchmark::State& state) { parseSongs(state, {longSong()}); }
void BM_ParseCorpus(benchmark::State& state) { parseSongs(state, corpus()); }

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

}  // namespace

BENCHMARK(BM_ParseShort);
BENCHMARK(BM_ParseTypical);
BENCHMARK(BM_ParseLong);
BENCHMARK(BM_ParseCorpus);
BENCHMARK(BM_TokenizeLong);
BENCHMARK(BM_ParseHostile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplaySettingsEncode);
BENCHMARK(BM_DisplaySettingsDecode);
