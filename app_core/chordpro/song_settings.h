// Song-setting directives: the directives of a ChordPro text that set how the song is shown and
// played (fonts, line spacing, print switches, play time, transposition, capo, key). They are read
// into the song's columns and display settings, and the directives consumed are taken out of the
// body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qzv::chordpro {

struct DisplaySettings;

enum class FieldDirectiveKind { capo, playtime, transpose };
std::string_view fieldDirectiveKindName(FieldDirectiveKind kind);

// Which settings an older text had that a newer one no longer carries.
struct SettingsFromTextFlags {
  bool keyRemoved = false;
  bool capoRemoved = false;
  bool tempoRemoved = false;
  bool transposeRemoved = false;
  bool operator==(const SettingsFromTextFlags&) const = default;
};

struct SongSettingDirectives {
  std::string body;  // the consumed directives removed, lines kept (not yet normalised)
  // The base settings with the text's font, line-spacing and print directives applied; none when
  // the text held none that changed anything.
  std::shared_ptr<const DisplaySettings> displaySettings;
  std::optional<std::string> playbackSettingsJson;  // {"playbackDuration":200} when a play time is given
  std::optional<int> transposeSteps;                // -11..11, the last one wins
  std::optional<std::int64_t> playtimeSeconds;      // the last one wins
  std::optional<std::string> key;                   // the first non-empty one
  std::optional<std::int64_t> capo;                 // the first one that reads as a whole number
  std::set<FieldDirectiveKind> strippedFieldDirectives;

  // Compares these (a new text's) directives and tempo with an older text, whose directives are
  // read over `settings` (the defaults when none).
  SettingsFromTextFlags removedSince(std::optional<std::int64_t> newTempo, std::optional<std::string_view> olderText,
                                     const DisplaySettings* settings = nullptr) const;
};

struct SongSettingOptions {
  bool stripFieldDirectives = true;  // take capo, play time and transposition out of the body
  const DisplaySettings* baseSettings = nullptr;  // the defaults when none
};
SongSettingDirectives parseSongSettingDirectives(std::string_view text, SongSettingOptions options = {});

// The result of reading a stored song's text over its own display settings.
struct SplitSongText {
  SongSettingDirectives directives;
  std::shared_ptr<const DisplaySettings> storedDisplaySettings;
  std::string body;  // the directives' body, normalised
};
// `storedDisplaySettings` is the song row's display_settings column.
SplitSongText parseSongTextWithSettings(std::optional<std::string_view> storedDisplaySettings, std::string_view text,
                                        bool stripFieldDirectives);

// "200", "3:20" and "0:03:20" all give 200; none for anything else.
std::optional<std::int64_t> parseClockDuration(std::string_view text);

}  // namespace qzv::chordpro
