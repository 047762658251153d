// The progression builder's records, typed chord text, sections and ChordPro text.
#include "chords/training/progression.h"

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "core/uuid.h"

namespace qzv::chords {

// Reads typed chord text into chord records, keeps those records grouped by section and writes
// them out as ChordPro text. Text goes from the token splitter through the parser, which hands out
// verse chords, and then into the merge that puts one section's new chords among the others. The
// functions here keep no state of their own: they take the builder state as const and return a new
// value, which the caller has to store. Grouping and output both follow the order of
// kProgressionSections, so a change to that array changes the chord list and the text alike.
std::string_view progressionSectionName(ProgressionSection section) {
  switch (section) {
    case ProgressionSection::verse: return "verse";
    case ProgressionSection::chorus: return "chorus";
    case ProgressionSection::bridge: return "bridge";
  }
  return "verse";
}

// The id, root, quality and bass cannot be changed this way, so an edit that looks a chord up by
// id still finds the copy.
ProgressionChord ProgressionChord::copyWith(Changes c) const {
  ProgressionChord out = *this;
  if (c.section) out.section = *c.section;
  if (c.beats) out.beats = *c.beats;
  if (c.octaveShift) out.octaveShift = *c.octaveShift;
  return out;
}

ProgressionChord newProgressionChord(std::string root, std::string quality, std::optional<std::string> bass) {
  // The values are matched to the fields by position, so this list must follow the order in which
  // ProgressionChord declares them.
  return {core::newUuid(), std::move(root), std::move(quality), std::move(bass), ProgressionSection::verse, 4, 0};
}

ProgressionBuilderState ProgressionBuilderState::copyWith(Changes c) const {
  ProgressionBuilderState s = *this;
  if (c.chords) s.chords = std::move(*c.chords);
  if (c.bpm) s.bpm = *c.bpm;
  if (c.bpmSetByUser) s.bpmSetByUser = *c.bpmSetByUser;
  if (c.isPlaying) s.isPlaying = *c.isPlaying;
  // An empty optional means "no change" here, so it cannot empty the index; clearPlayingIndex does
  // that, and is applied afterwards so that it wins over a given index.
  if (c.playingIndex) s.playingIndex = c.playingIndex;
  if (c.clearPlayingIndex) s.playingIndex.reset();
  if (c.genre) s.genre = *c.genre;
  if (c.mood) s.mood = *c.mood;
  if (c.complexity) s.complexity = *c.complexity;
  if (c.key) s.key = std::move(*c.key);
  if (c.isMinor) s.isMinor = *c.isMinor;
  if (c.keySetByUser) s.keySetByUser = *c.keySetByUser;
  if (c.chordText) s.chordText = std::move(*c.chordText);
  if (c.includeChorus) s.includeChorus = *c.includeChorus;
  if (c.includeBridge) s.includeBridge = *c.includeBridge;
  return s;
}

bool isMinorMood(ProgressionMood mood) {
  return mood == ProgressionMood::sad || mood == ProgressionMood::dreamy || mood == ProgressionMood::dark;
}

namespace {

// White space as the pattern \s reads it in ASCII text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isSeparator(char c) { return isBlank(c) || c == ',' || c == '|'; }

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trimmedView(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// "[Am7], F | G" gives Am7, F and G.
std::vector<std::string> splitProgressionChordTokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isSeparator(text[i])) ++i;
    std::string_view piece = trimmedView(text.substr(start, i - start));
    // Separators at the end of the text leave one empty piece: "C, " comes here a second time with
    // nothing left.
    if (piece.empty()) continue;
    // Each side is tested by itself and loses one bracket at most: "[C" gives C, "[[C]]" gives
    // [C]. A bare "[]" becomes empty and is dropped, so it does not show up among the rejects
    // either.
    if (piece.starts_with('[')) piece.remove_prefix(1);
    if (piece.ends_with(']')) piece.remove_suffix(1);
    piece = trimmedView(piece);
    if (!piece.empty()) tokens.emplace_back(piece);
  }
  return tokens;
}

ParsedProgressionText parseProgressionChordText(std::string_view text) {
  ParsedProgressionText out;
  for (std::string& token : splitProgressionChordTokens(text)) {
    if (auto chord = chordpro::normalizeChordQuality(token)) {
      out.items.push_back(newProgressionChord(std::move(chord->root), std::move(chord->quality), std::move(chord->bass)));
    } else {
      // The token has already lost its brackets, so a rejected "[xyz]" is reported as xyz.
      out.rejects.push_back(std::move(token));
    }
  }
  return out;
}

std::vector<ProgressionChord> progressionChordsForSection(const ProgressionBuilderState& state,
                                                          ProgressionSection section,
                                                          std::vector<ProgressionChord> items) {
  for (ProgressionChord& item : items) item.section = section;
  std::vector<ProgressionChord> out;
  for (const ProgressionSection s : kProgressionSections) {
    if (s == section) {
      // The section's old chords are not looked at, which is how they drop out; empty items
      // therefore empty the section. With C G in the verse and F in the chorus, putting Am in the
      // chorus gives C G Am.
      out.insert(out.end(), items.begin(), items.end());
      continue;
    }
    for (const ProgressionChord& c : state.chords) {
      if (c.section == s) out.push_back(c);
    }
  }
  return out;
}

// Goes by the include flags and not by the chords, so a section can be listed here while it is
// still empty.
std::vector<ProgressionSection> includedSections(const ProgressionBuilderState& state) {
  std::vector<ProgressionSection> out{ProgressionSection::verse};
  if (state.includeChorus) out.push_back(ProgressionSection::chorus);
  if (state.includeBridge) out.push_back(ProgressionSection::bridge);
  return out;
}

std::vector<ProgressionChord> chordsOfSection(const ProgressionBuilderState& state, ProgressionSection section) {
  std::vector<ProgressionChord> out;
  for (const ProgressionChord& c : state.chords) {
    if (c.section == section) out.push_back(c);
  }
  return out;
}

// Positions count through the whole chord list: after a verse of four chords, a chorus of two
// gives 4 and 5.
std::vector<int> chordIndicesOfSection(const ProgressionBuilderState& state, ProgressionSection section) {
  std::vector<int> out;
  for (std::size_t i = 0; i < state.chords.size(); ++i) {
    if (state.chords[i].section == section) out.push_back(static_cast<int>(i));
  }
  return out;
}

std::vector<ProgressionSection> progressionSectionsInUse(const ProgressionBuilderState& state) {
  std::vector<ProgressionSection> out;
  for (const ProgressionSection s : kProgressionSections) {
    for (const ProgressionChord& c : state.chords) {
      if (c.section == s) {
        out.push_back(s);
        break;
      }
    }
  }
  return out;
}

std::string progressionChordLabel(const ProgressionChord& chord) {
  // The root goes into the call, and its result is the start of the label; no root is added here.
  std::string label = chordpro::chordSuffixForQuality(chord.root, chord.quality);
  if (chord.bass && !chord.bass->empty()) label += "/" + *chord.bass;
  return label;
}

void progressionChordLines(std::string& out, const std::vector<ProgressionChord>& chords) {
  for (std::size_t i = 0; i < chords.size(); ++i) {
    // Six chords give a line of four and a line of two, with a blank only between chords of the
    // same line. No chords give no text at all.
    if (i % 4 != 0) out += ' ';
    out += "[" + progressionChordLabel(chords[i]) + "]";
    // The second test ends a short last line, so that a directive written after it starts on its
    // own line.
    if (i % 4 == 3 || i + 1 == chords.size()) out += '\n';
  }
}

std::string progressionToChordPro(const ProgressionBuilderState& state, std::string_view title) {
  std::string out = "{title: " + std::string(title) + "}\n\n";
  const auto sections = progressionSectionsInUse(state);
  // With nothing but verse chords the whole list can be written without blocks. A progression that
  // holds only chorus chords still gets its block.
  if (sections.empty() || (sections.size() == 1 && sections.front() == ProgressionSection::verse)) {
    progressionChordLines(out, state.chords);
    return out;
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::string name(progressionSectionName(sections[i]));
    if (i > 0) out += '\n';
    out += "{start_of_" + name + "}\n";
    progressionChordLines(out, chordsOfSection(state, sections[i]));
    out += "{end_of_" + name + "}\n";
  }
  return out;
}

std::vector<std::string> progressionChordNames(const std::vector<ProgressionChord>& chords) {
  std::vector<std::string> names;
  names.reserve(chords.size());
  for (const ProgressionChord& c : chords) names.push_back(progressionChordLabel(c));
  return names;
}

}  // namespace qzv::chords
