// A song's playback timing: how long it plays (the span it scrolls over), the lead time,
// scroll-back at the end, the metronome's time signature and accent, and the linked audio.
#include "chordpro/records/playback_settings.h"

#include <nlohmann/json.hpp>

#include "chordpro/text_util.h"
#include "core/json/outside_json_reader.h"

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

// Follows the top-level object's "mediaLink" member (the last one, as the document keeps) and, in
// it, the last "kind" and "identifier"; nothing else is kept.
class MediaLinkIdentifierReader final : public nlohmann::json_sax<core::Json> {
 public:
  bool rootIsObject = false;
  bool linkIsObject = false;
  std::optional<std::string> kind;        // a text kind
  bool kindSeen = false;
  std::optional<std::string> identifier;  // a text identifier
  bool identifierSeen = false;

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool string(string_t& v) override { return value(&v); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      rootKey_ = k == "mediaLink" ? RootKey::link : RootKey::other;
    } else if (depth_ == 2 && inLink_) {
      linkKey_ = k == "kind" ? LinkKey::kind : k == "identifier" ? LinkKey::identifier : LinkKey::other;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class RootKey { none, link, other };
  enum class LinkKey { none, kind, identifier, other };

  // A member's value begins (a scalar, or an object or array that opens).
  void begin(bool object, const string_t* text) {
    if (depth_ == 1 && rootKey_ == RootKey::link) {
      // A later "mediaLink" replaces an earlier one.
      linkIsObject = object;
      kind.reset();
      identifier.reset();
      kindSeen = identifierSeen = false;
    } else if (depth_ == 2 && inLink_ && linkKey_ == LinkKey::kind) {
      kindSeen = true;
      kind = text ? std::optional<std::string>(*text) : std::nullopt;
    } else if (depth_ == 2 && inLink_ && linkKey_ == LinkKey::identifier) {
      identifierSeen = true;
      identifier = text ? std::optional<std::string>(*text) : std::nullopt;
    }
  }
  bool value(const string_t* text) {
    begin(false, text);
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) rootIsObject = object;
    begin(object, nullptr);
    if (depth_ == 1 && rootKey_ == RootKey::link && object) inLink_ = true;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) inLink_ = false;
    return true;
  }
  int depth_ = 0;
  bool inLink_ = false;
  RootKey rootKey_ = RootKey::none;
  LinkKey linkKey_ = LinkKey::none;
};

}  // namespace

std::optional<std::string> mediaLinkIdentifierFromJsonText(std::optional<std::string_view> text) {
  if (!text || text->empty() || !core::jsonNestingAllowed(*text)) return std::nullopt;
  MediaLinkIdentifierReader reader;
  if (!core::readOutsideJson(*text, reader) || !reader.rootIsObject || !reader.linkIsObject) return std::nullopt;
  // A link of another kind than a local file is not read as a link.
  if (reader.kindSeen && reader.kind && *reader.kind != "localFile") return std::nullopt;
  return reader.identifier.value_or("");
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
