// How one song is shown: scales and spacing, a text style per kind of song text, the show
// switches, block insets, chord-diagram scales, colours and frame, instrument and tuning, chord
// spelling switches, capo, chosen fingerings, chord chart position and theater mode.
//
// Stored as JSON text in the songs' and band song preferences' display_settings columns and in
// display layouts, read tolerantly (tolerant_json.h): unknown keys and unreadable values are
// carried and written back. Readers get records through `decodeSongDisplaySettings`, which caches
// them by text; a record is shared and never changed (copies are made with `copyWith`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chordpro/records/text_style.h"

namespace qzv::chordpro {

struct SongSection;

// Where the chord chart of a song goes. Stored by member name.
enum class ChordChartPosition { off, topOfEachLine, top, rightSide, leftSide };
std::string_view chordChartPositionName(ChordChartPosition position);
std::optional<ChordChartPosition> chordChartPositionFromName(std::string_view name);

struct DisplaySettings {
  double scale = 1.0;
  double lineSpacing = 1.4;
  double chordSpacing = 0.7;
  int capo = 0;
  double theaterLeftMargin = 0.0;
  std::optional<std::string> theaterLayoutId = std::nullopt;
  SongTextStyle chordSymbolStyle;
  SongTextStyle verseStyle;
  SongTextStyle chorusStyle;
  SongTextStyle preChorusStyle;
  SongTextStyle bridgeStyle;
  SongTextStyle tabStyle;
  SongTextStyle commentStyle;
  SongTextStyle customBlockStyle;  // also the defaults for reading `customBlockStyles`
  SongTextStyle introStyle;
  SongTextStyle outroStyle;
  SongTextStyle lyricsStyle;
  std::vector<std::pair<std::string, SongTextStyle>> customBlockStyles = {};  // by block name, in order
  SongTextStyle titleStyle;
  SongTextStyle metadataStyle;
  SongTextStyle keyCapoStyle;
  bool showTitleBlock = true;
  bool showAuthorBlock = true;
  bool showKeyBlock = true;
  bool showSectionBars = true;
  bool showSectionLabels = true;
  bool showChords = true;
  bool showComments = true;
  bool showLyrics = true;
  bool showTabs = true;
  bool showGrid = true;
  double preChorusInset = 0.0;
  double chorusInset = 0.0;
  double bridgeInset = 0.0;
  double customBlockInset = 0.0;
  double chordSymbolScale = 1.0;  // carried: read and written back, never changed by copyWith
  double chordDiagramScale = 1.0;
  double chordGridScale = 1.0;  // carried
  double inlineChordDirectiveScale = 1.0;
  double chordDiagramFontScale = 0.0;
  SongTextStyle chordDiagramNameStyle;
  std::optional<ArgbColor> chordDiagramLineColor = std::nullopt;
  std::optional<ArgbColor> chordDiagramLineColorDark = std::nullopt;
  std::optional<ArgbColor> chordDiagramBackgroundColor = std::nullopt;
  std::optional<ArgbColor> chordDiagramBackgroundColorDark = std::nullopt;
  std::optional<ArgbColor> chordDiagramDotColor = std::nullopt;
  std::optional<ArgbColor> chordDiagramDotColorDark = std::nullopt;
  bool chordDiagramDotsMatchLines = false;
  std::optional<ArgbColor> chordDiagramRootColor = std::nullopt;
  std::optional<ArgbColor> chordDiagramRootColorDark = std::nullopt;
  std::optional<ArgbColor> chordDiagramBassColor = std::nullopt;
  std::optional<ArgbColor> chordDiagramBassColorDark = std::nullopt;
  bool chordDiagramShowFrame = true;
  SongTextStyle sectionLabelStyle;
  std::string instrument = "guitar";
  std::string tuningId = "guitar_standard";
  // Chosen fingerings; keys and values are formed and read by the chord-diagram code.
  std::vector<std::pair<std::string, std::string>> chordFingeringAssignments = {};
  bool chordFingeringAssignmentsScoped = true;
  ChordChartPosition chordChartPosition = ChordChartPosition::off;
  std::optional<std::string> chordSymbolFontFamily = std::nullopt;  // carried
  bool showMajorSymbol = true;
  bool showMinorSymbol = true;
  bool showSeventhSuffix = true;
  bool useFlatNotation = false;
  bool showBassNote = true;
  bool layoutIncludesMusical = false;  // a display layout's settings that carry instrument and tuning
  core::UnknownJsonKeys unknownKeys = {};
  core::UnreadJsonValues unreadValues = {};

  // The record with every default (its styles have their slot defaults).
  DisplaySettings();
  // The one shared default record.
  static const std::shared_ptr<const DisplaySettings>& defaults();
  // The slot defaults of the styles.
  static SongTextStyle defaultStyle(double size, bool bold, bool italic, std::optional<std::string> family = std::nullopt);

  // The arguments of `copyWith`: every data field but the three carried ones; a field left unset
  // keeps its value; a clear flag sets its field to none and wins over a value given for it.
  struct Changes {
    std::optional<double> scale{}, lineSpacing{}, chordSpacing{};
    std::optional<int> capo{};
    std::optional<double> theaterLeftMargin{};
    std::optional<std::string> theaterLayoutId{};
    std::optional<SongTextStyle> chordSymbolStyle{}, verseStyle{}, chorusStyle{}, preChorusStyle{}, bridgeStyle{}, tabStyle{},
        commentStyle{}, customBlockStyle{}, introStyle{}, outroStyle{}, lyricsStyle{};
    std::optional<std::vector<std::pair<std::string, SongTextStyle>>> customBlockStyles{};
    std::optional<SongTextStyle> titleStyle{}, metadataStyle{}, keyCapoStyle{};
    std::optional<bool> showTitleBlock{}, showAuthorBlock{}, showKeyBlock{}, showSectionBars{}, showSectionLabels{}, showChords{},
        showComments{}, showLyrics{}, showTabs{}, showGrid{};
    std::optional<double> preChorusInset{}, chorusInset{}, bridgeInset{}, customBlockInset{};
    std::optional<double> chordDiagramScale{}, inlineChordDirectiveScale{}, chordDiagramFontScale{};
    std::optional<SongTextStyle> chordDiagramNameStyle{};
    std::optional<ArgbColor> chordDiagramLineColor{}, chordDiagramLineColorDark{}, chordDiagramBackgroundColor{},
        chordDiagramBackgroundColorDark{}, chordDiagramDotColor{}, chordDiagramDotColorDark{};
    std::optional<bool> chordDiagramDotsMatchLines{};
    std::optional<ArgbColor> chordDiagramRootColor{}, chordDiagramRootColorDark{}, chordDiagramBassColor{},
        chordDiagramBassColorDark{};
    std::optional<bool> chordDiagramShowFrame{};
    std::optional<SongTextStyle> sectionLabelStyle{};
    std::optional<std::string> instrument{}, tuningId{};
    std::optional<std::vector<std::pair<std::string, std::string>>> chordFingeringAssignments{};
    std::optional<bool> chordFingeringAssignmentsScoped{};
    std::optional<ChordChartPosition> chordChartPosition{};
    std::optional<bool> showMajorSymbol{}, showMinorSymbol{}, showSeventhSuffix{}, useFlatNotation{}, showBassNote{},
        layoutIncludesMusical{};
    std::optional<core::UnknownJsonKeys> unknownKeys{};
    // Given: taken as it is. Not given: the current one without the keys of cleared fields.
    std::optional<core::UnreadJsonValues> unreadValues{};
    bool clearTheaterLayoutId = false;
    bool clearChordDiagramLineColor = false;
    bool clearChordDiagramLineColorDark = false;
    bool clearChordDiagramBackgroundColor = false;
    bool clearChordDiagramBackgroundColorDark = false;
    bool clearChordDiagramDotColor = false;
    bool clearChordDiagramDotColorDark = false;
    bool clearChordDiagramRootColor = false;
    bool clearChordDiagramRootColorDark = false;
    bool clearChordDiagramBassColor = false;
    bool clearChordDiagramBassColorDark = false;
  };
  DisplaySettings copyWith(const Changes& changes) const;

  core::Json toJson() const;
  // Reads a decoded JSON object tolerantly (see the table of fallbacks in the .cc).
  static DisplaySettings fromJson(const core::Json& object);

  // Applies one font directive's captured texts (slot, family, size, an ignored field, bold,
  // italic) to the styles of the slot: "title", "subtitle", "lyric" (verse, pre-chorus and bridge),
  // "chorus", "comment", "tablature". Gives the new settings and whether the slot was known.
  std::pair<DisplaySettings, bool> applyFontDirective(std::string_view slot, std::string_view family,
                                                      std::string_view size, std::string_view ignored,
                                                      std::string_view bold, std::string_view italic) const;

  // Values bounded for layout (stored values stay as they are).
  double scaleForLayout() const { return layoutScale(scale); }
  double lineSpacingForLayout() const { return layoutLineFactor(lineSpacing, 1.4); }
  double chordSpacingForLayout() const { return layoutLineFactor(chordSpacing, 0.7); }
  double chordSymbolScaleForLayout() const { return layoutScale(chordSymbolScale); }
  double chordDiagramScaleForLayout() const { return layoutScale(chordDiagramScale); }
  double chordGridScaleForLayout() const { return layoutScale(chordGridScale); }
  double inlineChordDirectiveScaleForLayout() const { return layoutScale(inlineChordDirectiveScale); }
  double theaterLeftMarginForLayout() const { return layoutInset(theaterLeftMargin); }
  // Inset of chorus, pre-chorus, bridge and custom blocks.
  double chorusInsetForLayout() const { return layoutInset(chorusInset); }
  double preChorusInsetForLayout() const { return layoutInset(preChorusInset); }
  double bridgeInsetForLayout() const { return layoutInset(bridgeInset); }
  double customBlockInsetForLayout() const { return layoutInset(customBlockInset); }
};

// The compact JSON text of a record: the text of every display_settings column.
std::string encodeDisplaySettings(const DisplaySettings& settings);

// Whether two records encode to the same text, found without encoding them: field by field (a
// number by its exact value), and through their texts only when one carries unknown keys or unread
// values. Equal records have equal `displaySettingsHash`es.
bool sameDisplaySettings(const DisplaySettings& a, const DisplaySettings& b);
std::size_t displaySettingsHash(const DisplaySettings& settings);

// The record of a stored text: the shared default record for none, an empty text, or a text that
// is not a JSON object (not cached); otherwise the decoded record through a process-wide cache of
// 32 texts, so that the same text gives the very same record. Off the main thread (a database job)
// it decodes without the cache.
std::shared_ptr<const DisplaySettings> decodeSongDisplaySettings(std::optional<std::string_view> text);

// Whether the print layout shows the section: comments only with showComments, tabs only with
// showTabs, grids only with showGrid.
bool isSectionVisible(const SongSection& section, const DisplaySettings& settings);

}  // namespace qzv::chordpro
