// printCurrentSong and the watcher of the application's print requests.
#include "printing/ui/print_entry.h"

#include "commands/commands.h"

#include "chordpro/music/transpose.h"
#include "chordpro/records/display_settings.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/errors.h"
#include "database/library_database.h"
#include "diagnostics/debug_console.h"
#include "l10n/messages/failure_notices.h"
#include "library/song_rows.h"
#include "library/song_selection.h"
#include "printing/compose/page_formats.h"
#include "printing/output/print_chord_voicings.h"
#include "printing/output/print_preferences.h"
#include "printing/output/transpose_key.h"
#include "printing/ui/setlist_book_dialog.h"
#include "printing/ui/setlist_list_dialog.h"
#include "printing/ui/sheet_song_print.h"
#include "printing/ui/song_print_dialog.h"
#include "setlists/setlist_print_request.h"
#include "printing/ui/user_visible_error.h"
#include "settings/preferences_notifier.h"
#include "song_view/screen/song_display_settings.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"

namespace qzv::printing {

// Turns the selected song into a print request and connects the print command and set-list
// requests to their dialogs. printCurrentSong reads the song's row, sends sheet songs down their
// own path, and passes other songs through songPrintInputFor before it gathers display settings
// and chord voicings. The two register functions install callbacks that hold the container by
// reference, so it must outlive them. Those callbacks look up the application window each time
// they run and spawn the dialog as a separate task.
std::optional<SongPrintInput> songPrintInputFor(const std::string& title, const std::optional<std::string>& text,
                                                const std::optional<std::string>& songKey, int steps) {
  if (!text || text->empty()) return std::nullopt;
  SongPrintInput input;
  input.title = title;
  input.steps = steps;
  input.text = chordpro::transposeAsPlayed(*text, steps);
  // The source key is set only for a transposed print: with key G and 2 steps it is G, with 0
  // steps it stays unset and only key is filled.
  if (steps != 0) input.sourceKey = songKey;
  input.key = transposeKeyName(songKey, steps);
  return input;
}

// Both references are used again after the awaits, so the container and the window must outlive
// the task.
core::Task<void> printCurrentSong(core::Container& c, Gtk::Window& window) {
  const auto id = c.get<library::SongSelection>().selectedId();
  if (!id) co_return;
  library::SongsDao songs(c.get<database::LibraryDatabase>());
  const auto row = co_await songs.findById(*id);
  if (!row) co_return;
  // This test comes before the text is looked at, so a sheet song prints even when its ChordPro
  // text is empty.
  if (row->songContentKind == "sheet") {  // sheet songs print from their stored file
    co_await printSheetSong(window, *row);
    co_return;
  }
  // Transposition of malformed text can fail: reported like a failed build.
  l10n::FailureNoticesMessages notices(*widgets::catalogOf(window));
  // Declared outside the try block because the steps below still need it.
  std::optional<SongPrintInput> input;
  try {
    input = songPrintInputFor(row->title, row->chordproText, row->songKey, static_cast<int>(row->transposeSteps));
  } catch (...) {
    reportUserVisibleError(window, "print_pdf", notices.couldNotBuildPdfNotice(core::errorText(std::current_exception())),
                           printFailureOptions(window, std::current_exception()));
    co_return;
  }
  if (!input) co_return;
  auto& printSettings = c.get<PrintSettingsNotifier>();
  co_await printSettings.loaded();
  SongPrintRequest request;
  // The settings in effect on screen for the song (its layouts laid over), else the row's own.
  const auto& shown = c.get<song_view::SongDisplaySettings>();
  // The screen's settings count only when they belong to this row: with song 7 selected while the
  // display inputs hold song 5, the row's stored settings are decoded instead.
  request.display = shown.inputs().hasSong && shown.inputs().songId == row->id && shown.state()
                        ? shown.state()
                        : chordpro::decodeSongDisplaySettings(row->displaySettings);
  request.songId = row->id;
  const settings::AppPreferences preferences = c.get<settings::PreferencesNotifier>().state();
  // Collected once: the dialog may place diagrams even when the last print had none.
  request.voicings = co_await collectPrintChordVoicings(c.get<database::LibraryDatabase>(), input->text, input->steps,
                                                        static_cast<int>(row->capo.value_or(0)), *request.display,
                                                        preferences.capoChartsUseWrittenShape);
  // Moved only now, because collecting the voicings reads input's text and steps.
  request.song = std::move(*input);
  co_await showSongPrintDialog(window, c, std::move(request));
}

void registerPrintStartupSteps(core::Container& c, core::StartupSteps& steps, std::string assetsRoot) {
  // Takes effect at registration, while the watch below starts only when the startup step runs.
  setPdfAssetRoot(std::move(assetsRoot));
  steps.add({"watch print requests", core::startup_order::printRequests, [&c](core::StartupContext&) -> core::Task<void> {
               c.get<setlists::SetlistPrintRequest>().watch([&c](const setlists::SetlistPrintRequestValue& request) {
                 Gtk::Window* window = widgets::applicationWindow();
                 // Without a window or a set-list id the request is dropped silently.
                 if (!window || request.setlistId.empty()) return;
                 if (request.book) {
                   core::spawn(showSetlistPrintDialog(*window, c, request.setlistId), "print set list as book", "print");
                 } else {
                   core::spawn(showSetlistListPrintDialog(*window, c, request.setlistId), "print set list", "print");
                 }
               });
               // The step ends once the watch is installed; it does not wait for a request.
               co_return;
             }});
}

void registerPrintCommands(core::Container& services, commands::CommandRegistry& registry) {
  registry.setHandler(commands::CommandId::print, [&services](std::string_view) {
    Gtk::Window* window = widgets::applicationWindow();
    if (!window) return;
    core::spawn(printCurrentSong(services, *window), "print current song", "print");
  });
}

}  // namespace qzv::printing
