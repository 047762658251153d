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

#include "core/enum_list.h"
#include "core/json/tolerant_json.h"

namespace qzv::settings {

// Where chord diagrams go on printed pages (stored as the index).
#define QZV_CHORD_DIAGRAM_POSITION(X)                                                                        \
  X(off, "off") X(topOfLine, "topOfLine") X(topOfSong, "topOfSong") X(topOfPage, "topOfPage")                \
  X(bottomOfPage, "bottomOfPage") X(bottomOfSong, "bottomOfSong") X(leftOfPage, "leftOfPage")                \
  X(rightOfPage, "rightOfPage") X(leftOfFirstPage, "leftOfFirstPage") X(rightOfFirstPage, "rightOfFirstPage")
enum class ChordDiagramPosition { QZV_CHORD_DIAGRAM_POSITION(QZV_ENUM_MEMBER) };
#define QZV_PAPER_SIZE(X) X(a4, "a4") X(letter, "letter") X(legal, "legal")
enum class PaperSize { QZV_PAPER_SIZE(QZV_ENUM_MEMBER) };
// The order of songs in a printed book.
#define QZV_TAMBERLO_ORDER(X) \
  X(setlist, "setlist") X(alphabeticalByTitle, "alphabeticalByTitle") X(alphabeticalByArtist, "alphabeticalByArtist") \
  X(groupedByKey, "groupedByKey")
enum class TamberloOrder { QZV_TAMBERLO_ORDER(QZV_ENUM_MEMBER) };
// The numbering of a printed set list.
#define QZV_SETLIST_LIST_POSITION_STYLE(X) X(number, "number") X(bullet, "bullet")
enum class SetlistListPositionStyle { QZV_SETLIST_LIST_POSITION_STYLE(QZV_ENUM_MEMBER) };

}  // namespace qzv::settings

namespace qzv::core {
QZV_ENUM_NAMES(settings::ChordDiagramPosition, "ChordDiagramPosition", QZV_CHORD_DIAGRAM_POSITION)
QZV_ENUM_NAMES(settings::PaperSize, "PaperSize", QZV_PAPER_SIZE)
QZV_ENUM_NAMES(settings::TamberloOrder, "TamberloOrder", QZV_TAMBERLO_ORDER)
QZV_ENUM_NAMES(settings::SetlistListPositionStyle, "SetlistListPositionStyle", QZV_SETLIST_LIST_POSITION_STYLE)
}  // namespace qzv::core
#undef QZV_CHORD_DIAGRAM_POSITION
#undef QZV_PAPER_SIZE
#undef QZV_TAMBERLO_ORDER
#undef QZV_SETLIST_LIST_POSITION_STYLE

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
