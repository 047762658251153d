// The song renderer: from the shown (already transposed) text and the effective display settings
// to the sheet's measured content, memoised so that a rebuild with the same inputs costs no parse
// and no layout.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/parsed_song.h"
#include "chordpro/records/display_settings.h"
#include "song_view/render/sheet_model.h"
#include "song_view/render/text_metrics.h"

namespace qzv::song_view {

// False for comment and comment-italic sections without showComments, tab sections without
// showTabs and grid sections without showGrid. Boxed comments and comment blocks stay in the list
// (they count as content) and are hidden by their section.
bool isSectionVisibleInSheet(const chordpro::SongSection& section, const chordpro::DisplaySettings& settings);

// The chord definitions of the consecutive chord-diagram sections from `start` on, in order.
std::vector<chordpro::ChordDefinition> collectChordDiagramRun(const std::vector<chordpro::SongSection>& sections,
                                                              std::size_t start);

// A lyric kind (verse ... lyrics, custom block) with lines, not all blank.
bool isLyricSectionWithContent(const chordpro::SongSection& section);

// The one "render" event of a real render, on the renderer's channel.
void logSheetRender(int sectionsIn, int sectionsVisible, int metaEntries);

// What the sheet shows instead of a song.
enum class SheetPlaceholder { none, noSong, emptySong };
// No text: no song is open; a text that is only white space: the song is empty.
SheetPlaceholder sheetPlaceholderFor(const std::optional<std::string>& text);

// The render-options key: voicing numbers, display key, capo, transposition, hash comments,
// whether the chord tap is absent, break markers, and what the sheet reads deeper (preferences,
// catalog, font faces, theme colours, whether chords can be dropped), so a remembered sheet never
// outlives any of them.
std::string renderOptionsKey(const SheetInputs& inputs, bool showHashComments);

// The memo of one sheet (one per song screen).
class SongRenderMemo {
 public:
  // The sheet of the text: the remembered one while the text, the settings (the same object, or
  // equal JSON) and the key are unchanged; else parsed (through the parser's cache) and built.
  // A failure keeps the last sheet, or on a first render shows the raw text.
  std::shared_ptr<const SheetContent> render(const std::string& text, const SheetInputs& inputs,
                                             bool showHashComments);

  // How many real builds ran (for tests and the benchmark).
  int builds() const { return builds_; }

 private:
  std::optional<std::string> lastText_;
  std::shared_ptr<const chordpro::DisplaySettings> lastSettings_;
  std::string lastSettingsJson_;
  std::string lastKey_;
  std::shared_ptr<const SheetContent> lastResult_;
  std::optional<std::string> parsedText_;
  bool parsedOption_ = false;
  std::shared_ptr<const chordpro::ParsedSong> parsed_;
  SheetTextWidths widths_;  // what the last build measured: a size step measures nothing again
  int builds_ = 0;
};

}  // namespace qzv::song_view
