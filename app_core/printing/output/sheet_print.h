// Printing a sheet song: the stored PDF goes to the printer as it is, an image becomes a one-page
// PDF of the printer's page format; and `flattenPdfDocument`, which burns a PDF's annotations into
// its pages by drawing every page with Poppler (annotations included) onto Cairo's PDF surface.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "database/rows.h"
#include "printing/pdf/pdf_document.h"

namespace qzv::printing {

// The flattened copy of a PDF whose pages carry annotations (links and pop-ups aside); none for a
// PDF without any, bytes that do not open, or a failure. Never throws; blocking. The sheet store
// and the PDF sheet viewer flatten through it (set in the composition root).
std::optional<std::string> flattenPdfDocument(const std::string& pdf);

// A page of `format` with the image centred inside the margins, scaled to fit with its
// proportions kept. Throws core::Exception for bytes that are no image.
std::string imageSheetPdf(const std::string& imageBytes, const PdfPageFormat& format);

enum class SheetPrintProblem { noAttachment, missingFile };
struct SheetPrintFile {
  std::string title;  // the job's name
  std::filesystem::path file;
  bool pdf = false;
};
// What printing the sheet song needs: its title and its stored file, or why it cannot print.
std::variant<SheetPrintFile, SheetPrintProblem> sheetPrintFileFor(const database::Song& song,
                                                                  const std::filesystem::path& dataFolder);

}  // namespace qzv::printing
