// Generated progressions: weighted chord templates per genre turned into chords of a key, coloured
// by mood and complexity, with substitutions for complex progressions and octave shifts that keep
// the voices close; and the chords suggested to continue a section.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "chords/training/progression.h"

namespace qzv::chords {

// A seedable source of the draws of one generation.
class ProgressionRandom {
 public:
  explicit ProgressionRandom(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [0, 1).
  double nextDouble() { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }
  // Uniform in 0..bound-1 (0 for a bound below 1).
  int nextInt(int bound) {
    if (bound <= 1) return 0;
    return std::uniform_int_distribution<int>(0, bound - 1)(engine_);
  }
  bool coinFlip() { return nextInt(2) == 0; }

 private:
  std::mt19937_64 engine_;
};

enum class ProgressionRole { automatic, dom7, major, minor };

struct ProgressionStep {
  int degree = 1;  // 1..7
  int offset = 0;  // semitones added to the degree (-1 lowers it)
  ProgressionRole role = ProgressionRole::automatic;
  int beats = 4;
};

struct ProgressionTemplate {
  ProgressionGenre genre = ProgressionGenre::pop;
  bool isMinor = false;
  double weight = 1;
  std::vector<ProgressionStep> steps;
};

struct ProgressionRequest {
  ProgressionGenre genre = ProgressionGenre::pop;
  ProgressionMood mood = ProgressionMood::happy;
  ProgressionComplexity complexity = ProgressionComplexity::simple;
  std::string key = "C";
  bool isMinor = false;
  std::int64_t seed = 0;
};

// The 31 templates, genre by genre.
std::span<const ProgressionTemplate> progressionTemplates();
// The genre's templates of the mode, in table order; all of the genre's when none matches.
std::vector<ProgressionTemplate> templatesForGenre(ProgressionGenre genre, bool isMinor);
double moodTemplateFactor(const ProgressionTemplate& tmpl, ProgressionMood mood);
const ProgressionTemplate& pickWeightedTemplate(const std::vector<ProgressionTemplate>& templates,
                                                ProgressionMood mood, ProgressionRandom& random);
std::string colourChordQuality(const std::string& quality, const ProgressionStep& step,
                               const ProgressionRequest& request, ProgressionRandom& random);
std::vector<ProgressionChord> applyComplexSubstitutions(std::vector<ProgressionChord> chords,
                                                        ProgressionRandom& random);
std::vector<int> voiceLeadingOctaveShifts(const std::vector<ProgressionChord>& chords);
// One section's chords, each in the verse (the caller sets the section).
std::vector<ProgressionChord> generateSectionChords(const ProgressionRequest& request);
int genreDefaultBpm(ProgressionGenre genre);

// One or two diatonic chords whose roots the section does not use yet, else one secondary
// dominant it does not hold, else none.
std::vector<ProgressionChord> suggestNextChords(const std::vector<ProgressionChord>& sectionChords,
                                                const std::string& key, bool isMinor, bool sevenths);

}  // namespace qzv::chords
