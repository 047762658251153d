// Save PDF of the song print output: the bytes are built first, the desktop's file chooser asks for
// the target, a name that gains ".pdf" and then names an existing file is confirmed before it is
// replaced, and the file is written through a temporary file renamed over the target.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/task.h"
#include "printing/output/song_pdf_output.h"

namespace qzv::printing {

struct SavePdfHooks {
  // The chosen path for the suggested file name; none when the chooser was cancelled.
  std::function<core::Task<std::optional<std::filesystem::path>>(Gtk::Widget&, std::string suggestedName)> pickPath;
  // True when the user agrees to replace the existing file.
  std::function<core::Task<bool>(Gtk::Widget&, const std::filesystem::path&)> confirmReplace;
};
// The desktop's file chooser (it asks itself about a chosen name that exists) and the confirmation.
SavePdfHooks systemSavePdfHooks();

// The file name offered for a song: its title with characters files cannot carry replaced, "song"
// when nothing is left, and ".pdf".
std::string suggestedPdfFileName(const std::string& title);

// Where a save reports its failures: the log area of a failed build and of a failed choice or
// write, each with the debug-console line written first (none: no line).
struct SavePdfReport {
  std::string buildArea = "print_save_pdf";
  std::string writeArea = "print_save_file";
  std::optional<std::string> buildConsole, writeConsole;
};

// Builds the PDF for the page format (on a worker), asks for the target and writes it; failures
// are reported on `context` as `report` says. The written path, or none.
core::Task<std::optional<std::filesystem::path>> saveSongPdf(Gtk::Widget& context, const SongPrintInput& song,
                                                             const SongPdfGenerator& generator,
                                                             const PdfPageFormat& format, SavePdfHooks hooks,
                                                             SavePdfReport report = {});

// A built PDF that puts itself at the chosen target (throws when it cannot).
using PlacePdf = std::function<void(const std::filesystem::path& target)>;
// Saves as `saveSongPdf` does, with `build` (run on a worker) giving the built PDF: one that is
// too long to hold in memory whole is built into a file and moved into place.
core::Task<std::optional<std::filesystem::path>> savePdf(Gtk::Widget& context, std::string title,
                                                         std::function<PlacePdf()> build, SavePdfHooks hooks,
                                                         SavePdfReport report = {});

}  // namespace qzv::printing
