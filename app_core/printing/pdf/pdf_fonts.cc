// The process-wide cache of PDF faces and the private fontconfig set they are registered in.
#include "printing/pdf/pdf_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fcfreetype.h>
#include <glib.h>

#include <array>
#include <filesystem>
#include <map>
#include <mutex>

#include "styles/font_registration.h"

namespace qzv::printing {
namespace {

struct FontRegistry {
  std::mutex mutex;
  FT_Library freetype = nullptr;
  FcConfig* config = nullptr;
  unsigned generation = 0;
  int reads = 0;
  int nextId = 0;
  std::string assetRoot;
  std::map<std::string, PdfFontRef, std::less<>> byPath;
  PdfFontRef builtIn;
};

FontRegistry& registry() {
  static FontRegistry* r = [] {
    auto* reg = new FontRegistry();
    FcInit();
    reg->config = FcConfigCreate();
    // An empty application set to add the faces to.
    FcConfigSetRescanInterval(reg->config, 0);
    return reg;
  }();
  return *r;
}

// Font families the program takes from the system's font packages, found by file name.
constexpr std::array<const char*, 6> kSystemFontFolders{
    "/usr/share/fonts/truetype/lato",   "/usr/share/fonts/truetype/noto",           "/usr/share/fonts/opentype/noto",
    "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/ancient-scripts", "/usr/share/fonts/truetype/droid"};

// The face answers to its own name only, at regular weight and slant (it is the one face of that
// name, so nothing is synthesised).
void renameFace(FcPattern* pattern, const std::string& alias) {
  for (const char* key : {FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_STYLELANG, FC_FULLNAME, FC_FULLNAMELANG, FC_WEIGHT,
                          FC_SLANT, FC_WIDTH}) {
    FcPatternDel(pattern, key);
  }
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(alias.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
  FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>("Regular"));
}

// Reads one file and adds it to the private set. Lock held.
PdfFontRef readFace(FontRegistry& r, const std::string& file, const std::string& cachePath, std::string* error) {
  ++r.reads;
  if (!r.freetype && FT_Init_FreeType(&r.freetype) != 0) {
    *error = "FreeType could not start";
    return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(r.freetype, file.c_str(), 0, &face) != 0 || !face) {
    *error = "not a font file";
    return nullptr;
  }
  FcPattern* pattern = FcFreeTypeQueryFace(face, reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr);
  if (!pattern) {
    FT_Done_Face(face);
    *error = "fontconfig could not read it";
    return nullptr;
  }
  auto font = std::make_shared<PdfFont>();
  font->path = cachePath;
  font->alias = "pdf-face-" + std::to_string(r.nextId++);
  if (face->family_name) font->familyName = face->family_name;
  if (const char* ps = FT_Get_Postscript_Name(face)) font->postscriptName = ps;
  if (face->units_per_EM > 0) {
    const FT_UInt glyph = FT_Get_Char_Index(face, ' ');
    if (glyph && FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) == 0 && face->glyph->advance.x > 0) {
      font->spaceWidth = static_cast<double>(face->glyph->advance.x) / face->units_per_EM;
    }
  }
  FT_Done_Face(face);
  renameFace(pattern, font->alias);
  FcFontSet* set = FcConfigGetFonts(r.config, FcSetApplication);
  if (!set) {
    // The first face: fontconfig makes the application set when a file is added the public way.
    FcPatternDestroy(pattern);
    if (!FcConfigAppFontAddFile(r.config, reinterpret_cast<const FcChar8*>(file.c_str()))) {
      *error = "fontconfig could not add it";
      return nullptr;
    }
    set = FcConfigGetFonts(r.config, FcSetApplication);
    // Rename the face just added, which carries the file's own names.
    FcPattern* added = set && set->nfont > 0 ? set->fonts[set->nfont - 1] : nullptr;
    if (!added) {
      *error = "fontconfig could not add it";
      return nullptr;
    }
    renameFace(added, font->alias);
  } else {
    FcFontSetAdd(set, pattern);
  }
  ++r.generation;
  return font;
}

// `upright` leaning: its pattern in the private set under a name of its own, with the shear of an
// oblique face (fontconfig's own synthetic italic), which Pango gives both the shaping and Cairo's
// glyphs. Lock held.
PdfFontRef slantedLocked(FontRegistry& r, const PdfFontRef& upright, const std::string& cachePath) {
  FcFontSet* set = FcConfigGetFonts(r.config, FcSetApplication);
  FcPattern* source = nullptr;
  for (int i = 0; set && i < set->nfont && !source; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch &&
        upright->alias == reinterpret_cast<const char*>(family)) {
      source = set->fonts[i];
    }
  }
  if (!source) throw PdfFontError("the upright face of a slanted face is not registered: " + upright->alias);
  auto font = std::make_shared<PdfFont>(*upright);
  font->path = cachePath;
  font->alias = "pdf-face-" + std::to_string(r.nextId++);
  font->slanted = true;
  FcPattern* pattern = FcPatternDuplicate(source);
  renameFace(pattern, font->alias);
  FcMatrix shear;
  FcMatrixInit(&shear);
  shear.xy = 0.2;
  FcPatternDel(pattern, FC_MATRIX);
  FcPatternAddMatrix(pattern, FC_MATRIX, &shear);
  FcFontSetAdd(set, pattern);
  ++r.generation;
  return font;
}

PdfFontRef builtInLocked(FontRegistry& r) {
  if (r.builtIn) return r.builtIn;
  for (const char* file : {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    std::string error;
    if (std::filesystem::exists(file)) {
      if (auto font = readFace(r, file, file, &error)) {
        r.builtIn = font;
        r.byPath.emplace(file, font);
        return font;
      }
    }
  }
  throw PdfFontError("no built-in font face is installed (fonts-noto-core or fonts-dejavu-core)");
}

PdfFontRef loadLocked(FontRegistry& r, const std::string& cachePath, const std::string& file) {
  if (auto it = r.byPath.find(cachePath); it != r.byPath.end()) return it->second;
  std::string error;
  PdfFontRef font;
  const bool exists = !file.empty() && std::filesystem::is_regular_file(file);
  if (exists) {
    // A collection gives its most regular face, written out as a font of its own.
    try {
      font = readFace(r, styles::standaloneFontFile(file).string(), cachePath, &error);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!font) {
    const std::string builtInName = "the built-in face";
    if (!exists) {
      g_printerr("[Fonts] Missing font file at %s (%s) — falling back to %s.\n", cachePath.c_str(),
                 file.empty() ? "not found" : "no such file", builtInName.c_str());
    } else {
      g_printerr("[Fonts] Could not parse font at %s (%s) — falling back to %s.\n", cachePath.c_str(),
                 error.c_str(), builtInName.c_str());
    }
    auto substitute = std::make_shared<PdfFont>(*builtInLocked(r));
    substitute->path = cachePath;
    substitute->substituted = true;
    font = substitute;
  }
  r.byPath.emplace(cachePath, font);
  return font;
}

}  // namespace

PdfFontRef loadPdfFont(const std::string& path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return loadLocked(r, path, path);
}

void setPdfAssetRoot(std::string root) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.assetRoot = std::move(root);
}

std::string resolveAssetFontFile(const std::string& assetPath) {
  std::string root;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    root = r.assetRoot;
  }
  namespace fs = std::filesystem;
  if (!root.empty()) {
    const fs::path shipped = fs::path(root) / assetPath;
    if (fs::is_regular_file(shipped)) return shipped.string();
  }
  std::string name = fs::path(assetPath).filename().string();
  // The shipped font folders are named by their package (assets/fonts/source-code-pro/), not by the
  // folder a choice names: a shipped file of the same name is that face.
  if (!root.empty()) {
    const fs::path fonts = fs::path(root) / "assets" / "fonts";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fonts, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() == name && it->is_regular_file(ec)) return it->path().string();
    }
  }
  // Monochrome emoji until a colourless Noto Emoji file ships: Symbola covers the same characters.
  if (name == "NotoEmoji-Regular.ttf") name = "Symbola_hint.ttf";
  for (const char* folder : kSystemFontFolders) {
    const fs::path candidate = fs::path(folder) / name;
    if (fs::is_regular_file(candidate)) return candidate.string();
  }
  return {};
}

PdfFontRef loadAssetFont(const std::string& assetPath) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (auto it = r.byPath.find(assetPath); it != r.byPath.end()) return it->second;
  }
  const std::string file = resolveAssetFontFile(assetPath);
  std::lock_guard lock(r.mutex);
  return loadLocked(r, assetPath, file);
}

PdfFontRef loadAssetItalicFont(const std::string& assetPath, const PdfFontRef& upright) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (auto it = r.byPath.find(assetPath); it != r.byPath.end()) return it->second;
  }
  const std::string file = resolveAssetFontFile(assetPath);
  std::lock_guard lock(r.mutex);
  if (!file.empty()) return loadLocked(r, assetPath, file);
  if (auto it = r.byPath.find(assetPath); it != r.byPath.end()) return it->second;
  PdfFontRef font = slantedLocked(r, upright, assetPath);
  r.byPath.emplace(assetPath, font);
  return font;
}

PdfFontRef builtInPdfFont() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return builtInLocked(r);
}

FcConfig* pdfFontConfig() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.config;
}

unsigned pdfFontGeneration() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.generation;
}

int pdfFontFileReads() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.reads;
}

}  // namespace qzv::printing
