// The format sidebar's rules.
#include "song_view/format_sidebar/format_sidebar_rules.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace qzv::song_view {

using chordpro::DisplaySettings;
using widgets::SliderValueKind;

bool FormatSectionState::pinned(std::string_view id) const {
  return std::find(locked.begin(), locked.end(), id) != locked.end();
}

FormatSectionState formatSectionClicked(FormatSectionState state, const std::string& id) {
  if (state.pinned(id)) {
    std::erase(state.locked, id);
  } else if (state.open == id) {
    state.locked.push_back(id);
    state.open.reset();
  } else {
    state.open = id;
  }
  return state;
}

int clampFormatTabIndex(int stored) { return std::clamp(stored, 0, 2); }

double formatSidebarWidth(double width) { return std::isfinite(width) && width > 0 ? width : 260.0; }

bool formatHeaderNarrow(double width, bool hasSong, double uiScale) {
  const double k = hasSong ? 2 : 1;
  return formatSidebarWidth(width) - k * (uiScale * 22) - (hasSong ? 4 : 0) - 8 < 54;
}

bool hasInlineChordDirective(std::string_view text) {
  static const std::regex pattern(R"(\{\s*chord[:\s])");
  return std::regex_search(text.begin(), text.end(), pattern);
}

bool indentLabelAbove(double width, double widestLabel, double controlWidth) {
  return formatSidebarWidth(width) < widestLabel + 8 + controlWidth;
}

double indentControlWidth(double uiScale) { return std::max(uiScale, 1.0) * 110; }

std::string sidebarSliderTooltip(double value, double min, double max, SliderValueKind kind, const std::string& help) {
  if (help.empty()) return "";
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

}  // namespace qzv::song_view
