// Tests of sheet printing's pieces: a PDF's annotations flattened, an image laid on a page, and
// the stored file a sheet song prints from.
#include "printing/output/sheet_print.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/temp_home.h"
#include "printing/pdf/pdf_test_tools.h"

namespace qzv::printing {
namespace {

// Checks the printing functions on inputs built in place: a handwritten PDF with one note, PDFs
// and PNGs that Cairo writes into strings, and a temporary home folder for stored files. The
// results are read back as text, page information and qpdf's findings, not compared byte for byte.
// The handwritten PDF has no cross-reference table, so its objects can be edited without updating
// offsets, but a stream's `/Length` must still match: the 39 of object 6 is the line from `BT` to
// `ET` without its line break.
const char* kPdfWithNote =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [5 0 R] /Resources << >> >> endobj\n"
    "4 0 obj << /Length 0 >> stream\n\nendstream endobj\n"
    "5 0 obj << /Type /Annot /Subtype /FreeText /Rect [10 10 190 50] /Contents (Segno here) /F 4 /AP << /N 6 0 R >> >> endobj\n"
    "6 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 180 40] /Resources << /Font << /F1 7 0 R >> >> /Length 39 >> stream\n"
    "BT /F1 12 Tf 5 15 Td (Segno here) Tj ET\nendstream endobj\n"
    "7 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
    "trailer << /Size 8 /Root 1 0 R >>\n%%EOF\n";

// A PDF without annotations. Destroying the only reference finishes the surface, which sends the
// remaining bytes to `out` before it is returned.
std::string plainPdf() {
  std::string out;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out, 100, 100);
  cairo_surface_destroy(s);
  return out;
}

// The page's own content stream is empty and the words stand only in the note and its appearance
// stream, so finding them as page text while `/Annots` is gone shows that the note was drawn. Its
// `/F 4` is the print flag, which matters because the pages are rendered for printing.
TEST(SheetPrint, FlattenPdfBurnsInAnnotationsOnly) {
  const auto flat = flattenPdfDocument(kPdfWithNote);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->find("/Annots"), std::string::npos);
  EXPECT_NE(testing::pdfTextOf(*flat).find("Segno here"), std::string::npos);
  const auto info = testing::pdfInfoOf(*flat);
  EXPECT_EQ(info.pages, 1);
  // 300 is the width of the note's `/MediaBox`, so the surface's 1 by 1 starting size must have
  // been replaced.
  EXPECT_NEAR(info.width, 300, 0.5);
  EXPECT_EQ(testing::qpdfProblems(*flat), "");
  // Nothing to flatten, or nothing readable: none, and the caller keeps its file.
  EXPECT_EQ(flattenPdfDocument(plainPdf()), std::nullopt);
  EXPECT_EQ(flattenPdfDocument("%PDF-1.4 garbage"), std::nullopt);
  EXPECT_EQ(flattenPdfDocument(""), std::nullopt);
}

TEST(SheetPrint, ImageIsOnePageOfTheFormat) {
  // A wide image: 400 x 100 pixels.
  std::string png;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 100);
  cairo_surface_write_to_png_stream(
      img,
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(img);
  // The margins leave 481.89 x 728.50 points, so the 400 pixel width decides: the scale is 481.89
  // / 400 = 1.2047, and the image is drawn about 120.47 high with its top at 56.69 + (728.50 -
  // 120.47) / 2 = 360.71.
  const PdfPageFormat a4{595.2756, 841.8898, PdfInsets::all(56.6929)};
  const std::string pdf = imageSheetPdf(png, a4);
  const auto info = testing::pdfInfoOf(pdf);
  EXPECT_EQ(info.pages, 1);
  EXPECT_NEAR(info.width, 595.3, 0.5);
  EXPECT_NEAR(info.height, 841.9, 0.5);
  EXPECT_EQ(testing::qpdfProblems(pdf), "");
  EXPECT_THROW(imageSheetPdf("not an image", a4), std::exception);
}

TEST(SheetPrint, TheStoredFileOrWhyThereIsNone) {
  const auto root = core::installTempHome().root() / "data";
  database::Song song;
  song.title = "Score";
  // The three outcomes build on each other in order: no attachment, then a pointer whose file is
  // absent, then the same pointer with the file in place. `std::get` throws when the variant holds
  // the other alternative, which fails the test.
  EXPECT_EQ(std::get<SheetPrintProblem>(sheetPrintFileFor(song, root)), SheetPrintProblem::noAttachment);
  song.attachmentJson = R"({"v":2,"mime":"application/pdf","originalName":"a.pdf","sha256":"x","bytes":1,)"
                        R"("localRelativePath":"song_attachments/s1/original.pdf","previewKind":"pdf"})";
  EXPECT_EQ(std::get<SheetPrintProblem>(sheetPrintFileFor(song, root)), SheetPrintProblem::missingFile);
  std::filesystem::create_directories(root / "song_attachments" / "s1");
  // The temporary stream is closed at the end of this statement, so the file is there for the next
  // call. It holds 4 bytes while the pointer says 1: the lookup is expected to succeed without
  // matching the contents.
  std::ofstream(root / "song_attachments" / "s1" / "original.pdf") << "%PDF";
  const auto file = std::get<SheetPrintFile>(sheetPrintFileFor(song, root));
  EXPECT_EQ(file.title, "Score");
  EXPECT_TRUE(file.pdf);
  EXPECT_EQ(file.file, root / "song_attachments" / "s1" / "original.pdf");
}

}  // namespace
}  // namespace qzv::printing
