// Song-setting directives: the directives of a ChordPro text that set how the song is shown and
// played (fonts, line spacing, print switches, play time, transposition, capo, key).
#include "chordpro/song_settings.h"

#include "chordpro/music/transpose.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "chordpro/directives.h"
#include "chordpro/meta_directives.h"
#include "chordpro/music/text_scan.h"
#include "chordpro/records/display_settings.h"
#include "chordpro/text_util.h"
#include "core/regex.h"

namespace qzv::chordpro {

namespace {

core::Regex ci(std::string_view pattern) { return core::Regex(pattern, core::RegexOptions{.caseSensitive = false}); }

std::optional<double> parseNumber(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The state of one run over a text.
struct Reading {
  std::shared_ptr<const DisplaySettings> settings;
  bool displayChanged = false;
  bool strip = true;
  SongSettingDirectives out;
};

// One inline pattern and what an occurrence does; the handler gives whether it is removed.
struct InlineDirective {
  core::Regex pattern;
  std::function<bool(Reading&, const core::RegexMatch&)> handle;
  bool songTransposition = false;  // the song's transposition; between the song's lines a modulation
};

bool removed(Reading&, const core::RegexMatch&) { return true; }

InlineDirective transposeDirective(std::string_view pattern) {
  return {ci(pattern),
          [](Reading& r, const core::RegexMatch& m) {
            long long steps = 0;
            if (parseInteger(m.text(1), steps)) r.out.transposeSteps = static_cast<int>(std::clamp(steps, -11LL, 11LL));
            if (r.strip) r.out.strippedFieldDirectives.insert(FieldDirectiveKind::transpose);
            return r.strip;
          },
          true};
}

InlineDirective playtimeDirective(std::string_view pattern) {
  return {ci(pattern), [](Reading& r, const core::RegexMatch& m) {
            r.out.playtimeSeconds = parseClockDuration(m.text(1));
            if (r.strip) r.out.strippedFieldDirectives.insert(FieldDirectiveKind::playtime);
            return r.strip;
          }};
}

// A print switch of the display settings: on exactly when the value is "yes".
InlineDirective printDirective(std::string_view pattern, std::optional<bool> DisplaySettings::Changes::*field) {
  return {ci(pattern), [field](Reading& r, const core::RegexMatch& m) {
            DisplaySettings::Changes c;
            c.*field = toLowerCase(m.text(1)) == "yes";
            r.settings = std::make_shared<const DisplaySettings>(r.settings->copyWith(c));
            r.displayChanged = true;
            return true;
          }};
}

// In the order the inline pass applies them.
const std::vector<InlineDirective>& inlineDirectives() {
  static const auto* list = new std::vector<InlineDirective>{
      transposeDirective(R"(\{transpositionLevel\s*:\s*(-?\d+)\})"),
      transposeDirective(R"(\{transpose\s*:\s*([+-]?\d+)\})"),
      playtimeDirective(R"(\{playtime\s*:\s*(\d+(?::\d{1,2}){0,2})\})"),
      playtimeDirective(R"(\{duration\s*:\s*(\d+(?::\d{1,2}){0,2})\})"),
      {ci(R"(\{chordChartSize\s*:[^}]+\})"), removed},
      {ci(R"(\{color:(\w+),([^,]*),([^,]*),([^,]*),([^}]*)\})"), removed},
      {ci(R"(\{linespace\s*:\s*([^}]+)\})"),
       [](Reading& r, const core::RegexMatch& m) {
         if (const auto v = parseNumber(trimView(m.text(1)))) {
           DisplaySettings::Changes c;
           c.lineSpacing = std::clamp(1.0 + *v * 0.05, 1.0, 3.0);
           r.settings = std::make_shared<const DisplaySettings>(r.settings->copyWith(c));
           r.displayChanged = true;
         }
         return true;
       }},
      printDirective(R"(\{print_chords\s*:\s*(yes|no)\})", &DisplaySettings::Changes::showChords),
      printDirective(R"(\{print_major\s*:\s*(yes|no)\})", &DisplaySettings::Changes::showMajorSymbol),
      printDirective(R"(\{print_minor\s*:\s*(yes|no)\})", &DisplaySettings::Changes::showMinorSymbol),
      printDirective(R"(\{print_seventh\s*:\s*(yes|no)\})", &DisplaySettings::Changes::showSeventhSuffix),
      printDirective(R"(\{print_bemol\s*:\s*(yes|no)\})", &DisplaySettings::Changes::useFlatNotation),
      printDirective(R"(\{print_bass_not_root\s*:\s*(yes|no)\})", &DisplaySettings::Changes::showBassNote),
      {ci(R"(\{(?:left|right|top|bott?o[nm])_margin\s*:\s*\d+\})"), removed},
      {ci(R"(\{print_orientation\s*:\s*\d+\})"), removed},
      {ci(R"(\{(?:key|k)\s*:\s*([^}]*)\})"),
       [](Reading& r, const core::RegexMatch& m) {
         const std::string key = trim(m.text(1));
         if (!key.empty() && !r.out.key) r.out.key = key;
         return false;
       }},
      {ci(R"(\{capo\s*:\s*(-?\d+)\})"),
       [](Reading& r, const core::RegexMatch& m) {
         long long capo = 0;
         if (!r.out.capo && parseInteger(m.text(1), capo)) r.out.capo = capo;
         if (r.strip) r.out.strippedFieldDirectives.insert(FieldDirectiveKind::capo);
         return r.strip;
       }},
  };
  return *list;
}

const core::Regex& fontDirectivePattern() {
  static const core::Regex pattern = ci(R"(^\{font:(\w+),([^,]*),([^,]*),([^,]*),([^,]*),([^}]*)\}$)");
  return pattern;
}

}  // namespace

std::string_view fieldDirectiveKindName(FieldDirectiveKind kind) {
  switch (kind) {
    case FieldDirectiveKind::capo: return "capo";
    case FieldDirectiveKind::playtime: return "playtime";
    case FieldDirectiveKind::transpose: break;
  }
  return "transpose";
}

std::optional<std::int64_t> parseClockDuration(std::string_view text) {
  std::int64_t total = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t colon = text.find(':', pos);
    long long part = 0;
    if (!parseInteger(text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos), part)) {
      return std::nullopt;
    }
    if (__builtin_mul_overflow(total, 60, &total) || __builtin_add_overflow(total, part, &total)) return std::nullopt;
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return total;
}

SongSettingDirectives parseSongSettingDirectives(std::string_view text, SongSettingOptions options) {
  Reading r;
  r.settings = options.baseSettings ? std::make_shared<const DisplaySettings>(*options.baseSettings) : DisplaySettings::defaults();
  r.strip = options.stripFieldDirectives;
  std::string body;
  bool firstKept = true;
  const auto lines = scan::splitLines(text);
  // A transposition between lines of the song is a modulation of what follows it: it stays in the
  // text and is not the song's.
  std::set<std::size_t> modulations;
  for (const Modulation& m : modulationsOf(text)) modulations.insert(m.lineStart);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    const bool modulation = modulations.count(static_cast<std::size_t>(line.data() - text.data())) > 0;
    std::string left = modulation ? withExplicitReturns(line) : std::string(line);
    if (left.find('{') != std::string::npos) {
      for (const InlineDirective& d : inlineDirectives()) {
        if (modulation && d.songTransposition) continue;
        if (!d.pattern.hasMatch(left)) continue;
        left = d.pattern.replaceAll(left, [&](const core::RegexMatch& m) { return d.handle(r, m) ? std::string() : m.text(); });
      }
      if (const auto font = fontDirectivePattern().matchWhole(trimView(left))) {
        auto [applied, changed] = r.settings->applyFontDirective(font->text(1), font->text(2), font->text(3), font->text(4),
                                                                 font->text(5), font->text(6));
        r.settings = std::make_shared<const DisplaySettings>(std::move(applied));
        if (changed) r.displayChanged = true;
        left.clear();
      }
    }
    const bool skip = (n + 1 == lines.size() && line.empty()) || (isBlank(left) && !isBlank(line));
    if (!skip) {
      if (!firstKept) body += '\n';
      body += left;
      firstKept = false;
    }
  }
  r.out.body = std::move(body);
  if (r.displayChanged) r.out.displaySettings = r.settings;
  if (r.out.playtimeSeconds) {
    r.out.playbackSettingsJson = "{\"playbackDuration\":" + std::to_string(*r.out.playtimeSeconds) + "}";
  }
  return std::move(r.out);
}

SplitSongText parseSongTextWithSettings(std::optional<std::string_view> storedDisplaySettings, std::string_view text,
                                        bool stripFieldDirectives) {
  SplitSongText split;
  split.storedDisplaySettings = decodeSongDisplaySettings(storedDisplaySettings);
  split.directives = parseSongSettingDirectives(
      text, {.stripFieldDirectives = stripFieldDirectives, .baseSettings = split.storedDisplaySettings.get()});
  split.body = normalizeChordProLines(split.directives.body);
  return split;
}

SettingsFromTextFlags SongSettingDirectives::removedSince(std::optional<std::int64_t> newTempo,
                                                          std::optional<std::string_view> olderText,
                                                          const DisplaySettings* settings) const {
  if (!olderText || olderText->empty()) return {};
  const SongSettingDirectives older = parseSongSettingDirectives(*olderText, {.baseSettings = settings});
  std::optional<std::int64_t> olderTempo;
  for (const auto& [name, value] : readMetaDirectives(normalizeChordProLines(older.body))) {
    long long tempo = 0;
    if (name == "tempo" && parseInteger(trimView(value), tempo)) olderTempo = tempo;
  }
  return SettingsFromTextFlags{
      .keyRemoved = older.key.has_value() && !key.has_value(),
      .capoRemoved = older.capo.has_value() && !capo.has_value(),
      .tempoRemoved = olderTempo.has_value() && !newTempo.has_value(),
      .transposeRemoved = older.transposeSteps.has_value() && !transposeSteps.has_value(),
  };
}

}  // namespace qzv::chordpro
