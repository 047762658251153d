// Registering font files with fontconfig under a requested family name.
#include "styles/font_registration.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/product.h"

namespace qzv::styles {
namespace {

// Puts font files into fontconfig's application font set under a family name the caller picks, and
// lets Pango's font map know that the configuration changed. A path goes through
// standaloneFontFile first, which copies one face out of a collection when needed, and its result
// then goes to registerFontFileAs. The counters below are shared by the whole process and have no
// lock, so registrations and batches belong on one thread; standaloneFontFile touches none of them
// and can run on a worker.
int registrations = 0;
int batches = 0;
bool untold = false;

// With a batch open the notice is only remembered in untold. The destructor of the last batch
// calls this again with batches at 0, which clears the flag and sends the notice.
void tellTextEngine() {
  if (batches > 0) {
    untold = true;
    return;
  }
  untold = false;
  if (PANGO_IS_FC_FONT_MAP(pango_cairo_font_map_get_default())) {
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(pango_cairo_font_map_get_default()));
  }
}

// Paths and family names are spliced into an XML rule, where a raw ampersand or angle bracket
// would make the whole rule malformed.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// FNV-1a over the bytes: the name of a cached face, so one face is written once.
std::string contentName(const FontBytes& bytes) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ULL;
  }
  char name[40];
  std::snprintf(name, sizeof name, "%016llx-%zu.ttf", static_cast<unsigned long long>(h), bytes.size());
  return name;
}

}  // namespace

void fontConsoleLine(const std::string& text) { g_printerr("[Fonts] %s\n", text.c_str()); }

std::filesystem::path fontFaceCacheFolder() {
  return std::filesystem::path(g_get_user_cache_dir()) / core::kApplicationId / "font_faces";
}

std::filesystem::path standaloneFontFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  // A file shorter than 12 bytes fails the read and is handed back unchanged, like one without the
  // collection tag, which leaves the verdict to the registration.
  if (!in || !in.read(head, sizeof head) || std::string_view(head, 4) != "ttcf") {
    if (!in.is_open()) {
      throw std::filesystem::filesystem_error("cannot read font file", file,
                                              std::make_error_code(std::errc::io_error));
    }
    return file;
  }
  // The probe consumed the first 12 bytes, and the collection reader needs the file from its
  // start.
  in.seekg(0);
  FontBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FontBytes face = readFontCollection(std::move(bytes));
  const auto folder = fontFaceCacheFolder();
  std::filesystem::create_directories(folder);
  const auto target = folder / contentName(face);
  if (!std::filesystem::exists(target)) {
    // Written beside its place and renamed, so a reader never sees half a face.
    const auto partial = target.string() + ".part";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(face.data()), std::streamsize(face.size()));
      if (!out) throw std::filesystem::filesystem_error("cannot write font face", partial, std::make_error_code(std::errc::io_error));
    }
    std::filesystem::rename(partial, target);
  }
  return target;
}

void registerFontFileAs(const std::filesystem::path& file, const std::string& family) {
  FcConfig* config = FcConfigGetCurrent();
  // The language list is replaced together with the family list because fontconfig pairs the two
  // entry by entry.
  const std::string rule =
      "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
      "<match target=\"scan\"><test name=\"file\"><string>" +
      xmlEscaped(file.string()) +
      "</string></test>"
      "<edit name=\"family\" mode=\"assign_replace\"><string>" +
      xmlEscaped(family) +
      "</string></edit>"
      "<edit name=\"familylang\" mode=\"assign_replace\"><string>en</string></edit>"
      "</match></fontconfig>";
  // Scan rules act while fontconfig reads a file, so the rule has to be loaded before the file is
  // added below.
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcFalse)) {
    throw FontRegistrationError("fontconfig refused the naming rule for " + file.string());
  }
  auto applicationFaces = [config] {
    FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
    return set ? set->nfont : 0;
  };
  const int before = applicationFaces();
  // fontconfig may accept a file it reads no face from: the face count tells.
  if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str())) ||
      applicationFaces() == before) {
    throw FontRegistrationError("no font face in " + file.string());
  }
  ++registrations;
  tellTextEngine();
}

FontRegistrationBatch::FontRegistrationBatch() { ++batches; }

FontRegistrationBatch::~FontRegistrationBatch() {
  // Batches nest: with two alive, the inner one lowers the count from 2 to 1 and stays silent, and
  // the outer one reaches 0.
  if (--batches == 0 && untold) tellTextEngine();
}

int fontRegistrations() { return registrations; }

}  // namespace qzv::styles
