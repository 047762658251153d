// Printing a sheet song from its stored file.
#include "printing/ui/sheet_song_print.h"

#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/paths.h"
#include "core/worker.h"
#include "l10n/messages/print_share.h"
#include "printing/output/sheet_print.h"
#include "printing/ui/user_visible_error.h"
#include "widgets/ui/catalog.h"

namespace qzv::printing {

// Resolves the song to a stored file, reads it on a worker and hands the system print dialog a
// callback that yields PDF bytes for a page format. A song without a usable file is reported
// before any reading starts; later failures land in the one catch block. The window is held by
// reference across the wait, so it must outlive the task.
core::Task<void> printSheetSong(Gtk::Window& window, database::Song song, SystemPrintOptions options) {
  const auto& catalog = *widgets::catalogOf(window);
  const auto found = sheetPrintFileFor(song, core::paths().applicationSupportDirectory());
  if (const auto* problem = std::get_if<SheetPrintProblem>(&found)) {
    l10n::PrintShareMessages m(catalog);
    const bool none = *problem == SheetPrintProblem::noAttachment;
    reportUserVisibleError(window, "print_sheet", std::string(none ? m.sheetAttachmentMissing() : m.sheetFileNotFoundOnDevice()),
                           {.error = std::make_exception_ptr(core::Exception(none ? "no attachment" : "missing file"))});
    co_return;
  }
  const SheetPrintFile sheet = std::get<SheetPrintFile>(found);
  try {
    // The path is copied into the worker's closure. A file that cannot be opened throws, so it is
    // not mistaken for an empty one.
    const std::string bytes = co_await core::onWorker([file = sheet.file] {
      std::ifstream in(file, std::ios::binary);
      if (!in) throw core::Exception("cannot read " + file.string());
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    });
    // The window may be hidden while the file is read: the print goes on only while it is shown.
    if (!window.get_visible()) co_return;
    PdfLayoutCallback layout;
    if (sheet.pdf) {
      // A stored PDF ignores the requested format, so paper chosen in the dialog does not reflow
      // it.
      layout = [bytes](const PdfPageFormat&) { return bytes; };
    } else {
      imageSheetPdf(bytes, defaultPrintPageFormat());  // an image that does not decode fails here, once
      // The image is laid out anew for each format asked for, from the closure's own copy of the
      // bytes.
      layout = [bytes](const PdfPageFormat& format) { return imageSheetPdf(bytes, format); };
    }
    printPdfThroughSystemDialog(&window, sheet.title, layout, options);
  } catch (...) {
    if (!window.get_visible()) co_return;
    const auto error = std::current_exception();
    reportUserVisibleError(window, "print_sheet", l10n::PrintShareMessages(catalog).printFailed(core::errorText(error)),
                           {.error = error});
  }
}

}  // namespace qzv::printing
