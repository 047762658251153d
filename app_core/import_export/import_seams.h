// What the import screens need of the rooms above them: the import of a set-list file, which the
// set lists own and the import dialog offers beside the songs' sources, and the first page of a PDF
// drawn for the PDF import's choice, which the printing room's renderer draws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/seams.h"

namespace Gtk {
class Window;
}

namespace qzv::import_export {

class SetlistFileImport {
 public:
  static constexpr std::string_view kSeamName = "import_export::SetlistFileImport";
  virtual ~SetlistFileImport() = default;
  // Asks for a set-list file over `window` and imports it, telling the outcome there.
  virtual void importSetlistFile(Gtk::Window& window) = 0;
};

class PdfFirstPage {
 public:
  static constexpr std::string_view kSeamName = "import_export::PdfFirstPage";
  virtual ~PdfFirstPage() = default;
  // The PDF's first page as a PNG at `dpi`; empty for a PDF without pages. Throws on bytes that
  // are no PDF. Blocks: called on a worker.
  virtual std::string firstPagePng(const std::string& pdf, double dpi) = 0;
};

// The seams above, which the composition root registers and checks at start-up.
inline std::vector<core::SeamKey> importSeams() {
  return {core::seamKey<SetlistFileImport>(), core::seamKey<PdfFirstPage>()};
}

}  // namespace qzv::import_export
