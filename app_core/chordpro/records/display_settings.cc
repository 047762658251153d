// How one song is shown.
#include "chordpro/records/display_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "chordpro/lru_cache.h"
#include "chordpro/parsed_song.h"
#include "chordpro/text_util.h"
#include "core/container.h"
#include "core/main_thread.h"

namespace qzv::chordpro {

namespace {

// The styles in the order the record writes them, with their slot defaults.
struct StyleSlot {
  std::string_view key;
  // A pointer to member lets one table drive the constructor, toJson, fromJson, the comparison and
  // the hash. A new style added to a table is therefore picked up in all of them, but still needs
  // its key in displaySettingsKeys and a line in copyWith.
  SongTextStyle DisplaySettings::*field;
  double size;
  bool bold;
  bool italic;
  // Null means the style names no font family; slotDefault turns it into an empty optional.
  const char* family;
};

// The position of customBlockStyle matters: fromJson takes it as kBodyStyles[7], counting from 0
// at chordSymbolStyle. Inserting or moving a row above it means changing that index too.
constexpr StyleSlot kBodyStyles[] = {
    {"chordSymbolStyle", &DisplaySettings::chordSymbolStyle, 15, true, false, nullptr},
    {"verseStyle", &DisplaySettings::verseStyle, 16, false, false, nullptr},
    {"chorusStyle", &DisplaySettings::chorusStyle, 16, false, true, nullptr},
    {"preChorusStyle", &DisplaySettings::preChorusStyle, 15, false, true, nullptr},
    {"bridgeStyle", &DisplaySettings::bridgeStyle, 16, false, false, nullptr},
    {"tabStyle", &DisplaySettings::tabStyle, 13, false, false, "Source Code Pro"},
    {"commentStyle", &DisplaySettings::commentStyle, 14, false, true, nullptr},
    {"customBlockStyle", &DisplaySettings::customBlockStyle, 16, false, false, nullptr},
    {"introStyle", &DisplaySettings::introStyle, 16, false, false, nullptr},
    {"outroStyle", &DisplaySettings::outroStyle, 16, false, false, nullptr},
    {"lyricsStyle", &DisplaySettings::lyricsStyle, 16, false, false, nullptr},
};
// Kept apart from the body styles because toJson writes customBlockStyles between the two groups.
constexpr StyleSlot kHeaderStyles[] = {
    {"titleStyle", &DisplaySettings::titleStyle, 22, true, false, nullptr},
    {"metadataStyle", &DisplaySettings::metadataStyle, 14, false, true, nullptr},
    {"keyCapoStyle", &DisplaySettings::keyCapoStyle, 12, false, false, nullptr},
};
constexpr StyleSlot kDiagramStyles[] = {
    {"chordDiagramNameStyle", &DisplaySettings::chordDiagramNameStyle, 14, true, false, nullptr},
    {"sectionLabelStyle", &DisplaySettings::sectionLabelStyle, 11, true, false, nullptr},
};

// Builds the style used both for a new record and as the fallback when a record lacks the slot's
// key, so the two cannot drift apart.
SongTextStyle slotDefault(const StyleSlot& slot) {
  return DisplaySettings::defaultStyle(slot.size, slot.bold, slot.italic,
                                       slot.family ? std::optional<std::string>(slot.family) : std::nullopt);
}

struct BoolField {
  std::string_view key;
  bool DisplaySettings::*field;
};
// fromJson reads a missing switch of this table as true, so a switch that should start off does
// not belong here without a change there.
constexpr BoolField kShowSwitches[] = {
    {"showTitleBlock", &DisplaySettings::showTitleBlock},       {"showAuthorBlock", &DisplaySettings::showAuthorBlock},
    {"showKeyBlock", &DisplaySettings::showKeyBlock},           {"showSectionBars", &DisplaySettings::showSectionBars},
    {"showSectionLabels", &DisplaySettings::showSectionLabels}, {"showChords", &DisplaySettings::showChords},
    {"showComments", &DisplaySettings::showComments},           {"showLyrics", &DisplaySettings::showLyrics},
    {"showTabs", &DisplaySettings::showTabs},                   {"showGrid", &DisplaySettings::showGrid},
};
// Missing switches read as true here as well, with useFlatNotation as the one exception, which
// fromJson picks out by its member pointer.
constexpr BoolField kSpellingSwitches[] = {
    {"showMajorSymbol", &DisplaySettings::showMajorSymbol},     {"showMinorSymbol", &DisplaySettings::showMinorSymbol},
    {"showSeventhSuffix", &DisplaySettings::showSeventhSuffix}, {"useFlatNotation", &DisplaySettings::useFlatNotation},
    {"showBassNote", &DisplaySettings::showBassNote},
};

struct DoubleField {
  std::string_view key;
  double DisplaySettings::*field;
  // Used by fromJson when the key gives no number. The constructor does not apply it, so a new
  // record takes its value from the member's own initialiser.
  double fallback;
};
constexpr DoubleField kInsets[] = {
    {"preChorusInset", &DisplaySettings::preChorusInset, 0.0},
    {"chorusInset", &DisplaySettings::chorusInset, 0.0},
    {"bridgeInset", &DisplaySettings::bridgeInset, 0.0},
    {"customBlockInset", &DisplaySettings::customBlockInset, 0.0},
};
constexpr DoubleField kScales[] = {
    {"chordSymbolScale", &DisplaySettings::chordSymbolScale, 1.0},
    {"chordDiagramScale", &DisplaySettings::chordDiagramScale, 1.0},
    {"chordGridScale", &DisplaySettings::chordGridScale, 1.0},
    {"inlineChordDirectiveScale", &DisplaySettings::inlineChordDirectiveScale, 1.0},
    {"chordDiagramFontScale", &DisplaySettings::chordDiagramFontScale, 0.0},
};

struct ColorField {
  std::string_view key;
  // An empty optional means no colour is set; toJson then leaves the key out instead of writing
  // null.
  std::optional<ArgbColor> DisplaySettings::*field;
};
// The colours are split into two tables because toJson writes chordDiagramDotsMatchLines between
// them.
constexpr ColorField kColorsBeforeDots[] = {
    {"chordDiagramLineColor", &DisplaySettings::chordDiagramLineColor},
    {"chordDiagramLineColorDark", &DisplaySettings::chordDiagramLineColorDark},
    {"chordDiagramBackgroundColor", &DisplaySettings::chordDiagramBackgroundColor},
    {"chordDiagramBackgroundColorDark", &DisplaySettings::chordDiagramBackgroundColorDark},
    {"chordDiagramDotColor", &DisplaySettings::chordDiagramDotColor},
    {"chordDiagramDotColorDark", &DisplaySettings::chordDiagramDotColorDark},
};
constexpr ColorField kColorsAfterDots[] = {
    {"chordDiagramRootColor", &DisplaySettings::chordDiagramRootColor},
    {"chordDiagramRootColorDark", &DisplaySettings::chordDiagramRootColorDark},
    {"chordDiagramBassColor", &DisplaySettings::chordDiagramBassColor},
    {"chordDiagramBassColorDark", &DisplaySettings::chordDiagramBassColorDark},
};

// The keys fromJson understands. What is not listed here is collected into unknownKeys and merged
// back by toJson, so a newly read field must be added, or its key would be treated as both known
// and unknown. The set is built once, on first use.
const core::JsonKeySet& displaySettingsKeys() {
  static const core::JsonKeySet keys{
      "scale", "lineSpacing", "chordSpacing", "capo", "theaterLeftMargin", "theaterLayoutId", "chordSymbolStyle",
      "verseStyle", "chorusStyle", "preChorusStyle", "bridgeStyle", "tabStyle", "commentStyle", "customBlockStyle",
      "introStyle", "outroStyle", "lyricsStyle", "customBlockStyles", "titleStyle", "metadataStyle", "keyCapoStyle",
      "showTitleBlock", "showAuthorBlock", "showKeyBlock", "showSectionBars", "showSectionLabels", "showChords",
      "showComments", "showLyrics", "showTabs", "showGrid", "preChorusInset", "chorusInset", "bridgeInset",
      "customBlockInset", "chordSymbolScale", "chordDiagramScale", "chordGridScale", "inlineChordDirectiveScale",
      "chordDiagramFontScale", "chordDiagramNameStyle", "chordDiagramLineColor", "chordDiagramLineColorDark",
      "chordDiagramBackgroundColor", "chordDiagramBackgroundColorDark", "chordDiagramDotColor",
      "chordDiagramDotColorDark", "chordDiagramDotsMatchLines", "chordDiagramRootColor", "chordDiagramRootColorDark",
      "chordDiagramBassColor", "chordDiagramBassColorDark", "chordDiagramShowFrame", "sectionLabelStyle", "instrument",
      "tuningId", "chordFingeringAssignments", "chordFingeringAssignmentsScoped", "chordChartPosition",
      "chordSymbolFontFamily", "showMajorSymbol", "showMinorSymbol", "showSeventhSuffix", "useFlatNotation",
      "showBassNote", "layoutIncludesMusical",
      "showChordCharts",  // legacy: read for migration, never written
  };
  return keys;
}

// The index is the numeric value of ChordChartPosition, used in both directions by the two name
// functions below. The names must stay in enum order, and they are stored in records, so renaming
// one makes existing records fall back in fromJson.
constexpr std::string_view kPositionNames[] = {"off", "topOfEachLine", "top", "rightSide", "leftSide"};

// An object is read with the given defaults passed along for SongTextStyle::fromJson to use;
// anything else yields the defaults unchanged.
SongTextStyle readStyle(core::TolerantJsonReader& reader, std::string_view key, const SongTextStyle& defaults) {
  if (const core::Json* v = core::readJsonFieldAs(reader, key, core::JsonType::object)) return SongTextStyle::fromJson(*v, defaults);
  return defaults;
}

// A decimal number as a font directive gives it ("12", "10.5", "1e1"); none for anything else,
// including infinities and NaN.
std::optional<double> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string s(text);
  // The character filter runs first because strtod by itself also accepts leading blanks,
  // hexadecimal such as "0x10", "inf" and "nan".
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  }
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The end check refuses text that is only partly a number: for "1.2.3" strtod stops after "1.2".
  // The finite check refuses overflow: "1e999" passes the filter but becomes infinity.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Decoded records by their full JSON text, at most 32 of them. It is a type of its own so that the
// container can look it up by type. The values are shared pointers, so a caller's record outlives
// its removal from the cache.
class DisplaySettingsCache {
 public:
  LruCache<std::string, std::shared_ptr<const DisplaySettings>> entries{32};
};

}  // namespace

// The position must be one of the five named values, as it is used directly as an index. The view
// points at a string literal and stays valid for the whole run.
std::string_view chordChartPositionName(ChordChartPosition position) {
  return kPositionNames[static_cast<std::size_t>(position)];
}

// The match is exact, including case: "top" is found, "Top" is not. An empty result tells fromJson
// to keep the text as unread and choose a fallback.
std::optional<ChordChartPosition> chordChartPositionFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kPositionNames); ++i) {
    if (kPositionNames[i] == name) return static_cast<ChordChartPosition>(i);
  }
  return std::nullopt;
}

// Fields not set here, such as the colours and the line height, keep the initial values of
// SongTextStyle.
SongTextStyle DisplaySettings::defaultStyle(double size, bool bold, bool italic, std::optional<std::string> family) {
  SongTextStyle s;
  s.fontSize = size;
  s.bold = bold;
  s.italic = italic;
  s.fontFamily = std::move(family);
  return s;
}

// The styles are filled from the tables; all other fields keep their member initialisers. fromJson
// starts from such a record and then overwrites its fields.
DisplaySettings::DisplaySettings() {
  for (const StyleSlot& slot : kBodyStyles) this->*slot.field = slotDefault(slot);
  for (const StyleSlot& slot : kHeaderStyles) this->*slot.field = slotDefault(slot);
  for (const StyleSlot& slot : kDiagramStyles) this->*slot.field = slotDefault(slot);
}

// One immutable record shared by all callers, created on first use; the language makes that
// creation thread-safe, which matters because decodeSongDisplaySettings also returns it off the
// main thread.
const std::shared_ptr<const DisplaySettings>& DisplaySettings::defaults() {
  static const std::shared_ptr<const DisplaySettings> instance = std::make_shared<const DisplaySettings>();
  return instance;
}

// Works on a full copy: first the given values are set, then the clear flags are applied, then the
// unread values are adjusted. Since clearing comes after setting, a clear flag wins when a change
// also holds a new value for the same field. Fields not mentioned in the body keep the copied
// value.
DisplaySettings DisplaySettings::copyWith(const Changes& c) const {
  DisplaySettings s = *this;
  // An empty change means "keep", so it cannot also mean "set to none". That is why the optional
  // fields have separate clear flags further down.
  auto set = [](auto& field, const auto& change) {
    if (change) field = *change;
  };
  set(s.scale, c.scale);
  set(s.lineSpacing, c.lineSpacing);
  set(s.chordSpacing, c.chordSpacing);
  set(s.capo, c.capo);
  set(s.theaterLeftMargin, c.theaterLeftMargin);
  if (c.theaterLayoutId) s.theaterLayoutId = c.theaterLayoutId;
  set(s.chordSymbolStyle, c.chordSymbolStyle);
  set(s.verseStyle, c.verseStyle);
  set(s.chorusStyle, c.chorusStyle);
  set(s.preChorusStyle, c.preChorusStyle);
  set(s.bridgeStyle, c.bridgeStyle);
  set(s.tabStyle, c.tabStyle);
  set(s.commentStyle, c.commentStyle);
  set(s.customBlockStyle, c.customBlockStyle);
  set(s.introStyle, c.introStyle);
  set(s.outroStyle, c.outroStyle);
  set(s.lyricsStyle, c.lyricsStyle);
  set(s.customBlockStyles, c.customBlockStyles);
  set(s.titleStyle, c.titleStyle);
  set(s.metadataStyle, c.metadataStyle);
  set(s.keyCapoStyle, c.keyCapoStyle);
  set(s.showTitleBlock, c.showTitleBlock);
  set(s.showAuthorBlock, c.showAuthorBlock);
  set(s.showKeyBlock, c.showKeyBlock);
  set(s.showSectionBars, c.showSectionBars);
  set(s.showSectionLabels, c.showSectionLabels);
  set(s.showChords, c.showChords);
  set(s.showComments, c.showComments);
  set(s.showLyrics, c.showLyrics);
  set(s.showTabs, c.showTabs);
  set(s.showGrid, c.showGrid);
  set(s.preChorusInset, c.preChorusInset);
  set(s.chorusInset, c.chorusInset);
  set(s.bridgeInset, c.bridgeInset);
  set(s.customBlockInset, c.customBlockInset);
  set(s.chordDiagramScale, c.chordDiagramScale);
  set(s.inlineChordDirectiveScale, c.inlineChordDirectiveScale);
  set(s.chordDiagramFontScale, c.chordDiagramFontScale);
  set(s.chordDiagramNameStyle, c.chordDiagramNameStyle);
  if (c.chordDiagramLineColor) s.chordDiagramLineColor = c.chordDiagramLineColor;
  if (c.chordDiagramLineColorDark) s.chordDiagramLineColorDark = c.chordDiagramLineColorDark;
  if (c.chordDiagramBackgroundColor) s.chordDiagramBackgroundColor = c.chordDiagramBackgroundColor;
  if (c.chordDiagramBackgroundColorDark) s.chordDiagramBackgroundColorDark = c.chordDiagramBackgroundColorDark;
  if (c.chordDiagramDotColor) s.chordDiagramDotColor = c.chordDiagramDotColor;
  if (c.chordDiagramDotColorDark) s.chordDiagramDotColorDark = c.chordDiagramDotColorDark;
  set(s.chordDiagramDotsMatchLines, c.chordDiagramDotsMatchLines);
  if (c.chordDiagramRootColor) s.chordDiagramRootColor = c.chordDiagramRootColor;
  if (c.chordDiagramRootColorDark) s.chordDiagramRootColorDark = c.chordDiagramRootColorDark;
  if (c.chordDiagramBassColor) s.chordDiagramBassColor = c.chordDiagramBassColor;
  if (c.chordDiagramBassColorDark) s.chordDiagramBassColorDark = c.chordDiagramBassColorDark;
  set(s.chordDiagramShowFrame, c.chordDiagramShowFrame);
  set(s.sectionLabelStyle, c.sectionLabelStyle);
  set(s.instrument, c.instrument);
  set(s.tuningId, c.tuningId);
  set(s.chordFingeringAssignments, c.chordFingeringAssignments);
  set(s.chordFingeringAssignmentsScoped, c.chordFingeringAssignmentsScoped);
  set(s.chordChartPosition, c.chordChartPosition);
  set(s.showMajorSymbol, c.showMajorSymbol);
  set(s.showMinorSymbol, c.showMinorSymbol);
  set(s.showSeventhSuffix, c.showSeventhSuffix);
  set(s.useFlatNotation, c.useFlatNotation);
  set(s.showBassNote, c.showBassNote);
  set(s.layoutIncludesMusical, c.layoutIncludesMusical);
  set(s.unknownKeys, c.unknownKeys);

  // Ties a clear flag to the JSON key of its field, so that the loop at the end can drop the
  // unread value stored under that key. A new clear flag needs both a row here and a reset below.
  struct Clear {
    bool flag;
    std::string_view key;
  };
  const Clear clears[] = {
      {c.clearTheaterLayoutId, "theaterLayoutId"},
      {c.clearChordDiagramLineColor, "chordDiagramLineColor"},
      {c.clearChordDiagramLineColorDark, "chordDiagramLineColorDark"},
      {c.clearChordDiagramBackgroundColor, "chordDiagramBackgroundColor"},
      {c.clearChordDiagramBackgroundColorDark, "chordDiagramBackgroundColorDark"},
      {c.clearChordDiagramDotColor, "chordDiagramDotColor"},
      {c.clearChordDiagramDotColorDark, "chordDiagramDotColorDark"},
      {c.clearChordDiagramRootColor, "chordDiagramRootColor"},
      {c.clearChordDiagramRootColorDark, "chordDiagramRootColorDark"},
      {c.clearChordDiagramBassColor, "chordDiagramBassColor"},
      {c.clearChordDiagramBassColorDark, "chordDiagramBassColorDark"},
  };
  if (c.clearTheaterLayoutId) s.theaterLayoutId.reset();
  if (c.clearChordDiagramLineColor) s.chordDiagramLineColor.reset();
  if (c.clearChordDiagramLineColorDark) s.chordDiagramLineColorDark.reset();
  if (c.clearChordDiagramBackgroundColor) s.chordDiagramBackgroundColor.reset();
  if (c.clearChordDiagramBackgroundColorDark) s.chordDiagramBackgroundColorDark.reset();
  if (c.clearChordDiagramDotColor) s.chordDiagramDotColor.reset();
  if (c.clearChordDiagramDotColorDark) s.chordDiagramDotColorDark.reset();
  if (c.clearChordDiagramRootColor) s.chordDiagramRootColor.reset();
  if (c.clearChordDiagramRootColorDark) s.chordDiagramRootColorDark.reset();
  if (c.clearChordDiagramBassColor) s.chordDiagramBassColor.reset();
  if (c.clearChordDiagramBassColorDark) s.chordDiagramBassColorDark.reset();
  // Unread values given by the caller are taken as they are, and the clear flags do not trim them.
  // Otherwise the unread value of a cleared key is dropped: toJson merges unread values into its
  // output, so after clearing theaterLayoutId an old value of the wrong type could be written out
  // again under that key.
  if (c.unreadValues) {
    s.unreadValues = *c.unreadValues;
  } else {
    for (const Clear& clear : clears) {
      if (clear.flag) s.unreadValues = core::dropUnreadValues(s.unreadValues, {clear.key});
    }
  }
  return s;
}

// Writes the typed fields first and merges the carried values afterwards. Some keys are left out
// when they hold their reading fallback: empty customBlockStyles, unset colours, a zero margin, an
// unset layout id and two switches that are false. A field added here must also go into
// sameTypedFields and displaySettingsHash, which stand in for comparing this output.
core::Json DisplaySettings::toJson() const {
  core::Json out = core::Json::object();
  out["scale"] = scale;
  out["lineSpacing"] = lineSpacing;
  out["chordSpacing"] = chordSpacing;
  for (const StyleSlot& slot : kBodyStyles) out[std::string(slot.key)] = (this->*slot.field).toJson();
  if (!customBlockStyles.empty()) {
    core::Json styles = core::Json::object();
    // Names act as object keys, so if the list holds the same name twice the later style is the
    // one written.
    for (const auto& [name, style] : customBlockStyles) styles[name] = style.toJson();
    out["customBlockStyles"] = std::move(styles);
  }
  for (const StyleSlot& slot : kHeaderStyles) out[std::string(slot.key)] = (this->*slot.field).toJson();
  for (const BoolField& f : kShowSwitches) out[std::string(f.key)] = this->*f.field;
  for (const DoubleField& f : kInsets) out[std::string(f.key)] = this->*f.field;
  for (const DoubleField& f : kScales) out[std::string(f.key)] = this->*f.field;
  for (const StyleSlot& slot : kDiagramStyles) out[std::string(slot.key)] = (this->*slot.field).toJson();
  for (const ColorField& f : kColorsBeforeDots) {
    if (const auto& v = this->*f.field) out[std::string(f.key)] = *v;
  }
  // Written only when true; fromJson reads the missing key as false, so nothing is lost.
  if (chordDiagramDotsMatchLines) out["chordDiagramDotsMatchLines"] = true;
  for (const ColorField& f : kColorsAfterDots) {
    if (const auto& v = this->*f.field) out[std::string(f.key)] = *v;
  }
  out["chordDiagramShowFrame"] = chordDiagramShowFrame;
  out["instrument"] = instrument;
  out["tuningId"] = tuningId;
  for (const BoolField& f : kSpellingSwitches) out[std::string(f.key)] = this->*f.field;
  out["capo"] = capo;
  core::Json assignments = core::Json::object();
  for (const auto& [k, v] : chordFingeringAssignments) assignments[k] = v;
  out["chordFingeringAssignments"] = std::move(assignments);
  out["chordFingeringAssignmentsScoped"] = chordFingeringAssignmentsScoped;
  out["chordChartPosition"] = std::string(chordChartPositionName(chordChartPosition));
  // Unlike theaterLayoutId, an unset font family is written as an explicit null rather than left
  // out.
  out["chordSymbolFontFamily"] = chordSymbolFontFamily ? core::Json(*chordSymbolFontFamily) : core::Json(nullptr);
  if (theaterLeftMargin != 0.0) out["theaterLeftMargin"] = theaterLeftMargin;
  if (theaterLayoutId) out["theaterLayoutId"] = *theaterLayoutId;
  if (layoutIncludesMusical) out["layoutIncludesMusical"] = true;
  // These merges come last because they add to the finished object. They carry along what fromJson
  // could not interpret, so that reading a record and writing it again need not lose it.
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

// Fallbacks when a key is missing, null or of another type (another type is recorded as unread):
// styles their slot defaults; "scale" 1.0, "lineSpacing" 1.4, "chordSpacing" 1.4 (not the 0.7 of
// the default record); switches true except chordDiagramDotsMatchLines, useFlatNotation and
// layoutIncludesMusical; insets 0.0; scales 1.0 except chordDiagramFontScale 0.0; colours none;
// "capo" 0 (a fraction is recorded, its integer part used); "chordFingeringAssignmentsScoped" false
// when missing, true when of another type; "chordChartPosition" a member name, else topOfEachLine
// when the legacy "showChordCharts" is true, else off. No value is clamped.
DisplaySettings DisplaySettings::fromJson(const core::Json& object) {
  // Fields are read through this one reader, which remembers the values of an unexpected type; the
  // last step turns them into unreadValues. Reading a field directly from the object would bypass
  // that record.
  core::TolerantJsonReader reader(object);
  DisplaySettings s;
  // customBlockStyle is read ahead of the loop, which then skips it so that it is read once. It
  // has to be final before customBlockStyles is read, because the named styles use it as their
  // defaults. Index 7 must keep pointing at its row in kBodyStyles.
  const StyleSlot& customSlot = kBodyStyles[7];
  s.customBlockStyle = readStyle(reader, customSlot.key, slotDefault(customSlot));
  s.scale = core::readJsonDouble(reader, "scale").value_or(1.0);
  s.lineSpacing = core::readJsonDouble(reader, "lineSpacing").value_or(1.4);
  s.chordSpacing = core::readJsonDouble(reader, "chordSpacing").value_or(1.4);
  for (const StyleSlot& slot : kBodyStyles) {
    if (slot.field != &DisplaySettings::customBlockStyle) s.*slot.field = readStyle(reader, slot.key, slotDefault(slot));
  }
  for (const StyleSlot& slot : kHeaderStyles) s.*slot.field = readStyle(reader, slot.key, slotDefault(slot));
  for (const StyleSlot& slot : kDiagramStyles) s.*slot.field = readStyle(reader, slot.key, slotDefault(slot));
  if (const core::Json* styles = core::readJsonFieldAs(reader, "customBlockStyles", core::JsonType::object)) {
    for (auto it = styles->begin(); it != styles->end(); ++it) {
      // A single entry that is not an object does not spoil the rest: it is kept as unread under
      // its name, and the other named styles still load.
      if (it.value().is_object()) {
        s.customBlockStyles.emplace_back(it.key(), SongTextStyle::fromJson(it.value(), s.customBlockStyle));
      } else {
        reader.keepUnreadEntry("customBlockStyles", it.key(), it.value());
      }
    }
  }
  for (const BoolField& f : kShowSwitches) s.*f.field = core::readJsonBool(reader, f.key).value_or(true);
  s.chordDiagramShowFrame = core::readJsonBool(reader, "chordDiagramShowFrame").value_or(true);
  for (const BoolField& f : kSpellingSwitches) {
    // The comparison itself is the fallback: false for useFlatNotation, true for the other
    // spelling switches.
    s.*f.field = core::readJsonBool(reader, f.key).value_or(f.field != &DisplaySettings::useFlatNotation);
  }
  for (const DoubleField& f : kInsets) s.*f.field = core::readJsonDouble(reader, f.key).value_or(f.fallback);
  for (const DoubleField& f : kScales) s.*f.field = core::readJsonDouble(reader, f.key).value_or(f.fallback);
  for (const ColorField& f : kColorsBeforeDots) s.*f.field = readArgbColor(reader, f.key);
  for (const ColorField& f : kColorsAfterDots) s.*f.field = readArgbColor(reader, f.key);
  s.chordDiagramDotsMatchLines = core::readJsonBool(reader, "chordDiagramDotsMatchLines").value_or(false);
  s.layoutIncludesMusical = core::readJsonBool(reader, "layoutIncludesMusical").value_or(false);
  s.instrument = core::readJsonText(reader, "instrument").value_or("guitar");
  s.tuningId = core::readJsonText(reader, "tuningId").value_or("guitar_standard");
  if (const auto capo = core::readJsonInt(reader, "capo")) {
    // The number goes through the 32-bit bounds before the cast, because a JSON integer can be
    // wider than int.
    s.capo = static_cast<int>(core::readClampedJsonNumber(reader, "capo", *capo, INT32_MIN, INT32_MAX));
  } else {
    s.capo = 0;
  }
  if (const core::Json* assignments = core::readJsonFieldAs(reader, "chordFingeringAssignments", core::JsonType::object)) {
    for (auto it = assignments->begin(); it != assignments->end(); ++it) {
      // As with the named styles, an assignment that is not a string is set aside as unread while
      // the others are used.
      if (it.value().is_string()) {
        s.chordFingeringAssignments.emplace_back(it.key(), it.value().get<std::string>());
      } else {
        reader.keepUnreadEntry("chordFingeringAssignments", it.key(), it.value());
      }
    }
  }
  // Read by hand because there are two different fallbacks: a missing key gives false, while a
  // value that is not a boolean is recorded and counts as true.
  if (const core::Json* scoped = reader.raw("chordFingeringAssignmentsScoped")) {
    if (scoped->is_boolean()) {
      s.chordFingeringAssignmentsScoped = scoped->get<bool>();
    } else {
      reader.keepUnreadValue("chordFingeringAssignmentsScoped");
      s.chordFingeringAssignmentsScoped = true;
    }
  } else {
    s.chordFingeringAssignmentsScoped = false;
  }
  std::optional<ChordChartPosition> position;
  if (const core::Json* p = reader.raw("chordChartPosition")) {
    // A string that names no position, such as "middle", leaves the optional empty just like a
    // wrong type does. In both cases the original is kept as unread and the legacy switch below
    // decides.
    if (p->is_string()) position = chordChartPositionFromName(p->get_ref<const std::string&>());
    if (!position) reader.keepUnreadValue("chordChartPosition");
  }
  if (!position) {
    // The legacy switch counts only when no valid position was found. With {"showChordCharts":
    // true} alone the result is topOfEachLine; with "chordChartPosition": "top" beside it the
    // result is top. A legacy value that is not a boolean is ignored.
    const core::Json* legacy = reader.raw("showChordCharts");
    position = legacy && legacy->is_boolean() && legacy->get<bool>() ? ChordChartPosition::topOfEachLine
                                                                      : ChordChartPosition::off;
  }
  s.chordChartPosition = *position;
  s.chordSymbolFontFamily = core::readJsonText(reader, "chordSymbolFontFamily");
  s.theaterLayoutId = core::readJsonText(reader, "theaterLayoutId");
  s.theaterLeftMargin = core::readJsonDouble(reader, "theaterLeftMargin").value_or(0.0);
  // Takes the original object, not the reader, and picks the keys missing from
  // displaySettingsKeys. The legacy showChordCharts is in that set, so it is not carried on into
  // the next written record.
  s.unknownKeys = core::collectUnknownJsonKeys(object, displaySettingsKeys());
  // Must stay the last step: the unread values are worked out against toJson of the finished
  // record, so a field assigned after this point would be missing from that comparison. The extra
  // encoding is skipped when nothing was recorded.
  if (reader.recordedAnything()) s.unreadValues = reader.unreadValuesFor(s.toJson());
  return s;
}

// Returns a changed copy and true, or an unchanged copy and false for an unknown slot; this record
// itself is not modified. Example: slot "Lyric", size "18" and bold "TRUE" set the verse,
// pre-chorus and bridge styles to 18 and bold, and turn off the italic that the pre-chorus has by
// default.
std::pair<DisplaySettings, bool> DisplaySettings::applyFontDirective(std::string_view slot, std::string_view family,
                                                                     std::string_view size, std::string_view,
                                                                     std::string_view bold,
                                                                     std::string_view italic) const {
  const std::string slotName = toLowerCase(slot);
  std::vector<SongTextStyle DisplaySettings::*> targets;
  if (slotName == "title") {
    targets = {&DisplaySettings::titleStyle};
  } else if (slotName == "subtitle") {
    targets = {&DisplaySettings::metadataStyle};
  } else if (slotName == "lyric") {
    // One slot covers three styles; the chorus is left out because it has a slot of its own.
    targets = {&DisplaySettings::verseStyle, &DisplaySettings::preChorusStyle, &DisplaySettings::bridgeStyle};
  } else if (slotName == "chorus") {
    targets = {&DisplaySettings::chorusStyle};
  } else if (slotName == "comment") {
    targets = {&DisplaySettings::commentStyle};
  } else if (slotName == "tablature") {
    targets = {&DisplaySettings::tabStyle};
  } else {
    return {*this, false};
  }
  const std::string_view familyText = trimView(family);
  // An empty family and "system" both mean that the current family stays. For the default tab
  // style this leaves "Source Code Pro" in place instead of removing it.
  const bool keepFamily = familyText.empty() || toLowerCase(familyText) == "system";
  // A missing or unreadable size gives an empty optional, which is passed on as an empty change,
  // while the family and the flags still apply.
  const std::optional<double> newSize = parseDecimal(trimView(size));
  // Bold and italic are set in either case: any text but "true", including an empty one, switches
  // them off.
  const bool isBold = toLowerCase(trimView(bold)) == "true";
  const bool isItalic = toLowerCase(trimView(italic)) == "true";
  DisplaySettings out = *this;
  for (auto field : targets) {
    SongTextStyle::Changes changes;
    if (!keepFamily) changes.fontFamily = std::string(familyText);
    changes.fontSize = newSize;
    changes.bold = isBold;
    changes.italic = isItalic;
    out.*field = (out.*field).copyWith(changes);
  }
  return {std::move(out), true};
}

namespace {

// Numbers as the text writes them: the same value, bit for bit (0.0 and -0.0 are written apart).
bool sameNumber(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// True when the style holds JSON that has no typed field, which a field-by-field comparison would
// overlook.
bool carriesValues(const SongTextStyle& style) { return !style.unknownKeys.empty() || !style.unreadValues.empty(); }

// Looks into the nested styles as well, since an unknown key inside a single verseStyle already
// makes the written texts differ. Both the comparison and the hash branch on this result, so a new
// style table must be added here too.
bool carriesValues(const DisplaySettings& s) {
  if (!s.unknownKeys.empty() || !s.unreadValues.empty()) return true;
  for (const StyleSlot& slot : kBodyStyles)
    if (carriesValues(s.*slot.field)) return true;
  for (const StyleSlot& slot : kHeaderStyles)
    if (carriesValues(s.*slot.field)) return true;
  for (const StyleSlot& slot : kDiagramStyles)
    if (carriesValues(s.*slot.field)) return true;
  for (const auto& entry : s.customBlockStyles)
    if (carriesValues(entry.second)) return true;
  return false;
}

// A style's written fields ("lineHeight" only when not 1.0, which leaves its value exact).
bool sameStyle(const SongTextStyle& a, const SongTextStyle& b) {
  return a.fontFamily == b.fontFamily && sameNumber(a.fontSize, b.fontSize) && a.bold == b.bold &&
         a.italic == b.italic && a.color == b.color && a.barColor == b.barColor && sameNumber(a.lineHeight, b.lineHeight);
}

// Stands in for comparing the written texts when neither record carries extra values, without the
// cost of encoding. It must cover each field that toJson writes; a forgotten one would make
// differing records count as equal.
bool sameTypedFields(const DisplaySettings& a, const DisplaySettings& b) {
  for (const StyleSlot& slot : kBodyStyles)
    if (!sameStyle(a.*slot.field, b.*slot.field)) return false;
  for (const StyleSlot& slot : kHeaderStyles)
    if (!sameStyle(a.*slot.field, b.*slot.field)) return false;
  for (const StyleSlot& slot : kDiagramStyles)
    if (!sameStyle(a.*slot.field, b.*slot.field)) return false;
  for (const BoolField& f : kShowSwitches)
    if (a.*f.field != b.*f.field) return false;
  for (const BoolField& f : kSpellingSwitches)
    if (a.*f.field != b.*f.field) return false;
  for (const DoubleField& f : kInsets)
    if (!sameNumber(a.*f.field, b.*f.field)) return false;
  for (const DoubleField& f : kScales)
    if (!sameNumber(a.*f.field, b.*f.field)) return false;
  for (const ColorField& f : kColorsBeforeDots)
    if (a.*f.field != b.*f.field) return false;
  for (const ColorField& f : kColorsAfterDots)
    if (a.*f.field != b.*f.field) return false;
  // Equal sizes are checked first so that one index can run over both lists. The comparison
  // follows list order: the same named styles in another order count as different.
  if (a.customBlockStyles.size() != b.customBlockStyles.size()) return false;
  for (std::size_t i = 0; i < a.customBlockStyles.size(); ++i) {
    if (a.customBlockStyles[i].first != b.customBlockStyles[i].first ||
        !sameStyle(a.customBlockStyles[i].second, b.customBlockStyles[i].second))
      return false;
  }
  // The margin is written only when not zero (so 0.0 and -0.0 both leave it out).
  const bool sameMargin = (a.theaterLeftMargin == 0.0 && b.theaterLeftMargin == 0.0) ||
                          sameNumber(a.theaterLeftMargin, b.theaterLeftMargin);
  return sameNumber(a.scale, b.scale) && sameNumber(a.lineSpacing, b.lineSpacing) &&
         sameNumber(a.chordSpacing, b.chordSpacing) && a.capo == b.capo && sameMargin &&
         a.theaterLayoutId == b.theaterLayoutId && a.chordDiagramDotsMatchLines == b.chordDiagramDotsMatchLines &&
         a.chordDiagramShowFrame == b.chordDiagramShowFrame && a.instrument == b.instrument &&
         a.tuningId == b.tuningId && a.chordFingeringAssignments == b.chordFingeringAssignments &&
         a.chordFingeringAssignmentsScoped == b.chordFingeringAssignmentsScoped &&
         a.chordChartPosition == b.chordChartPosition && a.chordSymbolFontFamily == b.chordSymbolFontFamily &&
         a.layoutIncludesMusical == b.layoutIncludesMusical;
}

// Mixes field values one after another into a 64-bit state. Fields that compare equal must feed
// identical values, so changes to sameStyle or sameTypedFields have to be matched here and in
// displaySettingsHash.
class FieldHash {
 public:
  // Because of the multiplication after each xor, the result depends on the order of the calls.
  // The unsigned product wraps around by definition, so overflow is harmless.
  void add(std::uint64_t v) { h_ = (h_ ^ v) * 1099511628211ull; }
  // Hashes the bits, in line with sameNumber: 0.0 and -0.0 hash differently and also compare as
  // different.
  void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
  void add(bool v) { add(static_cast<std::uint64_t>(v ? 1 : 2)); }
  // std::hash gives no fixed result across program runs, so the final hash suits tables in memory
  // but not storage.
  void add(std::string_view v) { add(static_cast<std::uint64_t>(std::hash<std::string_view>()(v))); }
  template <typename T>
  void add(const std::optional<T>& v) {
    // An empty optional adds a marker instead of nothing. Otherwise a style with just a color and
    // one with just the same barColor would feed the same sequence.
    if (v) add(*v); else add(static_cast<std::uint64_t>(0x9e3779b97f4a7c15ull));
  }
  void add(const std::string& v) { add(std::string_view(v)); }
  // Bit 40 lies above any 32-bit value and keeps these inputs apart from the small ones: a colour
  // of 1 is fed as 2^40 + 1, while a true flag is fed as 1.
  void add(std::uint32_t v) { add(static_cast<std::uint64_t>(static_cast<std::uint64_t>(v) | (std::uint64_t{1} << 40))); }
  // Feeds the same seven fields that sameStyle compares.
  void add(const SongTextStyle& s) {
    add(s.fontFamily);
    add(s.fontSize);
    add(s.bold);
    add(s.italic);
    add(s.color);
    add(s.barColor);
    add(s.lineHeight);
  }
  std::size_t value() const { return static_cast<std::size_t>(h_); }

 private:
  std::uint64_t h_ = 14695981039346656037ull;
};

}  // namespace

// Tries the cheap ways first: the same object, then the typed fields. Only when at least one side
// carries unknown or unread values are both encoded and their texts compared, as the typed fields
// do not show those values.
bool sameDisplaySettings(const DisplaySettings& a, const DisplaySettings& b) {
  if (&a == &b) return true;
  if (carriesValues(a) || carriesValues(b)) return encodeDisplaySettings(a) == encodeDisplaySettings(b);
  return sameTypedFields(a, b);
}

// A record that carries values is equal only to records that carry values too: all of them hash
// alike and compare by their texts.
std::size_t displaySettingsHash(const DisplaySettings& s) {
  FieldHash h;
  // Returns the starting state without adding a field. Records with carried values thus share one
  // bucket in a hash table, which costs extra comparisons but cannot separate two equal records.
  if (carriesValues(s)) return h.value();
  for (const StyleSlot& slot : kBodyStyles) h.add(s.*slot.field);
  for (const StyleSlot& slot : kHeaderStyles) h.add(s.*slot.field);
  for (const StyleSlot& slot : kDiagramStyles) h.add(s.*slot.field);
  // Fed in list order, which fits the comparison, where order counts too.
  for (const auto& [name, style] : s.customBlockStyles) {
    h.add(name);
    h.add(style);
  }
  for (const BoolField& f : kShowSwitches) h.add(s.*f.field);
  for (const BoolField& f : kSpellingSwitches) h.add(s.*f.field);
  for (const DoubleField& f : kInsets) h.add(s.*f.field);
  for (const DoubleField& f : kScales) h.add(s.*f.field);
  for (const ColorField& f : kColorsBeforeDots) h.add(s.*f.field);
  for (const ColorField& f : kColorsAfterDots) h.add(s.*f.field);
  h.add(s.scale);
  h.add(s.lineSpacing);
  h.add(s.chordSpacing);
  // The cast picks one overload, since a plain int would be ambiguous between the integer, double
  // and bool versions. Going through int64 extends the sign of a negative capo.
  h.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(s.capo)));
  // Turns -0.0 into 0.0. sameTypedFields treats the two margins as equal because neither is
  // written, but their bits differ, so without this step equal records could hash differently.
  h.add(s.theaterLeftMargin == 0.0 ? 0.0 : s.theaterLeftMargin);
  h.add(s.theaterLayoutId);
  h.add(s.chordDiagramDotsMatchLines);
  h.add(s.chordDiagramShowFrame);
  h.add(s.instrument);
  h.add(s.tuningId);
  for (const auto& [chord, fingering] : s.chordFingeringAssignments) {
    h.add(chord);
    h.add(fingering);
  }
  h.add(s.chordFingeringAssignmentsScoped);
  h.add(static_cast<std::uint64_t>(s.chordChartPosition));
  h.add(s.chordSymbolFontFamily);
  h.add(s.layoutIncludesMusical);
  return h.value();
}

// The text form that decodeSongDisplaySettings reads back, and the one sameDisplaySettings falls
// back on for records with carried values.
std::string encodeDisplaySettings(const DisplaySettings& settings) { return core::encodeJsonText(settings.toJson()); }

// The result is never null: missing, empty, malformed or non-object text gives the shared defaults
// record. An empty object "{}" is not such a case; it goes through fromJson and gets the reading
// fallbacks, which differ from the default record in chordSpacing.
std::shared_ptr<const DisplaySettings> decodeSongDisplaySettings(std::optional<std::string_view> text) {
  if (!text || text->empty()) return DisplaySettings::defaults();
  // Bulk song writes decode inside their database job: off the main thread there is no cache.
  if (!core::isMainThread()) {
    const std::optional<core::Json> decoded = core::decodeJsonText(*text);
    if (!decoded || !decoded->is_object()) return DisplaySettings::defaults();
    return std::make_shared<const DisplaySettings>(DisplaySettings::fromJson(*decoded));
  }
  // Reached on the main thread only, which is why the cache is used here without a lock.
  auto& cache = core::Container::global().get<DisplaySettingsCache>().entries;
  const std::string key(*text);
  // The shared pointer is copied out at once, so the caller does not depend on the entry staying
  // in the cache.
  if (const auto* hit = cache.find(key)) return *hit;
  const std::optional<core::Json> decoded = core::decodeJsonText(*text);
  // Failed text is not cached, so it is parsed again on the next call.
  if (!decoded || !decoded->is_object()) return DisplaySettings::defaults();
  auto settings = std::make_shared<const DisplaySettings>(DisplaySettings::fromJson(*decoded));
  // Later calls with the same text get this very object until it is evicted. Sharing works because
  // the record is const; a change goes through copyWith, which returns a new one.
  cache.insert(key, settings);
  return settings;
}

// Decides by the kind of section alone. The showLyrics and showChords switches are not consulted
// here, so turning them off does not hide a section through this function.
bool isSectionVisible(const SongSection& section, const DisplaySettings& settings) {
  switch (section.kind) {
    case SectionType::comment:
    case SectionType::commentItalic:
    case SectionType::commentBlock:
    case SectionType::commentBox:
      return settings.showComments;
    case SectionType::tab:
      return settings.showTabs;
    case SectionType::grid:
      return settings.showGrid;
    // Kinds without a switch of their own are shown, and so is a kind added later until it gets a
    // case here.
    default:
      return true;
  }
}

}  // namespace qzv::chordpro
