// Tests of the menu bar's model: its menus and entries, when each can act, the shortcuts it shows, the chord
// sub-menu and the dividers of groups.
#include "help/app_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "controls/control_actions.h"
#include "core/container.h"
#include "l10n/app_localizations.h"
#include "shell/key_router.h"

namespace qzv::help {
namespace {

const l10n::AppLocalizations& english() {
  static const auto catalog = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  return *catalog;
}

std::vector<const MenuCommand*> commandsOf(const std::vector<MenuSubmenu>& menus) {
  std::vector<const MenuCommand*> out;
  for (const auto& m : menus) {
    auto inner = allCommands(m.entries);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

const MenuCommand& commandNamed(const std::vector<MenuSubmenu>& menus, const std::string& label) {
  for (const auto* c : commandsOf(menus)) {
    if (c->label == label) return *c;
  }
  ADD_FAILURE() << "no entry " << label;
  static const MenuCommand none;
  return none;
}

bool enabled(const std::vector<MenuSubmenu>& menus, const std::string& label) {
  return commandNamed(menus, label).action.has_value();
}

// A ChordPro song with content on screen, selected, in the songs section, the editor shown.
AppMenuState songOnScreen() {
  AppMenuState s;
  auto& k = s.context;
  k.songOnScreen = k.songSelected = k.songHasContent = true;
  k.chordProTextEmpty = false;
  k.editorShown = true;
  k.canUndo = k.canRedo = true;
  k.chordNames = {"G", "D"};
  return s;
}

TEST(ApplicationMenuTest, SevenMenusInOrderWithoutASong) {
  const auto menus = buildApplicationMenu(AppMenuState{}, english());
  std::vector<std::string> labels;
  for (const auto& m : menus) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Tamberlo Korvel", "File", "Edit", "View", "Song", "Sync", "Help"}));
  // Every entry that needs a song is disabled and shows no shortcut; the rest can act.
  for (const auto* c : commandsOf(menus)) {
    if (!c->action) EXPECT_FALSE(c->shortcut.has_value()) << c->label;
  }
  EXPECT_FALSE(commandNamed(menus, "Undo").shortcut.has_value());
  for (const std::string label :
       {"Save", "Print…", "Undo", "Redo", "Find…", "Edit song", "Enter theater mode", "Zoom in", "Play", "Stop",
        "Transpose up", "Reset transpose", "Export song as ChordPro…", "Save All"}) {
    EXPECT_FALSE(enabled(menus, label)) << label;
  }
  for (const std::string label : {"About", "Settings…", "New Song", "Import songs…", "Import setlist file…",
                                   "Export library as ChordPro (.zip)", "Sync now", "Introduction",
                                   "Keyboard shortcuts", "PDF manual", "Report a problem…", "Getting started",
                                   "Beginner tour", "Advanced tour"}) {
    EXPECT_TRUE(enabled(menus, label)) << label;
  }
  EXPECT_EQ(commands::shortcutLabel(*commandNamed(menus, "Settings…").shortcut), "Ctrl+,");
  EXPECT_EQ(commands::shortcutLabel(*commandNamed(menus, "Export library as ChordPro (.zip)").shortcut),
            "Ctrl+Alt+Shift+E");
  // The help topics open their own ids, in order.
  std::vector<std::string> topics;
  for (const auto* c : commandsOf(menus)) {
    if (c->action && c->action->kind == commands::CommandId::helpTopic) topics.push_back(c->action->argument);
  }
  EXPECT_EQ(topics, std::vector<std::string>(kHelpTopicIds.begin(), kHelpTopicIds.end()));
  // Chord definitions import only from the chords section, one at a time.
  EXPECT_FALSE(enabled(menus, "Import chord definitions…"));
  AppMenuState chords;
  chords.context.chordsSection = true;
  EXPECT_TRUE(enabled(buildApplicationMenu(chords, english()), "Import chord definitions…"));
  chords.context.chordImportRunning = chords.context.songImportRunning = true;
  chords.context.syncRunning = true;
  const auto busy = buildApplicationMenu(chords, english());
  EXPECT_FALSE(enabled(busy, "Import chord definitions…"));
  EXPECT_FALSE(enabled(busy, "Import songs…"));
  EXPECT_FALSE(enabled(busy, "Sync now"));
}

TEST(ApplicationMenuTest, EntriesFollowTheSongTheTransportAndTheTransposition) {
  struct Case {
    const char* name;
    std::function<void(AppMenuState&)> change;
    std::vector<std::string> on, off;
  };
  const std::vector<Case> cases{
      {"ChordPro song in the editor", [](AppMenuState&) {},
       {"Undo", "Redo", "Find…", "Find and Replace…", "Edit song", "Print…", "Enter theater mode", "Zoom in",
        "Zoom out", "Play", "Stop", "Transpose up", "Transpose down", "Export song as ChordPro…", "Save", "Chord brackets [ ]",
        "[G]", "[D]"},
       {"Reset transpose", "Apply transposition to the song…"}},
      {"sheet song",
       [](AppMenuState& s) { s.context.sheetSong = true; },
       {"Print…", "Enter theater mode", "Play"},
       {"Undo", "Redo", "Zoom in", "Zoom out", "Transpose up", "Transpose down", "Export song as ChordPro…"}},
      {"playing",
       [](AppMenuState& s) {
         s.context.transportRunning = true;
         s.context.transportStopped = false;
       },
       {"Pause", "Stop", "Print…"},
       {"Find…", "Find and Replace…", "Edit song", "Undo", "Redo"}},
      {"following a live session", [](AppMenuState& s) { s.context.transportLocked = true; }, {"Print…"},
       {"Play", "Stop"}},
      {"theater mode", [](AppMenuState& s) { s.context.theaterMode = true; }, {"Leave theater mode"},
       {"Find…", "Edit song"}},
      {"transposed up to the end by the song",
       [](AppMenuState& s) {
         s.context.transposition = 11;
         s.context.transposeFromSong = true;
       },
       {"Transpose down", "Reset transpose", "Apply transposition to the song…"},
       {"Transpose up"}},
      {"transposed down to the end",
       [](AppMenuState& s) { s.context.transposition = -11; },
       {"Transpose up", "Reset transpose"},
       {"Transpose down", "Apply transposition to the song…"}},
      {"largest zoom", [](AppMenuState& s) { s.context.displayScale = 4.0; }, {"Zoom out"}, {"Zoom in"}},
      {"smallest zoom", [](AppMenuState& s) { s.context.displayScale = 0.5; }, {"Zoom in"}, {"Zoom out"}},
      {"unsaved drafts", [](AppMenuState& s) { s.context.unsavedSongs = true; }, {"Save All"}, {}},
      {"owners not in the program",
       [](AppMenuState& s) { s.unavailable = {commands::CommandId::syncNow, commands::CommandId::print}; },
       {"Play"},
       {"Sync now", "Print…"}},
  };
  for (const auto& c : cases) {
    auto state = songOnScreen();
    c.change(state);
    const auto menus = buildApplicationMenu(state, english());
    for (const auto& label : c.on) EXPECT_TRUE(enabled(menus, label)) << c.name << ": " << label;
    for (const auto& label : c.off) EXPECT_FALSE(enabled(menus, label)) << c.name << ": " << label;
  }
}

TEST(ApplicationMenuTest, TheChordSubmenuListsTheFirstNineChordsWithTheirDigits) {
  auto state = songOnScreen();
  state.context.chordNames = {"C", "D", "E", "F", "G", "A", "B", "Cm", "Dm", "Em", "Fm", "Gm"};
  const auto menus = buildApplicationMenu(state, english());
  const auto& edit = menus[2];
  const auto* chords = std::get_if<MenuSubmenu>(&edit.entries.back().value);
  ASSERT_NE(chords, nullptr);
  EXPECT_EQ(chords->label, "Insert chord");
  ASSERT_EQ(chords->entries.size(), 10u);
  const auto& brackets = std::get<MenuCommand>(chords->entries[0].value);
  EXPECT_EQ(brackets.action->kind, commands::CommandId::insertChordBrackets);
  EXPECT_EQ(commands::shortcutLabel(*brackets.shortcut), "Ctrl+0");
  const auto& ninth = std::get<MenuCommand>(chords->entries[9].value);
  EXPECT_EQ(ninth.label, "[Dm]");
  EXPECT_EQ(ninth.action, (AppMenuAction{commands::CommandId::insertChord, "Dm"}));
  EXPECT_EQ(commands::shortcutLabel(*ninth.shortcut), "Ctrl+9");
  // No sub-menu outside the editor, nor for a sheet song.
  state.context.editorShown = false;
  EXPECT_EQ(allCommands(buildApplicationMenu(state, english())[2].entries).size(), 5u);
}

// One command's shortcut, menu entry and tooltip come from its one record: the menu shows the
// record's label and first shortcut, the key of that shortcut runs the command, and the tooltip
// names the same shortcut.
TEST(ApplicationMenuTest, EveryEntryShowsItsCommandsRecord) {
  auto state = songOnScreen();
  const auto menus = buildApplicationMenu(state, english());
  int checked = 0;
  for (const auto* c : commandsOf(menus)) {
    if (!c->action) continue;
    const auto id = c->action->kind;
    if (id == commands::CommandId::insertChord || id == commands::CommandId::helpTopic) continue;
    EXPECT_EQ(c->label, commands::commandMenuLabel(id, english())) << commands::commandName(id);
    const auto shown = commands::commandMenuShortcut(id);
    ASSERT_EQ(c->shortcut.has_value(), shown.has_value()) << commands::commandName(id);
    if (shown) EXPECT_EQ(commands::shortcutLabel(*c->shortcut), commands::shortcutLabel(*shown));
    ++checked;
  }
  EXPECT_GT(checked, 20);

  const auto& stop = commandNamed(menus, "Stop");
  ASSERT_TRUE(stop.action && stop.shortcut);
  EXPECT_EQ(stop.action->kind, commands::CommandId::stop);
  EXPECT_EQ(commands::shortcutLabel(*stop.shortcut), "Ctrl+.");
  EXPECT_EQ(commands::commandTooltip(commands::CommandId::stop, english()), "Stop (Ctrl+.)");
  EXPECT_EQ(shell::bindingFor(shell::KeyEvent{commands::keys::kPeriod, shell::KeyPhase::down, {.ctrl = true}, ""}),
            commands::CommandId::stop);
}

// The key router, the menu bar and a remote control run one command through its one handler.
TEST(ApplicationMenuTest, TheKeysTheMenuAndARemoteActionRunTheSameHandler) {
  auto& registry = core::Container::global().get<commands::CommandRegistry>();
  std::vector<std::string> ran;
  registry.setHandler(commands::CommandId::stop, [&](std::string_view) { ran.push_back("stop"); });
  const auto state = songOnScreen();
  shell::AppShellKeyRouter router(shell::KeyRouterOwners{[&] { return state.context; }, {}, {}, {}});
  // Ctrl+period.
  EXPECT_TRUE(router.handleKeyEvent({commands::keys::kPeriod, shell::KeyPhase::down, {.ctrl = true}, ""}));
  EXPECT_EQ(ran.size(), 1u);
  // The View menu's entry.
  const auto menus = buildApplicationMenu(state, english());
  const auto& entry = commandNamed(menus, "Stop");
  ASSERT_TRUE(entry.action);
  router.runMenuCommand(entry.action->kind, entry.action->argument);
  EXPECT_EQ(ran.size(), 2u);
  // A footswitch, MIDI or OSC mapping's action.
  controls::dispatchControlAction(commands::CommandId::stop);
  EXPECT_EQ(ran.size(), 3u);
  // The key's guard still holds: no stop while typing.
  auto typing = state.context;
  typing.textFocus = true;
  shell::AppShellKeyRouter typingRouter(shell::KeyRouterOwners{[&] { return typing; }, {}, {}, {}});
  EXPECT_TRUE(typingRouter.handleKeyEvent({commands::keys::kPeriod, shell::KeyPhase::down, {.ctrl = true}, ""}));
  EXPECT_EQ(ran.size(), 3u);
}

TEST(ApplicationMenuTest, GroupsAddADividerOnlyBetweenRows) {
  auto cmd = [](std::string label) { return MenuItem{MenuCommand{std::move(label), std::nullopt, std::nullopt}}; };
  using K = MenuRow::Kind;
  auto kinds = [](const std::vector<MenuRow>& rows) {
    std::vector<K> out;
    for (const auto& r : rows) out.push_back(r.kind);
    return out;
  };
  // A group first adds no divider; an empty group adds nothing; a group after rows adds one.
  const std::vector<MenuItem> entries{MenuItem{MenuGroup{{cmd("a")}}}, MenuItem{MenuGroup{}}, cmd("b"),
                                      MenuItem{MenuGroup{{cmd("c"), MenuItem{MenuSubmenu{"d", {}}}}}}};
  EXPECT_EQ(kinds(menuRows(entries)), (std::vector<K>{K::command, K::command, K::divider, K::command, K::submenu}));
}

TEST(ApplicationMenuTest, HelpTopicTitles) {
  EXPECT_EQ(helpTopicMenuTitle(english(), "print_pdf"), "Print & PDF");
  EXPECT_EQ(helpTopicMenuTitle(english(), "intro"), "Introduction");
  EXPECT_EQ(helpTopicMenuTitle(english(), "no_such_topic"), "no_such_topic");
}

}  // namespace
}  // namespace qzv::help
