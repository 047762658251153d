// One ChordPro song turned into PDF pages appended to a document: one column flows over as many
// pages as it needs per page group; two to four columns are planned page by page in advance.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/print_support.h"
#include "printing/engine/song_layout_context.h"

namespace qzv::printing {

class SongPdfEngine {
 public:
  explicit SongPdfEngine(chordpro::SectionLabels labels) : labels_(std::move(labels)) {}

  // Appends the song's pages. Fails only when a style's family and the default family are both
  // missing from the font cache ("No font loaded for family=...") or the layout fails; a text the
  // parser rejects prints as plain lines. The returned context is held by the document's builders.
  std::shared_ptr<const SongLayoutContext> appendSongTo(PdfDocument& document, SongPdfRequest request) const;

  const chordpro::SectionLabels& labels() const { return labels_; }

 private:
  chordpro::SectionLabels labels_;
};

// The font families the display's styles name (none: the default family), each once.
std::vector<std::optional<std::string>> songFontFamilies(const chordpro::DisplaySettings& display);
// How many distinct named families of these displays (null: the defaults) no font choice carries:
// families not on this device (downloaded elsewhere, or removed since), which print in the default
// family.
int missingFontFamilies(const std::vector<const chordpro::DisplaySettings*>& displays,
                        const std::vector<settings::PdfFontChoice>& choices);

// Loads the font families the song's styles name into `cache`.
void loadSongFontFamilies(const SongPdfRequest& request, PdfFontCache& cache);

// Prepares a song's layout context (parse, blocks, used voicings, margins, fonts, colours, diagram
// placement) without adding pages.
std::shared_ptr<SongLayoutContext> prepareSongLayout(const chordpro::SectionLabels& labels, SongPdfRequest request);

}  // namespace qzv::printing
