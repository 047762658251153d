#include "chords/fretted_voicings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/diagram_draft.h"

namespace qzv::chords {

namespace {

constexpr int kWindowFrets = 5;
constexpr int kLastWindow = 12;
// Relative frets of a shape packed four bits a string (value + 1), which is what the seen set
// compares: the same as the joined text of the frets.
constexpr std::size_t kMaxStrings = 16;

struct Candidate {
  std::vector<int> frets;  // relative
  int baseFret = 1;
  int score = 0;
};

template <class Frets>
bool barrePlayable(const Frets& frets, const std::vector<int>& fingers) {
  const std::size_t n = frets.size();
  for (std::size_t lo = 0; lo < n; ++lo) {
    if (frets[lo] <= 0 || fingers[lo] <= 0) continue;
    // The group of (fret, finger) starting at its lowest string lo: find its highest string.
    std::size_t hi = lo;
    bool first = true;
    for (std::size_t k = 0; k < lo; ++k) {
      if (frets[k] == frets[lo] && fingers[k] == fingers[lo]) first = false;
    }
    if (!first) continue;
    for (std::size_t k = lo + 1; k < n; ++k) {
      if (frets[k] == frets[lo] && fingers[k] == fingers[lo]) hi = k;
    }
    for (std::size_t k = lo + 1; k < hi; ++k) {
      if (frets[k] == -1) continue;
      if (frets[k] < frets[lo]) return false;  // open (0) or fretted below the barre
    }
  }
  return true;
}

template <class Frets>
int scoreOf(const Frets& frets, int baseFret) {
  int open = 0, muted = 0, fretted = 0, sum = 0;
  for (const int f : frets) {
    if (f == 0) ++open;
    if (f == -1) ++muted;
    if (f > 0) {
      ++fretted;
      sum += f;
    }
  }
  int score = 10 * open - 2 * muted;
  if (fretted > 0) score -= 3 * static_cast<int>(std::lround(static_cast<double>(sum) / fretted));
  return score - 5 * baseFret;
}

}  // namespace

bool voicingHasPitchClass(const ChordVoicing& voicing, std::span<const int> tuning, std::string_view root) {
  const int rootPc = chordpro::pitchClassOfNoteName(root);
  if (rootPc < 0) return false;
  const std::size_t n = std::min(voicing.frets.size(), tuning.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int f = voicing.frets[i];
    if (f < 0) continue;
    const int pressed = f > 0 ? f + voicing.baseFret - 1 : 0;
    if (chordpro::pitchClassMod(pressed + tuning[i]) == rootPc) return true;
  }
  return false;
}

bool isBarrePlayable(const ChordVoicing& voicing) {
  if (voicing.fingers.size() < voicing.frets.size()) {
    return barrePlayable(voicing.frets, fitListLength(voicing.fingers, voicing.frets.size()));
  }
  return barrePlayable(voicing.frets, voicing.fingers);
}

int voicingScore(const ChordVoicing& voicing) { return scoreOf(voicing.frets, voicing.baseFret); }

std::vector<ChordVoicing> generateFrettedVoicings(std::string_view chordId, std::span<const int> allowedPitchClasses,
                                                  ChordInstrument instrument, std::string_view root,
                                                  const TuningPreset& tuning, int limit) {
  const int rootPc = chordpro::pitchClassOfNoteName(root);
  const std::size_t strings = tuning.openNotes.size();
  if (allowedPitchClasses.empty() || rootPc < 0 || strings == 0 || strings > kMaxStrings || limit <= 0) return {};

  bool allowed[12] = {};
  for (const int pc : allowedPitchClasses) allowed[chordpro::pitchClassMod(pc)] = true;
  std::vector<int> open(strings);
  for (std::size_t i = 0; i < strings; ++i) open[i] = chordpro::pitchClassMod(tuning.openNotes[i]);
  const bool lowestNeverOpen = strings >= 6;

  // Per string, the choices of a window in their order: muted, open, then the five frets.
  std::vector<int> openChoice(strings);
  for (std::size_t i = 0; i < strings; ++i) openChoice[i] = allowed[open[i]] && !(i == 0 && lowestNeverOpen);

  std::unordered_set<std::uint64_t> seen;
  seen.reserve(4096);
  std::vector<Candidate> kept;
  std::vector<int> shape(strings, -1);
  std::vector<int> relative(strings);
  std::vector<int> fingers(strings);

  auto consider = [&]() {
    int baseFret = 0;
    int sounding = 0;
    for (const int f : shape) {
      if (f > 0 && (baseFret == 0 || f < baseFret)) baseFret = f;
      if (f >= 0) ++sounding;
    }
    if (baseFret == 0) baseFret = 1;
    if (sounding < 3) return;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < strings; ++i) {
      relative[i] = shape[i] > 0 ? shape[i] - baseFret + 1 : shape[i];
      key = (key << 4) | static_cast<std::uint64_t>(relative[i] + 1);
    }
    if (!seen.insert(key).second) return;
    bool hasRoot = false;
    unsigned classes = 0;
    for (std::size_t i = 0; i < strings; ++i) {
      if (shape[i] < 0) continue;
      const int pc = chordpro::pitchClassMod(shape[i] + open[i]);
      classes |= 1u << pc;
      if (pc == rootPc) hasRoot = true;
    }
    if (!hasRoot || std::popcount(classes) < 3) return;
    const auto assigned = assignFingers(relative);
    if (!barrePlayable(relative, assigned)) return;
    kept.push_back({relative, baseFret, scoreOf(relative, baseFret)});
  };

  for (int w = 1; w <= kLastWindow; ++w) {
    // Depth-first over the strings, choices in order: muted, open, frets w..w+4.
    auto walk = [&](auto& self, std::size_t s) -> void {
      if (s == strings) {
        consider();
        return;
      }
      shape[s] = -1;
      self(self, s + 1);
      if (openChoice[s]) {
        shape[s] = 0;
        self(self, s + 1);
      }
      for (int f = w; f < w + kWindowFrets; ++f) {
        if (!allowed[(open[s] + f) % 12]) continue;
        shape[s] = f;
        self(self, s + 1);
      }
    };
    walk(walk, 0);
  }

  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (kept.size() > static_cast<std::size_t>(limit)) kept.resize(static_cast<std::size_t>(limit));
  std::vector<ChordVoicing> out;
  out.reserve(kept.size());
  for (Candidate& c : kept) {
    out.push_back(ChordVoicing::fromShape(c.baseFret, std::string(chordId), instrument, std::move(c.frets), tuning));
  }
  return out;
}

}  // namespace qzv::chords
