// Voicing generation for fretted instruments: the rich chords that give the most shapes on a
// guitar (13, 13#11, m13), the slash-bass search (200 shapes), and the banjo, ukulele and a
// seven-string tuning. One iteration generates the voicings of one chord.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/fretted_voicings.h"

namespace {

using namespace qzv;

void generate(benchmark::State& state, const chordpro::TuningPreset& tuning, const char* root, const char* quality,
              const char* bass, int limit) {
  auto pcs = chordpro::chordPitchClasses(root, quality);
  if (bass) pcs.push_back(chordpro::pitchClassOfNoteName(bass));
  const std::string id = std::string(root) + "_" + quality;
  std::size_t shapes = 0;
  for (auto _ : state) {
    auto voicings = chords::generateFrettedVoicings(id, pcs, tuning.instrument, root, tuning, limit);
    shapes = voicings.size();
    benchmark::DoNotOptimize(voicings);
  }
  state.counters["shapes"] = static_cast<double>(shapes);
}

void guitar(benchmark::State& state, const char* quality) {
  generate(state, chordpro::findTuning("guitar_standard"), "C", quality, nullptr, 12);
}

void BM_Guitar13(benchmark::State& state) { guitar(state, "13"); }
void BM_Guitar13Sharp11(benchmark::State& state) { guitar(state, "13#11"); }
void BM_GuitarMin13(benchmark::State& state) { guitar(state, "min13"); }
void BM_GuitarSlashSearch200(benchmark::State& state) {
  generate(state, chordpro::findTuning("guitar_standard"), "G", "7", "B", 200);
}
void BM_Banjo(benchmark::State& state) { generate(state, chordpro::findTuning("banjo_open_g"), "D", "9", nullptr, 12); }
void BM_Ukulele(benchmark::State& state) {
  generate(state, chordpro::findTuning("ukulele_standard"), "A", "min7", nullptr, 12);
}
void BM_SevenString13(benchmark::State& state) {
  const chordpro::TuningPreset seven{"custom_seven", "Seven-string (BEADGBE)", chordpro::ChordInstrument::guitar,
                                     {11, 4, 9, 2, 7, 11, 4}, 0, std::nullopt};
  generate(state, seven, "C", "13", nullptr, 12);
}

BENCHMARK(BM_Guitar13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guitar13Sharp11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuitarMin13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuitarSlashSearch200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Banjo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ukulele)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SevenString13)->Unit(benchmark::kMillisecond);

}  // namespace
