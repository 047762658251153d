// libFuzzer target over what the import reads from outside: the first byte chooses the Word or
// OpenDocument XML scanner, a Word or OpenDocument archive, a web page, pasted text (with the
// chords-over-lyrics conversion) or an archive member's path; the input must neither crash nor
// grow memory or stack without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import_export/document_text.h"
#include "import_export/import_kinds.h"
#include "import_export/text_to_chordpro.h"
#include "import_export/web_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzv::import_export;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (mode % 6) {
      case 0: (void)docxDocumentToText(input); break;
      case 1: (void)odtContentToText(input); break;
      case 2: (void)((mode & 0x80) ? readOdtText(input) : readDocxText(input)); break;
      case 3: (void)songFromWebPageHtml("https://example.invalid/song", input); break;
      case 4: {
        (void)parsePastedSongText(input);
        (void)keepForeignChordPro(input);
        if (looksLikeChordsOverLyrics(input)) (void)convertChordsOverLyrics(input);
        break;
      }
      case 5: {
        (void)isJunkZipEntry(input);
        if (const auto safe = safeZipEntryPath(input)) {
          // A safe path is relative, has no NUL and no ".." segment: it never leaves the folder.
          if (safe->empty() || safe->front() == '/' || safe->find('\0') != std::string::npos) __builtin_trap();
          std::string_view rest = *safe;
          while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            if (rest.substr(0, slash) == "..") __builtin_trap();
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
          }
        }
        break;
      }
    }
  } catch (const std::exception&) {
    // Refusing bad input with an exception is the expected outcome.
  }
  return 0;
}
