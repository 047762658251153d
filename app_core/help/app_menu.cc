// The main window's menu bar as data.
#include "help/app_menu.h"

#include <algorithm>

#include "l10n/messages/app_menu.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/problem_reports.h"

namespace qzv::help {

namespace {

using commands::CommandId;

// Builds the entries of one state from the commands' records: an entry's action is set only when
// its command is enabled and its owner is part of the program, and its shortcut only with its
// action.
class Builder {
 public:
  Builder(const AppMenuState& state, const l10n::AppLocalizations& catalog) : state_(state), catalog_(catalog) {}

  MenuItem command(CommandId id, bool active = false) const {
    return entry(id, commands::commandMenuLabel(id, catalog_, active), commands::commandMenuShortcut(id));
  }
  MenuItem entry(CommandId id, std::string label, std::optional<commands::KeyShortcut> shortcut,
                 std::string argument = {}) const {
    MenuCommand c;
    c.label = std::move(label);
    if (commands::commandEnabled(id, state_.context) && !state_.unavailable.contains(id)) {
      c.action = AppMenuAction{id, std::move(argument)};
      c.shortcut = std::move(shortcut);
    }
    return MenuItem{std::move(c)};
  }

 private:
  const AppMenuState& state_;
  const l10n::AppLocalizations& catalog_;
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
  const Builder b(state, catalog);
  const auto& s = state.context;
  const l10n::EditorMenusMessages editorMenus(catalog);
  const l10n::AppMenuMessages menu(catalog);

  std::vector<MenuSubmenu> menus;
  menus.push_back({std::string(l10n::ControlRowsMessages(catalog).appName()),
                   {b.command(CommandId::about), b.command(CommandId::preferences)}});

  menus.push_back({std::string(editorMenus.menuFile()),
                   {b.command(CommandId::newSong), group({b.command(CommandId::save), b.command(CommandId::saveAll)}),
                    submenu(editorMenus.menuImport(),
                            {b.command(CommandId::importSongs), b.command(CommandId::importChordDefinitions),
                             b.command(CommandId::importSetlist)}),
                    group({b.command(CommandId::exportSongChordPro), b.command(CommandId::exportAllChordPro),
                           b.command(CommandId::print)})}});

  std::vector<MenuItem> edit{
      b.command(CommandId::undo), b.command(CommandId::redo),
      group({b.command(CommandId::find), b.command(CommandId::findReplace), b.command(CommandId::toggleEditor)})};
  if (commands::commandEnabled(CommandId::insertChordBrackets, s)) {
    std::vector<MenuItem> chords{b.command(CommandId::insertChordBrackets)};
    // Ctrl+1 to Ctrl+9: the key router's chord digits.
    const std::size_t count = std::min<std::size_t>(s.chordNames.size(), 9);
    for (std::size_t i = 0; i < count; ++i) {
      commands::KeyShortcut digit;
      digit.key = std::to_string(i + 1);
      digit.ctrl = true;
      chords.push_back(b.entry(CommandId::insertChord, "[" + s.chordNames[i] + "]", digit, s.chordNames[i]));
    }
    edit.push_back(submenu(menu.insertChordMenu(), std::move(chords)));
  }
  menus.push_back({std::string(editorMenus.menuEdit()), std::move(edit)});

  menus.push_back({std::string(editorMenus.menuView()),
                   {b.command(CommandId::togglePresentation, s.theaterMode), b.command(CommandId::zoomIn),
                    b.command(CommandId::zoomOut), b.command(CommandId::playPause, s.transportRunning),
                    b.command(CommandId::stop)}});

  menus.push_back({std::string(menu.menuSong()),
                   {b.command(CommandId::transposeUp), b.command(CommandId::transposeDown),
                    b.command(CommandId::resetTranspose), group({b.command(CommandId::applyTransposition)})}});

  menus.push_back({std::string(menu.menuSync()), {b.command(CommandId::syncNow)}});

  std::vector<MenuItem> help;
  for (auto topic : kHelpTopicIds) {
    help.push_back(b.entry(CommandId::helpTopic, helpTopicMenuTitle(catalog, topic), std::nullopt, std::string(topic)));
  }
  help.push_back(b.command(CommandId::pdfManual));
  help.push_back(b.command(CommandId::reportProblem));
  help.push_back(group({b.command(CommandId::gettingStarted)}));
  help.push_back(group({b.command(CommandId::beginnerTour)}));
  help.push_back(group({b.command(CommandId::advancedTour)}));
  menus.push_back({std::string(editorMenus.menuHelp()), std::move(help)});
  return menus;
}

}  // namespace qzv::help
