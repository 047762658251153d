// Tests of the score-sheet rules, the page renderer, annotation flattening and the field resync rule.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/temp_home.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "song_view/sheet_viewer/annotation_flattening.h"
#include "song_view/sheet_viewer/pdf_raster.h"
#include "song_view/sheet_viewer/sheet_rules.h"

namespace qzv::song_view {
namespace {

// Cairo calls this as the PDF is produced, possibly many times, and `closure` is the string handed
// over when the surface was created. The explicit length keeps zero bytes inside the binary data;
// any status but success would put the surface into an error state.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A PDF of `pages` pages of w x h points, each with a black bar on its top half.
std::string pdfOfPages(int pages, double w = 595, double h = 842) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&appendBytes, &out, w, h);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    // Cairo's origin is the top left corner with y growing downwards, so this rectangle covers the
    // top half. The raster test below relies on that.
    cairo_rectangle(cr, 0, 0, w, h / 2);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes what is still pending, the end of the PDF included, into `out`. It has to
  // come before the return, or the caller would get a truncated file.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

TEST(SheetRules, LoadingDecisionsAndPresentations) {
  EXPECT_EQ(decideSheetLoad(true, true, true), SheetLoadDecision::render);
  EXPECT_EQ(decideSheetLoad(false, true, true), SheetLoadDecision::download);
  EXPECT_EQ(decideSheetLoad(false, true, false), SheetLoadDecision::notOnDevice);
  EXPECT_EQ(decideSheetLoad(false, false, true), SheetLoadDecision::notOnDevice);
  using O = AttachmentDownloadOutcome;
  using P = SheetDownloadPresentation;
  // The outcomes split in two: those that leave the sheet simply absent show "not on device",
  // while `failed` and `wrongKey` are shown as a transport failure.
  const std::pair<O, P> table[] = {{O::downloaded, P::render},         {O::skipped, P::notOnDevice},
                                   {O::noCryptoKey, P::notOnDevice},   {O::notFoundOnServer, P::notOnDevice},
                                   {O::stalePointer, P::notOnDevice},  {O::failed, P::transportFailure},
                                   {O::wrongKey, P::transportFailure}};
  for (const auto& [outcome, presentation] : table) EXPECT_EQ(sheetPresentationOf(outcome), presentation);
  // One download per opening: a second "downloaded" without a file is not on the device.
  EXPECT_EQ(presentationAfterDownload(O::downloaded, true), P::notOnDevice);
  // The second argument tells whether a download was already spent on this opening; with false,
  // the same outcome goes on to rendering.
  EXPECT_EQ(presentationAfterDownload(O::downloaded, false), P::render);
  EXPECT_EQ(attachmentDownloadOutcomeName(O::wrongKey), "wrongKey");
  EXPECT_EQ(attachmentDownloadOutcomeName(O::failed), "failed");

  using K = LanSyncFailureKind;
  // Missing text, blank text and unknown text such as "socket closed" fall back to `network`.
  // Spaces around a code are ignored, and the number after "protocol-version-" does not matter: 3
  // here and 9 below land on the same kind.
  const std::pair<std::optional<std::string>, K> kinds[] = {
      {std::nullopt, K::network},        {"  ", K::network},
      {" no-peer ", K::noPeer},          {"no-client", K::noPeer},
      {"account-mismatch", K::accountMismatch}, {"protocol-version-3", K::protocolMismatch},
      {"peer-unverified", K::notVerified}, {"socket closed", K::network}};
  for (const auto& [text, kind] : kinds) EXPECT_EQ(classifyLanSyncFailure(text), kind) << text.value_or("<none>");

  // One notice a kind.
  const auto catalog = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  // These are fragments of the English messages, searched for with `find`, so the wording around
  // them may change without breaking the test.
  const std::pair<std::optional<std::string>, const char*> notices[] = {
      {std::nullopt, "Could not reach the other device"},
      {"no-client", "No other device answered"},
      {"account-mismatch", "signed in to a different account"},
      {"protocol-version-9", "runs a different version"},
      {"peer-unverified", "could not be verified"}};
  for (const auto& [text, words] : notices) {
    EXPECT_NE(lanSyncFailureMessage(*catalog, text).find(words), std::string::npos) << text.value_or("<none>");
  }
}

TEST(SheetRules, RefineDpisAndThePagesNearTheView) {
  // The expected values follow 120 dpi times the zoom, held between 120 and 240: 1.5 gives 180, 3
  // would give 360 but stops at 240, and 0.5 would give 60 but stays at 120. A zoom that is not a
  // number takes the lower bound.
  EXPECT_EQ(refineDpiForZoom(1.5), 180);
  EXPECT_EQ(refineDpiForZoom(3), 240);
  EXPECT_EQ(refineDpiForZoom(0.5), 120);
  EXPECT_EQ(refineDpiForZoom(std::nan("")), 120);

  const std::vector<double> ten(10, 1.0);
  EXPECT_EQ(pagesNearView(ten, 1, 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The bottom of the view comes before its top, both as fractions of the whole height. With ten
  // equal pages, 0.35 to 0.45 touches pages 3 and 4, and one neighbour on either side makes it 2
  // to 5.
  EXPECT_EQ(pagesNearView(ten, 0.45, 0.35), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(pagesNearView(ten, 0.05, 0.0), (std::vector<int>{0, 1}));
  EXPECT_EQ(pagesNearView(ten, 2, 1.5), (std::vector<int>{8, 9}));  // past the end: the last page
  EXPECT_EQ(pagesNearView({}, 1, 0), std::vector<int>{});
  // Pages without height leave no total to measure fractions against, so the answer is empty
  // rather than a division by zero.
  EXPECT_EQ(pagesNearView({0, 0}, 1, 0), std::vector<int>{});
  // The page numbers index the dpi list from zero: page 1 has 120, page 2 has 239.6 and page 3 has
  // 120. The 239.6 counts as 240 already, so a rounding difference does not trigger another
  // rendering.
  EXPECT_EQ(pagesBelowDpi({1, 2, 3}, {240, 120, 239.6, 120}, 240), (std::vector<int>{1, 3}));
}

TEST(SheetRules, WheelAndPinchZoom) {
  double zoom = 1;
  for (int i = 0; i < 5; ++i) zoom = wheelZoom(zoom, -1).value_or(zoom);
  EXPECT_NEAR(zoom, std::pow(1.15, 5), 1e-9);
  // Eleven steps in total would give 1.15^11, about 4.65. The tenth step already hits the cap of
  // 4; the eleventh reports no change, and `value_or` keeps the zoom as it is.
  for (int i = 0; i < 6; ++i) zoom = wheelZoom(zoom, -1).value_or(zoom);
  EXPECT_EQ(zoom, 4.0);
  EXPECT_FALSE(wheelZoom(4.0, -1));
  EXPECT_FALSE(wheelZoom(2.0, 0));
  EXPECT_NEAR(*wheelZoom(2.0, 1), 2.0 / 1.15, 1e-12);
  // A difference of 0.0005 is too small to count as a change, which spares a new layout for
  // nothing.
  EXPECT_FALSE(clampedZoomChange(1.0, 1.0005));
  EXPECT_EQ(clampedZoomChange(1.0, 9), 4.0);

  // The fingers start 100 apart, and moving the second to x = 100 + 100 * ratio makes their
  // distance 100 * ratio, so the pinch ratio equals the argument. The result is what lifting a
  // finger commits: 1.015 is dropped as a tremor, 1.03 is kept.
  auto pinchTo = [](double ratio) {
    PinchTracker p;
    p.down(1, {100, 100}, 1.0);
    p.down(2, {200, 100}, 1.0);
    EXPECT_TRUE(p.pinching());
    p.move(2, {100 + 100 * ratio, 100});
    return p.up(2);
  };
  EXPECT_EQ(pinchTo(1.015), std::nullopt);
  EXPECT_NEAR(pinchTo(1.03).value_or(0), 1.03, 1e-9);

  // A third finger neither restarts nor ends the pinch; when one of the pair lifts, it takes its
  // place against the first distance.
  PinchTracker p;
  p.down(1, {0, 0}, 2.0);
  p.down(2, {100, 0}, 2.0);
  p.down(3, {0, 300}, 2.0);
  EXPECT_TRUE(p.pinching());
  EXPECT_EQ(p.ratio(), 1);
  // Lifting finger 2 commits nothing because finger 3 steps in. Fingers 1 and 3 are 300 apart
  // against the first distance of 100, hence the ratio of 3; the zoom 2 * 3 = 6 is capped at 4.
  EXPECT_EQ(p.up(2), std::nullopt);
  EXPECT_TRUE(p.pinching());
  EXPECT_DOUBLE_EQ(p.ratio(), 3.0);
  EXPECT_EQ(p.liveZoom(), 4.0);
  EXPECT_EQ(p.up(3), 4.0);
  EXPECT_FALSE(p.pinching());

  // Two fingers on one point have distance 0, which no ratio can be taken against, so no pinch
  // begins.
  PinchTracker same;
  same.down(1, {5, 5}, 1.0);
  same.down(2, {5, 5}, 1.0);
  EXPECT_FALSE(same.pinching());
}

TEST(SheetRules, PageLayoutDecodeWidthAndHorizontalAnchor) {
  const auto boxes = layoutSheetPages({{100, 200}, {0, 50}}, 300, 2);
  ASSERT_EQ(boxes.size(), 2u);
  // The width is 300 * 2 = 600, and the 100 x 200 page keeps its proportions at 600 * 200 / 100 =
  // 1200. The next page starts right there, without a gap.
  EXPECT_EQ(boxes[0].width, 600);
  EXPECT_EQ(boxes[0].height, 1200);
  EXPECT_EQ(boxes[1].top, 1200);
  EXPECT_EQ(boxes[1].height, 600);  // a page of width 0 is square
  // Laid out at the largest zoom, the pages must stay within the drawing's reach.
  EXPECT_TRUE(sheetLayoutFits(std::vector<std::pair<int, int>>(60, {500, 707}), 1200));
  // One pixel wide and 8191 high, stretched to a width of 780, comes to about 6.4 million units of
  // height before any zoom.
  EXPECT_FALSE(sheetLayoutFits({{1, 8191}}, 780));
  EXPECT_TRUE(sheetLayoutFits({}, 780));
  EXPECT_EQ(sheetDecodeWidth(600, 2, 2000), 1200);
  EXPECT_EQ(sheetDecodeWidth(600, 2, 1000), 1000);
  // A width below one pixel cannot be decoded to, so the limit itself is used.
  EXPECT_EQ(sheetDecodeWidth(0.2, 1, 1000), 1000);
  // The middle column stays the middle: from zoom 1 to 2 at offset 0 in a 400 wide view.
  EXPECT_EQ(horizontalAnchorOffset(0, 400, 1, 2, 400), 200);
}

TEST(PdfRaster, CompositingOnWhite) {
  std::vector<std::uint8_t> px{0, 0, 0, 0, 0, 10, 20, 128, 1, 2, 3, 255, 9, 9};
  compositeOnWhite(px);
  // The input is premultiplied, so white adds 255 - alpha to each colour: with alpha 128 that is
  // 127, turning 0, 10, 20 into 127, 137, 147. An opaque pixel is unchanged, and the two trailing
  // bytes, less than a whole pixel, are left alone.
  EXPECT_EQ(px, (std::vector<std::uint8_t>{255, 255, 255, 255, 127, 137, 147, 255, 1, 2, 3, 255, 9, 9}));
}

TEST(PdfRaster, PagesArePointsTimesDpiAndCappedAndStopWhenAsked) {
  const std::string pdf = pdfOfPages(3);
  std::vector<int> indexes;
  std::vector<std::pair<int, int>> sizes;
  const int count = renderPdfPages(pdf, std::nullopt, 120, [&](int index, PageRaster&& r) {
    indexes.push_back(index);
    sizes.emplace_back(r.width, r.height);
    EXPECT_EQ(r.rgba.size(), static_cast<std::size_t>(r.width) * r.height * 4);
    // The top half is black and opaque, the bottom half transparent.
    EXPECT_EQ(r.rgba[3], 255);
    EXPECT_EQ(r.rgba[r.rgba.size() - 1], 0);
    return index < 1;
  });
  // The count is the document's page total, not the number delivered: the callback returned false
  // at index 1, so the third page never arrived.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(indexes, (std::vector<int>{0, 1}));
  EXPECT_EQ(sizes[0], std::make_pair(992, 1404));  // ceil(595 x 120 / 72), ceil(842 x 120 / 72)

  indexes.clear();
  renderPdfPages(pdf, std::vector<int>{2, 7, 0}, 30, [&](int index, PageRaster&&) {
    indexes.push_back(index);
    return true;
  });
  // Requested pages come in the order asked for, and index 7, beyond the three pages, is skipped
  // without an error.
  EXPECT_EQ(indexes, (std::vector<int>{2, 0}));

  // A page as large as a wall is capped instead of asking for gigabytes.
  const std::string huge = pdfOfPages(1, 14400, 14400);
  renderPdfPages(huge, std::nullopt, 240, [&](int, PageRaster&& r) {
    // Uncapped, the page would be 14400 * 240 / 72 = 48000 pixels a side. Its 2.3 billion pixels
    // overflow a 32-bit int, hence the widening before the multiplication.
    EXPECT_LE(static_cast<std::int64_t>(r.width) * r.height, kMaxPagePixels);
    EXPECT_LE(r.width, kMaxPageSide);
    return true;
  });
  EXPECT_THROW(renderPdfPages("not a pdf", std::nullopt, 72, [](int, PageRaster&&) { return true; }), std::runtime_error);

  PageRaster tiny{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  const std::string png = renderImageToPng(tiny);
  // A PNG starts with a non-ASCII byte, so the readable letters begin at index 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// A one-page PDF whose only content is a free-text annotation with its appearance.
const char* kAnnotatedPdf =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R] /Resources << >> >> endobj\n"
    "4 0 obj << /Length 0 >> stream\n\nendstream endobj\n"
    "5 0 obj << /Type /Annot /Subtype /FreeText /Rect [10 10 190 50] /Contents (Capo three) /F 4 /AP << /N 6 0 R >> >> endobj\n"
    "6 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 180 40] /Resources << /Font << /F1 7 0 R >> >> /Length 39 >> stream\n"
    "BT /F1 12 Tf 5 15 Td (Capo three) Tj ET\nendstream endobj\n"
    "7 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
    "trailer << /Size 8 /Root 1 0 R >>\n%%EOF\n";

// Runs a shell command and returns its standard output, or an empty string if it could not be
// started. The exit status is discarded, so a caller that needs it has the shell echo it.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

TEST(AnnotationFlattening, BurnsAnnotationsInAndLeavesOtherFilesAlone) {
  const auto dir = core::installTempHome().root();
  const FlattenResult result = flattenSheetAnnotations(kAnnotatedPdf);
  ASSERT_TRUE(result.changed);
  // A fatal assertion, because the bytes are dereferenced on the next line.
  ASSERT_TRUE(result.bytes);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before qpdf opens it.
  std::ofstream(dir / "flat.pdf", std::ios::binary) << *result.bytes;
  const std::string flat = (dir / "flat.pdf").string();
  EXPECT_EQ(run("qpdf --check '" + flat + "' >/dev/null 2>&1; echo $?"), "0\n");
  const std::string qdf = (dir / "qdf.pdf").string();
  // The plain QDF form without object streams keeps dictionary names readable. In a compressed
  // file the search for "/Annots" could find nothing even though the annotation was still there.
  run("qpdf --qdf --object-streams=disable '" + flat + "' '" + qdf + "'");
  std::ifstream in(qdf, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("/Annots"), std::string::npos);
  EXPECT_NE(run("pdftotext '" + flat + "' -").find("Capo three"), std::string::npos);

  // A clean PDF and bytes that are no PDF stay as they are; an empty platform answer counts as none.
  EXPECT_EQ(flattenSheetAnnotations(pdfOfPages(2)), FlattenResult{});
  EXPECT_EQ(flattenSheetAnnotations("not a pdf"), FlattenResult{});
  EXPECT_TRUE(flattenSheetAnnotations(kAnnotatedPdf, [](const std::string&) { return std::string(); }).changed);
  // A non-empty platform answer is taken as it is, even for input that is not a PDF.
  EXPECT_EQ(flattenSheetAnnotations("x", [](const std::string&) { return std::string("flat"); }),
            (FlattenResult{true, std::string("flat")}));
}

}  // namespace
}  // namespace qzv::song_view
