// The import screens: the import source dialog with its text and web modes, the choices and PDF
// questions of a run, the list of skipped files with its error log, and the wiring that makes the
// library's import button, Ctrl+O and the menus open them and shows every run's outcome.
#pragma once

#include <memory>

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "core/task.h"
#include "import_export/chord_import.h"
#include "import_export/import_run.h"
#include "import_export/text_import.h"
#include "l10n/app_localizations.h"
#include "settings/theme_data.h"

namespace qzv::widgets {
class Navigator;
}

namespace qzv::commands {
class CommandRegistry;
}

namespace qzv::core {
class Container;
}

namespace qzv::settings {
class LibraryArchiveExport;
}

namespace qzv::library {
class SongListImportExport;
}

namespace qzv::import_export {

enum class SongImportMode { file, folder, text, web, setlist };
inline bool isTextualImportMode(SongImportMode m) { return m == SongImportMode::text || m == SongImportMode::web; }

// The style of the library export's progress bar, from the theme in force where it stands: the
// current look of a linear progress indicator, 6 high (a rounded track in the secondary container
// colour, the done share in the primary colour), whatever older look the base style gives bars.
std::string exportProgressBarTheme(const settings::AppThemeData& theme);

// Gives the import controller the desktop choosers and the choices dialogs, and shows each run's
// outcome in the window's notices.
void registerImportScreens(core::Container& container);
// The song list's import and export (registered by the composition root).
std::shared_ptr<library::SongListImportExport> songListImportExportPart(core::Container& services);
// The settings' export of the whole library as a ChordPro archive (registered by the composition root).
std::shared_ptr<settings::LibraryArchiveExport> libraryArchiveExportPart(core::Container& services);
// The import and export commands (import songs, a set-list file or chord definitions; export the
// song or the library as ChordPro), registered with the import screens.
void registerImportCommands(core::Container& services, commands::CommandRegistry& registry);

// The import command: the source dialog with the initial mode (over `navigator`'s screen, the root
// navigator's when none is given), then the chosen source.
void importSongsFromSource(core::Container& services, SongImportMode mode = SongImportMode::file,
                           widgets::Navigator* navigator = nullptr);
// The main menu's entries into the import ("Import songs…": file, "Import setlist file…":
// setlist): the import command over the whole window, or over `context`'s screen while the root
// navigator is not there.
void runImportForMode(core::Container& services, const Gtk::Widget& context, SongImportMode mode = SongImportMode::file);

// The import source dialog. Closes with the chosen mode for the file, folder and set-list sources,
// and with nothing otherwise (the text and web modes complete their import inside).
// A window narrower than 900 or lower than 600 logical pixels: the import dialog's text and web
// panels stack and the dialog takes its natural height.
bool importDialogCompact(int windowWidth, int windowHeight);

class SongImportDialog : public Gtk::Dialog {
 public:
  SongImportDialog(SongImportMode mode, TextImportNotifier& notifier, const SongImportController& controller,
                   const l10n::AppLocalizations& texts);
  ~SongImportDialog() override;

  SongImportMode mode() const { return mode_; }
  void setMode(SongImportMode mode);
  Gtk::TextView& pasteArea() { return paste_; }
  Gtk::Entry& addressField() { return address_; }
  Gtk::CheckButton& acknowledge() { return ack_; }
  Gtk::Button& convertButton() { return convert_; }
  Gtk::Button& addButton() { return add_; }
  Gtk::Button& chooseButton() { return choose_; }
  Gtk::Entry& titleField() { return title_; }
  Gtk::Entry& artistField() { return artist_; }
  Gtk::Entry& albumField() { return album_; }
  Gtk::TextView& chordProField() { return chordPro_; }
  // Text and web: the input above the preview (compact window) or beside it.
  bool panelsStacked() const { return textPage_.get_orientation() == Gtk::ORIENTATION_VERTICAL; }
  // The auto-convert delay after the last change of the pasted text.
  static constexpr std::chrono::milliseconds kAutoConvertDelay{3000};

 private:
  void refresh();
  void startFetchOrConvert();
  void onStateChanged(const TextImportState& state);
  void syncFieldsToText();
  void syncTextToFields();
  void addDroppedText(const std::string& text);

  TextImportNotifier& notifier_;
  const SongImportController& controller_;
  const l10n::AppLocalizations& texts_;
  SongImportMode mode_;
  bool syncing_ = false;
  Gtk::Box chips_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::vector<std::pair<SongImportMode, Gtk::ToggleButton*>> chipButtons_;
  Gtk::Stack stack_;
  Gtk::Label explanation_;
  Gtk::Box textPage_{Gtk::ORIENTATION_HORIZONTAL, 16};
  Gtk::Box input_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box preview_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label error_, errorDetail_, addressLabel_, pasteLabel_, duplicate_, previewHeading_, previewEmpty_, fetching_;
  Gtk::Entry address_;
  Gtk::TextView paste_;
  Gtk::ScrolledWindow pasteScroll_, chordProScroll_;
  Gtk::CheckButton ack_;
  Gtk::Label ackText_;
  Gtk::Entry title_, artist_, album_;
  Gtk::TextView chordPro_;
  Gtk::Spinner spinner_;
  Gtk::Box donePage_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Image doneIcon_;
  Gtk::Label doneText_;
  Gtk::Button& cancel_;
  Gtk::Button convert_, add_, choose_, close_;
  sigc::connection stateWatch_, autoConvert_;
  core::Lifetime lifetime_;
};

// The per-kind question of a run.
class ImportChoicesDialog : public Gtk::Dialog {
 public:
  ImportChoicesDialog(ImportPreferences preferences, const ImportPlan& plan, const l10n::AppLocalizations& texts);
  ImportChoicesResult result() const { return {preferences_, saveDefaults_.get_active()}; }
  Gtk::Button& importButton() { return *import_; }
  // The choice menu of a category (none when it has no row or no menu).
  Gtk::ComboBoxText* menuOf(ImportCategory category);

 private:
  void rebuild();
  ImportPreferences preferences_;
  ImportPlan plan_;
  const l10n::AppLocalizations& texts_;
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label nothing_;
  Gtk::CheckButton saveDefaults_;
  Gtk::Button* import_ = nullptr;
  std::vector<std::pair<ImportCategory, Gtk::ComboBoxText*>> menus_;
};

// The question for one PDF: sheet or text, with its first page and its text side by side.
// The first page of a PDF, fitted to the box and centred; the wheel with Control held zooms it
// between 0.8 and 4 times that size around the pointer, and dragging pans it.
class PdfPagePreview : public Gtk::DrawingArea {
 public:
  PdfPagePreview();
  void setPage(Glib::RefPtr<Gdk::Pixbuf> page);
  bool hasPage() const { return static_cast<bool>(page_); }
  double zoom() const { return zoom_; }
  // Zooms by `factor` keeping the point (x, y) of the box where it is.
  void zoomAt(double factor, double x, double y);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_scroll_event(GdkEventScroll* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;

 private:
  Glib::RefPtr<Gdk::Pixbuf> page_;
  double zoom_ = 1, panX_ = 0, panY_ = 0;
  double dragX_ = 0, dragY_ = 0;
};

class PdfImportChoiceDialog : public Gtk::Dialog {
 public:
  PdfImportChoiceDialog(const std::string& path, int index, int total, const l10n::AppLocalizations& texts);
  bool applyToRest() const { return rest_.get_active(); }
  Gtk::Button& asText() { return asText_; }
  Gtk::Button& asSheet() { return asSheet_; }
  PdfPagePreview& pagePreview() { return page_; }
  // The two cards side by side from 720 px on, else the text card above the sheet card.
  bool cardsSideBySide() const { return panels_.get_orientation() == Gtk::ORIENTATION_HORIZONTAL; }

 private:
  core::Task<void> loadPreviews(std::string path);
  Gtk::Box panels_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Spinner textLoading_;
  Gtk::Label textBody_;
  PdfPagePreview page_;
  Gtk::Label pageMessage_;
  Gtk::Button asText_, asSheet_;
  Gtk::CheckButton rest_;
  const l10n::AppLocalizations& texts_;
  core::Lifetime lifetime_;
};

// The files of a run that did not become songs, with the error log to save.
class SkippedFilesDialog : public Gtk::Dialog {
 public:
  SkippedFilesDialog(std::vector<ImportFileError> errors, const l10n::AppLocalizations& texts);
  Gtk::Button& saveLogButton() { return save_; }
  // Where the log goes; the program's asks the desktop's save chooser.
  std::function<core::Task<std::optional<std::string>>(std::string title, std::string suggested)> chooseTarget;

 private:
  core::Task<void> saveLog();
  std::vector<ImportFileError> errors_;
  const l10n::AppLocalizations& texts_;
  Gtk::Button save_;
  Gtk::Label notice_;
  core::Lifetime lifetime_;
};

// The library archive: every live song (archived ones as the preference says) into one zip file
// that the user names; and the selected song alone as a ".pro" file.
core::Task<void> runLibraryZipExport(core::Container& services, Gtk::Widget& context);
core::Task<void> exportLibraryAsChordProZip(core::Container& services, Gtk::Widget& context, std::vector<database::Song> songs, bool includeArchived);
core::Task<void> exportCurrentSongAsChordPro(core::Container& services, Gtk::Widget& context);
core::Task<void> exportSongAsChordPro(core::Container& services, Gtk::Widget& context, database::Song song);
// The selected songs: one alone as a ".pro" file, more (those not deleted, archived ones too) as
// one archive.
core::Task<void> exportSelectedSongs(core::Container& services, Gtk::Widget& context, std::vector<std::string> songIds);

// The chord fingering import's confirmation, then the import (nothing while one runs).
core::Task<void> confirmChordDefinitionImport(core::Container& services, Gtk::Widget& context);
// "Import failed: " and why, in the user's language.
std::string chordImportFailureText(const ChordImportFailed& failed, const l10n::AppLocalizations& texts);

// The reason in the user's language.
std::string localizedSkipReason(const ImportSkipReason& reason, const l10n::AppLocalizations& texts);
// Of a run's files that did not become songs: how many failed, and how many were skipped because
// they repeat a song already in the library.
std::pair<std::int64_t, std::int64_t> failedAndRepeatedFiles(const std::vector<ImportFileError>& errors);
// The outcome notice of a finished or failed run, and whether it lasts 4 seconds.
std::optional<std::pair<std::string, bool>> importOutcomeNotice(const SongImportStatus& status,
                                                                 const l10n::AppLocalizations& texts);

}  // namespace qzv::import_export
