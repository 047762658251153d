// The main window's menu bar as data.
#include "help/app_menu.h"

#include <algorithm>

#include "l10n/messages/app_menu.h"
#include "l10n/messages/autosave.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_actions.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/first_steps.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/playback_strip.h"
#include "l10n/messages/preferences.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/problem_reports.h"
#include "l10n/messages/sharing.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/sync_failures.h"

namespace qzv::help {

namespace {

using Kind = AppMenuActionKind;

editor::KeyShortcut ctrl(std::string key, bool shift = false, bool alt = false) {
  editor::KeyShortcut s;
  s.key = std::move(key);
  s.ctrl = true;
  s.shift = shift;
  s.alt = alt;
  return s;
}

// Builds the entries of one state: an entry's action is set only when it is enabled and its owner
// is part of the program, and its shortcut only with its action.
class Builder {
 public:
  explicit Builder(const AppMenuState& state) : state_(state) {}

  MenuItem command(std::string_view label, bool enabled, AppMenuActionKind kind,
                   std::optional<editor::KeyShortcut> shortcut = std::nullopt, std::string argument = {}) const {
    MenuCommand c;
    c.label = std::string(label);
    if (enabled && !state_.unavailable.contains(kind)) {
      c.action = AppMenuAction{kind, std::move(argument)};
      c.shortcut = std::move(shortcut);
    }
    return MenuItem{std::move(c)};
  }

 private:
  const AppMenuState& state_;
};

MenuItem group(std::vector<MenuItem> entries) { return MenuItem{MenuGroup{std::move(entries)}}; }
MenuItem submenu(std::string_view label, std::vector<MenuItem> entries) {
  return MenuItem{MenuSubmenu{std::string(label), std::move(entries)}};
}

void collect(const std::vector<MenuItem>& entries, std::vector<const MenuCommand*>& out) {
  for (const auto& item : entries) {
    if (const auto* c = std::get_if<MenuCommand>(&item.value)) out.push_back(c);
    else if (const auto* s = std::get_if<MenuSubmenu>(&item.value)) collect(s->entries, out);
    else collect(std::get<MenuGroup>(item.value).entries, out);
  }
}

void appendRows(const std::vector<MenuItem>& entries, std::vector<MenuRow>& rows) {
  for (const auto& item : entries) {
    if (const auto* c = std::get_if<MenuCommand>(&item.value)) {
      rows.push_back({MenuRow::Kind::command, c, nullptr});
    } else if (const auto* s = std::get_if<MenuSubmenu>(&item.value)) {
      rows.push_back({MenuRow::Kind::submenu, nullptr, s});
    } else {
      std::vector<MenuRow> inner;
      appendRows(std::get<MenuGroup>(item.value).entries, inner);
      if (inner.empty()) continue;
      if (!rows.empty()) rows.push_back({MenuRow::Kind::divider, nullptr, nullptr});
      rows.insert(rows.end(), inner.begin(), inner.end());
    }
  }
}

}  // namespace

std::vector<MenuRow> menuRows(const std::vector<MenuItem>& entries) {
  std::vector<MenuRow> rows;
  appendRows(entries, rows);
  return rows;
}

std::vector<const MenuCommand*> allCommands(const std::vector<MenuItem>& entries) {
  std::vector<const MenuCommand*> out;
  collect(entries, out);
  return out;
}

std::string helpTopicMenuTitle(const l10n::AppLocalizations& catalog, std::string_view topicId) {
  const l10n::ProblemReportsMessages m(catalog);
  if (topicId == "intro") return std::string(m.helpTopicIntroduction());
  if (topicId == "getting_started") return std::string(m.helpTopicGettingStarted());
  if (topicId == "songs_library") return std::string(m.helpTopicSongsLibrary());
  if (topicId == "chordpro_editor") return std::string(m.helpTopicChordProEditor());
  if (topicId == "chordpro_directives") return std::string(m.helpTopicChordProDirectives());
  if (topicId == "preview_playback") return std::string(m.helpTopicPreviewPlayback());
  if (topicId == "chord_diagrams") return std::string(m.helpTopicChordDiagrams());
  if (topicId == "import_export") return std::string(m.helpTopicImportExport());
  if (topicId == "print_pdf") return std::string(m.helpTopicPrintPdf());
  if (topicId == "sync_settings") return std::string(m.helpTopicSyncSettings());
  if (topicId == "keyboard_shortcuts") return std::string(m.helpTopicKeyboardShortcuts());
  return std::string(topicId);
}

std::vector<MenuSubmenu> buildApplicationMenu(const AppMenuState& state, const l10n::AppLocalizations& catalog) {
  using shell::MenuEntry;
  const Builder b(state);
  const auto& s = state.menu.state;
  const auto enabled = [&](MenuEntry e) { return shell::menuEntryEnabled(e, state.menu); };
  const l10n::AppMenuMessages menu(catalog);
  const l10n::EditorMenusMessages editorMenus(catalog);
  const l10n::CommonMessages common(catalog);
  const l10n::PreferencesMessages prefs(catalog);
  const bool chordProContent = s.songOnScreen && s.songHasContent && !s.sheetSong;
  const bool playing = s.transportRunning;

  std::vector<MenuSubmenu> menus;
  menus.push_back({std::string(l10n::ControlRowsMessages(catalog).appName()),
                   {b.command(prefs.aboutTab(), true, Kind::about),
                    b.command(menu.settingsEntry(), true, Kind::settings, ctrl(","))}});

  menus.push_back(
      {std::string(editorMenus.menuFile()),
       {b.command(common.newSongAction(), true, Kind::newSong, ctrl("N")),
        group({b.command(common.saveAction(), s.songSelected, Kind::save),
               b.command(l10n::AutosaveMessages(catalog).saveAllButton(), state.unsavedSongs, Kind::saveAll)}),
        submenu(editorMenus.menuImport(),
                {b.command(l10n::SharingMessages(catalog).importSongsMenuItem(), !state.songImportRunning,
                           Kind::importSongs, ctrl("O")),
                 b.command(menu.importChordDefinitions(), state.chordsSection && !state.chordImportRunning,
                           Kind::importChordDefinitions),
                 b.command(l10n::BandStartMessages(catalog).importSetlistFileAction(), true, Kind::importSetlist)}),
        group({b.command(menu.exportSongAsChordPro(), chordProContent && !s.chordProTextEmpty,
                         Kind::exportSongChordPro, ctrl("E", true)),
               b.command(l10n::FormatPanelMessages(catalog).exportLibraryChordProZipLabel(), true,
                         Kind::exportLibraryChordPro, ctrl("E", true, true)),
               b.command(l10n::PrintShareMessages(catalog).printEllipsis(), enabled(MenuEntry::print), Kind::print,
                         ctrl("P"))})}});

  std::vector<MenuItem> edit{
      b.command(common.undoAction(), s.songSelected && enabled(MenuEntry::undo), Kind::undo, ctrl("Z")),
      b.command(l10n::LibraryActionsMessages(catalog).redoAction(), s.songSelected && enabled(MenuEntry::redo),
                Kind::redo, ctrl("Y")),
      group({b.command(editorMenus.menuFind(), enabled(MenuEntry::find), Kind::find, ctrl("F")),
             b.command(editorMenus.menuFindAndReplace(), enabled(MenuEntry::findReplace), Kind::replace, ctrl("H")),
             b.command(menu.editSong(), enabled(MenuEntry::toggleEditor), Kind::editSong, ctrl("E"))})};
  if (enabled(MenuEntry::insertChordMenu)) {
    std::vector<MenuItem> chords{b.command(menu.insertChordBrackets(), true, Kind::insertChordBrackets, ctrl("0"))};
    const std::size_t count = std::min<std::size_t>(s.chordNames.size(), 9);
    for (std::size_t i = 0; i < count; ++i) {
      chords.push_back(b.command("[" + s.chordNames[i] + "]", true, Kind::insertChord,
                                 ctrl(std::to_string(i + 1)), s.chordNames[i]));
    }
    edit.push_back(submenu(menu.insertChordMenu(), std::move(chords)));
  }
  menus.push_back({std::string(editorMenus.menuEdit()), std::move(edit)});

  const l10n::PlaybackStripMessages strip(catalog);
  editor::KeyShortcut space;
  space.key = "Space";
  menus.push_back(
      {std::string(editorMenus.menuView()),
       {b.command(s.theaterMode ? strip.theaterLeaveTooltip() : strip.theaterEnterTooltip(),
                  enabled(MenuEntry::theaterMode), Kind::theaterMode, ctrl("T")),
        b.command(l10n::PrintShareMessages(catalog).previewZoomIn(), enabled(MenuEntry::zoomIn), Kind::zoomIn,
                  ctrl("=")),
        b.command(l10n::PrintShareMessages(catalog).previewZoomOut(), enabled(MenuEntry::zoomOut), Kind::zoomOut,
                  ctrl("-")),
        b.command(playing ? l10n::SongAppearanceMessages(catalog).pauseLabel()
                          : l10n::PrintToolbarMessages(catalog).playAction(),
                  enabled(MenuEntry::playPause), Kind::playPause, space),
        b.command(l10n::ControlActionsMessages(catalog).actionStop(), enabled(MenuEntry::stop), Kind::stop,
                  ctrl("."))}});

  menus.push_back(
      {std::string(menu.menuSong()),
       {b.command(menu.transposeUp(), enabled(MenuEntry::transposeUp), Kind::transposeUp),
        b.command(menu.transposeDown(), enabled(MenuEntry::transposeDown), Kind::transposeDown),
        b.command(editorMenus.resetTranspose(), enabled(MenuEntry::resetTranspose), Kind::resetTranspose),
        group({b.command(l10n::FormatPanelMessages(catalog).applyTranspositionToSong(),
                         enabled(MenuEntry::makeTransposePermanent), Kind::applyTransposition)})}});

  menus.push_back({std::string(menu.menuSync()),
                   {b.command(common.syncNowAction(), !state.syncing, Kind::syncNow, ctrl("S", true))}});

  std::vector<MenuItem> help;
  for (auto topic : kHelpTopicIds) {
    help.push_back(b.command(helpTopicMenuTitle(catalog, topic), true, Kind::helpTopic, std::nullopt, std::string(topic)));
  }
  help.push_back(b.command(l10n::ControlRowsMessages(catalog).pdfManualLabel(), true, Kind::pdfManual));
  help.push_back(b.command(l10n::SyncFailuresMessages(catalog).reportProblem(), true, Kind::reportProblem));
  help.push_back(group({b.command(l10n::FirstStepsMessages(catalog).firstStepsChecklistTitle(), true, Kind::gettingStarted)}));
  help.push_back(group({b.command(menu.beginnerTour(), true, Kind::beginnerTour)}));
  help.push_back(group({b.command(menu.advancedTour(), true, Kind::advancedTour)}));
  menus.push_back({std::string(editorMenus.menuHelp()), std::move(help)});
  return menus;
}

}  // namespace qzv::help
