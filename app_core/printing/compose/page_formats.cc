// Paper formats, the overlay of a song layout on book settings, and the columns directive.
#include "printing/compose/page_formats.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "chordpro/text_util.h"

namespace qzv::printing {

using settings::PaperSize;
using settings::PrintSettings;

// Turns print settings into a page format, lays a song's layout over a book's settings, and reads
// a column count from song text. The overlay and the key list depend on each other: the fields
// that applySongLayoutSettings copies are the ones named in kSongLayoutSettingKeys, and the same
// list decides from which side unread values come. The functions return new values and leave their
// inputs unchanged. Here A4 is also the result for any paper value that the switch does not name.
PdfPageFormat paperFormat(PaperSize paper) {
  switch (paper) {
    case PaperSize::letter: return {612, 792, PdfInsets::all(72)};
    case PaperSize::legal: return {612, 1008, PdfInsets::all(72)};
    case PaperSize::a4: break;
  }
  return {595.275590551181, 841.8897637795275, PdfInsets::all(56.69291338582677)};
}

PdfPageFormat pageFormatFor(const PrintSettings& settings) {
  const PdfPageFormat paper = paperFormat(settings.paperSize);
  return settings.printLandscape ? paper.landscape() : paper.portrait();
}

// A new layout field needs both its key here and its copy in applySongLayoutSettings. The size
// must grow with the list, since a larger size alone would leave empty names at the end.
const std::array<std::string_view, 19> kSongLayoutSettingKeys{
    "showTitle",       "showArtist",        "showKeyCapo",       "showMeta",           "showHeaderSeparator",
    "showSectionHeaders", "showChords",     "showLyrics",        "printMonochrome",    "showChordDiagramFrame",
    "chordDiagramPosition", "columnCount",  "scale",             "chordDiagramScale",  "chordChartScale",
    "borderInsetLeft", "borderInsetRight",  "borderInsetTop",    "borderInsetBottom"};

core::UnreadJsonValues retainKeys(const core::UnreadJsonValues& values, std::span<const std::string_view> keys) {
  auto kept = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  // An empty map also passes this check and comes back as it is.
  if (std::all_of(values.begin(), values.end(), [&](const auto& e) { return kept(e.first); })) return values;
  std::vector<core::UnreadJsonValues::Entry> out;
  for (const auto& e : values) {
    if (kept(e.first)) out.push_back(e);
  }
  return core::UnreadJsonValues(std::move(out));
}

namespace {

// The counterpart of retainKeys: for one list of keys, each entry is kept by exactly one of the
// two.
core::UnreadJsonValues withoutKeys(const core::UnreadJsonValues& values, std::span<const std::string_view> keys) {
  std::vector<core::UnreadJsonValues::Entry> out;
  bool dropped = false;
  for (const auto& e : values) {
    if (std::find(keys.begin(), keys.end(), e.first) != keys.end()) {
      dropped = true;
    } else {
      out.push_back(e);
    }
  }
  return dropped ? core::UnreadJsonValues(std::move(out)) : values;
}

}  // namespace

PrintSettings applySongLayoutSettings(const PrintSettings& book, const PrintSettings& song) {
  PrintSettings out = book.copyWith([&](PrintSettings& p) {
    p.showTitle = song.showTitle;
    p.showArtist = song.showArtist;
    p.showKeyCapo = song.showKeyCapo;
    p.showMeta = song.showMeta;
    p.showHeaderSeparator = song.showHeaderSeparator;
    p.showSectionHeaders = song.showSectionHeaders;
    p.showChords = song.showChords;
    p.showLyrics = song.showLyrics;
    p.printMonochrome = song.printMonochrome;
    p.showChordDiagramFrame = song.showChordDiagramFrame;
    p.chordDiagramPosition = song.chordDiagramPosition;
    p.columnCount = song.columnCount;
    p.scale = song.scale;
    p.chordDiagramScale = song.chordDiagramScale;
    p.chordChartScale = song.chordChartScale;
    p.borderInsetLeft = song.borderInsetLeft;
    p.borderInsetRight = song.borderInsetRight;
    p.borderInsetTop = song.borderInsetTop;
    p.borderInsetBottom = song.borderInsetBottom;
  });
  if (!song.unknownKeys.empty()) {
    // The merge works on a fresh copy, so the book's own object stays untouched. A book with x = 1
    // and y = 2 under a song with y = 3 gives x = 1 and y = 3.
    auto merged = std::make_shared<core::Json>(book.unknownKeys.object());
    for (const auto& [key, value] : song.unknownKeys.object().items()) (*merged)[key] = value;
    out.unknownKeys = core::UnknownJsonKeys(merged);
  }
  // An unread value must come from the same side as its field. If both sides hold one for "scale",
  // the song's is kept; if both hold one for "paperSize", the book's is kept, since that field is
  // not part of the layout.
  if (!book.unreadValues.empty() || !song.unreadValues.empty()) {
    std::vector<core::UnreadJsonValues::Entry> entries;
    for (const auto& e : withoutKeys(book.unreadValues, kSongLayoutSettingKeys)) entries.push_back(e);
    for (const auto& e : retainKeys(song.unreadValues, kSongLayoutSettingKeys)) entries.push_back(e);
    out.unreadValues = core::UnreadJsonValues(std::move(entries));
  }
  return out;
}

// Tries each opening brace in turn and returns at the first full match; a mismatch at any step
// moves on to the next brace. "{ Columns : 2 }" gives 2, while "{columns: 2x}" is passed over.
std::optional<int> columnsFromDirective(std::string_view text) {
  // \{\s*col(?:umns?)?\s*:\s*(\d+)\s*\} without regard to case.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    std::size_t i = at + 1;
    while (i < text.size() && space(text[i])) ++i;
    // `i` never exceeds the size, so the subtraction cannot wrap, and the length check must come
    // before the three characters are read.
    if (text.size() - i < 3 || lower(text[i]) != 'c' || lower(text[i + 1]) != 'o' || lower(text[i + 2]) != 'l') continue;
    i += 3;
    // The longer ending is taken whole or not at all, and the plural s only after it, so "{cols:
    // 2}" and "{colu: 2}" fail at the colon.
    if (text.size() - i >= 3 && lower(text[i]) == 'u' && lower(text[i + 1]) == 'm' && lower(text[i + 2]) == 'n') {
      i += 3;
      if (i < text.size() && lower(text[i]) == 's') ++i;
    }
    while (i < text.size() && space(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // A sign is not a digit, so "{columns: -1}" is no match rather than a count of 1.
    if (i == digits) continue;
    const std::string_view number = text.substr(digits, i - digits);
    while (i < text.size() && space(text[i])) ++i;
    if (i >= text.size() || text[i] != '}') continue;
    long long value = 0;
    for (char c : number) {
      value = value * 10 + (c - '0');
      // Stopping early keeps a very long run of digits from overflowing the value.
      if (value > 1000) break;  // clamped below anyway
    }
    // Numbers out of range still count as a match: 0 gives 1 and 12 gives 4.
    return static_cast<int>(std::clamp<long long>(value, 1, 4));
  }
  return std::nullopt;
}

}  // namespace qzv::printing
