// The style editor's rules.
#include "styles/style_edit.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qzv::styles {

using chordpro::DisplaySettings;
using chordpro::SongTextStyle;

namespace {

// Works out what an edit in the style editor does to a song's settings, and what its size field
// and font picker show. An edit is first reduced to flags for the properties that differ from the
// merged style; the walk over the styles then copies just those into each one. The picker narrows
// the offered choices by search text, sorts them and finds the selected one. The functions share
// no state and return new values.
std::string lowerText(std::string_view text) {
  // The length is passed because a view need not end in a zero byte. GLib allocates the result,
  // hence the copy and `g_free`.
  gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = folded ? folded : "";
  g_free(folded);
  return out;
}

// The result still points into the caller's text, so it must not outlive it.
std::string_view trimmedText(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Exact comparison with no tolerance: 16 against 16.001 is a change, and so are two NaNs.
bool realChanged(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

}  // namespace

// `s` is taken by value, so the styles are replaced in place in the copy and the caller's settings
// stay as they were.
DisplaySettings mapDisplayTextStyles(DisplaySettings s, const TextStyleTransform& transform, DisplayStyleScope scope) {
  for (SongTextStyle* style : {&s.verseStyle, &s.chorusStyle, &s.preChorusStyle, &s.bridgeStyle, &s.introStyle,
                               &s.outroStyle, &s.lyricsStyle, &s.commentStyle, &s.customBlockStyle}) {
    *style = transform(*style, false);
  }
  // Kept out of the list above because it alone passes true, which lets a transform treat the tab
  // differently.
  s.tabStyle = transform(s.tabStyle, true);
  for (auto& [name, style] : s.customBlockStyles) style = transform(style, false);
  if (scope == DisplayStyleScope::allStyles) {
    for (SongTextStyle* style :
         {&s.titleStyle, &s.metadataStyle, &s.keyCapoStyle, &s.chordSymbolStyle, &s.sectionLabelStyle}) {
      *style = transform(*style, false);
    }
  }
  return s;
}

DisplaySettings applyStyleEdit(const DisplaySettings& initialSettings, const SongTextStyle& initialMerged,
                               const SongTextStyle& edited, DisplayStyleScope scope) {
  // The flags compare against the merged style, not each single style, so styles that disagree
  // keep their differences. With a merged family of Lato and only the size edited to 20, a Roboto
  // chorus stays Roboto and becomes 20.
  const bool family = edited.fontFamily != initialMerged.fontFamily;
  const bool size = realChanged(edited.fontSize, initialMerged.fontSize);
  const bool bold = edited.bold != initialMerged.bold;
  const bool italic = edited.italic != initialMerged.italic;
  const bool color = edited.color != initialMerged.color;
  const bool lineHeight = realChanged(edited.lineHeight, initialMerged.lineHeight);
  return mapDisplayTextStyles(
      initialSettings,
      [&](const SongTextStyle& style, bool isTab) {
        SongTextStyle out = style;
        // An emptied family is a change too and clears the family of the other styles.
        if (family && !isTab) out.fontFamily = edited.fontFamily;
        if (size) out.fontSize = edited.fontSize;
        if (bold) out.bold = edited.bold;
        if (italic) out.italic = edited.italic;
        if (color) out.color = edited.color;
        if (lineHeight) out.lineHeight = edited.lineHeight;
        return out;
      },
      scope);
}

double styleEditorSizeFromText(std::string_view text, double current) {
  // Copied because the parser below needs a zero-terminated string.
  const std::string t(trimmedText(text));
  double value = current;
  if (!t.empty()) {
    char* end = nullptr;
    // Reads a point as the decimal sign whatever the locale, so "12,5" stops at the comma and is
    // refused below.
    const double read = g_ascii_strtod(t.c_str(), &end);
    // The whole text must have been read: "12pt" leaves `end` at the p and keeps `current`. The
    // finite test refuses "nan", "inf" and overflowing numbers.
    if (end && *end == '\0' && std::isfinite(read)) value = read;
  }
  // `current` is clamped as well: "abc" with a current size of 100 gives 80.
  return std::clamp(value, kStyleEditorMinFontSize, kStyleEditorMaxFontSize);
}

// Halves round away from zero, so 12.5 shows as 13.
std::string styleEditorSizeText(double size) { return std::to_string(static_cast<long long>(std::llround(size))); }

std::vector<settings::PdfFontChoice> fontChoicesForEditor(const std::vector<settings::PdfFontChoice>& all,
                                                          bool monospaceOnly) {
  if (!monospaceOnly) return all;
  std::vector<settings::PdfFontChoice> out;
  for (const auto& c : all) {
    if (c.monospace) out.push_back(c);
  }
  return out;
}

std::string fontChoiceDisplayLabel(const settings::PdfFontChoice& choice, const std::string& systemDefaultLabel) {
  return choice.family.empty() ? systemDefaultLabel : choice.label;
}

std::vector<settings::PdfFontChoice> filterFontChoices(const std::vector<settings::PdfFontChoice>& offered,
                                                       std::string_view search, const std::string& systemDefaultLabel) {
  const std::string q = lowerText(trimmedText(search));
  // Each lower-cased label is kept beside its choice, so sorting need not fold it again at every
  // comparison.
  std::vector<std::pair<std::string, settings::PdfFontChoice>> keyed;
  for (const auto& c : offered) {
    const std::string display = lowerText(fontChoiceDisplayLabel(c, systemDefaultLabel));
    if (!q.empty()) {
      // The system default has no family to search, so it is matched by the text the user sees.
      const bool hit = c.family.empty() ? display.find(q) != std::string::npos
                                        : lowerText(c.label).find(q) != std::string::npos ||
                                              lowerText(c.family).find(q) != std::string::npos;
      if (!hit) continue;
    }
    keyed.emplace_back(display, c);
  }
  // Compares the bytes of the lower-cased text, not a language's collation. Choices equal in both
  // label and family keep their offered order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.family < b.second.family;
  });
  std::vector<settings::PdfFontChoice> out;
  out.reserve(keyed.size());
  for (auto& [key, c] : keyed) out.push_back(std::move(c));
  return out;
}

std::optional<settings::PdfFontChoice> selectedFontChoice(const std::vector<settings::PdfFontChoice>& offered,
                                                          const std::optional<std::string>& family) {
  // No family and an empty one both mean the system default here.
  const std::string wanted = family.value_or("");
  for (const auto& c : offered) {
    if (c.family == wanted) return c;
  }
  if (offered.empty()) return std::nullopt;
  // Reached when the family is not on offer, such as a proportional font in a monospaced list.
  return offered.front();
}

}  // namespace qzv::styles
