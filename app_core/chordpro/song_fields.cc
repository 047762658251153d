// Band copy field maps and the body directives they are read from.
#include "chordpro/song_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "chordpro/directives.h"
#include "chordpro/meta_directives.h"
#include "chordpro/text_util.h"

namespace qzv::chordpro {

BodyDirectives::BodyDirectives(std::string_view body) : metadata(readMetaDirectives(body)) {}

std::optional<std::string_view> BodyDirectives::value(std::string_view name) const {
  for (const auto& [key, value] : metadata) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> BodyDirectives::first(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    if (const auto v = value(name); v && !v->empty()) return std::string(*v);
  }
  return std::nullopt;
}

std::optional<std::int64_t> BodyDirectives::tempo() const {
  const std::optional<std::string_view> value = this->value("tempo");
  long long tempo = 0;
  if (!value || !parseInteger(trimView(*value), tempo)) return std::nullopt;
  return tempo;
}

const core::Json& bandCopyField(const core::Json& fields, std::string_view column) {
  static const core::Json null;
  if (!fields.is_object()) return null;
  const auto it = fields.find(std::string(column));
  return it == fields.end() ? null : *it;
}

std::optional<std::string> bandCopyTextField(const core::Json& fields, std::string_view column) {
  const core::Json& value = bandCopyField(fields, column);
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> bandCopyIntegerField(const core::Json& fields, std::string_view column) {
  const core::Json& value = bandCopyField(fields, column);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

core::Json overlayJsonMap(const core::Json& overlay, const core::Json* base) {
  if (!base) return overlay;
  core::Json out = core::Json::object();
  if (base->is_object()) {
    for (const auto& [key, value] : base->items()) out[key] = overlay.contains(key) ? overlay[key] : value;
  }
  if (overlay.is_object()) {
    for (const auto& [key, value] : overlay.items()) {
      if (!out.contains(key)) out[key] = value;
    }
  }
  return out;
}

BandCopyText bandCopyFieldsFromText(std::string_view text, bool strip) {
  BandCopyText out;
  out.directives = parseSongSettingDirectives(text, {.stripFieldDirectives = strip});
  out.body = normalizeChordProLines(out.directives.body);
  const BodyDirectives meta(out.body);
  out.tempo = meta.tempo();
  out.fields = core::Json::object();
  out.fields["chordpro_text"] = out.body;
  if (const auto title = meta.first({"title", "t"})) out.fields["title"] = *title;
  if (const auto artist = meta.first({"artist", "a", "composer", "author"})) out.fields["artist"] = *artist;
  if (const auto album = meta.first({"album", "al"})) out.fields["album"] = *album;
  if (out.directives.key) out.fields["song_key"] = *out.directives.key;
  if (out.directives.capo) out.fields["capo"] = *out.directives.capo;
  if (out.tempo) out.fields["tempo"] = *out.tempo;
  return out;
}

RebasedBandCopy rebaseBandCopyFields(std::string_view localText, std::optional<std::string_view> baseText,
                                     const core::Json& incomingFields, bool strip) {
  const std::optional<std::string> incomingText = bandCopyTextField(incomingFields, "chordpro_text");
  std::string text(localText);
  if (baseText && incomingText) {
    const std::string incoming = strip ? stripSongSettingDirectives(*incomingText, true) : *incomingText;
    text = applyMetaDirectiveChanges(*baseText, localText, incoming);
  }
  BandCopyText copy = bandCopyFieldsFromText(text, strip);
  RebasedBandCopy out;
  out.fields = std::move(copy.fields);
  if (!strip) {
    const SettingsFromTextFlags removed = copy.directives.removedSince(
        copy.tempo, incomingText ? std::optional<std::string_view>(*incomingText) : std::nullopt);
    const core::Json extra = removedSettingFields(removed);
    for (const auto& [key, value] : extra.items()) out.fields[key] = value;
  }
  if (text != localText) out.rebasedText = std::move(text);
  return out;
}

core::Json removedSettingFields(const SettingsFromTextFlags& flags) {
  core::Json out = core::Json::object();
  if (flags.keyRemoved) out["song_key"] = nullptr;
  if (flags.capoRemoved) out["capo"] = 0;
  if (flags.tempoRemoved) out["tempo"] = nullptr;
  return out;
}

}  // namespace qzv::chordpro
