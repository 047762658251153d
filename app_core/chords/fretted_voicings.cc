// Playable shapes of a chord on a fretted instrument, generated from the tuning's open strings.
#include "chords/fretted_voicings.h"

#include <algorithm>
#include <array>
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
constexpr int kRootBassBonus = 15;
constexpr int kInnerMutePenalty = 10;
// Relative patterns are numbers in base 7 (a digit per string), which must fit 64 bits.
constexpr std::size_t kMaxStrings = 16;

// The patterns already met: a bitmap over every possible pattern for up to eight strings, a hash
// set beyond.
class SeenPatterns {
 public:
  explicit SeenPatterns(std::uint64_t patterns) {
    if (patterns <= kBitmapLimit) {
      bits_.assign(static_cast<std::size_t>((patterns + 63) / 64), 0);
    } else {
      set_.reserve(4096);
    }
  }
  // True when the pattern was not met before.
  bool insert(std::uint64_t key) {
    if (bits_.empty()) return set_.insert(key).second;
    std::uint64_t& word = bits_[static_cast<std::size_t>(key / 64)];
    const std::uint64_t bit = std::uint64_t{1} << (key % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
  }

 private:
  static constexpr std::uint64_t kBitmapLimit = 5764801;  // 7^8
  std::vector<std::uint64_t> bits_;
  std::unordered_set<std::uint64_t> set_;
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

// Strings on one fret that a barre cannot hold (an open string, or one fretted lower, lies
// between them) are held by a finger each. The fingers of such a shape, counted up from the
// lowest fret and from the lowest string (one finger for every fret a barre can hold), or an empty
// list when the shape needs more than four fingers; none when every fret can be barred as
// `assignFingers` has it.
std::optional<std::vector<int>> splitFingers(std::span<const int> frets) {
  const std::size_t n = frets.size();
  std::vector<int> distinct;
  for (const int f : frets) {
    if (f > 0 && std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
  }
  std::sort(distinct.begin(), distinct.end());
  bool split = false;
  int next = 1;
  std::vector<int> fingers(n, 0);
  for (const int f : distinct) {
    std::size_t lo = n, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (frets[i] == f) lo = std::min(lo, i), hi = i;
    }
    bool barrable = true;
    for (std::size_t k = lo + 1; k < hi; ++k) {
      if (frets[k] != -1 && frets[k] < f) barrable = false;
    }
    for (std::size_t i = lo; i <= hi; ++i) {
      if (frets[i] == f) fingers[i] = barrable ? next : next++;
    }
    if (barrable) ++next;
    split = split || !barrable;
  }
  if (next - 1 > 4) return std::vector<int>{};
  if (!split) return std::nullopt;
  return fingers;
}

// The first pressed fret (from the lowest string up) whose strings share a finger, as
// `detectBarre` finds it among the strings held by one finger.
std::optional<Barre> sharedFingerBarre(std::span<const int> frets, std::span<const int> fingers, int baseFret) {
  for (std::size_t i = 0; i < frets.size(); ++i) {
    if (frets[i] <= 0) continue;
    Barre barre{{static_cast<int>(i)}, frets[i] + baseFret - 1};
    for (std::size_t k = i + 1; k < frets.size(); ++k) {
      if (frets[k] == frets[i] && fingers[k] == fingers[i]) barre.strings.push_back(static_cast<int>(k));
    }
    if (barre.strings.size() > 1) return barre;
  }
  return std::nullopt;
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

ChordVoicing generatedShape(int baseFret, std::string chordId, ChordInstrument instrument, std::vector<int> frets,
                            const TuningPreset& tuning) {
  auto voicing = ChordVoicing::fromShape(baseFret, std::move(chordId), instrument, std::move(frets), tuning);
  if (auto split = splitFingers(voicing.frets); split && !split->empty()) {
    voicing.fingers = std::move(*split);
    const auto barre = sharedFingerBarre(voicing.frets, voicing.fingers, voicing.baseFret);
    voicing.barreStrings = barre ? std::optional(barre->strings) : std::nullopt;
    voicing.barreFret = barre ? std::optional(barre->fret) : std::nullopt;
    voicing.id = seededRowId(voicing.chordId, chordpro::chordInstrumentName(instrument), tuning.id, voicing.frets,
                             voicing.fingers, voicing.baseFret, voicing.barreStrings, voicing.barreFret, std::nullopt);
  }
  return voicing;
}

std::vector<ChordVoicing> generateFrettedVoicings(std::string_view chordId, std::span<const int> allowedPitchClasses,
                                                  ChordInstrument instrument, std::string_view root,
                                                  const TuningPreset& tuning, int limit) {
  const int rootPc = chordpro::pitchClassOfNoteName(root);
  const std::size_t strings = tuning.openNotes.size();
  if (allowedPitchClasses.empty() || rootPc < 0 || strings == 0 || strings > kMaxStrings || limit <= 0) return {};

  bool allowed[12] = {};
  for (const int pc : allowedPitchClasses) allowed[chordpro::pitchClassMod(pc)] = true;
  std::array<int, kMaxStrings> open{};
  for (std::size_t i = 0; i < strings; ++i) open[i] = chordpro::pitchClassMod(tuning.openNotes[i]);
  std::array<bool, kMaxStrings> openAllowed{};
  // The lowest string of a six-string instrument is left open only when it sounds the root (the
  // open E chords); an open bass of another tone is an inversion no player reaches for first.
  for (std::size_t i = 0; i < strings; ++i) {
    openAllowed[i] = allowed[open[i]] && !(i == 0 && strings >= 6 && open[i] != rootPc);
  }
  // A four-tone chord (a seventh or sixth chord) sounds every tone but the fifth: without its
  // seventh a C7 shape is a C chord.
  unsigned required = 0;
  if (std::count(std::begin(allowed), std::end(allowed), true) == 4) {
    for (int pc = 0; pc < 12; ++pc) {
      if (allowed[pc] && pc != chordpro::pitchClassMod(rootPc + 7)) required |= 1u << pc;
    }
  }
  // A shape whose lowest sounding string plays the root is played before its inversions (not on
  // re-entrant ukulele tunings, whose lowest string is not the deepest).
  const bool rootBassBonus = instrument != ChordInstrument::ukulele;

  // A relative pattern is one number in base 7, a digit per string: 0 muted, 1 open, r + 1 for
  // the relative fret r (1..5). Carried down the walk as k1 (open and muted digits, absolute frets
  // for fretted strings) and m (the weights of the fretted strings): key = k1 - (base - 2) * m.
  std::array<std::uint64_t, kMaxStrings> weight{};
  weight[0] = 1;
  for (std::size_t i = 1; i < strings; ++i) weight[i] = weight[i - 1] * 7;
  SeenPatterns seen(weight[strings - 1] * 7);

  struct Kept {
    std::uint64_t key;
    int baseFret;
    int score;
  };
  std::vector<Kept> kept;
  std::array<int, kMaxStrings> shape{};
  std::array<int, kMaxStrings> relative{};
  std::vector<int> fingers(strings);

  struct Walk {
    std::uint64_t k1 = 0, m = 0;
    int minFret = 0, sounding = 0, open = 0, muted = 0, fretted = 0, fretSum = 0;
    unsigned classes = 0;
    int bassPc = -1;  // the pitch class of the lowest sounding string
  };

  auto consider = [&](const Walk& st) {
    if (st.sounding < 3) return;
    const int baseFret = st.minFret == 0 ? 1 : st.minFret;
    const std::uint64_t key = st.k1 - static_cast<std::uint64_t>(baseFret - 2) * st.m;
    if (!seen.insert(key)) return;
    if (!(st.classes & (1u << rootPc)) || std::popcount(st.classes) < 3) return;
    if ((st.classes & required) != required) return;
    for (std::size_t i = 0; i < strings; ++i) relative[i] = shape[i] > 0 ? shape[i] - baseFret + 1 : shape[i];
    const std::span<const int> rel(relative.data(), strings);
    const auto split = splitFingers(rel);
    if (split && split->empty()) return;
    if (!split && !barrePlayable(rel, assignFingers(rel))) return;
    int score = 10 * st.open - 2 * st.muted - 5 * baseFret;
    if (rootBassBonus && st.bassPc == rootPc) score += kRootBassBonus;
    // A muted string between sounding ones has to be damped by a finger that frets nothing.
    std::size_t first = strings, last = 0;
    for (std::size_t i = 0; i < strings; ++i) {
      if (shape[i] >= 0) first = std::min(first, i), last = i;
    }
    for (std::size_t i = first + 1; i < last; ++i) score -= shape[i] < 0 ? kInnerMutePenalty : 0;
    if (st.fretted > 0) {
      const int relativeSum = st.fretSum - st.fretted * (baseFret - 1);
      score -= 3 * static_cast<int>(std::lround(static_cast<double>(relativeSum) / st.fretted));
    }
    kept.push_back({key, baseFret, score});
  };

  for (int w = 1; w <= kLastWindow; ++w) {
    // Depth-first over the strings, choices in order: muted, open, frets w..w+4.
    auto walk = [&](auto& self, std::size_t s, const Walk& st) -> void {
      if (s == strings) {
        consider(st);
        return;
      }
      Walk next = st;
      shape[s] = -1;
      ++next.muted;
      self(self, s + 1, next);
      if (openAllowed[s]) {
        next = st;
        shape[s] = 0;
        next.k1 += weight[s];
        ++next.open;
        ++next.sounding;
        next.classes |= 1u << open[s];
        if (next.bassPc < 0) next.bassPc = open[s];
        self(self, s + 1, next);
      }
      for (int f = w; f < w + kWindowFrets; ++f) {
        const int pc = (open[s] + f) % 12;
        if (!allowed[pc]) continue;
        next = st;
        shape[s] = f;
        next.k1 += weight[s] * static_cast<std::uint64_t>(f);
        next.m += weight[s];
        if (next.minFret == 0 || f < next.minFret) next.minFret = f;
        ++next.sounding;
        ++next.fretted;
        next.fretSum += f;
        next.classes |= 1u << pc;
        if (next.bassPc < 0) next.bassPc = pc;
        self(self, s + 1, next);
      }
    };
    walk(walk, 0, Walk{});
  }

  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.score > b.score; });
  if (kept.size() > static_cast<std::size_t>(limit)) kept.resize(static_cast<std::size_t>(limit));
  std::vector<ChordVoicing> out;
  out.reserve(kept.size());
  for (const Kept& k : kept) {
    std::vector<int> frets(strings);
    std::uint64_t key = k.key;
    for (std::size_t i = 0; i < strings; ++i, key /= 7) frets[i] = static_cast<int>(key % 7) - 1;
    auto voicing = generatedShape(k.baseFret, std::string(chordId), instrument, std::move(frets), tuning);
    out.push_back(std::move(voicing));
  }
  return out;
}

}  // namespace qzv::chords
