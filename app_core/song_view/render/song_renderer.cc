// The song renderer's memo and section rules.
#include "song_view/render/song_renderer.h"

#include <algorithm>
#include <cstdio>

#include "chordpro/parser.h"
#include "chordpro/text_util.h"
#include "core/report.h"
#include "diagnostics/log.h"

namespace qzv::song_view {

using chordpro::SectionType;
using chordpro::SongSection;

// Decides which song sections show and turns song text into sheet content, reusing earlier work
// where the inputs match. SongRenderMemo::render compares the text, the settings and a key string
// from renderOptionsKey with those of the last successful build, and returns that sheet on a
// match. Otherwise it parses the text if needed, builds a new sheet and records the inputs it came
// from. The smaller functions answer questions about single sections or the text. Kinds without a
// display switch, commentBox and commentBlock among them, count as visible.
bool isSectionVisibleInSheet(const SongSection& section, const chordpro::DisplaySettings& settings) {
  switch (section.kind) {
    case SectionType::comment:
    case SectionType::commentItalic: return settings.showComments;
    case SectionType::tab: return settings.showTabs;
    case SectionType::grid: return settings.showGrid;
    default: return true;
  }
}

// The run ends at the first section of another kind. A diagram section without a definition is
// skipped but does not end it, so the result can hold fewer entries than the run has sections.
std::vector<chordpro::ChordDefinition> collectChordDiagramRun(const std::vector<SongSection>& sections,
                                                              std::size_t start) {
  std::vector<chordpro::ChordDefinition> out;
  for (std::size_t i = start; i < sections.size() && sections[i].kind == SectionType::chordDiagram; ++i) {
    if (sections[i].chordDefinition) out.push_back(*sections[i].chordDefinition);
  }
  return out;
}

bool isLyricSectionWithContent(const SongSection& s) {
  switch (s.kind) {
    case SectionType::verse:
    case SectionType::chorus:
    case SectionType::preChorus:
    case SectionType::bridge:
    case SectionType::intro:
    case SectionType::outro:
    case SectionType::lyrics:
    case SectionType::customBlock: break;
    default: return false;
  }
  if (s.lines.empty()) return false;
  return !std::all_of(s.lines.begin(), s.lines.end(), [](const auto& l) { return chordpro::isBlankSongLine(l); });
}

void logSheetRender(int sectionsIn, int sectionsVisible, int metaEntries) {
  diagnostics::logAdvanced("chordpro_renderer", "render",
                           {{"sections_in", sectionsIn}, {"sections_visible", sectionsVisible}, {"meta", metaEntries}});
}

// Missing text means no song is there, while blank text is a song with nothing in it.
SheetPlaceholder sheetPlaceholderFor(const std::optional<std::string>& text) {
  if (!text) return SheetPlaceholder::noSong;
  if (chordpro::isBlank(*text)) return SheetPlaceholder::emptySong;
  return SheetPlaceholder::none;
}

namespace {

std::string colorText(core::Argb c) {
  char buf[12];
  // Eight hex digits and the terminator fit in the buffer. The fixed width lets the key join
  // colours without separators.
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

// An option that changes the sheet must be part of this key, or render keeps returning the old
// sheet. The text and settings are left out because render compares them itself. Key G, capo 2 and
// no transposition begin the string with "G|2|0|".
std::string renderOptionsKey(const SheetInputs& in, bool showHashComments) {
  std::string voicings;
  for (const auto& [key, number] : in.voicingNumbers) {  // a std::map: sorted by key
    if (!voicings.empty()) voicings += ',';
    voicings += key + "=" + std::to_string(number);
  }
  auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
  std::string k = in.displayKey.value_or("") + "|" + (in.capo ? std::to_string(*in.capo) : "") + "|" +
                  std::to_string(in.transposition) + "|" + flag(showHashComments) + "|" + flag(!in.chordTapEnabled) +
                  "|" + flag(in.showBreakMarkers) + "|" + voicings;
  // What the sheet reads besides the text, the settings and the options above.
  const SheetPreferences& p = in.preferences;
  k += "|" + flag(p.sourceDrivenSpacing) + flag(p.showVerseLabel) + flag(p.numberSectionLabels) +
       std::to_string(static_cast<int>(p.chordNotation)) + "|" + flag(in.chordDropEnabled) + "|" + in.texts.identity;
  // The diagrams' preferences and the chosen shapes they draw.
  k += "|" + flag(p.coloredChordDiagrams) + flag(p.showFingerNumbers) + flag(p.chordDiagramNameBelow) +
       flag(p.capoChartsUseWrittenShape);
  for (const auto& [id, voicing] : in.fingeringVoicings) k += "|" + id + "=" + voicing.toString();
  for (const auto& [request, list] : in.diagramVoicings) {
    // The mark keeps a failed lookup apart from one that succeeded with no voicings, so the sheet
    // is rebuilt when one turns into the other.
    k += "|" + std::to_string(request.capo) + "/" + request.chordSymbol + "/" + request.instrumentName + "/" +
         request.tuningId + (list.failed ? "!" : "=");
    for (const auto& voicing : list.voicings) k += voicing.toString() + ";";
  }
  const SheetColors& c = in.colors;
  for (core::Argb a : {c.primary, c.secondary, c.tertiary, c.error, c.onSurface, c.onSurfaceVariant, c.outline, c.surface}) {
    k += colorText(a);
  }
  for (const FontFaces& f : in.fonts) k += "|" + f.family + (f.bold ? "b" : "") + (f.italic ? "i" : "");
  return k;
}

std::shared_ptr<const SheetContent> SongRenderMemo::render(const std::string& text, const SheetInputs& inputs,
                                                           bool showHashComments) {
  const std::string key = renderOptionsKey(inputs, showHashComments);
  // The cheap check comes first and avoids encoding the settings.
  if (lastResult_ && inputs.settings == lastSettings_ && lastText_ == text && key == lastKey_) return lastResult_;
  const chordpro::DisplaySettings& settings = inputs.settings ? *inputs.settings : *chordpro::DisplaySettings::defaults();
  std::string json = chordpro::encodeDisplaySettings(settings);
  // Catches settings that arrive in a new object with equal content. Storing that object lets the
  // next call pass the check above.
  if (lastResult_ && lastText_ == text && json == lastSettingsJson_ && key == lastKey_) {
    lastSettings_ = inputs.settings;
    return lastResult_;
  }
  try {
    // Parsing depends on the text and the hash comment option alone, so a change of colour or capo
    // rebuilds the sheet from the song already parsed.
    if (!parsed_ || parsedText_ != text || parsedOption_ != showHashComments) {
      parsed_ = chordpro::parseChordProCached(text, showHashComments);
      parsedText_ = text;
      parsedOption_ = showHashComments;
    }
    auto result = std::make_shared<const SheetContent>(buildSheet(*parsed_, inputs, &widths_));
    // The record is updated only after buildSheet has returned, so a throw leaves the last sheet
    // paired with the inputs that made it.
    ++builds_;
    lastText_ = text;
    lastSettings_ = inputs.settings;
    lastSettingsJson_ = std::move(json);
    lastKey_ = key;
    lastResult_ = result;
    return result;
  } catch (...) {
    // The previous sheet stays; a first render shows the text as it stands.
    core::ignoreFailure("chordpro_renderer", "render");
    // Neither fallback is recorded under the new inputs, so the next call with them tries the
    // build again.
    if (lastResult_) return lastResult_;
    return std::make_shared<const SheetContent>(rawTextSheet(text));
  }
}

}  // namespace qzv::song_view
