// The rules of the format sidebar that need no display: the accordion with pins of its sections,
// the tab index, the header's narrow form, the indent rows' layout, the sliders' tooltips, and the
// one-key changes the controls make to a display-settings record.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "widgets/slider_rules.h"

namespace qzv::song_view {

// The sections of the format tab, in order; the ids are stored in the preferences.
inline constexpr const char* kFormatSectionIds[] = {"tags",   "notes", "appearance",     "chord-diagrams", "visibility",
                                                    "indent", "fonts", "section-colors", "layouts"};

// Which section is open and which are pinned (the preferences "format_open_section" and
// "format_locked_sections").
struct FormatSectionState {
  std::optional<std::string> open;
  std::vector<std::string> locked;
  bool operator==(const FormatSectionState&) const = default;
  bool pinned(std::string_view id) const;
  bool expanded(std::string_view id) const { return pinned(id) || open == id; }
};

// A click on a section's header: a pinned section is unpinned (it closes unless it is the open
// one); the open section becomes pinned and nothing is open; any other section opens and the open
// one closes unless pinned.
FormatSectionState formatSectionClicked(FormatSectionState state, const std::string& id);

// The stored tab index clamped to 0..2 (format, playback, instrument).
int clampFormatTabIndex(int stored);

// The sidebar's width for layout: 260 when `width` is not finite or not above 0.
double formatSidebarWidth(double width);

// The sidebar's header is 32 high; the tab pages show only below it: when the height is infinite or
// greater than 32.
inline constexpr double kFormatHeaderHeight = 32;
bool formatSidebarBodyShown(double height);

// The header is narrow when W - k × (UI scale × 22) - (4 with a song) - 8 < 54, k = 2 with a song,
// else 1.
bool formatHeaderNarrow(double width, bool hasSong, double uiScale);

// Whether the song text holds an inline chord directive: "{", optional blanks, "chord" in any
// letter case, then ":" or a blank.
bool hasInlineChordDirective(std::string_view chordProText);

// An indent row puts its label above the control when W < L + 8 + C.
bool indentLabelAbove(double width, double widestLabel, double controlWidth);
// The indent control's width: max(UI scale, 1) × 110.
double indentControlWidth(double uiScale);

// A text style row's size field: 110 × max(UI scale, 1) wide, at most the row width less 92, never
// under 48.
double textStyleSizeFieldWidth(double rowWidth, double uiScale);
// The room a text style row leaves its label beside the preview button and the size field (0 wide
// when the row has none): W - 4 - button - 4 - field.
double textStyleLabelRoom(double rowWidth, double previewWidth, double fieldWidth);

// A button pair stands side by side when each button's shortest label (its width) plus 14 is at most
// (W - 6) / 2.
bool buttonPairSideBySide(double width, double firstShortest, double secondShortest);
// The first label (longest first) whose width plus 14 fits the room; the last one when none does.
std::size_t fittingButtonLabel(const std::vector<double>& widths, double room);
// The room the layouts header leaves its picker's label on one row: W - 6 - 28 - 6 - (A + 14) - 32,
// A the save-as label's width.
double layoutsPickerRoom(double width, double saveAsWidth);

// What the layout picker shows in a button `width` wide, its labels' one-line widths given (longest
// first): the arrow (14 after a 4 gap) when the shortest label still fits the width less 18; the
// first label that fits the room left; when none does, the shortest label scaled down to fit.
struct PickerLabelFit {
  std::size_t label = 0;
  double scale = 1.0;
  bool arrow = true;
  bool operator==(const PickerLabelFit&) const = default;
};
PickerLabelFit fitLayoutsPickerLabel(const std::vector<double>& widths, double width);

// A sidebar slider's tooltip: the clamped value in its unit ("120%", "14 pt", "36 px"), a blank
// line, then the help text; empty without help text.
std::string sidebarSliderTooltip(double value, double min, double max, widgets::SliderValueKind kind,
                                 const std::string& help);

// The one-key changes of the sidebar's controls. Each leaves every other key as it was.
enum class AppearanceKey { scale, lineSpacing, chordSpacing, chordSymbolSize };
enum class VisibilityKey {
  showTitleBlock,
  showAuthorBlock,
  showKeyBlock,
  showSectionBars,
  showSectionLabels,
  showChords,
  showLyrics,
  showComments,
  showTabs,
  showGrid
};
inline constexpr VisibilityKey kVisibilityKeys[] = {
    VisibilityKey::showTitleBlock, VisibilityKey::showAuthorBlock,   VisibilityKey::showKeyBlock,
    VisibilityKey::showSectionBars, VisibilityKey::showSectionLabels, VisibilityKey::showChords,
    VisibilityKey::showLyrics,     VisibilityKey::showComments,      VisibilityKey::showTabs,
    VisibilityKey::showGrid};
enum class IndentKey { preChorus, chorus, bridge, customBlocks };
inline constexpr IndentKey kIndentKeys[] = {IndentKey::preChorus, IndentKey::chorus, IndentKey::bridge,
                                            IndentKey::customBlocks};

struct SliderRange {
  double min, max;
  widgets::SliderValueKind kind;
};
SliderRange appearanceRange(AppearanceKey key);
double appearanceValue(const chordpro::DisplaySettings& s, AppearanceKey key);
// The chord symbol size keeps the style's family, bold and italic.
chordpro::DisplaySettings withAppearance(chordpro::DisplaySettings s, AppearanceKey key, double value);
bool visibilityValue(const chordpro::DisplaySettings& s, VisibilityKey key);
chordpro::DisplaySettings withVisibility(chordpro::DisplaySettings s, VisibilityKey key, bool value);
double indentValue(const chordpro::DisplaySettings& s, IndentKey key);
chordpro::DisplaySettings withIndent(chordpro::DisplaySettings s, IndentKey key, double value);

// The names of the custom blocks of a song text: trimmed, empty ones dropped, each once, in plain
// text order. Remembers the lists of the last 8 texts.
std::vector<std::string> customBlockNames(std::string_view chordProText);

// The section kinds whose bar colour the section-colours panel edits, in its order.
enum class SectionColorKind { verse, chorus, preChorus, bridge, intro, outro, lyrics, tab, comment };
inline constexpr SectionColorKind kSectionColorKinds[] = {
    SectionColorKind::verse, SectionColorKind::chorus, SectionColorKind::preChorus,
    SectionColorKind::bridge, SectionColorKind::intro,  SectionColorKind::outro,
    SectionColorKind::lyrics, SectionColorKind::tab,    SectionColorKind::comment};
chordpro::SongTextStyle sectionColorStyle(const chordpro::DisplaySettings& s, SectionColorKind kind);
// The style's bar colour set (none clears it: the theme's default applies).
chordpro::DisplaySettings withSectionBarColor(chordpro::DisplaySettings s, SectionColorKind kind,
                                              std::optional<chordpro::ArgbColor> color);
// A custom block's style: its own entry, else the custom block style.
chordpro::SongTextStyle customBlockStyleOf(const chordpro::DisplaySettings& s, const std::string& name);
chordpro::DisplaySettings withCustomBlockBarColor(chordpro::DisplaySettings s, const std::string& name,
                                                  std::optional<chordpro::ArgbColor> color);

// The layout ids in their new order when the row at `from` is dropped at position `to` (counted
// before the move; the list's length puts it last): removed at `from`, inserted at `to` - 1 when
// `from` < `to`, else at `to`. Empty when nothing moves or a position is out of range.
std::vector<std::string> reorderedLayoutIds(const std::vector<std::string>& ids, int from, int to);

}  // namespace qzv::song_view
