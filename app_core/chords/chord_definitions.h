// Chord definition text: one guitar shape per line, "{define NAME |FRETS#FINGERS#BASE}" with an
// optional "D" after the brace, e.g. "{define Am7 |x:0:2:2:0:0#x:x:x:x:x#01}".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzv::chords {

struct ParsedChordDefinition {
  std::string name;
  std::string root;
  std::string quality;
  std::vector<int> frets;    // from the lowest string; -1 muted, relative to the base fret
  std::vector<int> fingers;  // as written; may differ in length from frets
  int baseFret = 1;
  bool flag = false;  // the trailing "D"
  bool operator==(const ParsedChordDefinition&) const = default;
};

// The definitions of a text in file order; lines that are empty, start with "#" or hold no
// definition are skipped, as is a repeat of a name with the same frets and base fret. Never fails.
std::vector<ParsedChordDefinition> parseChordDefinitions(std::string_view text);

// The root (the longest of the 28 prefixes A## .. Gb, else the first character) and the library
// quality id of a definition's chord name: Am7 gives (A, min7), G7 (G, 7), E7#9 (E, 7#9).
std::pair<std::string, std::string> splitChordName(std::string_view name);

// The lines the format help shows as a sample.
std::string_view chordDefinitionSample();

}  // namespace qzv::chords
