// A song's playback timing: how long it plays (the span it scrolls over), the lead time,
// scroll-back at the end, the metronome's time signature and accent, and the linked audio.
#include "chordpro/records/playback_settings.h"

#include "core/json/json_members.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "chordpro/text_util.h"

namespace qzv::chordpro {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Durations are held in microseconds: whole seconds beyond this cannot be.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000;

// Reads and writes a song's playback settings, keeping odd stored numbers in the record and
// limiting them in the getters used for playing. Text goes through playbackSettingsFromJsonText to
// fromJson, which hands the nested link to mediaLinkFromJson and decides what becomes of one it
// refuses. What could not be used is carried and merged back by toJson. linkedAudioIdentifier is a
// shortcut that finds the file of a link without building the record, so its rules about kinds
// must stay in step with those of the link reader.
const core::JsonKeySet& playbackSettingsKeys() {
  static const core::JsonKeySet keys{"playbackDuration",
                               "leadTimeSeconds",
                               "autoScrollback",
                               "metronomeAccentEnabled",
                               "metronomeTimeSignatureNumerator",
                               "metronomeTimeSignatureDenominator",
                               "mediaLink"};
  return keys;
}

}  // namespace

const PlaybackSettings& PlaybackSettings::defaults() {
  // Created on first use and never deleted, so references to it stay valid even while other static
  // objects are destroyed at exit.
  static const auto* settings = new PlaybackSettings();
  return *settings;
}

// Zero or a negative duration counts as not given and yields the default; a positive one is raised
// to at least a second, so 0.5 s plays as 1 s. The stored value is not changed.
microseconds PlaybackSettings::playbackDurationForPlayback() const {
  if (playbackDuration <= microseconds(0)) return defaults().playbackDuration;
  return std::max(playbackDuration, microseconds(seconds(1)));
}

std::int64_t PlaybackSettings::leadTimeSecondsForPlayback() const { return std::max<std::int64_t>(leadTimeSeconds, 0); }

// A numerator of 0 or less cannot count a bar, so 4 is used; beatUnit does the same for the
// denominator.
std::int64_t PlaybackSettings::beatsPerBar() const {
  return metronomeTimeSignatureNumerator > 0 ? metronomeTimeSignatureNumerator : 4;
}

std::int64_t PlaybackSettings::beatUnit() const {
  return metronomeTimeSignatureDenominator > 0 ? metronomeTimeSignatureDenominator : 4;
}

PlaybackSettings PlaybackSettings::copyWith(const Changes& c) const {
  PlaybackSettings s = *this;
  if (c.playbackDuration) s.playbackDuration = *c.playbackDuration;
  if (c.leadTimeSeconds) s.leadTimeSeconds = *c.leadTimeSeconds;
  if (c.autoScrollback) s.autoScrollback = *c.autoScrollback;
  if (c.metronomeAccentEnabled) s.metronomeAccentEnabled = *c.metronomeAccentEnabled;
  if (c.metronomeTimeSignatureNumerator) s.metronomeTimeSignatureNumerator = *c.metronomeTimeSignatureNumerator;
  if (c.metronomeTimeSignatureDenominator) s.metronomeTimeSignatureDenominator = *c.metronomeTimeSignatureDenominator;
  // An empty link in the changes keeps the present one.
  if (c.mediaLink) s.mediaLink = c.mediaLink;
  if (c.unreadValues) s.unreadValues = *c.unreadValues;
  return s;
}

core::Json PlaybackSettings::toJson() const {
  core::Json out = core::Json::object();
  // Whole seconds, cut towards zero: 1500000 microseconds are written as 1.
  out["playbackDuration"] = static_cast<std::int64_t>(playbackDuration.count() / 1'000'000);
  out["leadTimeSeconds"] = leadTimeSeconds;
  out["autoScrollback"] = autoScrollback;
  out["metronomeAccentEnabled"] = metronomeAccentEnabled;
  out["metronomeTimeSignatureNumerator"] = metronomeTimeSignatureNumerator;
  out["metronomeTimeSignatureDenominator"] = metronomeTimeSignatureDenominator;
  if (mediaLink) out["mediaLink"] = mediaLink->toJson();
  // This is also where a link of a kind that cannot be played returns to the output: mediaLink is
  // unset then, and its stored object comes from the carry.
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

PlaybackSettings PlaybackSettings::fromJson(const core::Json& object) {
  core::TolerantJsonReader reader(object);
  PlaybackSettings s;
  if (const core::Json* link = reader.raw("mediaLink")) {
    if (link->is_object()) {
      try {
        s.mediaLink = mediaLinkFromJson(*link);
      } catch (const MediaLinkFormatError&) {
        // A link of a kind this build cannot play: legacy kinds are dropped, others kept as stored.
        if (!isNonLocalMediaKind(*link)) reader.keepUnreadValue("mediaLink");
      }
    } else {
      reader.keepUnreadValue("mediaLink");
    }
  }
  if (const auto duration = core::readJsonInt(reader, "playbackDuration")) {
    // The limit of 9223372036854 seconds keeps the conversion to microseconds, a multiplication by
    // a million, from overflowing.
    s.playbackDuration = seconds(core::readClampedJsonNumber(reader, "playbackDuration", *duration, -kMaxSeconds, kMaxSeconds));
  }
  // Taken without a range check, as are the two time signature numbers;
  // leadTimeSecondsForPlayback, beatsPerBar and beatUnit deal with negative or zero values.
  s.leadTimeSeconds = core::readJsonInt(reader, "leadTimeSeconds").value_or(0);
  s.autoScrollback = core::readJsonBool(reader, "autoScrollback").value_or(false);
  s.metronomeAccentEnabled = core::readJsonBool(reader, "metronomeAccentEnabled").value_or(true);
  s.metronomeTimeSignatureNumerator = core::readJsonInt(reader, "metronomeTimeSignatureNumerator").value_or(4);
  s.metronomeTimeSignatureDenominator = core::readJsonInt(reader, "metronomeTimeSignatureDenominator").value_or(4);
  s.unknownKeys = core::collectUnknownJsonKeys(object, playbackSettingsKeys());
  // Compared with the JSON of the finished record, so this has to follow every other assignment.
  if (reader.recordedAnything()) s.unreadValues = reader.unreadValuesFor(s.toJson());
  return s;
}

std::string encodePlaybackSettings(const PlaybackSettings& settings) { return core::encodeJsonText(settings.toJson()); }

PlaybackSettings playbackSettingsFromJsonText(std::optional<std::string_view> text) {
  // No text, an empty one, one that cannot be decoded and one that is not an object all give the
  // defaults. An empty object goes through fromJson instead.
  if (!text || text->empty()) return PlaybackSettings::defaults();
  const auto decoded = core::decodeJsonText(*text);
  if (!decoded || !decoded->is_object()) return PlaybackSettings::defaults();
  return PlaybackSettings::fromJson(*decoded);
}

namespace {

// A string value's text (the walk has checked it); none for another kind of value.
std::optional<std::string> stringValue(std::string_view value) {
  // Empty also when the member was not found, since the views of the caller start out empty.
  if (value.empty() || value.front() != '"') return std::nullopt;
  // Without a backslash the characters between the quotes are already the text, so "a.mp3" with
  // its quotes is 7 characters and 5 are copied. Escapes need the real decoder below.
  if (value.find('\\') == std::string_view::npos) return std::string(value.substr(1, value.size() - 2));
  const auto decoded = core::decodeJsonText(value);
  return decoded && decoded->is_string() ? std::optional<std::string>(decoded->get<std::string>()) : std::nullopt;
}

}  // namespace

std::string linkedAudioIdentifier(std::optional<std::string_view> text) {
  if (!text || text->empty()) return {};
  // The last "mediaLink" member (of repeated members the last counts, as the JSON reader keeps
  // them), found without keeping the others: every song's settings are read.
  std::optional<std::pair<std::size_t, std::size_t>> link;
  if (!core::visitJsonObjectMembers(*text, [&](const core::JsonMemberView& m) {
        // Each repeated member overwrites the one before, which leaves the last. Offsets are
        // stored, not the value, so nothing is copied during the walk.
        if (m.key == "mediaLink") link = std::make_pair(m.valueBegin, m.end);
      })) {
    // Not an object (or one the walk leaves to the reader): the record decides.
    const PlaybackSettings settings = playbackSettingsFromJsonText(text);
    return settings.mediaLink ? settings.mediaLink->identifier : std::string();
  }
  // No link, or one that is not an object, has no identifier; fromJson likewise builds no link
  // from it.
  if (!link || (*text)[link->first] != '{') return {};
  const std::string_view linkText = text->substr(link->first, link->second - link->first);
  std::string_view kind, identifier;
  // The offsets passed in here count from the start of linkText, not of the whole text. Both views
  // point into the caller's text, and the last of repeated members wins again.
  core::visitWalkedJsonObjectMembers(linkText, [&](const core::JsonMemberView& m) {
    if (m.key == "kind") kind = linkText.substr(m.valueBegin, m.end - m.valueBegin);
    if (m.key == "identifier") identifier = linkText.substr(m.valueBegin, m.end - m.valueBegin);
  });
  // A link of another kind than a local file is not read as a link.
  if (const auto kindText = stringValue(kind); kindText && *kindText != "localFile") return {};
  // A missing identifier or one that is not a text gives an empty string, as it does in
  // mediaLinkFromJson.
  return stringValue(identifier).value_or("");
}

// "6/8" and " 3 / 4 " give (6, 8) and (3, 4); "0/4", "-3/4" and "4" give nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> parseTimeSignature(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view t = trimView(*text);
  const std::size_t slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // "^\s*(\d+)\s*/\s*(\d+)\s*$": digits only on both sides, blanks around them.
  auto digits = [](std::string_view part) -> std::optional<std::int64_t> {
    part = trimView(part);
    // Tested before parsing so that a sign is refused whatever parseInteger accepts. It also
    // refuses "4/4/4", whose second part is "4/4" because the split is at the first slash.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    long long v = 0;
    if (!parseInteger(part, v)) return std::nullopt;
    return v;
  };
  const auto numerator = digits(t.substr(0, slash));
  const auto denominator = digits(t.substr(slash + 1));
  // Zero passes the digit test, so it has to be refused here.
  if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0) return std::nullopt;
  return std::make_pair(*numerator, *denominator);
}

}  // namespace qzv::chordpro
