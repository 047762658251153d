// The font and colour lookups of a song's layout context.
#include "printing/engine/song_layout_context.h"

#include <stdexcept>

namespace qzv::printing {

bool SongPdfRequest::sameLayoutAs(const SongPdfRequest& o) const {
  return text == o.text && print == o.print && display == o.display && pageFormat == o.pageFormat &&
         diagramFontScale == o.diagramFontScale && voicingsByName == o.voicingsByName &&
         diagramNameBelow == o.diagramNameBelow && notation == o.notation && fallbackKey == o.fallbackKey &&
         voicingsByOccurrence == o.voicingsByOccurrence && fontChoices == o.fontChoices &&
         numberSectionLabels == o.numberSectionLabels && untransposedKey == o.untransposedKey &&
         fingerNumbers == o.fingerNumbers && hashComments == o.hashComments &&
         voicingSubscripts == o.voicingSubscripts && sourceDrivenSpacing == o.sourceDrivenSpacing &&
         headerFooterValues == o.headerFooterValues && coloredDiagrams == o.coloredDiagrams &&
         diagramColorPreferences == o.diagramColorPreferences && firstFallbackFont == o.firstFallbackFont;
}

const PdfFontFamily& SongLayoutContext::loadedFontFamily(const std::optional<std::string>& name) const {
  if (auto it = fonts->find(name); it != fonts->end()) return it->second;
  if (auto it = fonts->find(std::nullopt); it != fonts->end()) return it->second;
  throw std::logic_error("No font loaded for family=" + name.value_or("null") + " and no fallback");
}

const PdfFontRef& SongLayoutContext::faceOf(const chordpro::SongTextStyle& style) const {
  return loadedFontFamily(style.fontFamily).face(style.bold, style.italic);
}

std::optional<PdfColor> SongLayoutContext::resolveStyleColor(std::optional<chordpro::ArgbColor> color,
                                                             std::optional<PdfColor> fallback) const {
  if (monochrome()) return ink();
  if (color) return PdfColor::argb(*color);
  return fallback;
}

PdfTextStyle SongLayoutContext::textStyle(const PdfFontRef& face, double size, std::optional<PdfColor> color) const {
  PdfTextStyle style;
  style.font = face;
  style.fallback = fallbackFonts;
  style.size = size;
  style.color = color;
  return style;
}

std::vector<LayoutBlock> plainLineBlocks(std::string_view text) {
  std::vector<LayoutBlock> blocks;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    blocks.push_back(LyricLineBlock{{{std::nullopt, std::string(text.substr(start, end - start)), std::nullopt, false}},
                                    SType::verse,
                                    std::nullopt,
                                    {}});
    start = end + 1;
  }
  return blocks;
}

}  // namespace qzv::printing
