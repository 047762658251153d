// The chord diagrams of a printed song: one per distinct voicing of each chord name the song uses.
// A chord name played with several voicings gets several diagrams, labelled "C", "C₂", "C₃" ...
// (`chordSubscriptSuffix`), and each chord above the lyrics carries the number of its voicing.
//
// The voicing type is the chord library's; these functions read its frets, base fret, barre, bass
// note and instrument, so they are written over any type that has them.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/tunings.h"
#include "chordpro/text_util.h"

namespace qzv::chordpro {

// What identifies a voicing on paper: frets, base fret, barre and bass note (fingers left out):
// "-1,0,2,2,1,0;1;;" for an open A minor.
template <class Voicing>
std::string voicingSignature(const Voicing& voicing) {
  std::string out;
  for (std::size_t i = 0; i < voicing.frets.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(voicing.frets[i]);
  }
  out += ';' + std::to_string(voicing.baseFret) + ';';
  if (voicing.barreStrings && !voicing.barreStrings->empty()) {
    auto strings = *voicing.barreStrings;
    std::sort(strings.begin(), strings.end());
    out += std::to_string(voicing.barreFret.value_or(0)) + ':';
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(strings[i]);
    }
  }
  out += ';';
  if (voicing.bassNote) out += *voicing.bassNote;
  return out;
}

// One place of the printed song that carries chords, in reading order: a chord segment of a lyric
// line or of a chord run (its chord name and occurrence number), or a cell of a grid row.
struct PrintedChordPlace {
  bool gridCell = false;
  std::optional<std::string> text;  // the chord name, or the cell's text (none for an absent cell)
  std::optional<int> occurrence;    // chord segments only, when known
};

template <class Voicing>
struct UsedChordVoicing {
  Voicing voicing;
  std::string name;
  int number = 1;
};

template <class Voicing>
struct SongChordsForPrint {
  std::map<int, int> voicingNumberByOccurrence;  // only occurrences numbered 2 or more
  std::vector<UsedChordVoicing<Voicing>> voicings;
};

// Numbers the voicings of each chord name in order of first use. A chord segment's voicing is the
// one chosen for its occurrence, else the one chosen for its name; grid chords use the name's.
// Voicings of the piano and uses without a chosen voicing are numbered but get no diagram.
template <class Voicing>
SongChordsForPrint<Voicing> collectSongChordsForPrint(std::span<const PrintedChordPlace> places,
                                                      const std::map<std::string, Voicing, std::less<>>& byName,
                                                      const std::map<int, Voicing>& byOccurrence) {
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::string>, std::less<>> signatures;
  std::map<std::string, Voicing, std::less<>> remembered;  // name, NUL, signature
  std::map<const Voicing*, std::string> signatureOf;         // each voicing's, made once (a song uses few)
  auto number = [&](const std::string& name, const Voicing* voicing) {
    static const std::string kNoVoicing = "default";
    const std::string* known = &kNoVoicing;
    if (voicing) {
      auto [at, added] = signatureOf.try_emplace(voicing);
      if (added) at->second = voicingSignature(*voicing);
      known = &at->second;
    }
    const std::string& signature = *known;
    auto [it, added] = signatures.try_emplace(name);
    if (added) names.push_back(name);
    auto& list = it->second;
    auto found = std::find(list.begin(), list.end(), signature);
    if (found == list.end()) {
      list.push_back(signature);
      if (voicing) remembered.emplace(name + '\0' + signature, *voicing);
      found = std::prev(list.end());
    }
    return static_cast<int>(found - list.begin()) + 1;
  };
  auto chosenFor = [&](std::string_view name) -> const Voicing* {
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : &it->second;
  };

  SongChordsForPrint<Voicing> result;
  for (const PrintedChordPlace& place : places) {
    if (!place.text || place.text->empty()) continue;
    if (place.gridCell) {
      for (const std::string_view token : splitWhiteSpace(*place.text)) {
        if (token == "." || !isChordName(token)) continue;
        number(std::string(token), chosenFor(token));
      }
      continue;
    }
    const Voicing* voicing = nullptr;
    if (place.occurrence) {
      if (const auto it = byOccurrence.find(*place.occurrence); it != byOccurrence.end()) voicing = &it->second;
    }
    if (!voicing) voicing = chosenFor(*place.text);
    const int n = number(*place.text, voicing);
    if (place.occurrence && n >= 2) result.voicingNumberByOccurrence[*place.occurrence] = n;
  }
  for (const std::string& name : names) {
    const auto& list = signatures.find(name)->second;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto it = remembered.find(name + '\0' + list[i]);
      if (it == remembered.end() || it->second.instrument == ChordInstrument::piano) continue;
      result.voicings.push_back({it->second, name, static_cast<int>(i) + 1});
    }
  }
  return result;
}

}  // namespace qzv::chordpro
