// The options of printed output: `PrintSettings` for a song PDF or a song book, and
// `SetlistPrintSettings` for the printed list of a set list, with their JSON forms and the small
// rules of print options (border inset rounding, paper size by index and by region).
//
// `PrintSettings` is read tolerantly (core/json/tolerant_json.h): a value it cannot use falls back
// to its default and is written back unchanged while its field is untouched, and keys it does not
// know survive a rewrite after the known keys. `SetlistPrintSettings` is read plainly and keeps
// nothing it does not know.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/enums.h"
#include "core/json/tolerant_json.h"

namespace qzv::settings {

// Where chord diagrams go on printed pages (stored as the index).
enum class ChordDiagramPosition {
  off, topOfLine, topOfSong, topOfPage, bottomOfPage, bottomOfSong, leftOfPage, rightOfPage, leftOfFirstPage,
  rightOfFirstPage
};
enum class PaperSize { a4, letter, legal };
// The order of songs in a printed book.
enum class TamberloOrder { setlist, alphabeticalByTitle, alphabeticalByArtist, groupedByKey };
// The numbering of a printed set list.
enum class SetlistListPositionStyle { number, bullet };

}  // namespace qzv::settings

namespace qzv::core {
template <>
struct EnumNames<settings::ChordDiagramPosition> {
  static constexpr std::string_view type = "ChordDiagramPosition";
  static constexpr std::array<std::string_view, 10> names{
      "off",          "topOfLine",   "topOfSong",  "topOfPage",       "bottomOfPage",
      "bottomOfSong", "leftOfPage",  "rightOfPage", "leftOfFirstPage", "rightOfFirstPage"};
};
template <>
struct EnumNames<settings::PaperSize> {
  static constexpr std::string_view type = "PaperSize";
  static constexpr std::array<std::string_view, 3> names{"a4", "letter", "legal"};
};
template <>
struct EnumNames<settings::TamberloOrder> {
  static constexpr std::string_view type = "TamberloOrder";
  static constexpr std::array<std::string_view, 4> names{"setlist", "alphabeticalByTitle", "alphabeticalByArtist",
                                                         "groupedByKey"};
};
template <>
struct EnumNames<settings::SetlistListPositionStyle> {
  static constexpr std::string_view type = "SetlistListPositionStyle";
  static constexpr std::array<std::string_view, 2> names{"number", "bullet"};
};
}  // namespace qzv::core

namespace qzv::settings {

inline constexpr double kPrintScaleMin = 0.2, kPrintScaleMax = 2.0;
inline constexpr double kChordScaleMin = 0.2, kChordScaleMax = 3.0;
inline constexpr double kBorderInsetMax = 80.0;
inline constexpr int kColumnCountMax = 4, kTocColumnCountMax = 2;

struct PrintSettings {
  bool showTitle = true;
  bool showArtist = true;
  bool showKeyCapo = true;
  bool showMeta = true;
  bool showHeaderSeparator = true;
  bool showSectionHeaders = true;
  bool showChords = true;
  bool showLyrics = true;
  bool printMonochrome = false;
  bool showChordDiagramFrame = true;
  ChordDiagramPosition chordDiagramPosition = ChordDiagramPosition::off;
  bool showHeaderFooter = false;
  std::string headerText;
  std::string footerText;
  int columnCount = 1;            // 1..4
  double scale = 1.0;             // 0.2..2.0, the song content
  double chordDiagramScale = 1.0; // 0.2..3.0
  double chordChartScale = 1.0;   // 0.2..3.0, absolute (not relative to the diagram scale)
  PaperSize paperSize = PaperSize::a4;
  bool printLandscape = false;
  // Extra page insets in points, 0..80 in steps of 0.5.
  double borderInsetLeft = 0.0;
  double borderInsetRight = 0.0;
  double borderInsetTop = 0.0;
  double borderInsetBottom = 0.0;
  // Song book options.
  bool includeCoverPage = true;
  std::optional<std::string> coverTitle;
  std::optional<std::string> coverSubtitle;
  bool coverIncludeEventInfo = true;
  bool includeTableOfContents = true;
  bool tocShowArtist = true;
  bool tocShowKey = false;
  bool tocDottedLeader = true;
  bool tocLinked = true;
  int tocColumnCount = 1;  // 1..2
  bool includeAlphabeticalIndex = false;
  TamberloOrder songOrder = TamberloOrder::setlist;
  bool newPagePerSong = true;
  bool evenPageRule = false;
  // Stored keys this version does not know, and stored values it could not use.
  core::UnknownJsonKeys unknownKeys;
  core::UnreadJsonValues unreadValues;

  // Field by field; the two carriers compare by content as JSON.
  bool operator==(const PrintSettings& other) const;

  // A copy changed by `edit`: `s.copyWith([](PrintSettings& p) { p.scale = 1.5; })`. Every field can
  // be given (the cover title and subtitle included); the rest, and the unread values unless the
  // edit replaces them, keep the source's.
  template <class F>
  PrintSettings copyWith(F&& edit) const {
    PrintSettings next = *this;
    std::forward<F>(edit)(next);
    return next;
  }

  // Never fails on content: a value that cannot be used gives the field's default and is kept as
  // an unread value. An object is expected; anything else reads as the defaults.
  static PrintSettings fromJson(const core::Json& object);
  // The 38 field keys and "chartScaleV" (2) in field order, then unknown keys.
  core::Json toJson() const;
};

struct SetlistPrintSettings {
  double scale = 1.0;  // 0.5..2.0
  SetlistListPositionStyle positionStyle = SetlistListPositionStyle::number;
  bool showDescription = true;
  bool showBandName = true;
  bool showEventDate = true;
  bool showEventLocation = true;
  bool showStickyNotes = true;
  bool showElementNotes = true;
  bool showPlaytime = true;
  bool showKey = true;
  bool showArtist = true;
  bool artistOnSecondLine = true;

  bool operator==(const SetlistPrintSettings&) const = default;

  static SetlistPrintSettings fromJson(const core::Json& object);
  core::Json toJson() const;
};

// Clamped to 0..80 and rounded to the nearest 0.5, halves away from zero.
double roundBorderInset(double value);
// A print scale clamped to 0.2..2.0 (the song scale) or 0.2..3.0 (the chord scales) and rounded to
// two decimals (whole percent); not a number gives the minimum.
double clampScaleMax2(double scale);
double clampScaleMax3(double scale);

// The paper size at `index` (0, 1, 2); otherwise, or without an index, the region's default.
PaperSize paperSizeFromIndex(std::optional<long long> index);
// Letter in the Americas' letter countries and the Philippines, A4 elsewhere and without a region.
// The region is the country of the default locale (the system's, unless set otherwise).
PaperSize defaultPaperSizeForRegion();
// The same rule for a given country code (any case; retired codes count as their successors).
PaperSize paperSizeForRegionCode(std::string_view countryCode);

}  // namespace qzv::settings
