// Loading the faces of font choices into per-output family caches.
#include "printing/engine/pdf_font_families.h"

#include <stdexcept>

namespace qzv::printing {

using settings::PdfFontChoice;
using settings::PdfFontSource;

const PdfFontRef& PdfFontFamily::face(bool isBold, bool isItalic) const {
  if (isBold && isItalic) return boldItalic;
  if (isBold) return bold;
  if (isItalic) return italic;
  return regular;
}

namespace {

std::string assetPathOf(const std::string& file) {
  return file.rfind("assets/", 0) == 0 ? file : settings::kBundledFontFolder + file;
}

PdfFontRef loadFace(const PdfFontChoice& choice, const std::string& file) {
  if (choice.source == PdfFontSource::builtIn) return loadAssetFont(assetPathOf(file));
  return loadPdfFont(file);
}

// An italic face of a built-in family is its upright face leaning where the assets lack the file.
PdfFontRef loadItalicFace(const PdfFontChoice& choice, const std::string& file, const PdfFontRef& upright) {
  if (choice.source == PdfFontSource::builtIn) return loadAssetItalicFont(assetPathOf(file), upright);
  return loadPdfFont(file);
}

const PdfFontChoice& builtInChoice(std::string_view family) {
  const auto& choices = settings::builtInPdfFontChoices();
  if (choices.empty()) throw std::logic_error("no built-in PDF font choices");
  for (const auto& c : choices) {
    if (!family.empty() && c.family == family) return c;
  }
  return choices.front();
}

}  // namespace

PdfFontFamily loadPdfFontFamily(const PdfFontChoice& choice) {
  PdfFontFamily family;
  family.regular = loadFace(choice, choice.regularFile);
  family.bold = choice.boldFile.empty() ? family.regular : loadFace(choice, choice.boldFile);
  family.italic = choice.italicFile.empty() ? family.regular : loadItalicFace(choice, choice.italicFile, family.regular);
  family.boldItalic =
      choice.boldItalicFile.empty() ? family.bold : loadItalicFace(choice, choice.boldItalicFile, family.bold);
  return family;
}

PdfFontFamily loadBaseFontFamily() { return loadPdfFontFamily(builtInChoice("Lato")); }

void loadFamilyIntoCache(PdfFontCache& cache, const std::vector<PdfFontChoice>& choices,
                         const std::optional<std::string>& name) {
  if (cache.count(name)) return;
  cache.emplace(name, loadPdfFontFamily(findPdfFontChoice(choices, name)));
}

PdfFontRef loadMonospaceFont() { return loadAssetFont("assets/fonts/Noto_Sans_Mono/static/NotoSansMono-Regular.ttf"); }

PdfFontRef loadEmojiFont() { return loadAssetFont("assets/fonts/noto/NotoEmoji-Regular.ttf"); }

std::vector<PdfFontRef> pdfFallbackFonts(const PdfFontRef& first) {
  // The song faces cover Latin, Greek and Cyrillic; these carry the scripts they lack, which would
  // otherwise print as empty boxes. CJK comes from a TrueType face: Cairo's subsetting of the CFF
  // outlines of Noto Sans CJK leaks memory on every document.
  static const char* const kScriptFaces[] = {
      "assets/fonts/droid/DroidSansFallbackFull.ttf",     "assets/fonts/noto/NotoSansArabic-Regular.ttf",
      "assets/fonts/noto/NotoSansHebrew-Regular.ttf",  "assets/fonts/noto/NotoSansThai-Regular.ttf",
      "assets/fonts/noto/NotoSansDevanagari-Regular.ttf"};
  std::vector<PdfFontRef> fonts{first ? first : loadMonospaceFont(), loadEmojiFont()};
  for (const char* path : kScriptFaces) {
    PdfFontRef face = loadAssetFont(path);
    if (!face->substituted) fonts.push_back(std::move(face));
  }
  return fonts;
}

}  // namespace qzv::printing
