// Registering font files with the text engine: fontconfig's application font set, then the
// PangoCairo font map told that its configuration changed.
//
// A file is registered under the family name the caller asks for: a scan-time rule written for
// that one file renames the faces fontconfig reads from it, so "Inconsolata-Bold" or a downloaded
// "Open Sans" resolves in Pango under exactly that name, and several files registered under one name
// make one family whose faces fontconfig tells apart by their own weight and slant. A collection is
// first reduced to its most regular face, written to the font face cache folder.
//
// Registered fonts stay registered for the rest of the process. Main thread only.
#pragma once

#include <filesystem>
#include <string>

#include "styles/font_collection.h"

namespace qzv::styles {

// Why a font could not be registered: fontconfig read no face from the bytes.
class FontRegistrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder the faces taken out of collections are written to (the user's cache folder).
std::filesystem::path fontFaceCacheFolder();

// The file to read for `file`: itself, or for a collection its most regular face written once to
// the cache folder (named after the face's content). Raises `FontFormatError` for a malformed
// collection and `std::filesystem::filesystem_error` when the file cannot be read. Blocking; any thread.
std::filesystem::path standaloneFontFile(const std::filesystem::path& file);

// Registers `file` (a single sfnt font, not a collection) under `family`. Raises
// `FontRegistrationError` when fontconfig finds no face in it.
void registerFontFileAs(const std::filesystem::path& file, const std::string& family);

// While a batch lives, registrations do not tell the text engine one by one; when the last batch
// goes, the engine is told once (its font map rebuilds its caches on every notice, which costs far
// more than a registration). Main thread only.
class FontRegistrationBatch {
 public:
  FontRegistrationBatch();
  ~FontRegistrationBatch();
  FontRegistrationBatch(const FontRegistrationBatch&) = delete;
  FontRegistrationBatch& operator=(const FontRegistrationBatch&) = delete;
};

// How many registrations were made in this process (tests and benchmarks).
int fontRegistrations();

// Writes a console line "[Fonts] <text>" (recoverable problems of the font service; never shown
// to the user).
void fontConsoleLine(const std::string& text);

}  // namespace qzv::styles
