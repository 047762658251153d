// Chord training and instruments: the voicing list of one chord, one generated progression, every
// tuning label formatted, the instrument change over 10,000 songs' display settings, and the
// lateness of progression playback steps on the real main loop.
//
//   build/bench/bench_chord_training
//   build/bench/bench_chord_training --benchmark_filter=PlaybackLateness   (16 s on the main loop)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "audio/tuner/tuner_catalog.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/records/display_settings.h"
#include "chords/fretted_voicings.h"
#include "chords/instrument_presets.h"
#include "chords/training/progression_builder.h"
#include "chords/training/progression_generator.h"
#include "core/clock.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "song_view/screen/chord_strip.h"
#include "styles/fingering_keys.h"

namespace qzv::chords {
namespace {

// The shapes of one chord as the chords tab lists them (chord_count 50).
void BM_VoicingListOfOneChord(benchmark::State& state) {
  const auto tuning = chordpro::findTuning("guitar_standard");
  const auto pcs = chordpro::chordPitchClasses("A", "min7");
  for (auto _ : state) {
    benchmark::DoNotOptimize(generateFrettedVoicings("A_min7", pcs, ChordInstrument::guitar, "A", tuning, 50));
  }
}
BENCHMARK(BM_VoicingListOfOneChord)->Unit(benchmark::kMillisecond);

// The strip of a song with 300 chord occurrences over 12 names, every fifth with its own voicing:
// entries, voicing numbers and labels.
void BM_StripEntriesAndNumbers300(benchmark::State& state) {
  const char* names[] = {"C", "G", "Am", "F", "Dm", "Em", "G7", "Cmaj7", "A7", "D", "E7", "Bb"};
  std::vector<song_view::StripOccurrence> occurrences;
  std::map<std::string, std::string> signatures;
  std::map<std::string, int> counts;
  for (int i = 0; i < 300; ++i) {
    const std::string chord = names[(i * 7) % 12];
    const int n = counts[chord]++;
    occurrences.push_back({chord, i, n});
    if (i % 5 == 0) signatures[song_view::occurrenceVoicingKey(chord, n)] = "shape" + std::to_string(i % 3);
  }
  for (auto _ : state) {
    const auto entries = song_view::songChordDiagramEntries(occurrences, signatures);
    benchmark::DoNotOptimize(song_view::numberVoicingLabels(entries, chordpro::ChordNotation::western, true));
    benchmark::DoNotOptimize(song_view::songVoicingNumbers(occurrences, signatures));
  }
}
BENCHMARK(BM_StripEntriesAndNumbers300)->Unit(benchmark::kMicrosecond);

// One generation of a verse, chorus and bridge in jazz at the complex level (every draw taken).
void BM_GenerateProgression(benchmark::State& state) {
  std::int64_t seed = 1;
  for (auto _ : state) {
    for (int section = 0; section < 3; ++section) {
      benchmark::DoNotOptimize(generateSectionChords({ProgressionGenre::jazz, ProgressionMood::dreamy,
                                                      ProgressionComplexity::complex, "Eb", false,
                                                      seed + section * 7919}));
    }
    ++seed;
  }
}
BENCHMARK(BM_GenerateProgression)->Unit(benchmark::kMicrosecond);

// The 29 chord-diagram tunings and the tuner's 80, formatted in German.
void BM_FormatAllTuningLabels(benchmark::State& state) {
  const auto catalog = l10n::lookupAppLocalizations(l10n::localeFromCode("de"));
  std::vector<std::string> names;
  for (const auto& t : chordpro::builtInTunings()) names.push_back(t.name);
  names.push_back(chordpro::pianoTuning().name);
  for (const auto& t : audio::allTunerTunings()) names.push_back(t.name);
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(formatTuningLabel(*catalog, n));
  }
  state.counters["labels"] = static_cast<double>(names.size());
}
BENCHMARK(BM_FormatAllTuningLabels)->Unit(benchmark::kMicrosecond);

// The bulk instrument change: 10,000 stored settings with a few fingering choices each, each
// switched and its new text made (what the bulk write stores).
void BM_RetargetTenThousandSettings(benchmark::State& state) {
  std::vector<std::optional<std::string>> stored;
  for (int i = 0; i < 10000; ++i) {
    auto settings = chordpro::DisplaySettings::defaults()->copyWith(
        {.chordFingeringAssignments = std::vector<std::pair<std::string, std::string>>{
             {"C", "f" + std::to_string(i)}, {"occ:G:1", "g"}, {"tu/guitar/guitar_standard/::Am", "a"}}});
    stored.emplace_back(chordpro::encodeDisplaySettings(settings));
  }
  for (auto _ : state) {
    int changed = 0;
    for (const auto& s : stored) changed += styles::retargetSongDisplaySettings(s, "ukulele", 2, "ukulele_low_g") ? 1 : 0;
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_RetargetTenThousandSettings)->Unit(benchmark::kMillisecond);

// 64 one-beat chords at 240 beats per minute on the main loop: how late each step sounds against
// its due time (p95 and worst, in ms).
void BM_PlaybackLateness64(benchmark::State& state) {
  core::RealClock clock;
  std::vector<double> lateness;
  for (auto _ : state) {
    std::vector<std::chrono::steady_clock::time_point> sounded;
    ProgressionBuilderNotifier builder([&](std::vector<int>) { sounded.push_back(std::chrono::steady_clock::now()); },
                                       clock);
    std::string text;
    for (int i = 0; i < 64; ++i) text += i % 2 ? "G7 " : "Cmaj7 ";
    builder.applyChordText(text);
    const auto chords = builder.state().chords;  // a copy: each edit replaces the state
    for (const auto& c : chords) builder.setChordBeats(c.id, 1);
    builder.setBpm(240);
    const auto start = std::chrono::steady_clock::now();
    core::runUntilComplete(builder.playProgression());
    for (std::size_t i = 0; i < sounded.size(); ++i) {
      const auto due = start + std::chrono::milliseconds(250 * static_cast<long>(i));
      lateness.push_back(std::chrono::duration<double, std::milli>(sounded[i] - due).count());
    }
  }
  std::sort(lateness.begin(), lateness.end());
  if (!lateness.empty()) {
    state.counters["p95_ms"] = lateness[lateness.size() * 95 / 100];
    state.counters["max_ms"] = lateness.back();
  }
}
BENCHMARK(BM_PlaybackLateness64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qzv::chords
