// Tests of the PDF previews: rasterising, the newest render winning, the debounce and refinement
// on the injectable clock, the page limit and the jump to a selected entry.
#include "printing/engine/pdf_previews.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/completer.h"
#include "core/fake_clock.h"
#include "printing/compose/page_formats.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;

std::string pdfOfPages(int pages, PdfPageFormat format = paperFormat(settings::PaperSize::a4)) {
  PdfDocument doc;
  for (int i = 0; i < pages; ++i) {
    PdfFixedPage page;
    page.format = format;
    doc.addPage(std::move(page));
  }
  return doc.save();
}

// The width in a PNG's header.
unsigned pngWidth(const std::string& png) {
  unsigned w = 0;
  for (int i = 16; i < 20; ++i) w = w << 8 | static_cast<unsigned char>(png.at(static_cast<std::size_t>(i)));
  return w;
}

// Runs the main loop until `done` holds (the rasterising runs on the worker pool), at most 20 s.
void pumpUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(done());
}

TEST(PdfPreviews, RasterizeGivesPngsUpToTheLimit) {
  const RasterizedPdf raster = rasterizePdf(pdfOfPages(3), 20, 2);
  EXPECT_EQ(raster.pageCount, 3);
  EXPECT_TRUE(raster.truncated);
  ASSERT_EQ(raster.pngs.size(), 2u);
  EXPECT_EQ(raster.pngs[0].substr(1, 3), "PNG");
  EXPECT_EQ(pngWidth(raster.pngs[0]), 166u);  // 595.28 points at 20 dpi
  EXPECT_THROW(rasterizePdf("not a pdf", 20), std::runtime_error);
  // Pages rendered at once on several threads come back in order, each the image a page-by-page
  // render gives; a failure on one of the threads reaches the caller.
  const std::string fifteen = pdfOfPages(15);
  const std::vector<std::string> parallel = rasterizePdfPagesInParallel(fifteen, 20, 1, 14);
  const RasterizedPdf serial = rasterizePdf(fifteen, 20, 14);
  ASSERT_EQ(parallel.size(), 13u);
  for (std::size_t i = 0; i < parallel.size(); ++i) EXPECT_EQ(parallel[i], serial.pngs[i + 1]) << "page " << i + 1;
  EXPECT_THROW(rasterizePdfPagesInParallel("not a pdf", 20, 0, 20), std::runtime_error);
}

TEST(PdfPreviews, AnOlderRenderNeverReplacesANewerOne) {
  std::vector<std::shared_ptr<core::Completer<std::string>>> builds;
  PdfPreview preview([&]() {
    builds.push_back(std::make_shared<core::Completer<std::string>>());
    return builds.back()->future();
  }, 10);
  core::spawn(preview.render(), "first");
  core::spawn(preview.render(), "second");
  ASSERT_EQ(builds.size(), 2u);
  builds[1]->complete(pdfOfPages(2));
  pumpUntil([&] { return !preview.state().loading; });
  builds[0]->complete(pdfOfPages(5));
  runUntilComplete(core::sleepFor(std::chrono::milliseconds(0), core::clock()));
  EXPECT_FALSE(preview.state().loading);
  EXPECT_EQ(preview.state().pages.size(), 2u);
  EXPECT_EQ(preview.state().generation, 2);
}

TEST(PdfPreviews, EditsAreDebouncedThenRefinedAndTheSelectedEntryIsShown) {
  core::FakeClock clock;
  std::vector<double> builtAt;
  int builds = 0;
  FullBookPreview preview(
      [&]() -> core::Task<BuiltBook> {
        ++builds;
        co_return BuiltBook{.pdf = pdfOfPages(3), .pageMap = {{"e1", 0}, {"e2", 2}}};
      },
      clock);
  preview.selectEntry("e2");  // before any page map: kept pending
  EXPECT_EQ(preview.state().jumpCounter, 0);
  preview.inputsChanged();
  clock.advance(std::chrono::milliseconds(100));
  preview.inputsChanged();
  clock.advance(std::chrono::milliseconds(239));
  EXPECT_EQ(builds, 0);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(builds, 1);  // one render, 240 ms after the second edit
  pumpUntil([&] { return !preview.state().loading; });
  EXPECT_EQ(preview.state().pageCount, 3);
  EXPECT_EQ(preview.state().jumpPage, 2);
  EXPECT_EQ(preview.state().jumpCounter, 1);
  const std::string draft = *preview.state().pages->at(0);
  clock.advance(std::chrono::milliseconds(450));
  pumpUntil([&] { return pngWidth(*preview.state().pages->at(0)) != pngWidth(draft); });
  EXPECT_EQ(builds, 1);                          // the refinement rasterises the same bytes
  EXPECT_GT(pngWidth(*preview.state().pages->at(0)), pngWidth(draft));  // at 110 dpi instead of 80
}

TEST(PdfPreviews, ABookPastThePageLimitShowsItsFirstPagesAndCountsTheRest) {
  FullBookPreview preview([]() -> core::Task<BuiltBook> { co_return BuiltBook{.pdf = pdfOfPages(260, PdfPageFormat{36, 36, {}})}; });
  preview.open();
  pumpUntil([&] { return !preview.state().loading; });
  EXPECT_EQ(preview.state().pages->size(), 250u);
  EXPECT_EQ(preview.state().pageCount, 260);
  EXPECT_TRUE(preview.state().truncated);
  EXPECT_FALSE(preview.state().error);
}

TEST(PdfPreviews, ANewRenderTakesThePlaceOfTheOlderImagesABatchAtATime) {
  FullBookPreview preview([]() -> core::Task<BuiltBook> { co_return BuiltBook{.pdf = pdfOfPages(260, PdfPageFormat{36, 36, {}})}; });
  preview.open();
  pumpUntil([&] { return !preview.state().loading; });
  const PreviewImages older = preview.state().pages;
  std::vector<PreviewImages> shown;
  auto watch = preview.watch([&](const FullBookPreviewState& s) {
    if (s.loading) shown.push_back(s.pages);
  });
  core::spawn(preview.render(kDraftPreviewDpi), "draft");
  pumpUntil([&] { return !preview.state().loading; });
  watch.disconnect();
  // Each list shown meanwhile holds the new images of its first pages, then the older images
  // themselves (shared, not copied) in their places.
  bool mixed = false;
  for (const auto& pages : shown) {
    ASSERT_EQ(pages->size(), 250u);
    std::size_t fresh = 0;
    while (fresh < pages->size() && (*pages)[fresh] != (*older)[fresh]) ++fresh;
    mixed = mixed || (fresh > 0 && fresh < pages->size());
    for (std::size_t i = fresh; i < pages->size(); ++i) EXPECT_EQ((*pages)[i], (*older)[i]) << i;
    for (std::size_t i = 0; i < fresh; ++i) EXPECT_EQ(pngWidth(*(*pages)[i]), 40u) << i;  // 36 points at 80 dpi
  }
  EXPECT_TRUE(mixed);
  const auto& done = *preview.state().pages;
  ASSERT_EQ(done.size(), 250u);
  for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(pngWidth(*done[i]), 40u) << i;
}

// A book of several batches (as many pages as the preview shows) whose pages differ in width: every
// image of a render, and of one at another resolution after it, is the one a page-by-page render of
// that page gives, in its place.
TEST(PdfPreviews, EveryBatchOfARenderGivesThePagesOfAPageByPageRender) {
  PdfDocument doc;
  for (int i = 0; i < kFullBookPreviewPageLimit; ++i) {
    PdfFixedPage page;
    page.format = PdfPageFormat{36.0 + 9 * (i % 11), 36, {}};
    doc.addPage(std::move(page));
  }
  const std::string pdf = doc.save();
  FullBookPreview preview([&pdf]() -> core::Task<BuiltBook> { co_return BuiltBook{.pdf = pdf}; });
  for (const double dpi : {kDraftPreviewDpi, kPreviewDpi}) {
    core::spawn(preview.render(dpi), "render");
    pumpUntil([&] { return !preview.state().loading; });
    const RasterizedPdf serial = rasterizePdf(pdf, dpi);
    const auto& pages = *preview.state().pages;
    ASSERT_EQ(pages.size(), serial.pngs.size()) << dpi;
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(*pages[i], serial.pngs[i]) << "page " << i << " at " << dpi;
  }
}

// The book's builder reads its inputs where it is called (the dialog's state, on the main loop), and
// the worker that builds the book copies the shared entries, leaving the list as it was.
TEST(PdfPreviews, TheBookBuilderReadsItsInputsOnTheCallingThreadAndLeavesTheSharedEntriesAlone) {
  std::vector<SetlistPrintEntry> list;
  for (int n = 1; n <= 6; ++n) {
    SetlistPrintEntry e;
    e.entryId = e.songId = "e" + std::to_string(n);
    e.title = "Song " + std::to_string(n);
    e.chordProText = "{title: " + e.title + "}\n";
    for (int line = 0; line < 40; ++line) e.chordProText += "[G]Line " + std::to_string(line) + " of [C]" + e.title + "\n";
    list.push_back(std::move(e));
  }
  const auto entries = std::make_shared<const std::vector<SetlistPrintEntry>>(list);
  BookPdfRequest request;
  request.header.title = "Set";
  request.pageFormat = pageFormatFor(request.book);
  std::vector<std::thread::id> readOn;
  auto build = fullBookBuilder([&] {
    readOn.push_back(std::this_thread::get_id());
    return BookPreviewInputs{request, entries};
  });
  const BuiltBook book = runUntilComplete(build());
  EXPECT_EQ(readOn, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_GT(book.pageCount, kFirstPreviewPages);
  ASSERT_EQ(entries->size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ((*entries)[i].chordProText, list[i].chordProText) << i;
    EXPECT_TRUE(book.pageMap.count(list[i].entryId)) << list[i].entryId;
  }
}

}  // namespace
}  // namespace qzv::printing
