// A song's playback timing: how long it plays (the span it scrolls over), the lead time,
// scroll-back at the end, the metronome's time signature and accent, and the linked audio.
#include "chordpro/records/playback_settings.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "chordpro/text_util.h"

namespace qzv::chordpro {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Durations are held in microseconds: whole seconds beyond this cannot be.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000;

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
  static const auto* settings = new PlaybackSettings();
  return *settings;
}

microseconds PlaybackSettings::playbackDurationForPlayback() const {
  if (playbackDuration <= microseconds(0)) return defaults().playbackDuration;
  return std::max(playbackDuration, microseconds(seconds(1)));
}

std::int64_t PlaybackSettings::leadTimeSecondsForPlayback() const { return std::max<std::int64_t>(leadTimeSeconds, 0); }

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
  if (c.mediaLink) s.mediaLink = c.mediaLink;
  if (c.unreadValues) s.unreadValues = *c.unreadValues;
  return s;
}

core::Json PlaybackSettings::toJson() const {
  core::Json out = core::Json::object();
  out["playbackDuration"] = static_cast<std::int64_t>(playbackDuration.count() / 1'000'000);
  out["leadTimeSeconds"] = leadTimeSeconds;
  out["autoScrollback"] = autoScrollback;
  out["metronomeAccentEnabled"] = metronomeAccentEnabled;
  out["metronomeTimeSignatureNumerator"] = metronomeTimeSignatureNumerator;
  out["metronomeTimeSignatureDenominator"] = metronomeTimeSignatureDenominator;
  if (mediaLink) out["mediaLink"] = mediaLink->toJson();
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
    s.playbackDuration = seconds(core::readClampedJsonNumber(reader, "playbackDuration", *duration, -kMaxSeconds, kMaxSeconds));
  }
  s.leadTimeSeconds = core::readJsonInt(reader, "leadTimeSeconds").value_or(0);
  s.autoScrollback = core::readJsonBool(reader, "autoScrollback").value_or(false);
  s.metronomeAccentEnabled = core::readJsonBool(reader, "metronomeAccentEnabled").value_or(true);
  s.metronomeTimeSignatureNumerator = core::readJsonInt(reader, "metronomeTimeSignatureNumerator").value_or(4);
  s.metronomeTimeSignatureDenominator = core::readJsonInt(reader, "metronomeTimeSignatureDenominator").value_or(4);
  s.unknownKeys = core::collectUnknownJsonKeys(object, playbackSettingsKeys());
  if (reader.recordedAnything()) s.unreadValues = reader.unreadValuesFor(s.toJson());
  return s;
}

std::string encodePlaybackSettings(const PlaybackSettings& settings) { return core::encodeJsonText(settings.toJson()); }

PlaybackSettings playbackSettingsFromJsonText(std::optional<std::string_view> text) {
  if (!text || text->empty()) return PlaybackSettings::defaults();
  const auto decoded = core::decodeJsonText(*text);
  if (!decoded || !decoded->is_object()) return PlaybackSettings::defaults();
  return PlaybackSettings::fromJson(*decoded);
}

namespace {

// Of repeated members the last counts, as the JSON reader keeps them.
const core::JsonMemberSpan* lastMember(const std::vector<core::JsonMemberSpan>& members, std::string_view key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

// A member's text when it is a string (the walk has checked it).
std::optional<std::string> stringMember(std::string_view text, const core::JsonMemberSpan* member) {
  if (!member || text[member->valueBegin] != '"') return std::nullopt;
  const std::string_view quoted = text.substr(member->valueBegin, member->end - member->valueBegin);
  if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
  const auto decoded = core::decodeJsonText(quoted);
  return decoded && decoded->is_string() ? std::optional<std::string>(decoded->get<std::string>()) : std::nullopt;
}

// The members of an object text that has been walked already (it is valid JSON): only strings and
// brackets are looked at.
std::vector<core::JsonMemberSpan> walkedObjectMembers(std::string_view object) {
  std::vector<core::JsonMemberSpan> members;
  std::size_t depth = 0;
  std::size_t keyBegin = std::string_view::npos;
  bool inString = false, expectKey = true;
  core::JsonMemberSpan member;
  const auto finish = [&](std::size_t end) {
    if (member.valueBegin == 0) return;
    std::size_t e = end;
    while (e > member.valueBegin && std::isspace(static_cast<unsigned char>(object[e - 1]))) --e;
    member.end = e;
    members.push_back(std::move(member));
    member = {};
  };
  for (std::size_t i = 0; i < object.size(); ++i) {
    const char c = object[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 1 && expectKey && keyBegin != std::string_view::npos) {
          member.begin = keyBegin;
          const std::string_view quoted = object.substr(keyBegin, i + 1 - keyBegin);
          member.key = quoted.find('\\') == std::string_view::npos ? std::string(quoted.substr(1, quoted.size() - 2))
                                                                    : core::Json::parse(quoted).get<std::string>();
          keyBegin = std::string_view::npos;
        }
      }
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (depth == 1 && !expectKey && member.valueBegin == 0) member.valueBegin = i;
    if (c == '"') {
      inString = true;
      if (depth == 1 && expectKey) keyBegin = i;
    } else if (c == ':' && depth == 1) {
      expectKey = false;
    } else if (c == ',' && depth == 1) {
      finish(i);
      expectKey = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) finish(i);
    }
  }
  return members;
}

}  // namespace

std::string linkedAudioIdentifier(std::optional<std::string_view> text) {
  if (!text || text->empty()) return {};
  const auto members = core::jsonObjectMembers(*text);
  if (!members) {
    // Not an object (or one the walk leaves to the reader): the record decides.
    const PlaybackSettings settings = playbackSettingsFromJsonText(text);
    return settings.mediaLink ? settings.mediaLink->identifier : std::string();
  }
  const core::JsonMemberSpan* link = lastMember(*members, "mediaLink");
  if (!link || (*text)[link->valueBegin] != '{') return {};
  const std::string_view linkText = text->substr(link->valueBegin, link->end - link->valueBegin);
  const std::vector<core::JsonMemberSpan> fields = walkedObjectMembers(linkText);
  // A link of another kind than a local file is not read as a link.
  if (const auto kind = stringMember(linkText, lastMember(fields, "kind")); kind && *kind != "localFile") return {};
  return stringMember(linkText, lastMember(fields, "identifier")).value_or("");
}

std::optional<std::pair<std::int64_t, std::int64_t>> parseTimeSignature(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view t = trimView(*text);
  const std::size_t slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // "^\s*(\d+)\s*/\s*(\d+)\s*$": digits only on both sides, blanks around them.
  auto digits = [](std::string_view part) -> std::optional<std::int64_t> {
    part = trimView(part);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    long long v = 0;
    if (!parseInteger(part, v)) return std::nullopt;
    return v;
  };
  const auto numerator = digits(t.substr(0, slash));
  const auto denominator = digits(t.substr(slash + 1));
  if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0) return std::nullopt;
  return std::make_pair(*numerator, *denominator);
}

}  // namespace qzv::chordpro
