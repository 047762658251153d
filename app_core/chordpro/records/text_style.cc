// The style of one kind of song text (title, verses, chords, comments, ...), kept as JSON inside
// the display settings and read tolerantly (tolerant_json.h).
#include "chordpro/records/text_style.h"

#include <nlohmann/json.hpp>

namespace qzv::chordpro {

namespace {

// Any key not listed here is collected by fromJson as unknown and written back by toJson. A field
// added to the style therefore needs its name here as well, or its stored value would also be
// carried along as an unknown key.
const core::JsonKeySet& textStyleKeys() {
  static const core::JsonKeySet keys{"fontFamily", "fontSize", "bold", "italic", "color", "barColor", "lineHeight"};
  return keys;
}

}  // namespace

std::optional<ArgbColor> readArgbColor(core::TolerantJsonReader& reader, std::string_view key) {
  if (const core::Json* v = core::readJsonFieldAs(reader, key, core::JsonType::integer)) {
    // An unsigned value above the signed range wraps in this cast, but its low 32 bits stay the
    // same, and those are all that argbColorFromJsonInt keeps.
    return argbColorFromJsonInt(v->is_number_unsigned() ? static_cast<std::int64_t>(v->get<std::uint64_t>())
                                                        : v->get<std::int64_t>());
  }
  return std::nullopt;
}

// Going through the unsigned type makes negative integers work too: -65536 gives 0xFFFF0000,
// opaque red.
ArgbColor argbColorFromJsonInt(std::int64_t value) { return static_cast<ArgbColor>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu); }

SongTextStyle SongTextStyle::copyWith(const Changes& c) const {
  SongTextStyle s = *this;
  if (c.fontFamily) s.fontFamily = c.fontFamily;
  if (c.fontSize) s.fontSize = *c.fontSize;
  if (c.bold) s.bold = *c.bold;
  if (c.italic) s.italic = *c.italic;
  if (c.color) s.color = c.color;
  if (c.barColor) s.barColor = c.barColor;
  if (c.lineHeight) s.lineHeight = *c.lineHeight;
  // The resets run after the assignments above, and this order is what lets a clear flag win over
  // a value given in the same call.
  if (c.clearFontFamily) s.fontFamily.reset();
  if (c.clearColor) s.color.reset();
  if (c.clearBarColor) s.barColor.reset();
  if (c.unreadValues) {
    s.unreadValues = *c.unreadValues;
  } else {
    // A cleared field may still have an unreadable stored value beside it. Unless that is dropped
    // as well, toJson would write it again and the clearing would be undone on the next save.
    core::UnreadJsonValues v = unreadValues;
    if (c.clearFontFamily) v = core::dropUnreadValues(v, {"fontFamily"});
    if (c.clearColor) v = core::dropUnreadValues(v, {"color"});
    if (c.clearBarColor) v = core::dropUnreadValues(v, {"barColor"});
    s.unreadValues = v;
  }
  return s;
}

core::Json SongTextStyle::toJson() const {
  core::Json out = core::Json::object();
  out["fontFamily"] = fontFamily ? core::Json(*fontFamily) : core::Json(nullptr);
  out["fontSize"] = fontSize;
  out["bold"] = bold;
  out["italic"] = italic;
  if (color) out["color"] = *color;
  if (barColor) out["barColor"] = *barColor;
  if (lineHeight != 1.0) out["lineHeight"] = lineHeight;
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

SongTextStyle SongTextStyle::fromJson(const core::Json& object, const SongTextStyle& defaults) {
  core::TolerantJsonReader reader(object);
  SongTextStyle s;
  // Family, colours and line height do not fall back to the slot's defaults: when they are missing
  // or unreadable, the result is none, or 1.0 for the line height.
  s.fontFamily = core::readJsonText(reader, "fontFamily");
  s.fontSize = core::readJsonDouble(reader, "fontSize").value_or(defaults.fontSize);
  s.bold = core::readJsonBool(reader, "bold").value_or(defaults.bold);
  s.italic = core::readJsonBool(reader, "italic").value_or(defaults.italic);
  s.color = readArgbColor(reader, "color");
  s.barColor = readArgbColor(reader, "barColor");
  s.lineHeight = core::readJsonDouble(reader, "lineHeight").value_or(1.0);
  s.unknownKeys = core::collectUnknownJsonKeys(object, textStyleKeys());
  // This has to come last, because it compares against what the finished fields would write. At
  // this point s.unreadValues is still empty, so toJson shows the record without any restored
  // values.
  if (reader.recordedAnything()) s.unreadValues = reader.unreadValuesFor(s.toJson());
  return s;
}

}  // namespace qzv::chordpro
