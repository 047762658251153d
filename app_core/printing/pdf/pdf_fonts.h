// Fonts of PDF output. Each font file is read and parsed once per process and registered in a
// private fontconfig set under a name of its own, so that a text span names exactly the face it
// asked for, and its fallback fonts exactly the faces that stand in for missing characters; no
// installed font can slip in. Cairo's PDF surface embeds the used glyphs of each face as a subset.
//
// Thread-safe: the cache and the private set are guarded by one lock.
#pragma once

#include <fontconfig/fontconfig.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qzv::printing {

// One loaded face.
struct PdfFont {
  std::string path;         // the file it was read from (or the asset path it was asked for)
  std::string alias;        // its name in the private set: "pdf-face-<n>"
  std::string familyName;   // the family the file names
  std::string postscriptName;
  bool substituted = false;  // the file was missing or unreadable: this is the built-in face
  bool slanted = false;      // an upright face drawn leaning, for an italic the program does not have
  double spaceWidth = 0.3;   // advance of the space glyph in units of the font size (0.3 without one)
};
using PdfFontRef = std::shared_ptr<const PdfFont>;

class PdfFontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The font file at `path` (a file on disk), through the process-wide file cache. A missing or
// unparsable file prints "[Fonts] Missing font file at <path> (<error>) — falling back to the
// built-in face." (or "[Fonts] Could not parse font at ...") to the debug console and gives the
// built-in face, cached under the path too.
PdfFontRef loadPdfFont(const std::string& path);

// The same for a font among the application's assets ("assets/fonts/Lato/Lato-Regular.ttf"): looked
// up under the asset root, then, for the families the program takes from the system's font
// packages, in their installed place. A font that is in neither place is substituted as above.
PdfFontRef loadAssetFont(const std::string& assetPath);

// The italic face among the application's assets at `assetPath`, or, when the assets hold no such
// file (Source Code Pro ships its upright weights only), `upright` drawn leaning as an oblique face
// is: the same file under a name of its own whose glyphs fontconfig's matrix shears by a fifth of
// their height, so a PDF embeds the file once for both. That is the face the family has, so nothing
// is printed. Cached under the path as the faces above.
PdfFontRef loadAssetItalicFont(const std::string& assetPath, const PdfFontRef& upright);

// Where the application's assets are (the folder that holds "assets/"); set once at start-up.
void setPdfAssetRoot(std::string root);
// The file an asset path resolves to, or empty text when there is none.
std::string resolveAssetFontFile(const std::string& assetPath);

// The built-in face that stands in for missing files (the regular face of the default family).
PdfFontRef builtInPdfFont();

// The private set all loaded faces live in, and its generation (raised by every face added).
// Callers hold their own reference while they use it.
FcConfig* pdfFontConfig();
unsigned pdfFontGeneration();

// How many font files were read and parsed in this process (benchmarks and tests).
int pdfFontFileReads();

}  // namespace qzv::printing
