// The format sidebar's rules.
#include "song_view/format_sidebar/format_sidebar_rules.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <regex>
#include <set>

#include "chordpro/parser.h"

namespace qzv::song_view {

using chordpro::DisplaySettings;
using widgets::SliderValueKind;

// Works out what the sidebar should show or store, leaving drawing and saving to the caller. The
// with... functions take the settings record by value, change their copy and return it, so the
// caller must keep the result. Visibility, indent and section colours each go through one
// key-to-member mapping that the reader and the writer share, so both reach the same field. Apart
// from a constant regex, only customBlockNames holds state between calls.
bool FormatSectionState::pinned(std::string_view id) const {
  return std::find(locked.begin(), locked.end(), id) != locked.end();
}

FormatSectionState formatSectionClicked(FormatSectionState state, const std::string& id) {
  // The pin is tested first because a section can be open and pinned at once. Clicking it then
  // removes only the pin, and it stays expanded through `open`.
  if (state.pinned(id)) {
    // Removes every match, so an id stored twice is still unpinned by one click.
    std::erase(state.locked, id);
  } else if (state.open == id) {
    state.locked.push_back(id);
    state.open.reset();
  } else {
    // Overwriting `open` is what closes the previous section. A pinned one stays expanded because
    // expanded() also looks in `locked`.
    state.open = id;
  }
  return state;
}

int clampFormatTabIndex(int stored) { return std::clamp(stored, 0, 2); }

double formatSidebarWidth(double width) { return std::isfinite(width) && width > 0 ? width : 260.0; }

bool formatHeaderNarrow(double width, bool hasSong, double uiScale) {
  const double k = hasSong ? 2 : 1;
  // The UI scale is used as given, with no floor at 1. With a song at scale 1.5, a width of 120
  // leaves 120 - 66 - 4 - 8 = 42, which is narrow.
  return formatSidebarWidth(width) - k * (uiScale * 22) - (hasSong ? 4 : 0) - 8 < 54;
}

bool hasInlineChordDirective(std::string_view text) {
  // The character required after "chord" keeps longer names such as "{chordfont:" from matching.
  // The pattern is static so that it is compiled once.
  static const std::regex pattern(R"(\{\s*chord[:\s])", std::regex::icase);
  return std::regex_search(text.begin(), text.end(), pattern);
}

// NaN counts as unbounded here too, so the body shows.
bool formatSidebarBodyShown(double height) { return !std::isfinite(height) || height > kFormatHeaderHeight; }

bool indentLabelAbove(double width, double widestLabel, double controlWidth) {
  // An exact fit stays on one row: 142 + 8 + 110 = 260 is not above a width of 260.
  return formatSidebarWidth(width) < widestLabel + 8 + controlWidth;
}

double indentControlWidth(double uiScale) { return std::max(uiScale, 1.0) * 110; }

PickerLabelFit fitLayoutsPickerLabel(const std::vector<double>& widths, double width) {
  PickerLabelFit fit;
  if (widths.empty()) return fit;
  const auto shortest = static_cast<std::size_t>(std::min_element(widths.begin(), widths.end()) - widths.begin());
  fit.arrow = widths[shortest] <= width - 18;
  // Without the arrow its 18 goes back to the label. The floor at 0 keeps a tiny or negative width
  // from giving a negative scale below.
  const double room = std::max(0.0, fit.arrow ? width - 18 : width);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (widths[i] <= room) {
      fit.label = i;
      return fit;
    }
  }
  // Reached only without the arrow, since the arrow is kept just when the shortest label fits
  // beside it.
  fit.label = shortest;
  fit.scale = widths[shortest] > 0 ? room / widths[shortest] : 1.0;
  return fit;
}

double textStyleSizeFieldWidth(double rowWidth, double uiScale) {
  // The floor of 48 is applied last, so on a narrow row it wins over the row limit and the field
  // can be wider than `rowWidth` - 92.
  return std::max(48.0, std::min(110 * std::max(uiScale, 1.0), rowWidth - 92));
}

double textStyleLabelRoom(double rowWidth, double previewWidth, double fieldWidth) {
  // Not floored: a row of 100 with a 40 button and a 110 field gives -58, meaning no room at all.
  return rowWidth - 4 - previewWidth - 4 - fieldWidth;
}

bool buttonPairSideBySide(double width, double firstShortest, double secondShortest) {
  const double half = (formatSidebarWidth(width) - 6) / 2;
  return firstShortest + 14 <= half && secondShortest + 14 <= half;
}

std::size_t fittingButtonLabel(const std::vector<double>& widths, double room) {
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // The first match wins, so the widths must come longest first or a shorter label would hide a
    // longer one that fits.
    if (widths[i] + 14 <= room) return i;
  }
  // An empty list also gives 0, so a caller must not use the result as an index without a label.
  return widths.empty() ? 0 : widths.size() - 1;
}

double layoutsPickerRoom(double width, double saveAsWidth) { return width - 6 - 28 - 6 - (saveAsWidth + 14) - 32; }

std::string sidebarSliderTooltip(double value, double min, double max, SliderValueKind kind, const std::string& help) {
  if (help.empty()) return "";
  // std::clamp needs `min` to be no greater than `max`.
  const double v = std::clamp(value, min, max);
  std::string shown = widgets::formatSliderValue(kind, v);
  switch (kind) {
    case SliderValueKind::percent: shown += "%"; break;
    case SliderValueKind::points: shown += " pt"; break;
    case SliderValueKind::pixels: shown += " px"; break;
    case SliderValueKind::raw: break;
  }
  return shown + "\n\n" + help;
}

// Percent ranges hold factors, not percentages: 0.5 to 4.0 reads as 50% to 400% in the tooltip.
// The chord symbol size is in points.
SliderRange appearanceRange(AppearanceKey key) {
  switch (key) {
    case AppearanceKey::scale: return {0.5, 4.0, SliderValueKind::percent};
    case AppearanceKey::lineSpacing: return {0.5, 3.0, SliderValueKind::percent};
    case AppearanceKey::chordSpacing: return {0.0, 3.9, SliderValueKind::percent};
    case AppearanceKey::chordSymbolSize: return {8, 40, SliderValueKind::points};
  }
  return {0, 1, SliderValueKind::raw};
}

double appearanceValue(const DisplaySettings& s, AppearanceKey key) {
  switch (key) {
    case AppearanceKey::scale: return s.scale;
    case AppearanceKey::lineSpacing: return s.lineSpacing;
    case AppearanceKey::chordSpacing: return s.chordSpacing;
    case AppearanceKey::chordSymbolSize: return s.chordSymbolStyle.fontSize;
  }
  return 0;
}

// Stores the value unclamped; the limits of appearanceRange are not enforced here.
DisplaySettings withAppearance(DisplaySettings s, AppearanceKey key, double value) {
  switch (key) {
    case AppearanceKey::scale: s.scale = value; break;
    case AppearanceKey::lineSpacing: s.lineSpacing = value; break;
    case AppearanceKey::chordSpacing: s.chordSpacing = value; break;
    case AppearanceKey::chordSymbolSize: s.chordSymbolStyle.fontSize = value; break;
  }
  return s;
}

namespace {

// A new key needs a case here as well as an entry in kVisibilityKeys. Without the case it would
// read and write the title block's flag.
bool DisplaySettings::*visibilityField(VisibilityKey key) {
  switch (key) {
    case VisibilityKey::showTitleBlock: return &DisplaySettings::showTitleBlock;
    case VisibilityKey::showAuthorBlock: return &DisplaySettings::showAuthorBlock;
    case VisibilityKey::showKeyBlock: return &DisplaySettings::showKeyBlock;
    case VisibilityKey::showSectionBars: return &DisplaySettings::showSectionBars;
    case VisibilityKey::showSectionLabels: return &DisplaySettings::showSectionLabels;
    case VisibilityKey::showChords: return &DisplaySettings::showChords;
    case VisibilityKey::showLyrics: return &DisplaySettings::showLyrics;
    case VisibilityKey::showComments: return &DisplaySettings::showComments;
    case VisibilityKey::showTabs: return &DisplaySettings::showTabs;
    case VisibilityKey::showGrid: return &DisplaySettings::showGrid;
  }
  return &DisplaySettings::showTitleBlock;
}

double DisplaySettings::*indentField(IndentKey key) {
  switch (key) {
    case IndentKey::preChorus: return &DisplaySettings::preChorusInset;
    case IndentKey::chorus: return &DisplaySettings::chorusInset;
    case IndentKey::bridge: return &DisplaySettings::bridgeInset;
    case IndentKey::customBlocks: return &DisplaySettings::customBlockInset;
  }
  return &DisplaySettings::chorusInset;
}

}  // namespace

bool visibilityValue(const DisplaySettings& s, VisibilityKey key) { return s.*visibilityField(key); }

DisplaySettings withVisibility(DisplaySettings s, VisibilityKey key, bool value) {
  s.*visibilityField(key) = value;
  return s;
}

double indentValue(const DisplaySettings& s, IndentKey key) { return s.*indentField(key); }

DisplaySettings withIndent(DisplaySettings s, IndentKey key, double value) {
  s.*indentField(key) = value;
  return s;
}

std::vector<std::string> customBlockNames(std::string_view text) {
  // Returns before the cache, so an empty text never takes one of its places.
  if (text.empty()) return {};
  // Keyed by the whole text, so any edit is a miss and parses again. A list lets a hit move to the
  // front without copying its strings.
  static std::list<std::pair<std::string, std::vector<std::string>>> recent;  // newest first
  for (auto it = recent.begin(); it != recent.end(); ++it) {
    if (it->first == text) {
      recent.splice(recent.begin(), recent, it);
      return recent.front().second;
    }
  }
  const auto song = chordpro::parseChordProCached(text);
  // The set drops duplicates and sorts by character code, so "Zed" comes before "alpha".
  std::set<std::string> names;
  for (const auto& section : song->sections) {
    if (section.kind != chordpro::SectionType::customBlock) continue;
    std::string name(section.label.value_or(""));
    const auto begin = name.find_first_not_of(" \t\r\n");
    // A missing or blank label ends here. It must be skipped before substr, which throws when the
    // start lies past the end.
    if (begin == std::string::npos) continue;
    name = name.substr(begin, name.find_last_not_of(" \t\r\n") - begin + 1);
    names.insert(std::move(name));
  }
  recent.emplace_front(std::string(text), std::vector<std::string>(names.begin(), names.end()));
  // The new entry is already at the front, so the ninth text drops the one unused for longest.
  if (recent.size() > 8) recent.pop_back();
  return recent.front().second;
}

namespace {

chordpro::SongTextStyle DisplaySettings::*sectionColorField(SectionColorKind kind) {
  switch (kind) {
    case SectionColorKind::verse: return &DisplaySettings::verseStyle;
    case SectionColorKind::chorus: return &DisplaySettings::chorusStyle;
    case SectionColorKind::preChorus: return &DisplaySettings::preChorusStyle;
    case SectionColorKind::bridge: return &DisplaySettings::bridgeStyle;
    case SectionColorKind::intro: return &DisplaySettings::introStyle;
    case SectionColorKind::outro: return &DisplaySettings::outroStyle;
    case SectionColorKind::lyrics: return &DisplaySettings::lyricsStyle;
    case SectionColorKind::tab: return &DisplaySettings::tabStyle;
    case SectionColorKind::comment: return &DisplaySettings::commentStyle;
  }
  return &DisplaySettings::verseStyle;
}

}  // namespace

chordpro::SongTextStyle sectionColorStyle(const DisplaySettings& s, SectionColorKind kind) {
  return s.*sectionColorField(kind);
}

DisplaySettings withSectionBarColor(DisplaySettings s, SectionColorKind kind, std::optional<chordpro::ArgbColor> color) {
  (s.*sectionColorField(kind)).barColor = color;
  return s;
}

chordpro::SongTextStyle customBlockStyleOf(const DisplaySettings& s, const std::string& name) {
  for (const auto& [n, style] : s.customBlockStyles) {
    // The first entry with the name wins, the same one withCustomBlockBarColor changes.
    if (n == name) return style;
  }
  return s.customBlockStyle;
}

DisplaySettings withCustomBlockBarColor(DisplaySettings s, const std::string& name,
                                        std::optional<chordpro::ArgbColor> color) {
  for (auto& [n, style] : s.customBlockStyles) {
    if (n == name) {
      style.barColor = color;
      return s;
    }
  }
  // A new entry starts as a copy of the shared style, so the block keeps its font and other
  // fields. From then on, later changes to the shared style no longer reach this name. The entry
  // is added even when `color` is empty.
  auto style = s.customBlockStyle;
  style.barColor = color;
  s.customBlockStyles.emplace_back(name, std::move(style));
  return s;
}

std::vector<std::string> reorderedLayoutIds(const std::vector<std::string>& ids, int from, int to) {
  const int n = static_cast<int>(ids.size());
  // `from` names a row but `to` names a gap between rows, so `to` may equal n.
  if (from < 0 || from >= n || to < 0 || to > n) return {};
  // Removing the row shifts later ones down by one. Moving row 0 of a, b, c to gap 2 inserts at 1
  // and gives b, a, c.
  const int at = from < to ? to - 1 : to;
  // Both gaps beside the row leave it in place. The empty result means "no change" and must not be
  // stored as the new order.
  if (at == from) return {};
  std::vector<std::string> out = ids;
  std::string moved = out[from];
  out.erase(out.begin() + from);
  out.insert(out.begin() + at, std::move(moved));
  return out;
}

}  // namespace qzv::song_view
