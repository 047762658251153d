// The font families of PDF output: the four faces of a family chosen for a song style, the base
// family Lato of book pages and lists, the monospace and emoji fallbacks, and the script faces that
// carry what the song faces lack (CJK, Arabic, Hebrew, Thai, Devanagari).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/pdf/pdf_fonts.h"
#include "settings/stored_settings.h"
#include "styles/font_choices.h"

namespace qzv::printing {

struct PdfFontFamily {
  PdfFontRef regular, bold, italic, boldItalic;
  // Neither → regular; italic → italic; bold → bold; both → bold italic.
  const PdfFontRef& face(bool isBold, bool isItalic) const;
};

// Family name (none: the default family) → its loaded faces; one per output or book pass.
using PdfFontCache = std::map<std::optional<std::string>, PdfFontFamily>;

// Faces of a choice, one after another: bold falls back to regular, italic to regular, bold italic
// to bold, where the choice names no such face; an italic file a built-in choice names but the
// assets do not hold is the upright face of its weight leaning (loadAssetItalicFont).
PdfFontFamily loadPdfFontFamily(const settings::PdfFontChoice& choice);
// The built-in "Lato" choice.
PdfFontFamily loadBaseFontFamily();
// The choice carrying a family (the font choices' own lookup).
using styles::findPdfFontChoice;
// Loads the family named `name` into the cache unless it is there already.
void loadFamilyIntoCache(PdfFontCache& cache, const std::vector<settings::PdfFontChoice>& choices,
                         const std::optional<std::string>& name);

// The regular face of "Noto Sans Mono".
PdfFontRef loadMonospaceFont();
// Monochrome emoji.
PdfFontRef loadEmojiFont();
// The fallbacks of every PDF text style: [first, emoji, the script faces].
std::vector<PdfFontRef> pdfFallbackFonts(const PdfFontRef& first);

}  // namespace qzv::printing
