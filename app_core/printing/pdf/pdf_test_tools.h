// Test helpers that read PDF bytes back with the command-line oracles: Poppler's pdftotext,
// pdffonts and pdfinfo, and qpdf's structure check.
#pragma once

#include <string>
#include <vector>

namespace qzv::printing::testing {

struct PdfWord {
  int page = 0;  // from 1
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::string text;
};

struct PdfFontRow {
  std::string name, type;
  bool embedded = false, subset = false;
};

struct PdfInfo {
  int pages = 0;
  double width = 0, height = 0;  // of the first page
};

// The bytes written to a fresh temporary file (removed at the end of the test program).
std::string writeTempPdf(const std::string& bytes);
// The text of the pages (all when `page` is 0), in reading layout.
std::string pdfTextOf(const std::string& bytes, int page = 0);
std::vector<PdfWord> pdfWordsOf(const std::string& bytes);
std::vector<PdfFontRow> pdfFontsOf(const std::string& bytes);
PdfInfo pdfInfoOf(const std::string& bytes);
// Empty when `qpdf --check` finds nothing wrong, else its report.
std::string qpdfProblems(const std::string& bytes);

}  // namespace qzv::printing::testing
