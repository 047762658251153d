// Save PDF: build, choose, confirm a replaced file, write atomically, tell where it went.
#include "printing/ui/song_pdf_save.h"

#include "chordpro/text_util.h"
#include "core/errors.h"
#include "core/worker.h"
#include "diagnostics/debug_console.h"
#include "printing/dialogs/print_dialog_rules.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/failure_notices.h"
#include "l10n/messages/print_hints.h"
#include "library/storage_errors.h"
#include "printing/ui/user_visible_error.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::printing {

// Saves a PDF in two stages: a build function runs on a worker and returns a second function,
// which puts the result at the path chosen afterwards. The song variant only wraps its generator
// in that shape and leaves the rest to the general save. Asking for a path and confirming a
// replacement go through hooks, so the flow also runs without the desktop's chooser. A failed
// build, a cancelled chooser, a refused replacement and a failed write all end in no path.
std::string suggestedPdfFileName(const std::string& title) { return songPrintFileBaseName(title) + ".pdf"; }

SavePdfHooks systemSavePdfHooks() {
  SavePdfHooks hooks;
  hooks.pickPath = [](Gtk::Widget& context, std::string suggested) -> core::Task<std::optional<std::filesystem::path>> {
    l10n::ControlRowsMessages text(*widgets::catalogOf(context));
    // The toplevel of a widget that sits in no window is not a window, hence the cast and the
    // check before the chooser gets a parent.
    auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
    auto chooser = Gtk::FileChooserNative::create(std::string(text.savePdfAction()), Gtk::FILE_CHOOSER_ACTION_SAVE);
    if (window) chooser->set_transient_for(*window);
    chooser->set_do_overwrite_confirmation(true);
    chooser->set_current_name(suggested);
    // Any response but accept, such as closing the chooser, counts as cancelled.
    if (chooser->run() != Gtk::RESPONSE_ACCEPT) co_return std::nullopt;
    co_return std::filesystem::path(chooser->get_filename());
  };
  hooks.confirmReplace = [](Gtk::Widget& context, const std::filesystem::path& path) -> core::Task<bool> {
    const auto& catalog = *widgets::catalogOf(context);
    widgets::ConfirmDialogOptions options;
    options.confirmLabel = std::string(l10n::EditorMenusMessages(catalog).replaceButton());
    options.message = l10n::PrintHintsMessages(catalog).replaceExistingPdf(path.filename().string());
    options.destructive = true;
    co_return co_await widgets::showConfirmDialog(context, options);
  };
  return hooks;
}

core::Task<std::optional<std::filesystem::path>> saveSongPdf(Gtk::Widget& context, const SongPrintInput& song,
                                                             const SongPdfGenerator& generator,
                                                             const PdfPageFormat& format, SavePdfHooks hooks,
                                                             SavePdfReport report) {
  // The generator and format are captured by value because the closure runs on a worker after this
  // function has returned its task.
  auto build = [generator, format]() -> PlacePdf {
    // Shared ownership keeps the bytes alive until they are written, and copying the returned
    // function does not copy the PDF.
    auto bytes = std::make_shared<const std::string>(generator(format));
    return [bytes](const std::filesystem::path& target) { writePdfFile(target, *bytes); };
  };
  return savePdf(context, song.title, std::move(build), std::move(hooks), std::move(report));
}

core::Task<std::optional<std::filesystem::path>> savePdf(Gtk::Widget& context, std::string title,
                                                         std::function<PlacePdf()> build, SavePdfHooks hooks,
                                                         SavePdfReport report) {
  const auto& catalog = *widgets::catalogOf(context);
  l10n::FailureNoticesMessages notices(catalog);
  PlacePdf place;
  std::exception_ptr failed;
  try {
    // Built on a worker: a book takes long enough to stall the window.
    place = co_await core::onWorker([build = std::move(build)] { return build(); });
  } catch (...) {
    failed = std::current_exception();
  }
  // The build comes before the chooser, so a song that cannot be built never makes the user pick a
  // name for nothing.
  if (failed) {
    if (report.buildConsole) diagnostics::debugPrint(*report.buildConsole + core::errorText(failed));
    reportUserVisibleError(context, report.buildArea, notices.couldNotBuildPdfNotice(core::errorText(failed)),
                           printFailureOptions(context, failed));
    co_return std::nullopt;
  }
  const auto chosen = co_await hooks.pickPath(context, suggestedPdfFileName(title));
  if (!chosen) co_return std::nullopt;
  const std::filesystem::path target = withPdfExtension(*chosen);
  // The chooser asked about the name it was given; a name that gained ".pdf" is asked about here.
  std::error_code error;
  // "Harbour" becomes "Harbour.pdf", which the chooser never checked, so an existing file is asked
  // about here. "Other.PDF" stays as it is and is not asked about twice.
  if (target != *chosen && std::filesystem::exists(target, error)) {
    // Refusing ends the save; the chooser is not opened again.
    if (!co_await hooks.confirmReplace(context, target)) co_return std::nullopt;
  }
  try {
    place(target);
  } catch (...) {
    if (report.writeConsole) diagnostics::debugPrint(*report.writeConsole + core::errorText(std::current_exception()));
    // A storage error with its own wording uses that; any other falls back to the general error
    // text.
    const auto what = library::storageErrorText(catalog, std::current_exception());
    reportUserVisibleError(context, report.writeArea,
                           notices.saveFailedNotice(what.value_or(core::errorText(std::current_exception()))),
                           printFailureOptions(context, std::current_exception()));
    co_return std::nullopt;
  }
  // Without an overlay layer the message is left out, but the save still counts and the path is
  // returned.
  if (auto* layer = widgets::OverlayLayer::of(context)) {
    layer->showSnackBar({l10n::ControlRowsMessages(catalog).savedToPath(target.string()), std::chrono::milliseconds(4000),
                         std::nullopt, nullptr});
  }
  co_return target;
}

}  // namespace qzv::printing
