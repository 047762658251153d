// The options of printed output and their JSON forms.
#include "settings/print_settings.h"

#include <unicode/locid.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <tuple>

namespace qzv::settings {

using core::Json;

namespace {

// The record's boolean fields by key, in the order of the JSON form (their places among the other
// keys are fixed by `toJson`).
struct BoolField {
  std::string_view key;
  bool PrintSettings::*field;
};

// fromJson and toJson both walk this table, so a new row is read and written without further code.
// The key must also go into kKnown and the member into knownFields, which are separate lists.
constexpr BoolField kLeadingBools[] = {
    {"showTitle", &PrintSettings::showTitle},
    {"showArtist", &PrintSettings::showArtist},
    {"showKeyCapo", &PrintSettings::showKeyCapo},
    {"showMeta", &PrintSettings::showMeta},
    {"showHeaderSeparator", &PrintSettings::showHeaderSeparator},
    {"showSectionHeaders", &PrintSettings::showSectionHeaders},
    {"showChords", &PrintSettings::showChords},
    {"showLyrics", &PrintSettings::showLyrics},
    {"printMonochrome", &PrintSettings::printMonochrome},
    {"showChordDiagramFrame", &PrintSettings::showChordDiagramFrame},
};
// Kept apart from the leading table because toJson writes these keys between coverIncludeEventInfo
// and tocColumnCount.
constexpr BoolField kTocBools[] = {
    {"includeTableOfContents", &PrintSettings::includeTableOfContents},
    {"tocShowArtist", &PrintSettings::tocShowArtist},
    {"tocShowKey", &PrintSettings::tocShowKey},
    {"tocDottedLeader", &PrintSettings::tocDottedLeader},
    {"tocLinked", &PrintSettings::tocLinked},
};

struct InsetField {
  std::string_view key;
  double PrintSettings::*field;
};
constexpr InsetField kInsets[] = {
    {"borderInsetLeft", &PrintSettings::borderInsetLeft},
    {"borderInsetRight", &PrintSettings::borderInsetRight},
    {"borderInsetTop", &PrintSettings::borderInsetTop},
    {"borderInsetBottom", &PrintSettings::borderInsetBottom},
};

// The presence of an integer under this key, not its value, tells fromJson that chordChartScale is
// absolute.
constexpr std::string_view kChartScaleVersionKey = "chartScaleV";
constexpr int kChartScaleVersion = 2;

bool readBool(core::TolerantJsonReader& reader, std::string_view key, bool fallback) {
  return core::readJsonBool(reader, key).value_or(fallback);
}

// Clamps in 64 bits and narrows to int afterwards, so a huge stored count ends at the limit
// instead of wrapping in the cast. A missing count reads as 1.
int readCount(core::TolerantJsonReader& reader, std::string_view key, int max) {
  const std::int64_t n = core::readJsonInt(reader, key).value_or(1);
  return static_cast<int>(core::readClampedJsonNumber(reader, key, n, std::int64_t{1}, std::int64_t{max}));
}

double readScale(core::TolerantJsonReader& reader, std::string_view key, double min, double max) {
  return core::readClampedJsonNumber(reader, key, core::readJsonDouble(reader, key).value_or(1.0), min, max);
}

// A missing value or one that is no integer gives the fallback. An integer with no matching member
// also gives it but is kept for the rewrite: paperSize 7 leaves a4 in the field and 7 among the
// unread values. Because indexes are what is stored, inserting or reordering enum members changes
// what existing records mean.
template <class E>
E readIndex(core::TolerantJsonReader& reader, std::string_view key, E fallback) {
  const auto index = core::readJsonInt(reader, key);
  if (!index) return fallback;
  if (auto member = core::enumFromIndex<E>(*index)) return *member;
  reader.keepUnreadValue(key);
  return fallback;
}

// Compares the kept values by content, pairing the entries of both carriers by their position in
// iteration order.
bool sameUnread(const core::UnreadJsonValues& a, const core::UnreadJsonValues& b) {
  if (a.sameAs(b)) return true;
  // Equal sizes let the loop advance ib together with ia without testing for its end.
  if (a.size() != b.size()) return false;
  auto ib = b.begin();
  for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.kind != ib->second.kind) return false;
    if (!core::jsonDeepEquals(ia->second.value.get(), ib->second.value.get())) return false;
    if (!core::jsonDeepEquals(ia->second.readAs.get(), ib->second.readAs.get())) return false;
  }
  return true;
}

// Returns a tuple of references into the record, so it must not outlive it. A field left out here
// would let two records that differ only in it compare equal. The unknown keys and unread values
// are absent because operator== compares them separately.
auto knownFields(const PrintSettings& s) {
  return std::tie(s.showTitle, s.showArtist, s.showKeyCapo, s.showMeta, s.showHeaderSeparator, s.showSectionHeaders,
                  s.showChords, s.showLyrics, s.printMonochrome, s.showChordDiagramFrame, s.chordDiagramPosition,
                  s.showHeaderFooter, s.headerText, s.footerText, s.columnCount, s.scale, s.chordDiagramScale,
                  s.chordChartScale, s.paperSize, s.printLandscape, s.borderInsetLeft, s.borderInsetRight,
                  s.borderInsetTop, s.borderInsetBottom, s.includeCoverPage, s.coverTitle, s.coverSubtitle,
                  s.coverIncludeEventInfo, s.includeTableOfContents, s.tocShowArtist, s.tocShowKey,
                  s.tocDottedLeader, s.tocLinked, s.tocColumnCount, s.includeAlphabeticalIndex, s.songOrder,
                  s.newPagePerSong, s.evenPageRule);
}

// No text is written as null, so the key is present either way and an empty title stays distinct
// from none.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

bool PrintSettings::operator==(const PrintSettings& other) const {
  // The plain fields come first, so the deeper JSON comparisons run only when those are equal. For
  // each carrier sameAs is tried before its content is compared.
  return knownFields(*this) == knownFields(other) &&
         (unknownKeys.sameAs(other.unknownKeys) || unknownKeys.object() == other.unknownKeys.object()) &&
         sameUnread(unreadValues, other.unreadValues);
}

PrintSettings PrintSettings::fromJson(const Json& object) {
  // Built once, on the first call. It has to name each key that toJson writes itself, the scale
  // marker included; a key left out would be collected as unknown too and merged back over or
  // beside the field's own value.
  static const core::JsonKeySet kKnown{
      "showTitle",        "showArtist",       "showKeyCapo",         "showMeta",
      "showHeaderSeparator", "showSectionHeaders", "showChords",      "showLyrics",
      "printMonochrome",  "showChordDiagramFrame", "chordDiagramPosition", "showHeaderFooter",
      "headerText",       "footerText",       "columnCount",         "scale",
      "chordDiagramScale", "chordChartScale", "chartScaleV",         "paperSize",
      "printLandscape",   "borderInsetLeft",  "borderInsetRight",    "borderInsetTop",
      "borderInsetBottom", "includeCoverPage", "coverTitle",         "coverSubtitle",
      "coverIncludeEventInfo", "includeTableOfContents", "tocShowArtist", "tocShowKey",
      "tocDottedLeader",  "tocLinked",        "tocColumnCount",      "includeAlphabeticalIndex",
      "songOrder",        "newPagePerSong",   "evenPageRule"};
  // The initializers in the struct supply the defaults: flags and enumerations pass their current
  // value as the fallback below.
  PrintSettings s;
  if (!object.is_object()) return s;
  core::TolerantJsonReader reader(object);
  for (const auto& [key, field] : kLeadingBools) s.*field = readBool(reader, key, s.*field);
  s.chordDiagramPosition = readIndex(reader, "chordDiagramPosition", s.chordDiagramPosition);
  s.showHeaderFooter = readBool(reader, "showHeaderFooter", s.showHeaderFooter);
  s.headerText = core::readJsonText(reader, "headerText").value_or("");
  s.footerText = core::readJsonText(reader, "footerText").value_or("");
  s.columnCount = readCount(reader, "columnCount", kColumnCountMax);
  s.scale = readScale(reader, "scale", kPrintScaleMin, kPrintScaleMax);
  // Must be read before the chart scale, whose older form is multiplied by this value.
  s.chordDiagramScale = readScale(reader, "chordDiagramScale", kChordScaleMin, kChordScaleMax);
  const Json* version = reader.raw(kChartScaleVersionKey);
  // A marker of another type, such as the text "2" or the number 2.0, counts as absent and selects
  // the relative reading.
  if (version && version->is_number_integer()) {
    s.chordChartScale = readScale(reader, "chordChartScale", kChordScaleMin, kChordScaleMax);
  } else {
    // Older records stored the chart scale relative to the diagram scale.
    const Json* stored = reader.raw("chordChartScale");
    const double relative = stored && stored->is_number() ? stored->get<double>() : 1.0;
    // The diagram scale is already within its limits here, but the product may not be: 1.5
    // relative to 2.5 gives 3.75, stored as 3.0. Without a usable number the factor is 1.0, so the
    // chart takes the diagram's scale.
    s.chordChartScale = std::clamp(relative * s.chordDiagramScale, kChordScaleMin, kChordScaleMax);
  }
  s.paperSize = readIndex(reader, "paperSize", s.paperSize);
  s.printLandscape = readBool(reader, "printLandscape", s.printLandscape);
  for (const auto& [key, field] : kInsets) {
    const double raw = core::readJsonDouble(reader, key).value_or(0.0);
    s.*field = roundBorderInset(raw);
    // Rounding that changes the number keeps the original: 10.3 becomes 10.5 and 95 becomes 80,
    // each with its raw value recorded. The exact comparison works because multiples of 0.5 have
    // exact binary forms.
    if (s.*field != raw) reader.keepUnreadValue(key);
  }
  s.includeCoverPage = readBool(reader, "includeCoverPage", s.includeCoverPage);
  // Unlike the header and footer texts, the cover texts stay optional, so an absent one is not
  // turned into an empty string.
  s.coverTitle = core::readJsonText(reader, "coverTitle");
  s.coverSubtitle = core::readJsonText(reader, "coverSubtitle");
  s.coverIncludeEventInfo = readBool(reader, "coverIncludeEventInfo", s.coverIncludeEventInfo);
  for (const auto& [key, field] : kTocBools) s.*field = readBool(reader, key, s.*field);
  s.tocColumnCount = readCount(reader, "tocColumnCount", kTocColumnCountMax);
  s.includeAlphabeticalIndex = readBool(reader, "includeAlphabeticalIndex", s.includeAlphabeticalIndex);
  s.songOrder = readIndex(reader, "songOrder", s.songOrder);
  s.newPagePerSong = readBool(reader, "newPagePerSong", s.newPagePerSong);
  s.evenPageRule = readBool(reader, "evenPageRule", s.evenPageRule);
  s.unknownKeys = core::collectUnknownJsonKeys(object, kKnown);
  // Has to follow the last field read, since it is given the JSON that the finished fields
  // produce. The record's own unread values are still empty then, so toJson shows what was read,
  // not what was kept.
  if (reader.recordedAnything()) s.unreadValues = reader.unreadValuesFor(s.toJson());
  return s;
}

Json PrintSettings::toJson() const {
  Json out = Json::object();
  for (const auto& [key, field] : kLeadingBools) out[std::string(key)] = this->*field;
  out["chordDiagramPosition"] = core::enumIndex(chordDiagramPosition);
  out["showHeaderFooter"] = showHeaderFooter;
  out["headerText"] = headerText;
  out["footerText"] = footerText;
  out["columnCount"] = columnCount;
  out["scale"] = scale;
  out["chordDiagramScale"] = chordDiagramScale;
  out["chordChartScale"] = chordChartScale;
  // Written with each record, since chordChartScale above is absolute. Without it the next load
  // would multiply again: a chart scale of 1.5 with a diagram scale of 2.0 would come back as 3.0.
  out[std::string(kChartScaleVersionKey)] = kChartScaleVersion;
  out["paperSize"] = core::enumIndex(paperSize);
  out["printLandscape"] = printLandscape;
  for (const auto& [key, field] : kInsets) out[std::string(key)] = this->*field;
  out["includeCoverPage"] = includeCoverPage;
  out["coverTitle"] = optionalText(coverTitle);
  out["coverSubtitle"] = optionalText(coverSubtitle);
  out["coverIncludeEventInfo"] = coverIncludeEventInfo;
  for (const auto& [key, field] : kTocBools) out[std::string(key)] = this->*field;
  out["tocColumnCount"] = tocColumnCount;
  out["includeAlphabeticalIndex"] = includeAlphabeticalIndex;
  out["songOrder"] = core::enumIndex(songOrder);
  out["newPagePerSong"] = newPagePerSong;
  out["evenPageRule"] = evenPageRule;
  // Puts kept originals back over the values written above while their fields are untouched: an
  // inset of 10.3 read as 10.5 goes out as 10.3 until the field is changed. Unknown keys are
  // merged afterwards, so they follow the known ones.
  core::mergeUnreadJsonValues(out, unreadValues);
  return core::mergeUnknownJsonKeys(out, unknownKeys);
}

namespace {

struct SetlistBoolField {
  std::string_view key;
  bool SetlistPrintSettings::*field;
};
// fromJson reads a missing flag in this table as true, matching the struct's initializers. A flag
// that defaults to false would need its own fallback there.
constexpr SetlistBoolField kSetlistBools[] = {
    {"showDescription", &SetlistPrintSettings::showDescription},
    {"showBandName", &SetlistPrintSettings::showBandName},
    {"showEventDate", &SetlistPrintSettings::showEventDate},
    {"showEventLocation", &SetlistPrintSettings::showEventLocation},
    {"showStickyNotes", &SetlistPrintSettings::showStickyNotes},
    {"showElementNotes", &SetlistPrintSettings::showElementNotes},
    {"showPlaytime", &SetlistPrintSettings::showPlaytime},
    {"showKey", &SetlistPrintSettings::showKey},
    {"showArtist", &SetlistPrintSettings::showArtist},
    {"artistOnSecondLine", &SetlistPrintSettings::artistOnSecondLine},
};
constexpr double kSetlistScaleMin = 0.5, kSetlistScaleMax = 2.0;

}  // namespace

SetlistPrintSettings SetlistPrintSettings::fromJson(const Json& object) {
  SetlistPrintSettings s;
  if (!object.is_object()) return s;
  // Gives null for an absent key, otherwise a pointer into the caller's object, valid as long as
  // that object is unchanged.
  auto at = [&](const char* key) -> const Json* {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  if (const Json* v = at("scale"); v && v->is_number()) {
    // A JSON integer counts as a number too: 3 is clamped to 2.0, and the original is not kept.
    s.scale = std::clamp(v->get<double>(), kSetlistScaleMin, kSetlistScaleMax);
  }
  // 1 is the index of bullet, as toJson writes it. Anything else leaves the number style, so a
  // further style would need a case here.
  if (const Json* v = at("positionStyle"); v && v->is_number_integer() && v->get<long long>() == 1) {
    s.positionStyle = SetlistListPositionStyle::bullet;
  }
  for (const auto& [key, field] : kSetlistBools) {
    // The lookup takes a terminated string, which a string_view does not promise. The temporary
    // lasts until the call returns, and the result points into the object, not into the key.
    const Json* v = at(std::string(key).c_str());
    s.*field = v && v->is_boolean() ? v->get<bool>() : true;
  }
  return s;
}

Json SetlistPrintSettings::toJson() const {
  Json out = Json::object();
  out["scale"] = scale;
  out["positionStyle"] = core::enumIndex(positionStyle);
  for (const auto& [key, field] : kSetlistBools) out[std::string(key)] = this->*field;
  return out;
}

double roundBorderInset(double value) {
  if (!(value > 0)) return 0.0;  // also not a number
  // Doubling, rounding and halving gives steps of 0.5: 12.25 becomes 24.5, then 25, then 12.5. The
  // limit is itself a multiple of 0.5, so rounding cannot pass it, and infinity ends at 80.
  return std::round(std::min(value, kBorderInsetMax) * 2) / 2;
}

namespace {
double clampScaleRounded(double scale, double max) {
  // Both scale kinds share this minimum, which works because kChordScaleMin has the same value. If
  // the two ever differ, the minimum must become a parameter like max.
  if (!(scale > kPrintScaleMin)) return kPrintScaleMin;  // also not a number
  // 1.257 becomes 125.7, then 126, then 1.26.
  return std::round(std::min(scale, max) * 100) / 100;
}
}  // namespace

double clampScaleMax2(double scale) { return clampScaleRounded(scale, kPrintScaleMax); }
double clampScaleMax3(double scale) { return clampScaleRounded(scale, kChordScaleMax); }

// An index outside the enumeration is treated like none: 5 gives the region's size, whereas
// PrintSettings::fromJson falls back to A4 for it.
PaperSize paperSizeFromIndex(std::optional<long long> index) {
  if (index) {
    if (auto size = core::enumFromIndex<PaperSize>(*index)) return *size;
  }
  return defaultPaperSizeForRegion();
}

// A locale without a country yields an empty code, which matches no letter country and so gives
// A4.
PaperSize defaultPaperSizeForRegion() { return paperSizeForRegionCode(icu::Locale::getDefault().getCountry()); }

PaperSize paperSizeForRegionCode(std::string_view countryCode) {
  std::string code(countryCode);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char outside ASCII can have.
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, std::string_view> kRetired[] = {
      {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
  // No successor is itself a retired code, so one pass resolves each: "zr" becomes "ZR" and then
  // "CD".
  for (const auto& [old, successor] : kRetired) {
    if (code == old) code = successor;
  }
  // The size must match the number of codes. A larger one would leave empty entries, and an empty
  // region code would then match and give letter.
  static constexpr std::array<std::string_view, 12> kLetter{"US", "CA", "MX", "CL", "CO", "CR",
                                                            "GT", "NI", "PA", "DO", "PH", "VE"};
  return std::find(kLetter.begin(), kLetter.end(), code) != kLetter.end() ? PaperSize::letter : PaperSize::a4;
}

}  // namespace qzv::settings
