// The import dialogs, the outcome notices, the exports and the wiring of the import command.
#include "import_export/ui/import_screens.h"

#include "commands/commands.h"

#include <gdkmm/pixbufloader.h>
#include <glibmm/miscutils.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "chordpro/meta_directives.h"
#include "chordpro/text_util.h"
#include "core/container.h"
#include "core/paths.h"
#include "core/utf16.h"
#include "core/worker.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "chords/ui/chord_definition_dialogs.h"
#include "chords/ui/chord_library_screen.h"
#include "import_export/chord_import.h"
#include "import_export/chordpro_export.h"
#include "import_export/document_text.h"
#include "import_export/import_seams.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/failure_notices.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/import.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/reachability.h"
#include "l10n/messages/sharing.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/song_details.h"
#include "l10n/providers.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/song_list_state.h"
#include "library/song_rows.h"
#include "library/storage_errors.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/import_export_links.h"
#include "library/song_selection.h"
#include "library/ui/receive_only_notice.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"
#include "library/song_list_seams.h"

namespace qzv::import_export {

using namespace std::chrono_literals;

namespace {

// The services these screens use.

std::string str(std::string_view s) { return std::string(s); }

// Asks the provider at each call instead of keeping a catalog, so a notice is worded from the
// state in force when it is shown.
const l10n::AppLocalizations& appTexts() { return *l10n::appLocalizationsProvider().state(); }

// Depth-first search for an overlay layer: the widget itself is tested first, then its children in
// container order, and the first hit wins. A null widget gives null, which lets callers pass the
// application window without checking that there is one.
widgets::OverlayLayer* findLayer(Gtk::Widget* w) {
  if (!w) return nullptr;
  if (auto* layer = dynamic_cast<widgets::OverlayLayer*>(w)) return layer;
  if (auto* container = dynamic_cast<Gtk::Container*>(w))
    for (Gtk::Widget* child : container->get_children())
      if (auto* found = findLayer(child)) return found;
  return nullptr;
}

// Without an application window or a layer inside it the text is dropped silently. Callers that
// need a record of a failure write it to the log themselves before they come here.
void showNotice(std::string text, std::chrono::milliseconds duration) {
  if (auto* layer = findLayer(widgets::applicationWindow())) layer->showSnackBar({std::move(text), duration, {}, {}});
}

// Both separators count, whichever stands last: "/music/a.pro" and "C:\music\a.pro" both give
// "a.pro". A name without a separator comes back whole, and a path that ends in a separator gives
// an empty string.
std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string bufferText(Gtk::TextView& view) { return view.get_buffer()->get_text().raw(); }

// The label is managed, so the box owns it and the returned pointer is good for as long as the
// label stays in the box. It is returned so that callers can chain further styling onto it.
Gtk::Label* label(Gtk::Box& box, const std::string& text, bool wrap = true) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  l->set_line_wrap(wrap);
  box.pack_start(*l, Gtk::PACK_SHRINK);
  return l;
}

// The label's text in `points` and `weight`.
Gtk::Label* styled(Gtk::Label* l, double points, Pango::Weight weight = Pango::WEIGHT_NORMAL) {
  auto attrs = Pango::AttrList();
  // Pango counts font sizes in units of 1/PANGO_SCALE of a point, and PANGO_SCALE is 1024, so 14
  // points become 14336. The cast drops what is left of a fractional product.
  auto size = Pango::Attribute::create_attr_size(static_cast<int>(points * PANGO_SCALE));
  auto bold = Pango::Attribute::create_attr_weight(weight);
  attrs.insert(size);
  attrs.insert(bold);
  l->set_attributes(attrs);
  return l;
}

// Shows the dialog as a route of `navigator` (the root navigator when none is given) and gives the
// value it closed with.
template <class T>
core::Task<std::optional<T>> showForResult(std::unique_ptr<Gtk::Dialog> dialog, widgets::Navigator* navigator = nullptr) {
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return std::nullopt;
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // any_cast compares the exact type, so T has to be the very type the dialog hands to
  // popRouteSafely: SongImportMode for the source dialog, PdfImportChoice for the PDF dialog. A
  // dialog closed without a value, as by its cancel button, gives none, which callers read as
  // "stop here".
  if (const T* value = std::any_cast<T>(&answer)) co_return *value;
  co_return std::nullopt;
}

// The bool is a placeholder: the value the dialog closes with is dropped, and the task just ends
// when the dialog has closed.
core::Task<void> showDialog(std::unique_ptr<Gtk::Dialog> dialog) { co_await showForResult<bool>(std::move(dialog)); }

// One function serves the open, folder and save choosers. The patterns are bare extensions, and an
// empty list means no filter. The parameters are taken by value because a coroutine keeps its
// parameters in its own frame, where they outlive the caller's strings while the chooser is open.
core::Task<std::optional<std::string>> openNative(std::string title, Gtk::FileChooserAction action,
                                                  std::optional<std::string> initialDir,
                                                  std::vector<std::string> patterns, std::string suggested = {}) {
  Gtk::Window* window = widgets::applicationWindow();
  auto chooser = Gtk::FileChooserNative::create(title, action);
  if (window) chooser->set_transient_for(*window);
  // Without a folder of its own the chooser would open on its list of recent files, where a folder
  // chooser offers nothing to open and a typed folder is not taken: it opens in the working folder.
  chooser->set_current_folder(initialDir && !initialDir->empty() ? *initialDir : Glib::get_current_dir());
  // A suggested name makes sense in a save chooser, and the callers that open files or folders
  // leave it empty. The chooser's own overwrite question covers the name as it was typed, which is
  // why chooseExportTarget asks again after it has added an extension.
  if (!suggested.empty()) {
    chooser->set_current_name(suggested);
    chooser->set_do_overwrite_confirmation(true);
  }
  if (!patterns.empty()) {
    // A filter without a name shows as "Untitled filter" in the chooser.
    const l10n::ImportMessages m(appTexts());
    auto filter = Gtk::FileFilter::create();
    // The list is compared as a whole: exactly {"txt"} takes the text-file name, and any other
    // list, even one that contains txt among others, takes the name for supported files.
    filter->set_name(str(patterns == std::vector<std::string>{"txt"} ? m.textFilesFilter() : m.supportedFilesFilter()));
    for (const auto& p : patterns) filter->add_pattern("*." + p);
    chooser->add_filter(filter);
  }
  co_return co_await widgets::runFileChooser(chooser);
}

// What the screens keep for the import: the chains of the choices steps and the outcome watch.
class ImportScreens : public sigc::trackable {
 public:
  // Takes the two controllers from the container and follows three sources: the song import, the
  // chord import and the export progress. The callbacks capture this, so the destructor has to
  // disconnect all three before anything else is torn down.
  explicit ImportScreens(core::Container& c)
      : services_(c), controller_(c.get<SongImportController>()), chordImport_(c.get<ChordImportController>()) {
    watch_ = controller_.watch([this](const SongImportStatus& s) { onStatus(s); });
    chordWatch_ = chordImport_.watch([this](const ChordImportStatus& s) { onChordStatus(s); });
    exportWatch_ = c.get<ChordProExportProgress>().watch([this](const ExportProgress& p) { showExportProgress(p); });
  }
  ~ImportScreens() {
    watch_.disconnect();
    chordWatch_.disconnect();
    exportWatch_.disconnect();
    // The card sits in a layer this class does not own, so it is taken off while exportCard_ and
    // the layer pointer still exist. The empty progress value is passed for that.
    showExportProgress({});
    // The watches are already disconnected at this point, so a status change set off by cancelling
    // the tasks or the pending import no longer reaches onStatus, which would otherwise show
    // notices or open dialogs during teardown.
    lifetime_.cancelAll();
    // A run whose choices were being asked ends with its temporary folder.
    controller_.cancelPendingImport();
  }
  // The owner of the tasks for imports, exports and confirmations started elsewhere in these
  // functions. They are spawned here and not on a dialog, so that they go on after the dialog that
  // started them has closed.
  core::Lifetime& lifetime() { return lifetime_; }
  core::Notifier<bool>& running() { return running_; }

 private:
  void onStatus(const SongImportStatus& status) {
    // Set before any branch can return, so the flag follows each status, also the one that waits
    // for the user's choices. The song list reads it through importRunning().
    running_.set(controller_.inProgress());
    if (std::holds_alternative<ImportAwaitingChoices>(status)) {
      // The choices step starts from an idle callback, after the controller has finished
      // delivering this status, instead of changing its state from inside its own notification.
      // track_obj drops the callback when the screens are destroyed first.
      Glib::signal_idle().connect_once(sigc::track_obj(
          [this] { lifetime_.spawn(controller_.confirmImportChoices(), "import choices", "import_song"); }, *this));
      return;
    }
    const auto& texts = appTexts();
    // A status that is not an outcome, such as idle, has no notice, and nothing below runs for it.
    // That is also what ends the cycle: the reset queued further down brings a new status that
    // stops here.
    if (const auto notice = importOutcomeNotice(status, texts)) {
      std::vector<ImportFileError> errors;
      if (const auto* f = std::get_if<ImportFinished>(&status)) {
        // Copied out of the status, because the list is moved into the skipped-files dialog
        // further down while the status itself belongs to the controller and is about to be reset.
        errors = f->errors;
        if (!errors.empty()) {
          std::string data;
          // One line per file, separated by line breaks and holding the bare file name and the
          // reason; the folder part of the path is left out of the log.
          for (const auto& e : errors) data += (data.empty() ? "" : "\n") + fileNameOf(e.path) + " — " + importSkipReasonText(e.reason);
          diagnostics::logUserVisible("song_import_partial", notice->first + "\n" + data);
        }
        // The new song is selected when the run had no errors at all. Files that repeat a library
        // song are in the error list too, so even a single repeat leaves the selection alone and
        // opens the skipped-files dialog instead.
        if (f->lastSongId && errors.empty()) services_.get<library::SongSelection>().selectSong(*f->lastSongId);
      } else if (const auto* failed = std::get_if<ImportFailed>(&status)) {
        diagnostics::logUserVisible("song_import", failed->failure.englishText());
      }
      // The second half of the notice marks something the user should have time to read, such as a
      // failure or skipped files: it stays for four seconds, a plain success for two.
      showNotice(notice->first, notice->second ? 4000ms : 2000ms);
      // Queued for the same reason as the choices step: the status being handled here is the one
      // that gets replaced. The notice text and the error list are copies by then, so the reset
      // takes nothing away from them.
      Glib::signal_idle().connect_once(sigc::track_obj([this] { controller_.resetToIdle(); }, *this));
      if (!errors.empty()) {
        auto dialog = std::make_unique<SkippedFilesDialog>(std::move(errors), texts);
        lifetime_.spawn(showDialog(std::move(dialog)), "skipped files", "import_song");
      }
    }
  }

  void onChordStatus(const ChordImportStatus& status) {
    // Set on each status, so the chord library sees true from the busy status on and false again
    // with whatever status follows it, be it success, failure or idle.
    services_.get<chords::ChordLibraryImportLink>().running.set(
        std::holds_alternative<ChordImportBusy>(status));
    const auto& texts = appTexts();
    if (const auto* done = std::get_if<ChordImportDone>(&status)) {
      showNotice(l10n::SongAppearanceMessages(texts).importedChordFingerings(done->count), 2000ms);
    } else if (const auto* failed = std::get_if<ChordImportFailed>(&status)) {
      diagnostics::logUserVisible("chord_import", failed->englishText());
      showNotice(chordImportFailureText(*failed, texts), 4000ms);
    } else {
      // Idle and busy statuses leave here without queuing a reset. Were the idle status to go on,
      // each reset would bring the next one about.
      return;
    }
    Glib::signal_idle().connect_once(sigc::track_obj([this] { chordImport_.resetToIdle(); }, *this));
  }

  // The card over the window's content while the library archive is written: the text and a bar
  // at done of total (moving back and forth before the first song is done).
  void showExportProgress(const ExportProgress& progress) {
    if (!progress.running()) {
      // The layer belongs to the window and may be gone before the export ends. The alive token is
      // therefore tested before the raw layer pointer is used, and hasFloating() then makes sure
      // that the card is still in the layer before it is removed.
      if (exportCard_ && cardLayer_ && cardAlive_ && cardLayer_->hasFloating(*exportCard_)) cardLayer_->removeFloating(*exportCard_);
      exportCard_.reset();
      cardLayer_ = nullptr;
      return;
    }
    if (!exportCard_) {
      cardLayer_ = findLayer(widgets::applicationWindow());
      // With no layer to show it in, no card is made and exportCard_ stays empty, so the next
      // progress value looks for a layer again. The export itself does not depend on the card.
      if (!cardLayer_) return;
      // Taken together with the layer pointer and tested before that pointer is used for removal;
      // the pointer alone would not tell that the layer has been destroyed.
      cardAlive_ = cardLayer_->aliveToken();
      exportCard_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
      exportCard_->get_style_context()->add_class("qzv-card");
      exportCard_->set_border_width(12);
      auto* text = Gtk::make_managed<Gtk::Label>(str(l10n::ExportTrashMessages(appTexts()).exportingLibrary()));
      text->set_xalign(0);
      exportCard_->pack_start(*text, Gtk::PACK_SHRINK);
      // Managed, and owned by the card once it is packed. The pointer is good while exportCard_ is
      // set, so it is used below only after the block that makes the card.
      exportBar_ = Gtk::make_managed<Gtk::ProgressBar>();
      barStyle_ = Gtk::CssProvider::create();
      barStyle_->load_from_data(exportProgressBarTheme(widgets::themeOf(*exportCard_)));
      // One step above the application priority, so these rules win over style sheets that were
      // added at the plain application priority.
      exportBar_->get_style_context()->add_provider(barStyle_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
      widgets::setAccessible(*exportBar_, text->get_text().raw());
      exportCard_->pack_start(*exportBar_, Gtk::PACK_SHRINK);
      exportCard_->show_all();
      const double w = 300, h = 64;
      // Places the card 16 pixels from the right and bottom edges. In a layer 1000 pixels wide the
      // left edge is at 1000 - 300 - 16 = 684. A layer too small for the card gives a negative
      // number, which is raised to 0 so that the card starts inside the layer.
      cardLayer_->addFloating(*exportCard_, {std::max(0.0, cardLayer_->get_allocated_width() - w - 16),
                                             std::max(0.0, cardLayer_->get_allocated_height() - h - 16), w, h});
    }
    if (progress.done <= 0) {
      // A pulse moves the bar by one step per call, so before the first song is done the bar moves
      // as often as progress values arrive, not on a timer of its own.
      exportBar_->pulse();
    } else {
      // The cast keeps the division from being done in integers, where 3 of 12 would be 0 and not
      // 0.25. The upper bound holds the bar at full should done run past total.
      exportBar_->set_fraction(std::min(1.0, static_cast<double>(progress.done) / progress.total));
    }
  }

  core::Container& services_;
  SongImportController& controller_;
  ChordImportController& chordImport_;
  std::unique_ptr<Gtk::Box> exportCard_;
  Gtk::ProgressBar* exportBar_ = nullptr;
  Glib::RefPtr<Gtk::CssProvider> barStyle_;
  // Not owned, and looked at together with cardAlive_. It is set when the card is made and cleared
  // when the card goes, so both are either in use or empty.
  widgets::OverlayLayer* cardLayer_ = nullptr;
  core::AliveToken cardAlive_;
  core::Notifier<bool> running_{false};
  sigc::connection watch_, chordWatch_, exportWatch_;
  // Declared last, so it is destroyed before the members above it, which the tasks it holds may
  // still refer to.
  core::Lifetime lifetime_;
};

}  // namespace

std::string exportProgressBarTheme(const settings::AppThemeData& theme) {
  const auto& scheme = theme.scheme;
  // Both nodes get the same height of 6 pixels and a radius of half of that, which rounds the ends
  // fully. Borders, shadows and background images are switched off because a desktop theme may
  // draw them, and a background image would cover the plain colour set here.
  return "progressbar trough { min-height: 6px; border-radius: 3px; border: none; box-shadow: none; background-image: none; "
         "background-color: " + core::cssColor(scheme.secondaryContainer) + "; }\n"
         "progressbar progress { min-height: 6px; border-radius: 3px; border: none; box-shadow: none; background-image: none; "
         "background-color: " + core::cssColor(scheme.primary) + "; }\n";
}

// ---- texts

std::string chordImportFailureText(const ChordImportFailed& failed, const l10n::AppLocalizations& texts) {
  const l10n::ImportMessages m(texts);
  // The message is settled in steps: a storage error's own sentence if there is one, else the
  // detail text. The two kinds below then replace it with a wording of their own, and the result
  // is put inside the general sentence for a failed import.
  std::string message = failed.storage ? library::fileSystemErrorSentence(texts, *failed.storage) : failed.detail;
  if (failed.kind == ChordImportFailure::noDefinitions) message = str(m.noValidChordDefinitions());
  if (failed.kind == ChordImportFailure::readFailed) message = m.couldNotReadFile(failed.detail);
  return m.importFileFailed(message);
}

core::Task<void> confirmChordDefinitionImport(core::Container& c, Gtk::Widget& context) {
  auto& controller = c.get<ChordImportController>();
  // Tested before the dialog opens, so that a second request during a running import ends quietly
  // instead of asking for a confirmation that would lead nowhere.
  if (controller.busy()) co_return;
  // Over the whole window when the root navigator is there.
  Gtk::Widget* host = widgets::applicationWindow();
  // Without a window, or when the window has no navigator, the dialog is opened from the caller's
  // widget instead, which may have a navigator of its own.
  if (!host || !widgets::Navigator::of(*host)) host = &context;
  const bool chosen = co_await chords::showChordDefinitionImportDialog(*host);
  if (!chosen) co_return;
  // Spawned as a task of its own and not awaited: this coroutine ends with the confirmation, and
  // the result of the import reaches the user through onChordStatus.
  c.get<ImportScreens>().lifetime().spawn(controller.importChordDefinitionFile(), "import chord fingerings",
                                          "import_chord");
}

std::string localizedSkipReason(const ImportSkipReason& r, const l10n::AppLocalizations& texts) {
  const l10n::ImportMessages m(texts);
  using K = ImportSkipReasonKind;
  // There is no default case, so a compiler that checks switches over enums can point out a kind
  // that was added without a text. Cases whose sentence has a gap pass the detail in, the others
  // use a fixed sentence.
  switch (r.kind) {
    case K::duplicate:
      return r.artist.empty() ? m.importSkippedDuplicate(r.detail) : m.importSkippedDuplicateByArtist(r.detail, r.artist);
    case K::sheetStoreFailed:
      // A known storage error is told in the catalog's sentence for it; the raw detail is the
      // fallback when there is none.
      return m.couldNotStoreSheetFile(r.storage ? library::fileSystemErrorSentence(texts, *r.storage) : r.detail);
    case K::pdfDamaged: return str(m.pdfDamaged());
    case K::pdfPasswordProtected: return str(m.pdfPasswordProtected());
    case K::notAPdf: return str(m.notARealPdf());
    case K::notSheetFile: return str(m.notSheetImportFile());
    case K::pdfTextUnavailable: return str(m.couldNotExtractPdfText());
    case K::unsupportedType: return m.unsupportedFileType(r.detail);
    case K::couldNotImport: return str(m.couldNotImportFile());
    case K::importFailed: return m.importFileFailed(r.detail);
    case K::readFailed: return m.couldNotReadFile(r.detail);
    case K::unreadableEncoding: return str(m.fileUnreadableEncoding());
    case K::readOrParseFailed: return str(m.couldNotReadOrParseFile());
    case K::unreadable: return str(m.couldNotReadThisFile());
    case K::noText: return str(m.fileHasNoText());
    case K::emptyFile: return str(m.fileIsEmpty());
    case K::tooLargeForSong: return m.fileTooLargeForSong(r.detail);
  }
  // Reached by a value outside the cases above. The general reason text, the same one the log
  // uses, still says something then.
  return importSkipReasonText(r);
}

// Splits the error list into files that failed and files that repeat a library song, in that
// order. Five entries of which two are duplicates give {3, 2}. Both halves have the same type, so
// callers have to unpack them in this order.
std::pair<std::int64_t, std::int64_t> failedAndRepeatedFiles(const std::vector<ImportFileError>& errors) {
  const auto repeats = std::count_if(errors.begin(), errors.end(),
                                     [](const ImportFileError& e) { return e.reason.kind == ImportSkipReasonKind::duplicate; });
  return {static_cast<std::int64_t>(errors.size()) - repeats, repeats};
}

// Gives the notice text and whether it is a warning, which onStatus turns into a longer showing
// time. It works from the status and the catalog alone and shows nothing itself.
std::optional<std::pair<std::string, bool>> importOutcomeNotice(const SongImportStatus& status,
                                                                 const l10n::AppLocalizations& texts) {
  const l10n::ImportMessages m(texts);
  auto summaryLine = [&m](const SkippedFilesSummary& s) -> std::string {
    if (s.count <= 0) return {};
    std::string exts;
    // Names at most six extensions. With eight of them the list is the first six, separated by
    // commas, followed by an ellipsis; the number in the sentence is still the count of all
    // skipped files.
    for (std::size_t i = 0; i < s.extensions.size() && i < 6; ++i) exts += (i ? ", " : "") + s.extensions[i];
    if (s.extensions.size() > 6) exts += "…";
    return "\n" + m.filesSkippedSummary(s.count, exts);
  };
  if (const auto* f = std::get_if<ImportFinished>(&status)) {
    const auto [failed, repeats] = failedAndRepeatedFiles(f->errors);
    // Repeats are not counted as failures. With ten songs imported and three errors, one of them a
    // duplicate, the text says ten imported with two failures and then adds one file already in
    // the library.
    std::string count = failed == 0 ? m.importedSongs(f->imported) : m.importedSongsWithFailures(f->imported, failed);
    if (repeats > 0) count += " " + m.filesAlreadyInLibrary(repeats);
    // Marked as a warning also when nothing failed but files were repeated or skipped, since the
    // text is then longer than the plain count.
    return std::make_pair(count + summaryLine(f->skipped), !f->errors.empty() || f->skipped.count > 0);
  }
  if (const auto* failed = std::get_if<ImportFailed>(&status)) {
    std::string message;
    switch (failed->failure.kind) {
      case ImportFailureKind::errorText: message = failed->failure.detail; break;
      case ImportFailureKind::folderUnreadable: message = m.couldNotReadFolder(failed->failure.detail); break;
      case ImportFailureKind::fileInaccessible: message = m.couldNotAccessFile(failed->failure.detail); break;
      case ImportFailureKind::noSongFilesInFolder: message = str(m.noSupportedSongFilesInFolder()); break;
      case ImportFailureKind::noImportableFiles: message = str(m.noImportableFiles()); break;
      case ImportFailureKind::archiveDamaged: message = m.importArchiveDamaged(failed->failure.detail); break;
      case ImportFailureKind::archiveTooLarge: message = m.importArchiveTooLarge(failed->failure.detail); break;
    }
    // Comes after the switch on purpose: when the failure carries a storage error, the sentence
    // for that error replaces whatever text the kind has chosen.
    if (failed->failure.storage) message = library::fileSystemErrorSentence(texts, *failed->failure.storage);
    return std::make_pair(l10n::LibraryActionsMessages(texts).importFailed(message) + summaryLine(failed->skipped), true);
  }
  if (std::holds_alternative<ImportBlockedByLiveSession>(status))
    return std::make_pair(str(l10n::CommonMessages(texts).liveFollowEditBlocked()), true);
  if (std::holds_alternative<ImportBlockedReceiveOnly>(status))
    return std::make_pair(str(l10n::AccountDevicesMessages(texts).receiveOnlyLockCreateImport()), true);
  // What is left are states in which nothing has ended yet, or nothing has started. They have no
  // notice, and the caller then does nothing.
  return std::nullopt;
}

// ---- the source dialog

SongImportDialog::SongImportDialog(SongImportMode mode, TextImportNotifier& notifier,
                                   const SongImportController& controller, const l10n::AppLocalizations& texts)
    : notifier_(notifier),
      controller_(controller),
      texts_(texts),
      mode_(mode),
      cancel_(*add_button(str(l10n::CommonMessages(texts).cancelAction()), Gtk::RESPONSE_CANCEL)) {
  const l10n::ReachabilityMessages r(texts);
  const l10n::SharingMessages sh(texts);
  set_title(str(r.importSourceTitle()));
  set_modal(true);
  widgets::setAccessible(cancel_, str(l10n::CommonMessages(texts).cancelAction()));

  auto& box = *get_content_area();
  box.set_spacing(12);
  box.set_border_width(16);
  // The order of this array is the order of the chips in the dialog.
  const std::pair<SongImportMode, std::string> chips[] = {
      {SongImportMode::file, str(r.importSourceFile())},
      {SongImportMode::folder, str(r.importSourceFolder())},
      {SongImportMode::web, str(r.importSourceWeb())},
      {SongImportMode::text, str(r.importSourceText())},
      {SongImportMode::setlist, str(l10n::BandStartMessages(texts).importSetlistFileAction())},
  };
  for (const auto& [m, text] : chips) {
    auto* chip = Gtk::make_managed<Gtk::ToggleButton>(text);
    widgets::setAccessible(*chip, text);
    chip->signal_clicked().connect([this, m = m, chip] {
      // In GTK 3 set_active() on a toggle button also emits clicked. refresh() sets the chips that
      // way, so without this guard it would call setMode() and through it itself again.
      if (syncing_) return;
      // A click on the chip that is already chosen switches it off in the widget. It is let
      // through because m equals mode_, and the refresh inside setMode() turns the chip on again,
      // so one chip stays active.
      if (chip->get_active() || m == mode_) setMode(m);
    });
    chips_.pack_start(*chip, Gtk::PACK_SHRINK);
    chipButtons_.emplace_back(m, chip);
  }
  box.pack_start(chips_, Gtk::PACK_SHRINK);

  explanation_.set_line_wrap(true);
  explanation_.set_xalign(0);
  explanation_.set_valign(Gtk::ALIGN_START);
  // The stack has three pages, named "explain", "text" and "done". refresh() picks them by these
  // names, so a name changed here has to change there too.
  stack_.add(explanation_, "explain");

  // The input panel.
  error_.set_line_wrap(true);
  error_.set_xalign(0);
  error_.get_style_context()->add_class("error");
  errorDetail_.set_line_wrap(true);
  errorDetail_.set_xalign(0);
  errorDetail_.set_opacity(0.7);
  input_.pack_start(error_, Gtk::PACK_SHRINK);
  input_.pack_start(errorDetail_, Gtk::PACK_SHRINK);
  addressLabel_.set_text(str(sh.webImportUrlLabel()));
  addressLabel_.set_xalign(0);
  input_.pack_start(addressLabel_, Gtk::PACK_SHRINK);
  address_.set_placeholder_text(str(sh.webImportUrlHint()));
  widgets::setAccessible(address_, str(sh.webImportUrlLabel()));
  address_.signal_activate().connect([this] { startFetchOrConvert(); });
  input_.pack_start(address_, Gtk::PACK_SHRINK);
  pasteLabel_.set_text(str(sh.webImportSongTextLabel()));
  pasteLabel_.set_xalign(0);
  input_.pack_start(pasteLabel_, Gtk::PACK_SHRINK);
  paste_.set_monospace(true);
  paste_.set_wrap_mode(Gtk::WRAP_NONE);
  paste_.set_tooltip_text(str(sh.webImportPasteHint()));
  widgets::setAccessible(paste_, str(sh.webImportSongTextLabel()), std::nullopt, str(sh.webImportPasteHint()));
  pasteScroll_.add(paste_);
  pasteScroll_.set_shadow_type(Gtk::SHADOW_IN);
  pasteScroll_.set_vexpand(true);
  input_.pack_start(pasteScroll_, Gtk::PACK_EXPAND_WIDGET);
  paste_.get_buffer()->signal_changed().connect([this] {
    // Each edit drops the timer of the one before, so the conversion starts once the text has been
    // left alone for the whole delay. In web mode an edit just stops the timer and starts none.
    autoConvert_.disconnect();
    if (mode_ != SongImportMode::text) return;
    autoConvert_ = Glib::signal_timeout().connect(
        [this] {
          // The conditions are read again when the timer fires, because the user may have changed
          // the mode, cleared the tick or emptied the text during the delay.
          if (mode_ == SongImportMode::text && ack_.get_active() && !chordpro::isBlank(bufferText(paste_)))
            startFetchOrConvert();
          // Returning false ends the timeout, so it fires once per pause in typing.
          return false;
        },
        static_cast<unsigned>(kAutoConvertDelay.count()));
  });
  // Dropped files and text are read as text and added to the paste area.
  paste_.drag_dest_set({Gtk::TargetEntry("text/uri-list"), Gtk::TargetEntry("text/plain"),
                        Gtk::TargetEntry("UTF8_STRING")},
                       Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
  // While something is dragged over the paste area its border is drawn 2 pixels wide in the accent.
  {
    const core::Argb accent = widgets::themePrimaryColor(widgets::themeOf(*this));
    char css[160];
    // The mask drops the alpha byte, since the rule is written with six hex digits: 0xFF336699
    // becomes #336699. snprintf keeps the rule inside the buffer.
    std::snprintf(css, sizeof css, "scrolledwindow.qzv-drop-accent { border: 2px solid #%06x; }",
                  static_cast<unsigned>(accent & 0xFFFFFFu));
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    pasteScroll_.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  paste_.signal_drag_motion().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
        pasteScroll_.get_style_context()->add_class("qzv-drop-accent");
        // Returning false leaves the drag to the text view's own handling, which goes on tracking
        // the drop position; this handler does no more than put the accent on.
        return false;
      },
      false);
  paste_.signal_drag_leave().connect([this](const Glib::RefPtr<Gdk::DragContext>&, guint) {
    pasteScroll_.get_style_context()->remove_class("qzv-drop-accent");
  });
  // The drop has its own handler for taking the accent off. It is connected before the handler
  // that reads the data, because that one stops the emission and handlers connected after it would
  // not run.
  paste_.signal_drag_data_received().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>&, int, int, const Gtk::SelectionData&, guint, guint) {
        pasteScroll_.get_style_context()->remove_class("qzv-drop-accent");
      },
      false);
  paste_.signal_drag_data_received().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data, guint, guint time) {
        std::vector<std::string> parts;
        const auto uris = data.get_uris();
        // Files come first: when the drop carries a URI list, its plain text form, which would be
        // the addresses themselves, is not read.
        if (!uris.empty()) {
          for (const auto& uri : uris) {
            try {
              // Throws Glib::Error for an address that is not a local file, such as one with an
              // https scheme. The catch below is inside the loop, so that entry is passed over and
              // the remaining ones are still read.
              const std::string path = Glib::filename_from_uri(uri);
              std::error_code ec;
              // The limit is 8 shifted left by 20, which is 8388608 bytes. The size call runs
              // before ec is tested, so a file that cannot be measured is left out as well, and a
              // huge file is turned away before any of it is loaded.
              if (std::filesystem::file_size(path, ec) > (8u << 20) || ec) continue;
              std::ifstream in(path, std::ios::binary);
              std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
              // A GTK text buffer takes UTF-8 only, so a file in another encoding or a binary one
              // is left out, and so is one with nothing but blank space.
              if (core::isValidUtf8(text) && !chordpro::isBlank(text)) parts.push_back(text);
            } catch (const Glib::Error&) {
            }
          }
        } else if (const std::string text = data.get_text().raw(); core::isValidUtf8(text) && !chordpro::isBlank(text)) {
          parts.push_back(text);
        }
        std::string joined;
        for (const auto& p : parts) joined += (joined.empty() ? "" : "\n") + p;
        if (!joined.empty()) addDroppedText(joined);
        // The first flag tells the source whether anything was taken; a drop without one usable
        // part is reported as failed. The second is false because the drop copies, so the source
        // must not delete its data.
        context->drag_finish(!joined.empty(), false, time);
        // Keeps the text view's default handler from running, which would insert the same dropped
        // text a second time at the drop position and finish the drag again.
        paste_.signal_drag_data_received().emission_stop();
      },
      false);
  // The check button gets a label of its own as its child, because the notice is long and needs
  // wrapping and a width limit that are set on the label.
  ack_.add(ackText_);
  ackText_.set_text(str(sh.webImportResponsibilityNotice()));
  ackText_.set_line_wrap(true);
  ackText_.set_xalign(0);
  ackText_.set_max_width_chars(60);
  widgets::setAccessible(ack_, str(sh.webImportResponsibilityNotice()));
  // The tick decides whether the convert button can be pressed, and refresh() is the place where
  // that is worked out.
  ack_.signal_toggled().connect([this] { refresh(); });
  input_.pack_start(ack_, Gtk::PACK_SHRINK);

  // The preview panel.
  fetching_.set_text(str(sh.webImportFetching()));
  preview_.pack_start(spinner_, Gtk::PACK_SHRINK);
  preview_.pack_start(fetching_, Gtk::PACK_SHRINK);
  duplicate_.set_text(str(sh.webImportDuplicate()));
  duplicate_.set_line_wrap(true);
  duplicate_.set_xalign(0);
  preview_.pack_start(duplicate_, Gtk::PACK_SHRINK);
  for (auto [entry, text] : {std::pair{&title_, str(sh.webImportTitleLabel())}, std::pair{&artist_, str(sh.webImportArtistLabel())},
                             std::pair{&album_, str(sh.webImportAlbumLabel())}}) {
    entry->set_placeholder_text(text);
    widgets::setAccessible(*entry, text);
    // An edit in one of the three fields is written into the directives of the preview text. While
    // syncing_ is set the change comes from the dialog itself, and passing it on would send the
    // two handlers back and forth between fields and text.
    entry->signal_changed().connect([this] {
      if (!syncing_) syncFieldsToText();
    });
    preview_.pack_start(*entry, Gtk::PACK_SHRINK);
  }
  previewHeading_.set_text(str(sh.webImportPreviewTitle()));
  previewHeading_.set_xalign(0);
  preview_.pack_start(previewHeading_, Gtk::PACK_SHRINK);
  chordPro_.set_monospace(true);
  widgets::setAccessible(chordPro_, str(sh.webImportPreviewTitle()));
  // The opposite direction: directives typed into the text are carried to the fields, under the
  // same guard.
  chordPro_.get_buffer()->signal_changed().connect([this] {
    if (!syncing_) syncTextToFields();
  });
  chordProScroll_.add(chordPro_);
  chordProScroll_.set_shadow_type(Gtk::SHADOW_IN);
  chordProScroll_.set_vexpand(true);
  preview_.pack_start(chordProScroll_, Gtk::PACK_EXPAND_WIDGET);
  previewEmpty_.set_text(str(sh.webImportPreviewEmpty()));
  previewEmpty_.set_line_wrap(true);
  preview_.pack_start(previewEmpty_, Gtk::PACK_EXPAND_WIDGET);
  textPage_.pack_start(input_, Gtk::PACK_EXPAND_WIDGET);
  textPage_.pack_start(preview_, Gtk::PACK_EXPAND_WIDGET);
  textPage_.set_homogeneous(true);
  stack_.add(textPage_, "text");

  doneIcon_.set_pixel_size(48);
  donePage_.pack_start(doneIcon_, Gtk::PACK_SHRINK);
  doneText_.set_line_wrap(true);
  donePage_.pack_start(doneText_, Gtk::PACK_SHRINK);
  donePage_.set_valign(Gtk::ALIGN_CENTER);
  stack_.add(donePage_, "done");
  box.pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);

  // The buttons.
  auto* actions = get_action_area();
  for (auto [button, text] : {std::pair{&convert_, str(sh.webImportConvert())}, std::pair{&add_, str(sh.webImportAddToLibrary())},
                              std::pair{&choose_, str(r.importDialogChooseFile())},
                              std::pair{&close_, str(sh.webImportDone())}}) {
    button->set_label(text);
    widgets::setAccessible(*button, text);
    actions->pack_end(*button, Gtk::PACK_SHRINK);
  }
  add_.get_style_context()->add_class("suggested-action");
  choose_.get_style_context()->add_class("suggested-action");
  close_.get_style_context()->add_class("suggested-action");
  convert_.signal_clicked().connect([this] { startFetchOrConvert(); });
  add_.signal_clicked().connect([this] {
    // The button is insensitive outside a preview, but the state is tested again at the click,
    // since there is a song to save only while the notifier holds a preview.
    if (!std::holds_alternative<TextImportPreview>(notifier_.state())) return;
    // A coroutine lambda without captures, given everything as parameters: the captures would live
    // in the lambda object, which is gone when this handler returns, whereas the parameters live
    // in the coroutine's frame until the save has ended.
    auto save = [](SongImportDialog* self, std::string album, std::string artist, std::string text,
                   std::string title) -> core::Task<void> {
      try {
        co_await self->notifier_.saveImportedSong(std::move(album), std::move(artist), std::move(text), std::move(title));
      } catch (const std::exception&) {
        // The state stays in preview, so the user can try again.
        diagnostics::logToChannel("import_song", "web import save failed", std::current_exception());
      }
    };
    // The values are read from the widgets at the moment of the click, so later edits do not
    // change what is being saved. The four strings have the same type and go in the order album,
    // artist, text, title.
    lifetime_.spawn(save(this, album_.get_text(), artist_.get_text(), bufferText(chordPro_), title_.get_text()),
                    "save imported song", "import_song");
  });
  // Closes the dialog with the current mode as its value. The choosing and importing of the file
  // happens afterwards in importSongsFromSource, which waits for that value.
  choose_.signal_clicked().connect([this] { widgets::popRouteSafely(*this, mode_); });
  // The finished text import is reset, so that the next time the dialog opens it does not start on
  // the done page. No value is passed, which the waiting caller reads as nothing left to do.
  close_.signal_clicked().connect([this] {
    notifier_.resetTextImport();
    widgets::popRouteSafely(*this);
  });

  stateWatch_ = notifier_.watch([this](const TextImportState& s) { onStateChanged(s); });
  show_all_children();
  // Has to follow show_all_children(), which makes every part visible; the refresh inside
  // setMode() then hides what does not belong to the mode and state. The mode equals mode_ here,
  // so nothing is reset.
  setMode(mode);
}

SongImportDialog::~SongImportDialog() {
  stateWatch_.disconnect();
  // The timer's callback captures this, so a pause in typing that is still running must not
  // outlast the dialog.
  autoConvert_.disconnect();
}

void SongImportDialog::setMode(SongImportMode mode) {
  const bool changed = mode != mode_;
  mode_ = mode;
  if (changed) {
    if (!isTextualImportMode(mode)) {
      // For a switch to file, folder or setlist the text import is dropped, but from an idle
      // callback, tied to the dialog by track_obj so that it does not run after the dialog is
      // gone.
      Glib::signal_idle().connect_once(sigc::track_obj([this] { notifier_.resetTextImport(); }, *this));
      syncing_ = true;
      // The fields are emptied here because onStateChanged() leaves them alone outside the text
      // and web modes, so the later reset of the notifier would not clear them.
      title_.set_text("");
      artist_.set_text("");
      album_.set_text("");
      chordPro_.get_buffer()->set_text("");
      syncing_ = false;
    } else if (std::holds_alternative<TextImportFailed>(notifier_.state())) {
      notifier_.resetTextImport();
    }
  }
  refresh();
}

// Works out the whole look of the dialog from mode_, the notifier's state and the tick. Nothing is
// remembered from the refresh before, so it can be called after any change and in any order with
// others.
void SongImportDialog::refresh() {
  const l10n::ReachabilityMessages r(texts_);
  const l10n::SharingMessages sh(texts_);
  syncing_ = true;
  for (auto& [m, chip] : chipButtons_) chip->set_active(m == mode_);
  syncing_ = false;
  const auto& state = notifier_.state();
  const bool textual = isTextualImportMode(mode_);
  // The three end states count in the text and web modes alone. In the other modes the state may
  // still be an old one until the queued reset has run, and it must not bring up the done page.
  const bool final = textual && (std::holds_alternative<TextImportDone>(state) ||
                                 std::holds_alternative<TextImportReceiveOnly>(state) ||
                                 std::holds_alternative<TextImportLiveSessionLocked>(state));
  chips_.set_visible(!final);
  if (final) {
    stack_.set_visible_child("done");
    if (const auto* done = std::get_if<TextImportDone>(&state)) {
      doneIcon_.set_from_icon_name("emblem-ok-symbolic", Gtk::ICON_SIZE_DIALOG);
      doneText_.set_text(done->sourceHost.empty() ? sh.webImportImported(done->title)
                                                  : sh.webImportImportedFrom(done->title, done->sourceHost));
    } else {
      doneIcon_.set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_DIALOG);
      doneText_.set_text(std::holds_alternative<TextImportReceiveOnly>(state)
                             ? str(l10n::AccountDevicesMessages(texts_).receiveOnlyLockCreateImport())
                             : str(l10n::CommonMessages(texts_).liveFollowEditBlocked()));
    }
  } else if (textual) {
    stack_.set_visible_child("text");
  } else {
    stack_.set_visible_child("explain");
    // The setlist hint is the last alternative because the text and web modes have already been
    // handled above, which leaves folder, file and setlist.
    explanation_.set_text(str(mode_ == SongImportMode::folder   ? r.importSourceFolderHint()
                              : mode_ == SongImportMode::file ? r.importSourceFileHint()
                                                              : r.importSourceSetlistFileHint()));
  }
  Gtk::Window* window = get_transient_for() ? get_transient_for() : widgets::applicationWindow();
  // The size of the parent window decides, not that of the dialog, whose size follows from the
  // answer. When the window found is the dialog itself, or there is none, the wide layout is used.
  const bool compact = window && window != this && importDialogCompact(window->get_width(), window->get_height());
  textPage_.set_orientation(compact ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL);
  textPage_.set_homogeneous(!compact);
  // In the compact layout the two halves are stacked, and fixed minimum heights keep both usable.
  // A value of -1 hands the size back to the widget's natural request when the layout is wide
  // again.
  input_.set_size_request(-1, compact ? 200 : -1);
  preview_.set_size_request(-1, compact ? 240 : -1);
  // The text and web pages ask for 820 by 480, or 820 by the natural height when compact. The
  // explanation and done pages need less and ask for 540 by 300.
  set_default_size(textual && !final ? 820 : 540, textual && !final ? (compact ? -1 : 480) : 300);

  const auto* failed = std::get_if<TextImportFailed>(&state);
  error_.set_visible(failed != nullptr);
  errorDetail_.set_visible(failed && failed->detail && !failed->detail->empty());
  if (failed) {
    // A bad address and a network failure have their own sentences; any other kind of failure
    // reads as no song found. The detail line beneath appears when there is one with text in it.
    error_.set_text(str(failed->kind == WebSongImportErrorKind::invalidUrl ? sh.webImportInvalidUrl()
                        : failed->kind == WebSongImportErrorKind::network  ? sh.webImportLoadFailed()
                                                                           : sh.webImportNoSongFound()));
    errorDetail_.set_text(failed->detail.value_or(""));
  }
  const bool web = mode_ == SongImportMode::web;
  addressLabel_.set_visible(web);
  address_.set_visible(web);
  pasteLabel_.set_visible(!web);
  pasteScroll_.set_visible(!web);
  const bool fetchingNow = std::holds_alternative<TextImportFetching>(state);
  const bool preview = std::holds_alternative<TextImportPreview>(state);
  spinner_.set_visible(fetchingNow);
  fetching_.set_visible(fetchingNow);
  if (fetchingNow) spinner_.start(); else spinner_.stop();
  // The test for a preview stands first, since std::get throws when the state holds another
  // alternative.
  duplicate_.set_visible(preview && std::get<TextImportPreview>(state).duplicate);
  // The fields stay in view but greyed out until there is a preview, and they disappear during a
  // fetch, when the spinner takes their place.
  for (auto* e : {&title_, &artist_, &album_}) {
    e->set_visible(!fetchingNow);
    e->set_sensitive(preview);
  }
  previewHeading_.set_visible(!fetchingNow);
  chordProScroll_.set_visible(preview);
  previewEmpty_.set_visible(!preview && !fetchingNow);

  const std::string convertText = str(web ? sh.webImportFetch() : sh.webImportConvert());
  convert_.set_label(convertText);
  widgets::setAccessible(convert_, convertText);
  convert_.set_visible(textual && !final);
  // Needs the tick, and is off during a fetch so that a second one cannot be started by the button
  // while the first is still on its way.
  convert_.set_sensitive(ack_.get_active() && !fetchingNow);
  add_.set_visible(textual && !final);
  add_.set_sensitive(preview);
  const std::string chooseText = str(mode_ == SongImportMode::folder ? r.importDialogChooseFolder() : r.importDialogChooseFile());
  choose_.set_label(chooseText);
  widgets::setAccessible(choose_, chooseText);
  choose_.set_visible(!textual);
  choose_.set_sensitive(!controller_.inProgress());
  close_.set_visible(final);
  cancel_.set_visible(!final);
}

void SongImportDialog::startFetchOrConvert() {
  // Tested here as well as on the button, because the Enter key in the address field calls this
  // directly and is not stopped by an insensitive button.
  if (!ack_.get_active()) return;
  // Drops a pending automatic conversion, so that text converted by hand is not converted once
  // more when the pause after the last edit is over.
  autoConvert_.disconnect();
  if (mode_ == SongImportMode::web) {
    lifetime_.spawn(notifier_.fetchWebSongPage(address_.get_text()), "fetch song page", "import_song");
  } else if (mode_ == SongImportMode::text) {
    lifetime_.spawn(notifier_.previewPastedText(bufferText(paste_), str(l10n::BandStartMessages(texts_).untitledSong())),
                    "convert pasted text", "import_song");
  }
}

void SongImportDialog::onStateChanged(const TextImportState& state) {
  if (isTextualImportMode(mode_)) {
    // The texts below are set by the dialog and not by the user. Without the flag, filling the
    // title would already rewrite the old preview text before the new one has been put in.
    syncing_ = true;
    if (const auto* p = std::get_if<TextImportPreview>(&state)) {
      title_.set_text(p->row.title.value().value_or(""));
      artist_.set_text(p->row.artist.value().value_or(""));
      album_.set_text(p->draft.album.value_or(""));
      chordPro_.get_buffer()->set_text(p->row.chordproText.value().value_or(""));
    } else if (std::holds_alternative<TextImportIdle>(state)) {
      title_.set_text("");
      artist_.set_text("");
      album_.set_text("");
      chordPro_.get_buffer()->set_text("");
    }
    syncing_ = false;
  }
  refresh();
}

void SongImportDialog::syncFieldsToText() {
  const std::string text = bufferText(chordPro_);
  // An empty preview stays empty: typing a title is no reason to write a text that has directives
  // and no song.
  if (chordpro::isBlank(text)) return;
  const std::string synced = syncMetaDirectives(text, title_.get_text(), artist_.get_text(), album_.get_text());
  // When the text already says what the fields say it is not set again, because set_text()
  // replaces the whole buffer and with it the cursor position and the selection.
  if (synced == text) return;
  syncing_ = true;
  chordPro_.get_buffer()->set_text(synced);
  syncing_ = false;
}

void SongImportDialog::syncTextToFields() {
  const auto meta = chordpro::readMetaDirectives(bufferText(chordPro_));
  // The names are tried in the order given, not in the order of the text. With "t" on the first
  // line and "title" on the third, the value of "title" is taken; when one name occurs twice, the
  // entry listed first counts.
  auto first = [&meta](std::initializer_list<const char*> names) -> std::optional<std::string> {
    for (const char* n : names)
      for (const auto& [k, v] : meta)
        if (k == n) return v;
    return std::nullopt;
  };
  syncing_ = true;
  auto apply = [](Gtk::Entry& e, const std::optional<std::string>& v) {
    // A directive that is missing leaves its field unchanged, so deleting the line does not empty
    // the field. An equal value is not set again, which keeps the cursor in place.
    if (v && e.get_text() != *v) e.set_text(*v);
  };
  apply(title_, first({"title", "t"}));
  // Composer and author are last resorts for the artist field and are used when neither of the two
  // artist names is in the text.
  apply(artist_, first({"artist", "a", "composer", "author"}));
  apply(album_, first({"album", "al"}));
  syncing_ = false;
}

void SongImportDialog::addDroppedText(const std::string& text) {
  auto buffer = paste_.get_buffer();
  const std::string current = buffer->get_text().raw();
  // Blank content is replaced and anything else is kept, with the new text on a line after it.
  // Setting the buffer emits its changed signal, so a drop in text mode also starts the timer for
  // the automatic conversion.
  buffer->set_text(chordpro::isBlank(current) ? text : current + "\n" + text);
}

// ---- the choices

ImportChoicesDialog::ImportChoicesDialog(ImportPreferences preferences, const ImportPlan& plan,
                                         const l10n::AppLocalizations& texts)
    : preferences_(preferences), plan_(plan), texts_(texts) {
  const l10n::ImportMessages m(texts);
  const l10n::SongDetailsMessages sd(texts);
  set_title(m.importFilesButton(static_cast<std::int64_t>(plan.items.size())));
  set_modal(true);
  auto& box = *get_content_area();
  box.set_border_width(16);
  box.set_spacing(8);
  box.pack_start(rows_, Gtk::PACK_SHRINK);
  nothing_.set_text(str(m.importNothingWithSettings()));
  nothing_.set_xalign(0);
  box.pack_start(nothing_, Gtk::PACK_SHRINK);
  saveDefaults_.set_label(str(sd.saveChoicesAsDefaults()));
  widgets::setAccessible(saveDefaults_, str(sd.saveChoicesAsDefaults()));
  box.pack_start(saveDefaults_, Gtk::PACK_SHRINK);
  auto* cancel = add_button(str(l10n::CommonMessages(texts).cancelAction()), Gtk::RESPONSE_CANCEL);
  widgets::setAccessible(*cancel, str(l10n::CommonMessages(texts).cancelAction()));
  import_ = add_button(str(sd.importButton()), Gtk::RESPONSE_OK);
  import_->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*import_, str(sd.importButton()));
  signal_response().connect([this](int response) {
    // OK closes with the chosen settings. Every other response, including the one from closing the
    // window, closes without a value, and just while the dialog is still a route, since the
    // response may also arrive when the route is already being removed.
    if (response == Gtk::RESPONSE_OK) widgets::popRouteSafely(*this, result());
    else if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this);
  });
  // Runs after the buttons were made, because it switches the import button on or off by the
  // number of files that would be imported.
  rebuild();
  show_all_children();
  // show_all_children() has just made the hint visible again, so its state is restored from the
  // button: it shows when there is nothing to import.
  nothing_.set_visible(!import_->get_sensitive());
}

// Gives null for a category without files in the plan and for unsupported files, which get a fixed
// text instead of a menu. The pointer lasts until the next rebuild, which deletes the rows.
Gtk::ComboBoxText* ImportChoicesDialog::menuOf(ImportCategory category) {
  for (auto& [c, menu] : menus_)
    if (c == category) return menu;
  return nullptr;
}

void ImportChoicesDialog::rebuild() {
  const l10n::ImportMessages m(texts_);
  const l10n::SongDetailsMessages sd(texts_);
  const l10n::LibraryActionsMessages la(texts_);
  const l10n::CommonMessages common(texts_);
  widgets::deleteChildren(rows_);
  // The pointers in menus_ refer to widgets that the line above has deleted, so both have to be
  // cleared together.
  menus_.clear();
  int toImport = 0;
  for (const ImportCategory category : core::enumMembers<ImportCategory>()) {
    int count = 0;
    // The comparison adds 0 or 1 for each item, which counts the files of the category. A category
    // with none gets no row.
    for (const auto& item : plan_.items) count += item.category == category;
    if (count == 0) continue;
    std::string name;
    std::vector<std::string> entries;
    int active = 0;
    bool imported = false;
    // The order of the entries in each case has to match the numeric values of its action enum:
    // the stored preference is cast to the active row here, and the chosen row is cast back to the
    // enum in the handler below. An entry put in the middle would shift every choice after it.
    switch (category) {
      case ImportCategory::chordPro:
        name = "ChordPro";
        entries = {str(sd.importButton()), str(common.skipAction())};
        active = static_cast<int>(preferences_.chordPro);
        imported = preferences_.chordPro == ChordProAction::import;
        break;
      case ImportCategory::plainText:
        name = str(sd.fileKindPlainText());
        entries = {str(sd.autodetectChordPro()), str(la.chordsOverLyricsOption()), str(common.skipAction())};
        active = static_cast<int>(preferences_.plainText);
        imported = preferences_.plainText != PlainTextAction::skip;
        break;
      case ImportCategory::wordOdt:
        name = "Word / OpenDocument";
        entries = {str(la.chordsOverLyricsOption()), str(common.skipAction())};
        active = static_cast<int>(preferences_.wordOdt);
        imported = preferences_.wordOdt == WordOdtAction::chordsOverLyrics;
        break;
      case ImportCategory::pdf:
        name = "PDF";
        entries = {str(sd.askEachTime()), str(sd.extractText()), str(la.storeAsSheetAction()), str(common.skipAction())};
        active = static_cast<int>(preferences_.pdf);
        // Asking each time counts as importing, so a plan with nothing but PDFs keeps the import
        // button on while the decision is still open.
        imported = preferences_.pdf != PdfAction::skip;
        break;
      case ImportCategory::image:
        name = str(sd.fileKindImages());
        entries = {str(la.storeAsSheetAction()), str(common.skipAction())};
        active = static_cast<int>(preferences_.image);
        imported = preferences_.image == ImageAction::sheet;
        break;
      case ImportCategory::unsupported: name = str(sd.unsupportedFileKind()); break;
    }
    // Adds up the files whose current choice is not to skip them. Three ChordPro files set to
    // import and two images set to skip give 3, which is enough to switch the button on.
    if (imported) toImport += count;
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_margin_top(6);
    row->set_margin_bottom(6);
    auto* left = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    label(*left, name, false);
    label(*left, m.fileCount(count), false)->set_opacity(0.7);
    row->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
    if (entries.empty()) {
      auto* skip = Gtk::make_managed<Gtk::Label>(str(common.skipAction()));
      skip->set_size_request(220, -1);
      row->pack_end(*skip, Gtk::PACK_SHRINK);
    } else {
      auto* menu = Gtk::make_managed<Gtk::ComboBoxText>();
      for (const auto& e : entries) menu->append(e);
      // Set before the handler is connected, so that filling in the stored preference does not
      // count as a choice by the user and does not queue another rebuild.
      menu->set_active(active);
      menu->set_size_request(220, -1);
      widgets::setAccessible(*menu, name);
      menu->signal_changed().connect([this, category, menu] {
        const int i = menu->get_active_row_number();
        // GTK reports -1 when no row is active; cast to an enum that would be a value without
        // meaning.
        if (i < 0) return;
        switch (category) {
          case ImportCategory::chordPro: preferences_.chordPro = static_cast<ChordProAction>(i); break;
          case ImportCategory::plainText: preferences_.plainText = static_cast<PlainTextAction>(i); break;
          case ImportCategory::wordOdt: preferences_.wordOdt = static_cast<WordOdtAction>(i); break;
          case ImportCategory::pdf: preferences_.pdf = static_cast<PdfAction>(i); break;
          case ImportCategory::image: preferences_.image = static_cast<ImageAction>(i); break;
          case ImportCategory::unsupported: break;
        }
        // The rebuild deletes the very menu whose signal is being handled, so it waits for an idle
        // callback. mem_fun on the dialog, which is trackable, drops the call when the dialog is
        // destroyed before then.
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ImportChoicesDialog::rebuild));
      });
      row->pack_end(*menu, Gtk::PACK_SHRINK);
      menus_.emplace_back(category, menu);
    }
    rows_.pack_start(*row, Gtk::PACK_SHRINK);
  }
  rows_.show_all();
  if (import_) {
    import_->set_sensitive(toImport > 0);
    nothing_.set_visible(toImport == 0);
  }
}

// ---- one PDF

PdfImportChoiceDialog::PdfImportChoiceDialog(const std::string& path, int index, int total,
                                             const l10n::AppLocalizations& texts)
    : texts_(texts) {
  const l10n::SongDetailsMessages sd(texts);
  set_title(fileNameOf(path));
  set_modal(true);
  set_default_size(1000, 640);
  auto& box = *get_content_area();
  box.set_border_width(16);
  box.set_spacing(12);
  auto* name = label(box, fileNameOf(path));
  name->set_lines(2);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  // The index counts from 0 and the text from 1: index 0 of 3 reads as the first of three. A
  // single file gets no such line.
  if (total > 1) label(box, sd.pdfIndexOfTotal(index + 1, total), false);
  auto* panels = &panels_;
  panels->set_homogeneous(true);
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    const auto wanted = a.get_width() >= 720 ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL;
    // The panels stand side by side from 720 pixels of width on and below each other under that.
    // The change waits for an idle callback, because it asks for a new layout and the signal
    // arrives in the middle of one; the comparison keeps equal sizes from queuing it again.
    if (panels_.get_orientation() != wanted)
      Glib::signal_idle().connect_once(sigc::track_obj([this, wanted] { panels_.set_orientation(wanted); }, *this));
  });
  // Builds one column from a title, its button and a scrolled body, and is called twice below. It
  // captures by reference, which is fine because it is used within the constructor alone.
  auto panel = [&](const std::string& title, Gtk::Button& button, const std::string& action, const char* icon,
                   Gtk::Widget& body) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    label(*column, title, false);
    button.set_label(action);
    button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    button.set_always_show_image(true);
    widgets::setAccessible(button, action);
    column->pack_start(button, Gtk::PACK_SHRINK);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_shadow_type(Gtk::SHADOW_IN);
    scroll->add(body);
    column->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    panels->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  };
  textBody_.set_xalign(0);
  textBody_.set_yalign(0);
  textBody_.set_selectable(true);
  textBody_.set_margin_start(8);
  textBody_.set_margin_top(8);
  auto* textBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  textLoading_.set_size_request(24, 24);
  textLoading_.set_valign(Gtk::ALIGN_CENTER);
  textLoading_.set_halign(Gtk::ALIGN_CENTER);
  textLoading_.start();
  textBox->pack_start(textLoading_, Gtk::PACK_EXPAND_WIDGET);
  textBox->pack_start(textBody_, Gtk::PACK_EXPAND_WIDGET);
  panel(str(sd.extractedText()), asText_, str(sd.importAsText()), "text-x-generic", *textBox);
  auto* pageBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  page_.set_size_request(200, 260);
  pageBox->pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
  pageBox->pack_start(pageMessage_, Gtk::PACK_EXPAND_WIDGET);
  panel(str(sd.sheetPreview()), asSheet_, str(sd.importAsSheet()), "application-pdf", *pageBox);
  box.pack_start(*panels, Gtk::PACK_EXPAND_WIDGET);
  rest_.set_label(str(sd.rememberImportChoice()));
  // With one file there is no rest to apply the choice to.
  rest_.set_sensitive(total > 1);
  widgets::setAccessible(rest_, str(sd.rememberImportChoice()));
  box.pack_start(rest_, Gtk::PACK_SHRINK);
  auto* cancel = add_button(str(l10n::CommonMessages(texts).cancelAction()), Gtk::RESPONSE_CANCEL);
  widgets::setAccessible(*cancel, str(l10n::CommonMessages(texts).cancelAction()));
  asText_.signal_clicked().connect(
      [this] { widgets::popRouteSafely(*this, PdfImportChoice{ResolvedAction::pdfExtractText, applyToRest()}); });
  asSheet_.signal_clicked().connect(
      [this] { widgets::popRouteSafely(*this, PdfImportChoice{ResolvedAction::pdfSheet, applyToRest()}); });
  show_all_children();
  // Hidden after show_all_children(), which would bring them back: the page message waits for a
  // failed preview and the text for the end of the extraction.
  pageMessage_.hide();
  textBody_.hide();
  lifetime_.spawn(loadPreviews(path), "pdf import previews", "import_song");
}

// Fills the two previews one after the other, the text first. Reading and rendering happen on a
// worker and the widgets are touched between the awaits. The buttons work from the start, so the
// user can decide before either preview is there.
core::Task<void> PdfImportChoiceDialog::loadPreviews(std::string path) {
  const l10n::SongDetailsMessages sd(texts_);
  const std::string text = co_await core::onWorker([path] {
    try {
      std::string t = readDocumentText(path);
      // Blank text is treated like a failed extraction: both come back as an empty string, and an
      // empty string is shown as the failure message. Exceptions are turned into the same value on
      // the worker.
      return chordpro::isBlank(t) ? std::string() : t;
    } catch (const std::exception&) {
      return std::string();
    }
  });
  textLoading_.stop();
  textLoading_.hide();
  textBody_.show();
  textBody_.set_text(text.empty() ? str(sd.pdfTextExtractionFailed()) : text);
  // The monospace font is for extracted text, where chords have to stay above their syllables; the
  // failure message keeps the normal font.
  if (!text.empty()) {
    auto attrs = Pango::AttrList();
    auto family = Pango::Attribute::create_attr_family("monospace");
    attrs.insert(family);
    textBody_.set_attributes(attrs);
  }
  // Looked up before the work is handed over, so the worker gets a reference and does not go to
  // the seams itself.
  auto& firstPage = core::seams().get<PdfFirstPage>();
  const std::string png = co_await core::onWorker([path, &firstPage] {
    try {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return firstPage.firstPagePng(bytes, 150);
    } catch (const std::exception&) {
      return std::string();
    }
  });
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  if (!png.empty()) {
    try {
      // The loader throws Glib::Error when the bytes are not a readable PNG. The pixbuf then stays
      // empty and the message below takes the place of the page, just as it does when there are no
      // bytes at all.
      auto loader = Gdk::PixbufLoader::create("png");
      loader->write(reinterpret_cast<const guint8*>(png.data()), png.size());
      loader->close();
      pixbuf = loader->get_pixbuf();
    } catch (const Glib::Error&) {
    }
  }
  if (pixbuf) {
    page_.setPage(pixbuf);
  } else {
    page_.hide();
    pageMessage_.set_text(str(sd.pdfPreviewFailed()));
    pageMessage_.show();
  }
}

// Either side alone is enough: 899 by 700 is compact because of the width and 1200 by 599 because
// of the height, while 900 by 600 is not.
bool importDialogCompact(int windowWidth, int windowHeight) { return windowWidth < 900 || windowHeight < 600; }

// ---- the page preview

PdfPagePreview::PdfPagePreview() : Glib::ObjectBase("QzvPdfPagePreview") {
  // A GTK widget gets just the events in its mask, so scrolling, pressing and dragging have to be
  // asked for. BUTTON1_MOTION reports movement while the first button is held, which is why the
  // motion handler pans without looking at the buttons.
  add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON1_MOTION_MASK);
}

void PdfPagePreview::setPage(Glib::RefPtr<Gdk::Pixbuf> page) {
  page_ = std::move(page);
  // A new page starts fitted and centred; the zoom and offset of the page before would have no
  // meaning for it.
  zoom_ = 1;
  panX_ = panY_ = 0;
  queue_draw();
}

void PdfPagePreview::zoomAt(double factor, double x, double y) {
  // Kept between 0.8 and 4 times the fitted size. At a limit next equals zoom_, the ratio below is
  // 1 and the offsets come out unchanged, so further scrolling does not move the page.
  const double next = std::clamp(zoom_ * factor, 0.8, 4.0);
  const double w = get_allocated_width(), h = get_allocated_height();
  // The point under (x, y) stays there: the offset from the centre scales with the zoom.
  const double cx = w / 2 + panX_, cy = h / 2 + panY_;
  // With a width of 400, no offset, the zoom going from 1 to 2 and the pointer at 300, the centre
  // is at 200 and the new offset is 300 - 100 * 2 - 200 = -100. The centre moves to 100, and the
  // point that was 100 to its right is now 200 to its right, still at 300.
  panX_ = x - (x - cx) * next / zoom_ - w / 2;
  panY_ = y - (y - cy) * next / zoom_ - h / 2;
  // Changed last, because both offsets above are worked out from the old zoom.
  zoom_ = next;
  queue_draw();
}

bool PdfPagePreview::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!page_) return true;
  const double w = get_allocated_width(), h = get_allocated_height();
  const double iw = page_->get_width(), ih = page_->get_height();
  // The smaller of the two ratios fits the whole page, and the zoom multiplies that. A page of 800
  // by 1000 in a widget of 400 by 400 has ratios 0.5 and 0.4, so it is drawn at 0.4 when the zoom
  // is 1.
  const double scale = std::min(w / iw, h / ih) * zoom_;
  // Moves the origin to the page's top left corner before the scaling, so the offsets stay in
  // widget pixels. For the page above, the left edge is at 200 - 800 * 0.4 / 2 = 40 and the top at
  // 200 - 200 = 0.
  cr->translate(w / 2 + panX_ - iw * scale / 2, h / 2 + panY_ - ih * scale / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, page_, 0, 0);
  cr->paint();
  return true;
}

bool PdfPagePreview::on_scroll_event(GdkEventScroll* event) {
  // Without the Control key the event is passed on, so that the scrolled window around the page
  // can scroll as usual.
  if (!page_ || !(event->state & GDK_CONTROL_MASK)) return false;
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP) dy = -1;
  if (event->direction == GDK_SCROLL_DOWN) dy = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) dy = event->delta_y;
  // A smooth scroll that is purely sideways has no vertical part. It changes nothing and is left
  // for others to handle.
  if (dy == 0) return false;
  // Just the direction counts, not the distance. Scrolling up enlarges by 1.15 and scrolling down
  // divides by the same number, so one step down takes back one step up unless a limit came in
  // between.
  zoomAt(dy < 0 ? 1.15 : 1 / 1.15, event->x, event->y);
  return true;
}

bool PdfPagePreview::on_button_press_event(GdkEventButton* event) {
  // The starting point for the drag: the motion handler measures from here. Without a page the
  // press is passed on.
  dragX_ = event->x;
  dragY_ = event->y;
  return static_cast<bool>(page_);
}

bool PdfPagePreview::on_motion_notify_event(GdkEventMotion* event) {
  if (!page_) return false;
  panX_ += event->x - dragX_;
  panY_ += event->y - dragY_;
  // The point moves along with each event, so the next one adds just the distance since this one.
  // If it stayed at the press, the distance already covered would be added over and over and the
  // page would run ahead of the pointer.
  dragX_ = event->x;
  dragY_ = event->y;
  queue_draw();
  return true;
}

// ---- skipped files

SkippedFilesDialog::SkippedFilesDialog(std::vector<ImportFileError> errors, const l10n::AppLocalizations& texts)
    : errors_(std::move(errors)), texts_(texts) {
  const l10n::ImportMessages m(texts);
  // A file that repeats a song of the library was skipped, not failed: the title counts the failed
  // files when there are any, and the repeats have a line of their own.
  const auto [failed, repeats] = failedAndRepeatedFiles(errors_);
  const std::string title = failed > 0 ? m.filesNotImportedTitle(failed) : m.filesAlreadyInLibraryTitle(repeats);
  set_title(title);
  set_modal(true);
  auto& box = *get_content_area();
  box.set_border_width(16);
  box.set_spacing(8);
  box.set_size_request(520, -1);
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(failed > 0 ? "dialog-warning-symbolic" : "dialog-information-symbolic", Gtk::ICON_SIZE_DIALOG);
  heading->pack_start(*icon, Gtk::PACK_SHRINK);
  styled(label(*heading, title), 14, Pango::WEIGHT_SEMIBOLD);
  box.pack_start(*heading, Gtk::PACK_SHRINK);
  // When there are just repeats the title already names them, so the extra line appears only if
  // failures have taken the title.
  if (failed > 0 && repeats > 0) styled(label(box, m.filesAlreadyInLibraryTitle(repeats)), 12, Pango::WEIGHT_MEDIUM);
  styled(label(box, str(m.skippedFilesExplanation())), 10)->get_style_context()->add_class("qzv-muted");
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  list->set_selection_mode(Gtk::SELECTION_NONE);
  for (const auto& e : errors_) {
    auto* entry = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    entry->set_border_width(6);
    styled(label(*entry, fileNameOf(e.path), false), 12, Pango::WEIGHT_MEDIUM);
    styled(label(*entry, localizedSkipReason(e.reason, texts)), 11);
    list->append(*entry);
  }
  list->set_header_func([](Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
    // Puts a line between rows: the first row has no row before it and gets none. GTK may call
    // this again for a row, and the test for a header keeps it from making a new separator each
    // time.
    if (before && !row->get_header()) row->set_header(*Gtk::make_managed<Gtk::Separator>());
  });
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_shadow_type(Gtk::SHADOW_IN);
  // The list is as tall as its rows need until it reaches the maximum below; from there on it
  // scrolls.
  scroll->set_propagate_natural_height(true);
  scroll->set_max_content_height(300);
  scroll->add(*list);
  box.pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  box.pack_start(notice_, Gtk::PACK_SHRINK);
  save_.set_label(str(m.saveLogButton()));
  save_.set_image_from_icon_name("document-save-symbolic", Gtk::ICON_SIZE_BUTTON);
  save_.set_always_show_image(true);
  widgets::setAccessible(save_, str(m.saveLogButton()));
  get_action_area()->pack_start(save_, Gtk::PACK_SHRINK);
  auto* close = add_button(str(l10n::CommonMessages(texts).closeAction()), Gtk::RESPONSE_CLOSE);
  widgets::setAccessible(*close, str(l10n::CommonMessages(texts).closeAction()));
  save_.signal_clicked().connect([this] { lifetime_.spawn(saveLog(), "save import error log", "import_song"); });
  // saveLog() asks for the target through this member instead of calling the chooser directly, so
  // another way of choosing can be put in its place.
  chooseTarget = [](std::string title, std::string suggested) {
    return openNative(std::move(title), Gtk::FILE_CHOOSER_ACTION_SAVE, std::nullopt, {"txt"}, std::move(suggested));
  };
  show_all_children();
  notice_.hide();
}

core::Task<void> SkippedFilesDialog::saveLog() {
  const l10n::ImportMessages m(texts_);
  std::optional<std::string> error;
  try {
    const auto target = co_await chooseTarget(str(m.saveImportErrorLogTitle()), importErrorLogFileName());
    // A cancelled chooser leaves the notice as it was, neither success nor failure.
    if (!target) co_return;
    core::replaceFileDurably(*target, writeImportErrorLog(errors_), 0644);
  } catch (const std::exception& e) {
    // Copied, because the exception object ends with the handler while the notice is put together
    // after it. Choosing, composing and writing all lie within the try, so a failure in any of
    // them is shown in the dialog.
    error = e.what();
  }
  notice_.set_text(error ? m.couldNotSaveLog(*error) : str(m.errorLogSaved()));
  notice_.show();
}

// ---- export

namespace {

// Waits until both stored flags have been loaded, so the export does not run on a value from
// before that. The pair is detected first, trailing second; both are bools, so swapped names at
// the caller would go unnoticed.
core::Task<std::pair<bool, bool>> readChordProExportFlags(core::Container& c) {
  auto& flags = c.get<settings::PersistedFlags>();
  const bool detected = co_await flags.flag(settings::flagkeys::kAutoDetectedKey).loaded();
  const bool trailing = co_await flags.flag(settings::flagkeys::kKeyPlacementTrailing).loaded();
  co_return std::make_pair(detected, trailing);
}

// The save chooser; a name that gains its extension here (the chooser asked only about the name it
// was given) is asked about again before an existing file is replaced.
core::Task<std::optional<std::string>> chooseExportTarget(Gtk::Widget& context, std::string title, std::string suggested,
                                                          std::string extension) {
  auto path = co_await openNative(std::move(title), Gtk::FILE_CHOOSER_ACTION_SAVE, std::nullopt, {}, std::move(suggested));
  if (!path) co_return std::nullopt;
  // The comparison is in lower case, so "Songs.ZIP" is kept as it is, while "songs" becomes
  // "songs.zip" and goes through the question below if such a file exists.
  if (!chordpro::toLowerCase(*path).ends_with(extension)) {
    *path += extension;
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) {
      widgets::ConfirmDialogOptions ask;
      ask.message = l10n::PrintHintsMessages(*widgets::catalogOf(context)).replaceExistingPdf(fileNameOf(*path));
      ask.confirmLabel = str(l10n::CommonMessages(*widgets::catalogOf(context)).okAction());
      // Refusing to replace the file ends the choice as if the chooser had been cancelled; it does
      // not open again.
      if (!co_await widgets::showConfirmDialog(context, ask)) co_return std::nullopt;
    }
  }
  co_return path;
}

void exportFailed(const l10n::AppLocalizations& texts, const std::string& what) {
  showNotice(l10n::FailureNoticesMessages(texts).saveFailedNotice(what), 4000ms);
}

}  // namespace

core::Task<void> exportLibraryAsChordProZip(core::Container& c, Gtk::Widget& context, std::vector<database::Song> songs,
                                            bool includeArchived) {
  const auto texts = widgets::catalogOf(context);
  auto& progress = c.get<ChordProExportProgress>();
  // Tested before the chooser opens, with the same archived setting that is later given to
  // chordProZipEntries, so the user is not asked for a file name when there is nothing to put in
  // the archive.
  const bool any = std::any_of(songs.begin(), songs.end(), [&](const auto& s) { return isZipExportable(s, includeArchived); });
  if (!any) {
    diagnostics::logUserVisible("chordpro_export_zip", "No songs to export.");
    showNotice(str(l10n::ExportTrashMessages(*texts).noSongsToExport()), 4000ms);
    co_return;
  }
  const auto [detected, trailing] = co_await readChordProExportFlags(c);
  diagnostics::logBasic("chordpro_export", "zip begin", {{"songs", static_cast<std::int64_t>(songs.size())}});
  std::optional<std::string> failure;
  try {
    const auto path = co_await chooseExportTarget(context, str(l10n::FormatPanelMessages(*texts).exportLibraryChordProZipLabel()),
                                                  kLibraryArchiveName, ".zip");
    if (!path) {
      progress.reset();
      co_return;
    }
    auto entries = chordProZipEntries(songs, chordProExportHeader(), detected, includeArchived, trailing);
    // Counted now, because the entries are moved into the encoder on the next line.
    const auto count = static_cast<std::int64_t>(entries.size());
    const std::string bytes = co_await encodeChordProZip(std::move(entries), progress);
    const std::string target = *path;
    // The bytes are captured by reference, which works because this coroutine stays suspended,
    // with its locals alive, until the worker has finished. The write goes to a worker so that the
    // window keeps responding.
    co_await core::onWorker([target, &bytes] { core::replaceFileDurably(target, bytes, 0644); });
    diagnostics::logBasic("chordpro_export", "zip done", {{"entries", count}, {"bytes_lb", sizeClass(bytes.size())}});
    // Takes the progress card away before the notice appears. The paths for a cancelled chooser
    // and for a failure reset it as well, otherwise the card would stay on the window.
    progress.reset();
    showNotice(l10n::ControlRowsMessages(*texts).savedToPath(target), 1000ms);
    co_return;
  } catch (const std::exception& e) {
    diagnostics::logBasic("chordpro_export", "zip failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    // Has to happen inside the handler, since current_exception() is empty outside it. A storage
    // error gives a sentence from the catalog, anything else the exception's own text. The value
    // is filled on every path that reaches the end of the function, as the others return earlier.
    failure = library::storageErrorText(*texts, std::current_exception()).value_or(e.what());
  }
  progress.reset();
  exportFailed(*texts, *failure);
}

core::Task<void> runLibraryZipExport(core::Container& c, Gtk::Widget& context) {
  auto songs = co_await c.get<database::LibraryDatabase>().run([](database::Connection& db) {
    // Songs marked as deleted stay out of the archive at the query; whether archived ones go in is
    // decided afterwards from the preference.
    return database::select<database::Song>(db, database::Where{"deleted_at IS NULL", {}});
  });
  const bool archived = c.get<settings::PreferencesNotifier>().state().exportArchivedSongs;
  co_await exportLibraryAsChordProZip(c, context, std::move(songs), archived);
}

core::Task<void> exportCurrentSongAsChordPro(core::Container& c, Gtk::Widget& context) {
  const auto id = c.get<library::SongSelection>().selectedId();
  if (!id) co_return;
  const auto song = co_await library::SongsDao(c.get<database::LibraryDatabase>()).findById(*id);
  // A song that is gone by now, or one of the sheet kind, ends the command without a notice.
  if (!song || song->songContentKind == "sheet") co_return;
  co_await exportSongAsChordPro(c, context, *song);
}

core::Task<void> exportSelectedSongs(core::Container& c, Gtk::Widget& context, std::vector<std::string> songIds) {
  auto& db = c.get<database::LibraryDatabase>();
  auto songs = co_await db.run([songIds](database::Connection& conn) {
    std::vector<database::Song> out;
    for (const auto& id : songIds) {
      // The ids are looked up one at a time, so the songs come out in the order of the selection
      // and not in that of the table. An id that is unknown or marked as deleted adds nothing.
      auto found = database::select<database::Song>(conn, database::Where{"id = ? AND deleted_at IS NULL", {id}});
      for (auto& s : found) out.push_back(std::move(s));
    }
    return out;
  });
  // The number of songs asked for decides, not the number found: one selected song becomes a
  // single text file, while two of which one has been deleted still become an archive.
  if (songIds.size() == 1) {
    if (!songs.empty()) co_await exportSongAsChordPro(c, context, std::move(songs.front()));
    co_return;
  }
  // Archived songs are let in regardless of the preference, because the user has picked these
  // songs one by one.
  co_await exportLibraryAsChordProZip(c, context, std::move(songs), true);
}

core::Task<void> exportSongAsChordPro(core::Container& c, Gtk::Widget& context, database::Song song) {
  // Tested ahead of the chooser: a song without text has nothing to write, and the function ends
  // without asking or telling.
  if (!song.chordproText || chordpro::isBlank(*song.chordproText)) co_return;
  const auto texts = widgets::catalogOf(context);
  const auto [detected, trailing] = co_await readChordProExportFlags(c);
  std::optional<std::string> failure;
  try {
    const auto path = co_await chooseExportTarget(context, str(l10n::ExportTrashMessages(*texts).exportAsChordPro()),
                                                  chordProExportFileName(song), ".pro");
    if (!path) co_return;
    const std::string exported = chordProExportText(song, detected, trailing);
    diagnostics::logBasic("chordpro_export", "song begin", {{"in_lb", sizeClass(exported.size())}});
    const std::string text = appendDirectiveLine(exported, chordProExportHeader());
    const std::string target = *path;
    // As with the archive, the text is captured by reference and kept alive by the suspended
    // coroutine until the worker is done.
    co_await core::onWorker([target, &text] { core::replaceFileDurably(target, text, 0644); });
    diagnostics::logBasic("chordpro_export", "song done", {{"out_lb", sizeClass(text.size())}});
    showNotice(l10n::ControlRowsMessages(*texts).savedToPath(target), 4000ms);
    co_return;
  } catch (const std::exception& e) {
    diagnostics::logBasic("chordpro_export", "song failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    failure = library::storageErrorText(*texts, std::current_exception()).value_or(e.what());
  }
  exportFailed(*texts, *failure);
}

// ---- the command and the wiring

void importSongsFromSource(core::Container& c, SongImportMode mode, widgets::Navigator* navigator) {
  // Captures nothing and gets the container, mode and navigator as parameters, since the lambda
  // object is gone as soon as this function returns while the coroutine may wait for the dialog
  // much longer.
  auto run = [](core::Container& c, SongImportMode mode, widgets::Navigator* navigator) -> core::Task<void> {
    const auto& texts = appTexts();
    // Stops before the dialog is made when the library may not be edited, so nobody fills in a
    // form whose result could not be stored.
    if (!library::ui::ensureLibraryEditable(nullptr, cloud::ReceiveOnlyLock::importSongs)) co_return;
    auto& controller = c.get<SongImportController>();
    auto dialog = std::make_unique<SongImportDialog>(mode, c.get<TextImportNotifier>(), controller, texts);
    const auto chosen = co_await showForResult<SongImportMode>(std::move(dialog), navigator);
    // None means the dialog was cancelled, or that a text or web import was finished and saved
    // inside it. Both leave nothing to do here.
    if (!chosen) co_return;
    // The chosen import runs as a separate task once the dialog has closed. Its outcome comes back
    // through the watch in ImportScreens and not through this coroutine.
    auto& lifetime = c.get<ImportScreens>().lifetime();
    switch (*chosen) {
      case SongImportMode::file: lifetime.spawn(controller.importSongFile(), "import song file", "import_song"); break;
      case SongImportMode::folder: lifetime.spawn(controller.importSongFolder(), "import folder", "import_song"); break;
      case SongImportMode::setlist:
        if (Gtk::Window* window = widgets::applicationWindow())
          c.get<core::Seams>().get<SetlistFileImport>().importSetlistFile(*window);
        break;
      // These two are carried out inside the dialog. The button that closes it with a mode is
      // hidden for them, so the cases are here for completeness of the switch.
      case SongImportMode::text:
      case SongImportMode::web: break;
    }
  };
  c.get<ImportScreens>().lifetime().spawn(run(c, mode, navigator), "import songs", "import_song");
}

void runImportForMode(core::Container& services, const Gtk::Widget& context, SongImportMode mode) {
  // Over the whole window when the root navigator is there, else over the caller's own.
  importSongsFromSource(services, mode, widgets::Navigator::root() ? nullptr : widgets::Navigator::of(context));
}

namespace {

// Lets the song list start imports and exports without knowing these screens. It holds no state
// but the container, and each call hands its task to the lifetime of ImportScreens.
class SongListImportExportPart : public library::SongListImportExport {
 public:
  explicit SongListImportExportPart(core::Container& services) : c_(services) {}
  void importSongs() override { importSongsFromSource(c_, SongImportMode::file); }
  void importDropped(std::vector<std::string> paths) override {
    c_.get<ImportScreens>().lifetime().spawn(c_.get<SongImportController>().importDropped(std::move(paths)),
                                             "import dropped files", "import_song");
  }
  void exportSongs(std::vector<std::string> ids) override {
    Gtk::Window* window = widgets::applicationWindow();
    // The export needs a widget for its dialogs and texts; without a window the request is
    // dropped.
    if (!window) return;
    c_.get<ImportScreens>().lifetime().spawn(exportSelectedSongs(c_, *window, std::move(ids)), "export selected songs",
                                             "chordpro_export");
  }
  // None until the import screens exist (nothing runs before).
  core::Notifier<bool>* importRunning() override {
    return c_.has<ImportScreens>() ? &c_.get<ImportScreens>().running() : nullptr;
  }

 private:
  core::Container& c_;
};

// The same kind of bridge for the settings: the page asks for the archive through the interface,
// and the task belongs to ImportScreens, so it is not tied to the page that started it.
class LibraryZipExport : public settings::LibraryArchiveExport {
 public:
  explicit LibraryZipExport(core::Container& services) : c_(services) {}
  void exportLibraryArchive(Gtk::Widget& context) override {
    c_.get<ImportScreens>().lifetime().spawn(runLibraryZipExport(c_, context), "export library", "chordpro_export");
  }

 private:
  core::Container& c_;
};

}  // namespace

std::shared_ptr<library::SongListImportExport> songListImportExportPart(core::Container& services) {
  return std::make_shared<SongListImportExportPart>(services);
}

std::shared_ptr<settings::LibraryArchiveExport> libraryArchiveExportPart(core::Container& services) {
  return std::make_shared<LibraryZipExport>(services);
}

// Fills in the questions the controllers ask during a run: files, folders, the choices and the
// decision per PDF. The lambdas keep a reference to the container, so the container has to outlive
// the services that hold them.
void registerImportScreens(core::Container& c) {
  auto& controller = c.get<SongImportController>();
  auto& prompts = controller.prompts();
  prompts.openFile = [](std::string title, std::optional<std::string> initial, std::vector<std::string> exts) {
    return openNative(std::move(title), Gtk::FILE_CHOOSER_ACTION_OPEN, std::move(initial), std::move(exts));
  };
  prompts.chooseFolder = [](std::string title, std::optional<std::string> initial) {
    return openNative(std::move(title), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(initial), {});
  };
  prompts.choices = [](ImportPreferences prefs, ImportPlan plan) {
    // The type named here has to be the type that the dialog's OK button passes on, which is what
    // result() returns. With any other type each answer would read as cancelled.
    return showForResult<ImportChoicesResult>(std::make_unique<ImportChoicesDialog>(prefs, plan, appTexts()));
  };
  prompts.pdfChoice = [](std::string path, int index, int count) {
    return showForResult<PdfImportChoice>(std::make_unique<PdfImportChoiceDialog>(path, index, count, appTexts()));
  };
  c.get<ChordImportController>().chooseFile = [] {
    return openNative({}, Gtk::FILE_CHOOSER_ACTION_OPEN, std::nullopt, {"txt"});
  };
  c.get<chords::ChordLibraryImportLink>().importFingerings = [&c](Gtk::Widget& context) {
    c.get<ImportScreens>().lifetime().spawn(confirmChordDefinitionImport(c, context),
                                                                    "confirm the chord fingering import", "import_chord");
  };
  c.get<TextImportNotifier>().selectSong = [&c](const std::string& id) { c.get<library::SongSelection>().selectSong(id); };
  // The result is not used: the call is there to have the object made, as its constructor connects
  // the watches that show notices and progress. It stands after the prompts, so those are in place
  // before the first status is handled.
  c.get<ImportScreens>();
  registerImportCommands(c, c.get<commands::CommandRegistry>());
}

void registerImportCommands(core::Container& c, commands::CommandRegistry& registry) {
  using commands::CommandId;
  // Turns a coroutine function into a command handler. The window is looked up when the command
  // runs and not when it is registered; without one the command does nothing. The name and channel
  // are kept as plain pointers, so they have to be string literals or live as long.
  const auto spawnOverWindow = [&c](auto work, const char* name, const char* channel) {
    return [&c, work, name, channel](std::string_view) {
      if (Gtk::Window* window = widgets::applicationWindow())
        c.get<ImportScreens>().lifetime().spawn(work(c, *window), name, channel);
    };
  };
  // The import commands for songs and setlists open the same source dialog and differ in the chip
  // chosen at the start; the user can still switch to another source there.
  registry.setHandler(CommandId::importSongs, [&c](std::string_view) { importSongsFromSource(c, SongImportMode::file); });
  registry.setHandler(CommandId::importSetlist,
                      [&c](std::string_view) { importSongsFromSource(c, SongImportMode::setlist); });
  registry.setHandler(CommandId::importChordDefinitions,
                      spawnOverWindow([](core::Container& s, Gtk::Widget& w) { return confirmChordDefinitionImport(s, w); },
                                      "confirm the chord fingering import", "import_chord"));
  registry.setHandler(CommandId::exportSongChordPro,
                      spawnOverWindow([](core::Container& s, Gtk::Widget& w) { return exportCurrentSongAsChordPro(s, w); }, "export song",
                                      "chordpro_export"));
  // Goes through runLibraryZipExport, as the settings page does, so both entry points read the
  // songs and the archived preference in the same way.
  registry.setHandler(CommandId::exportAllChordPro,
                      spawnOverWindow([](core::Container& s, Gtk::Widget& w) { return runLibraryZipExport(s, w); }, "export library",
                                      "chordpro_export"));
}

}  // namespace qzv::import_export
