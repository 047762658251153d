// The song editor on a display: the save-conflict and unsaved-changes questions name the song and
// answer by their buttons, and the edit pane follows the selected song, turns typing into a dirty
// draft (offsets counted in UTF-16 units after an emoji), opens edit mode on the toggle request,
// and leaves nothing unnamed.
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>
#include <gtksourceview/gtksource.h>

#include <any>

#include "commands/commands.h"
#include "core/app_state.h"
#include "editor/song_screen_requests.h"
#include "core/container.h"
#include "settings/preferences_notifier.h"
#include "core/regex.h"
#include "core/task.h"
#include "core/utf16.h"
#include "database/test_library.h"
#include "editor/code_editor.h"
#include "editor/draft_mirror.h"
#include "editor/editor_drafts.h"
#include "editor/ui/code_editor.h"
#include "editor/ui/song_edit_pane.h"
#include "song_view/ui/song_screen.h"
#include "editor/ui/song_source_panel.h"
#include "editor/ui/unsaved_changes_dialog.h"
#include "library/song_rows.h"
#include "library/song_save.h"
#include "library/song_selection.h"
#include "library/ui/save_conflict_dialog.h"
#include "l10n/providers.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/theme_service.h"
#include "widgets/theme_colors.h"
#include "tests/support/band_fakes.h"

namespace qzv::editor {
namespace {

class EditorDisplayTest : public widgets::testing::DisplayTest {};

std::vector<std::string> buttonLabels(Gtk::Dialog& dialog) {
  std::vector<std::string> out;
  for (auto* child : dialog.get_action_area()->get_children()) {
    if (auto* b = dynamic_cast<Gtk::Button*>(child)) out.push_back(b->get_label());
  }
  return out;
}

TEST_F(EditorDisplayTest, QuestionsNameTheSongsAndAnswerByTheirButtons) {
  const auto& catalog = *l10n::appLocalizationsProvider().state();
  ui::UnsavedChangesDialog one(catalog, {"Intro"});
  EXPECT_NE(one.message().find("\"Intro\""), std::string::npos);
  EXPECT_EQ(buttonLabels(one), (std::vector<std::string>{"Cancel", "Don't Save", "Save"}));
  ui::UnsavedChangesDialog three(catalog, {"A", "", "C"});
  EXPECT_NE(three.message().find("3 songs"), std::string::npos);
  EXPECT_EQ(buttonLabels(three).back(), "Save All");
  library::ui::SaveConflictDialog conflict(catalog, "Intro");
  EXPECT_NE(conflict.message().find("\"Intro\""), std::string::npos);
  EXPECT_EQ(buttonLabels(conflict).size(), 4u);
  widgets::testing::expectEveryControlNamed(conflict);
  widgets::testing::expectEveryControlNamed(three);

  // Shown over a navigator: each button answers; closing answers nothing (cancel for the caller).
  Gtk::Window window;
  Gtk::Stack pages;
  window.add(pages);
  widgets::Navigator navigator(pages);
  widgets::Navigator::setRoot(&navigator);
  window.show_all();
  for (int response : {0, 1, 2, -4}) {
    std::optional<std::optional<library::UnsavedChangesChoice>> answer;
    core::spawn([](Gtk::Window* w, auto* out) -> core::Task<void> {
      *out = co_await ui::promptUnsavedChanges(w, {"Intro"});
    }(&window, &answer));
    settle();
    auto* top = navigator.top();
    ASSERT_TRUE(top);
    dynamic_cast<Gtk::Dialog&>(top->widget()).response(response);
    settleUntil([&] { return answer.has_value(); });
    ASSERT_TRUE(answer);
    const std::optional<library::UnsavedChangesChoice> expected =
        response == 0   ? std::optional(library::UnsavedChangesChoice::cancel)
        : response == 1 ? std::optional(library::UnsavedChangesChoice::dontSave)
        : response == 2 ? std::optional(library::UnsavedChangesChoice::save)
                        : std::nullopt;
    EXPECT_EQ(*answer, expected) << response;
  }
  widgets::Navigator::setRoot(nullptr);
}

// The item of a directive list's group menus whose name holds `part`.
Gtk::MenuItem* menuItemNamed(ui::DirectiveInsertMenu& list, const std::string& part) {
  for (auto* group : list.groups()) {
    for (auto* item : list.itemsOf(*group)) {
      if (widgets::accessibleName(*item).find(part) != std::string::npos) return item;
    }
  }
  return nullptr;
}

class EditPaneDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    home_ = &core::installTempHome();
    db_ = std::make_shared<database::LibraryDatabase>(
        [file = home_->root() / "library.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db_);
    core::seams().provide<editor::BandCopies>(std::make_shared<testing::NoBandCopies>());
  }
  void TearDown() override {
    if (db_) core::runUntilComplete(db_->close());
  }
  // The song "s1", titled Intro.
  void addSong(const std::string& text) {
    database::SongsCompanion v;
    v.id = std::string("s1");
    v.title = std::string("Intro");
    v.artist = std::string();
    v.chordproText = text;
    core::runUntilComplete(library::SongsDao(*db_).insertSongRow(v));
  }
  core::TempHome* home_ = nullptr;
  std::shared_ptr<database::LibraryDatabase> db_;
};

TEST_F(EditPaneDisplayTest, FollowsTheSelectedSongAndTurnsTypingIntoADraft) {
  addSong("{title: Intro}\n[C]\xF0\x9F\x8E\xB8 one");

  Gtk::Window window;
  window.set_default_size(800, 600);
  auto pane = std::make_unique<ui::SongEditPane>(core::Container::global());
  window.add(*pane);
  window.show_all();
  auto& c = core::Container::global();
  c.get<library::SongSelection>().setSelectedSong("s1");
  settleUntil([&] { return pane->state().editorSongId() == "s1"; });
  ASSERT_EQ(pane->state().editorSongId(), "s1");
  auto buffer = pane->textView().get_buffer();
  EXPECT_EQ(buffer->get_text(), "{title: Intro}\n[C]\xF0\x9F\x8E\xB8 one");

  // Typing right after the emoji: the model's caret counts the emoji as two units.
  auto at = buffer->get_iter_at_offset(19);
  buffer->place_cursor(at);
  buffer->insert_at_cursor("!");
  settle();
  EXPECT_EQ(pane->state().text(), "{title: Intro}\n[C]\xF0\x9F\x8E\xB8! one");
  EXPECT_EQ(pane->state().controller().value().selectionBase, 21);
  ASSERT_TRUE(editorDrafts().find("s1"));
  EXPECT_TRUE(editorDrafts().find("s1")->isChordProDirty());

  // The toggle command (Ctrl+E, the editor button) opens edit mode.
  EXPECT_FALSE(pane->state().editMode().state());
  c.get<commands::CommandRegistry>().perform(commands::CommandId::toggleEditor);
  settle();
  EXPECT_TRUE(pane->state().editMode().state());
  widgets::testing::expectEveryControlNamed(window);
  window.remove();
  pane.reset();
  settle();
}

// The song's code panel saves the text it is left with when it goes without an apply.
TEST_F(EditPaneDisplayTest, TheCodePanelSavesTheTextItWasLeftWith) {
  addSong("{title: Intro}\n[C]one\n");
  Gtk::Window window;
  auto panel = std::make_unique<SongSourcePanel>(core::Container::global(), "s1", "Intro", [] {});
  window.add(*panel);
  window.show_all();
  settleUntil([&] { return !panel->loading(); });
  panel->setText("{title: Intro}\n[C]one\n{new_page}\n");
  window.remove();
  panel.reset();
  auto stored = [&] {
    return core::runUntilComplete(library::SongsDao(*db_).findById("s1"))->chordproText.value_or("");
  };
  settleUntil([&] { return stored().find("{new_page}") != std::string::npos; });
  EXPECT_NE(stored().find("{new_page}"), std::string::npos) << stored();
}

// A song chosen while the drafts of the last session are still being read back, and written
// again meanwhile (as a band pull writes a band song's row), opens with its newest text when the
// editor's button is pressed with the pointer; on a first start that button is framed by its
// first-steps tip, and the frame lets the press through to it.
TEST_F(EditPaneDisplayTest, ASongChosenBeforeTheDraftsAreBackOpensWithItsNewestTextOnAPressOfTheFramedButton) {
  addSong("{title: Intro}\n[C]one");
  database::SongsCompanion other;
  other.id = std::string("s2");
  other.title = std::string("Other");
  other.artist = std::string();
  other.chordproText = std::string("{title: Other}\n");
  core::runUntilComplete(library::SongsDao(*db_).insertSongRow(other));
  // The last session left a draft of the other song; its read-back waits for the library's answer.
  const auto folder = home_->root() / "drafts";
  auto findLiveRow = [this](std::string id) -> core::Task<std::optional<database::Song>> {
    co_return co_await library::SongsDao(*db_).findById(id);
  };
  auto noCopy = [](std::string, std::string) -> core::Task<bool> { co_return false; };
  {
    EditorDrafts drafts;
    EditorDraftMirror mirror(drafts, folder, {findLiveRow, noCopy});
    mirror.start();
    core::runUntilComplete(mirror.restored());
    drafts.recordPendingChordPro(std::string("{title: Other}\n"), "s2", "{title: Other}\n[G]typed\n");
    mirror.flushPending();
    core::runUntilComplete(mirror.idle());
  }
  core::Completer<void> libraryAnswers;
  auto waitingRow = [&libraryAnswers, findLiveRow](std::string id) -> core::Task<std::optional<database::Song>> {
    co_await libraryAnswers.future();
    co_return co_await findLiveRow(std::move(id));
  };
  auto& c = core::Container::global();
  auto mirror = std::make_shared<EditorDraftMirror>(c.get<EditorDrafts>(), folder, EditorDraftMirror::Links{waitingRow, noCopy});
  c.override<EditorDraftMirror>(mirror);
  mirror->start();

  Gtk::Window window;
  window.set_default_size(900, 600);
  widgets::OverlayLayer layer;
  window.add(layer);
  auto screen = std::make_unique<song_view::SongScreen>(c);
  layer.add(*screen);
  window.show_all();
  c.get<library::SongSelection>().setSelectedSong("s1");
  settle();
  EXPECT_FALSE(screen->editPane().state().editorSongId());  // the load waits for the drafts
  database::SongsCompanion rewrite;
  rewrite.id = std::string("s1");
  rewrite.chordproText = std::string("{title: Intro}\n[C]one\n[G]pulled\n");
  core::runUntilComplete(library::SongsDao(*db_).writeSongRow(std::move(rewrite), true));
  settle();
  libraryAnswers.complete();
  settleUntil([&] { return screen->editPane().state().editorSongId() == "s1" && screen->editToggle().get_sensitive(); });
  ASSERT_TRUE(screen->editToggle().get_sensitive());
  // The button's tip, framed.
  Gtk::Widget* frame = nullptr;
  settleUntil([&] {
    for (auto* child : layer.get_children())
      if (child->get_name() == "tipFrame" && child->get_mapped()) frame = child;
    return frame != nullptr;
  });
  ASSERT_TRUE(frame) << "no tip frames the editor's button";
  widgets::testing::RealPointer pointer;
  pointer.click(screen->editToggle());
  settleUntil([&] { return screen->editPane().get_mapped(); }, 10000);
  ASSERT_TRUE(screen->editPane().get_mapped()) << "the press did not reach the editor's button";
  EXPECT_EQ(screen->editPane().textView().get_buffer()->get_text(), "{title: Intro}\n[C]one\n[G]pulled");
  widgets::testing::RealPointer::park();
  settleFrames();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(window);
  widgets::testing::saveScreen(shot, "editor-opened-on-the-framed-button");
  const auto text = widgets::testing::rectInWindow(screen->editPane().textView());
  EXPECT_GT(shot.pixelsApartFrom(text, shot.dominantColour(text)), 100) << "the editor's text is not drawn";
  window.remove();
  screen.reset();
  settle();
}

TEST_F(EditPaneDisplayTest, TheSongScreenOpensItsEditorOnTheToggle) {
  addSong("{title: Intro}\n[C]one");
  Gtk::Window window;
  window.set_default_size(900, 600);
  widgets::OverlayLayer layer;
  window.add(layer);
  auto screen = std::make_unique<song_view::SongScreen>(core::Container::global());
  layer.add(*screen);
  window.show_all();
  auto& c = core::Container::global();
  c.get<library::SongSelection>().setSelectedSong("s1");
  settleUntil([&] { return screen->editPane().state().editorSongId() == "s1"; });
  EXPECT_FALSE(screen->editPane().get_visible());
  c.get<commands::CommandRegistry>().perform(commands::CommandId::toggleEditor);
  settle();
  EXPECT_TRUE(screen->editPane().get_visible());
  EXPECT_EQ(screen->editPane().textView().get_buffer()->get_text(), "{title: Intro}\n[C]one");
  widgets::testing::expectEveryControlNamed(window);
  // The floating tools: the edit toggle shows edit mode; the editor takes the sheet's place and the
  // library panel hides until it gives the place back.
  EXPECT_TRUE(screen->editToggle().get_active());
  ASSERT_TRUE(screen->fillsPaneToggle().get_visible());
  auto& panel = c.get<core::SidebarOpen>();
  panel.set(true);
  screen->fillsPaneToggle().clicked();
  settle();
  EXPECT_TRUE(screen->editorFillsPane());
  EXPECT_FALSE(panel.state());
  EXPECT_FALSE(screen->sheetView().get_mapped());
  // Theater mode gives the sheet back with the library panel as it was; leaving it fills the pane
  // again.
  c.get<core::TheaterMode>().set(true);
  settle();
  EXPECT_FALSE(screen->editorFillsPane());
  EXPECT_TRUE(panel.state());
  c.get<core::TheaterMode>().set(false);
  settle();
  EXPECT_TRUE(screen->editorFillsPane());
  EXPECT_FALSE(panel.state());
  // While the editor fills the pane, the directive panel over the dimmed window inserts a chorus
  // pair and closes.
  screen->editPane().showDirectivePanel(false);
  settle();
  ASSERT_TRUE(screen->editPane().directivePanel());
  const Gtk::Widget* card = screen->editPane().directivePanel();
  EXPECT_TRUE(layer.hasFloating(*card));
  // It fades in (and out, below) over 180 ms.
  settleUntil([&] { return card->get_opacity() >= 1.0; });
  EXPECT_DOUBLE_EQ(card->get_opacity(), 1.0);
  widgets::testing::expectEveryControlNamed(layer);
  auto* panelList = dynamic_cast<ui::DirectiveInsertMenu*>(screen->editPane().directivePanel()->get_children().back());
  ASSERT_TRUE(panelList);
  Gtk::MenuItem* chorus = menuItemNamed(*panelList, "{soc}");
  ASSERT_TRUE(chorus);
  chorus->activate();
  settleUntil([&] { return screen->editPane().state().text().find("{soc}") != std::string::npos; });
  EXPECT_EQ(screen->editPane().state().text(), "{title: Intro}\n[C]one\n{soc}\n\n{eoc}");
  EXPECT_FALSE(screen->editPane().directivePanel());
  settleUntil([&] { return !layer.hasFloating(*card); });  // compares the address only
  EXPECT_FALSE(layer.hasFloating(*card));
  screen->fillsPaneToggle().clicked();
  settle();
  EXPECT_FALSE(screen->editorFillsPane());
  EXPECT_TRUE(panel.state());
  // The split keeps the editor's share within its limits.
  EXPECT_NEAR(screen->editorShare(), 0.45, 0.02);
  // The sheet follows the typing once it pauses: a burst of 100 keys builds it about once.
  const int builds = screen->sheetBuilds();
  auto typed = screen->editPane().textView().get_buffer();
  typed->place_cursor(typed->end());
  for (int i = 0; i < 100; ++i) typed->insert_at_cursor("x");
  settleUntil([&] { return screen->shownText()->find(std::string(100, 'x')) != std::string::npos; });
  EXPECT_NE(screen->shownText()->find(std::string(100, 'x')), std::string::npos);
  EXPECT_LE(screen->sheetBuilds() - builds, 3);
  // The toggle again closes it (nothing plays, no theater mode).
  c.get<commands::CommandRegistry>().perform(commands::CommandId::toggleEditor);
  settle();
  EXPECT_FALSE(screen->editPane().get_visible());
  EXPECT_FALSE(screen->editToggle().get_active());
  layer.remove();
  window.remove();
  screen.reset();
  settle();
}

// The style each UTF-16 unit of `text` takes by the highlighting pattern, matched with ICU.
std::vector<std::optional<HighlightStyle>> oracleStyles(const std::string& text) {
  static const core::Regex pattern(
      "(^#[^\\n]*)|(\\{(?:[^}\\n\\\\]|\\\\\\r?\\n|\\\\(?!\\r?\\n))*\\}|\\{\\s*(?:comment_italic|comment_box|comment|ci|c)"
      "\\s*:[^}]*\\})|(\\[[^\\]\\n]*\\])",
      core::RegexOptions{.multiLine = true, .caseSensitive = false});
  std::vector<std::optional<HighlightStyle>> out(core::utf16Length(text));
  auto fill = [&](std::size_t a, std::size_t b, HighlightStyle s) {
    for (auto i = a; i < b; ++i) out[i] = s;
  };
  for (const auto& m : pattern.allMatches(text)) {
    if (m.group(1)) {
      fill(m.start, m.end, HighlightStyle::comment);
    } else if (m.group(2)) {
      const std::u16string body = core::toUtf16(m.text(2));
      std::string name = core::toUtf8(body.substr(1, body.size() - 2));
      name = name.substr(0, name.find(':'));
      name.erase(0, name.find_first_not_of(" \t\n"));
      name.erase(name.find_last_not_of(" \t\n") + 1);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const auto nameStyle = isSectionDirectiveName(name) ? HighlightStyle::sectionName : HighlightStyle::directiveName;
      const auto colon = body.find(u':');
      const std::size_t split = colon == std::u16string::npos ? m.end : m.start + colon;
      fill(m.start, split, nameStyle);
      fill(split, m.end, HighlightStyle::directiveValue);
    } else {
      fill(m.start, m.start + 1, HighlightStyle::chordBracket);
      fill(m.start + 1, m.end - 1, HighlightStyle::chordName);
      fill(m.end - 1, m.end, HighlightStyle::chordBracket);
    }
  }
  return out;
}

class CodeEditorDisplayTest : public widgets::testing::DisplayTest {
 protected:
  // The style of the highlighting tag at each character (by its colour), counted in UTF-16 units.
  std::vector<std::optional<HighlightStyle>> shownStyles(ui::ChordProCodeEditor& editor) {
    const auto& theme = widgets::themeService().current();
    const bool dark = theme.brightness == settings::Brightness::dark;
    const core::Argb surface = widgets::schemeSurfaceColor(theme) | 0xFF000000u;
    auto buffer = editor.view().get_buffer();
    gtk_source_buffer_ensure_highlight(editor.sourceBuffer(), buffer->begin().gobj(), buffer->end().gobj());
    const std::string text = buffer->get_text(true);
    std::vector<std::optional<HighlightStyle>> out;
    for (auto it = buffer->begin(); !it.is_end(); it.forward_char()) {
      std::optional<HighlightStyle> found;
      for (auto& tag : it.get_tags()) {
        if (tag->property_name().get_value() == "qzv-unrecognized-directive") continue;
        if (!tag->property_foreground_set()) continue;
        const auto c = tag->property_foreground_rgba().get_value();
        const core::Argb argb = core::argbOf(255, static_cast<int>(std::lround(c.get_red() * 255)),
                                             static_cast<int>(std::lround(c.get_green() * 255)),
                                             static_cast<int>(std::lround(c.get_blue() * 255)));
        for (auto s : {HighlightStyle::comment, HighlightStyle::sectionName, HighlightStyle::directiveName,
                       HighlightStyle::directiveValue, HighlightStyle::chordBracket, HighlightStyle::chordName}) {
          if (highlightStyleColor(s, dark, surface) == argb) found = s;
        }
      }
      out.push_back(found);
      if (it.get_char() > 0xFFFF) out.push_back(found);
    }
    return out;
  }
};

// The header of the directive panel and sidebar wraps onto two lines at most and cuts off the rest.
TEST_F(CodeEditorDisplayTest, MenuHeaderTextStopsAtTwoLines) {
  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  column.set_size_request(150, -1);
  ui::MenuHeaderText shortText("Insert");
  ui::MenuHeaderText longText("Insert a directive of the song at the caret, or around the selected text, from the "
                              "groups below this header");
  column.pack_start(shortText, Gtk::PACK_SHRINK);
  column.pack_start(longText, Gtk::PACK_SHRINK);
  window.add(column);
  window.show_all();
  settle();
  const int line = shortText.get_allocated_height();
  EXPECT_GT(line, 0);
  EXPECT_LE(longText.get_allocated_height(), 2 * line + 1);
  EXPECT_GT(longText.label().get_allocated_height(), longText.get_allocated_height());  // cut off, not squeezed
  window.remove();
  // The directive panel's title in the room its card leaves beside the pin and close buttons (190
  // less 20 of padding, 2 x 32 and 8 of spacing): it wraps, and both lines show (a scrolled window
  // asks for its child's one-line height).
  Gtk::Window card;
  Gtk::Box narrow(Gtk::ORIENTATION_VERTICAL);
  narrow.set_size_request(98, -1);
  ui::MenuHeaderText title("Insert ChordPro");
  narrow.pack_start(title, Gtk::PACK_SHRINK);
  card.add(narrow);
  card.show_all();
  settle();
  EXPECT_GT(title.get_allocated_height(), line);
  EXPECT_LE(title.label().get_allocated_height(), title.get_allocated_height());
  card.remove();
}

TEST_F(CodeEditorDisplayTest, HighlightingFollowsThePattern) {
  const std::string corpus =
      "# a comment [C] {title: x}\n"
      "{title: Hello \xF0\x9F\x8E\xB8 World}\n"
      "{soc}\n[C]Hel[G7/B]lo [Am\n"
      "{c: over\ntwo lines}\n"
      "{title: with a \\\ncontinuation}\n"
      "{title: broken\nacross lines}\n"
      "{start_of_prechorus}{socm}{ SOC : Refrain }{start_of_block: x}\n"
      "{comment_italic:x}{eoc}{x {y} z}[]\n"
      "no # comment here {np}\n"
      "{title: cut \\\nhere\n"
      "{c: never closed";
  EditorController controller;
  controller.setValue(EditorValue::withCaret(corpus, 0));
  ui::ChordProCodeEditor editor(controller, {});
  Gtk::Window window;
  window.add(editor);
  window.show_all();
  settle();
  auto buffer = editor.view().get_buffer();
  auto expectPattern = [&](const std::string& step) {
    const std::string text = buffer->get_text(true);
    const auto expected = oracleStyles(text);
    const auto shown = shownStyles(editor);
    ASSERT_EQ(shown.size(), expected.size()) << step;
    const std::u16string units = core::toUtf16(text);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (units[i] == u'\n') continue;  // line ends carry whatever the run around them gives
      EXPECT_EQ(shown[i], expected[i]) << step << ": at " << i << " in \"" << core::toUtf8(units.substr(i, 12)) << "\"";
    }
  };
  expectPattern("loaded");
  // Typing lays the tags again only where the runs changed, and the result is the pattern's: a
  // key inside a chord, at a tag's edges, a "}" that closes a comment directive lines above, a
  // bracket removed, a line break that cuts a directive.
  const std::pair<std::string, std::string> edits[] = {
      {"[G7/B]", "x"}, {"[C]", "["}, {"{soc}", "y"}, {"{c: never closed", "}"}, {"[Am\n", "]"},
      {"{title: Hello", "\n"}, {"# a comment", "#"},
  };
  for (const auto& [where, typed] : edits) {
    const std::string text = buffer->get_text(true);
    const auto at = text.find(where);
    ASSERT_NE(at, std::string::npos) << where;
    // At the middle of the place, and then the place's first character removed.
    const int offset = ui::charOffsetFromUtf16(text, static_cast<int>(core::utf16Length(text.substr(0, at))));
    buffer->insert(buffer->get_iter_at_offset(offset + static_cast<int>(Glib::ustring(where).size()) / 2), typed);
    expectPattern("typed " + typed + " into " + where);
    buffer->erase(buffer->get_iter_at_offset(offset), buffer->get_iter_at_offset(offset + 1));
    expectPattern("removed the start of " + where);
  }
  // Weights the scheme cannot give are set on the tags.
  auto weightAt = [&](int offset) {
    int weight = 400;
    for (auto& tag : buffer->get_iter_at_offset(offset).get_tags()) {
      if (tag->property_weight_set()) weight = tag->property_weight();
    }
    return weight;
  };
  buffer->set_text(corpus);
  const int chordName = static_cast<int>(buffer->get_text().find("G7/B"));
  EXPECT_EQ(weightAt(chordName), kChordNameWeight);
  EXPECT_EQ(weightAt(static_cast<int>(buffer->get_text().find("title: Hello"))), kDirectiveNameWeight);
  EXPECT_EQ(weightAt(static_cast<int>(buffer->get_text().find("Hello"))), 400);
  window.remove();
}

TEST_F(CodeEditorDisplayTest, TheUnderlineAndTheWarningRowLeaveTheCaretLine) {
  EditorController controller;
  controller.setValue(EditorValue::withCaret("{title: A}\n[C]one\n{titel: X}", 0));
  ui::ChordProCodeEditor editor(controller, {});
  ui::DirectiveWarningRow row;
  editor.signalWarningsChanged().connect([&] { row.show(editor.warnings()); });
  row.show(editor.warnings());
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  box.pack_start(editor, Gtk::PACK_EXPAND_WIDGET);
  box.pack_start(row, Gtk::PACK_SHRINK);
  Gtk::Window window;
  window.add(box);
  window.show_all();
  settle();
  auto underlined = [&](int offset) {
    for (auto& tag : editor.view().get_buffer()->get_iter_at_offset(offset).get_tags()) {
      if (tag->property_name().get_value() == "qzv-unrecognized-directive") return true;
    }
    return false;
  };
  EXPECT_TRUE(underlined(20));
  EXPECT_TRUE(row.get_visible());
  EXPECT_NE(row.text().find("Line 3"), std::string::npos);
  EXPECT_NE(row.text().find("titel"), std::string::npos);
  EXPECT_EQ(widgets::accessibleName(row), row.text());
  // The caret on that line: neither underline nor notice.
  auto buffer = editor.view().get_buffer();
  buffer->place_cursor(buffer->get_iter_at_offset(22));
  settle();
  EXPECT_FALSE(underlined(20));
  EXPECT_FALSE(row.get_visible());
  buffer->place_cursor(buffer->get_iter_at_offset(0));
  settle();
  EXPECT_TRUE(underlined(20));
  window.remove();
}

// The pointer on the selection: a move of more than 4 px drags it (grabbing cursor, chip with its
// text) and the release moves it there; a press that does not move places the caret; with a
// modifier held the view's own selection handling runs.
TEST_F(CodeEditorDisplayTest, DraggingTheSelectionMovesIt) {
  EditorController controller;
  controller.setValue(EditorValue::withCaret("[C]hello [G7]world", 0));
  std::vector<int> moves;
  ui::ChordProCodeEditor::Actions actions;
  actions.moveSelectionTo = [&](int offset) { moves.push_back(offset); };
  ui::ChordProCodeEditor editor(controller, std::move(actions));
  Gtk::Window window;
  window.set_default_size(500, 200);
  window.add(editor);
  window.show_all();
  settle();
  auto buffer = editor.view().get_buffer();
  buffer->select_range(buffer->get_iter_at_offset(10), buffer->get_iter_at_offset(12));  // "G7"
  settle();
  GdkWindow* text = gtk_text_view_get_window(editor.view().gobj(), GTK_TEXT_WINDOW_TEXT);
  int ox = 0, oy = 0;
  gdk_window_get_origin(text, &ox, &oy);
  // Just right of the left edge of the character at `offset`, in the text window.
  auto pointAt = [&](int offset) {
    Gdk::Rectangle r;
    editor.view().get_iter_location(buffer->get_iter_at_offset(offset), r);
    int x = 0, y = 0;
    editor.view().buffer_to_window_coords(Gtk::TEXT_WINDOW_TEXT, r.get_x() + 1, r.get_y() + r.get_height() / 2, x, y);
    return std::pair<double, double>(x, y);
  };
  auto send = [&](GdkEventType type, std::pair<double, double> p, guint state = 0) {
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.window = GDK_WINDOW(g_object_ref(text));
      e->motion.x = p.first;
      e->motion.y = p.second;
      e->motion.x_root = p.first + ox;
      e->motion.y_root = p.second + oy;
      e->motion.state = state | GDK_BUTTON1_MASK;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(text));
      e->button.x = p.first;
      e->button.y = p.second;
      e->button.x_root = p.first + ox;
      e->button.y_root = p.second + oy;
      e->button.button = 1;
      e->button.state = state;
    }
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(editor.view().gobj()), e);
    gdk_event_free(e);
  };
  auto over = pointAt(11);
  send(GDK_MOTION_NOTIFY, over);
  EXPECT_EQ(editor.cursorName(), "grab");
  send(GDK_BUTTON_PRESS, over);
  send(GDK_MOTION_NOTIFY, {over.first + 3, over.second});
  EXPECT_EQ(editor.cursorName(), "grab");  // 3 px: not yet a drag
  const auto target = pointAt(7);        // the "o" of "hello"
  send(GDK_MOTION_NOTIFY, target);
  EXPECT_EQ(editor.cursorName(), "grabbing");
  ASSERT_TRUE(editor.dragChip());
  EXPECT_EQ(widgets::accessibleName(*editor.dragChip()), "G7");
  send(GDK_BUTTON_RELEASE, target);
  EXPECT_EQ(moves, std::vector<int>{7});
  EXPECT_FALSE(editor.dragChip());
  // A press that does not move: the caret goes there.
  send(GDK_BUTTON_PRESS, over);
  send(GDK_BUTTON_RELEASE, over);
  Gtk::TextIter a, b;
  EXPECT_FALSE(buffer->get_selection_bounds(a, b));
  EXPECT_EQ(buffer->get_insert()->get_iter().get_offset(), 11);
  EXPECT_EQ(moves.size(), 1u);
  // With Shift held the press is the view's: no drag.
  buffer->select_range(buffer->get_iter_at_offset(10), buffer->get_iter_at_offset(12));
  send(GDK_BUTTON_PRESS, over, GDK_SHIFT_MASK);
  send(GDK_MOTION_NOTIFY, target, GDK_SHIFT_MASK);
  EXPECT_FALSE(editor.dragChip());
  send(GDK_BUTTON_RELEASE, target, GDK_SHIFT_MASK);
  EXPECT_EQ(moves.size(), 1u);
  // Read-only: no grab hand and no drag.
  buffer->select_range(buffer->get_iter_at_offset(10), buffer->get_iter_at_offset(12));
  send(GDK_MOTION_NOTIFY, over);
  EXPECT_EQ(editor.cursorName(), "grab");
  editor.setReadOnly(true);
  EXPECT_EQ(editor.cursorName(), "text");
  send(GDK_MOTION_NOTIFY, {over.first + 1, over.second});
  EXPECT_EQ(editor.cursorName(), "text");
  send(GDK_BUTTON_PRESS, over);
  send(GDK_MOTION_NOTIFY, target);
  EXPECT_FALSE(editor.dragChip());
  send(GDK_BUTTON_RELEASE, target);
  EXPECT_EQ(moves.size(), 1u);
  window.remove();
}

TEST_F(EditPaneDisplayTest, CtrlZUndoesThroughTheSongsHistory) {
  addSong("{title: Intro}\n[C]one");
  Gtk::Window window;
  window.set_default_size(800, 600);
  auto pane = std::make_unique<ui::SongEditPane>(core::Container::global());
  window.add(*pane);
  window.show_all();
  core::Container::global().get<library::SongSelection>().setSelectedSong("s1");
  settleUntil([&] { return pane->state().editorSongId() == "s1"; });
  auto& view = pane->textView();
  auto buffer = view.get_buffer();
  // The view keeps no history of its own.
  EXPECT_EQ(gtk_source_buffer_get_max_undo_levels(pane->codeEditor().sourceBuffer()), 0);
  buffer->place_cursor(buffer->end());
  buffer->insert_at_cursor(" two");
  settle();
  ASSERT_EQ(pane->state().text(), "{title: Intro}\n[C]one two");
  pane->state().setEditorValue(pane->state().controller().value(), true);
  auto press = [&](guint keyval, guint state) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(view.get_window(Gtk::TEXT_WINDOW_TEXT)->gobj()));
    e->key.keyval = keyval;
    e->key.state = state;
    gtk_widget_event(GTK_WIDGET(view.gobj()), e);
    gdk_event_free(e);
    settle();
  };
  press(GDK_KEY_z, GDK_CONTROL_MASK);
  EXPECT_EQ(pane->state().text(), "{title: Intro}\n[C]one");
  EXPECT_EQ(buffer->get_text(), "{title: Intro}\n[C]one");
  press(GDK_KEY_Z, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  EXPECT_EQ(buffer->get_text(), "{title: Intro}\n[C]one two");
  press(GDK_KEY_z, GDK_CONTROL_MASK);
  press(GDK_KEY_y, GDK_CONTROL_MASK);
  EXPECT_EQ(buffer->get_text(), "{title: Intro}\n[C]one two");
  window.remove();
  pane.reset();
  settle();
}

// The pane's parts on a display: the insert button's menu and the pinned sidebar insert a chorus
// pair; Ctrl+H's request opens the bar with the replacement row and Replace all replaces.
TEST_F(EditPaneDisplayTest, InsertButtonSidebarAndFindBar) {
  addSong("{title: Intro}\n[C]one");
  Gtk::Window window;
  window.set_default_size(900, 600);
  widgets::OverlayLayer layer;
  auto pane = std::make_unique<ui::SongEditPane>(core::Container::global());
  layer.add(*pane);
  window.add(layer);
  window.show_all();
  auto& c = core::Container::global();
  c.get<library::SongSelection>().setSelectedSong("s1");
  settleUntil([&] { return pane->state().editorSongId() == "s1"; });
  settle();
  ASSERT_TRUE(pane->insertButton().get_visible());
  EXPECT_FALSE(pane->sidebar().get_visible());

  // The button's menu: choosing the chorus pair inserts it on a line of its own.
  auto buffer = pane->textView().get_buffer();
  buffer->place_cursor(buffer->end());
  settle();
  pane->insertButton().clicked();
  // The menu is attached to the screen's overlay layer.
  Gtk::MenuItem* chorus = nullptr;
  settleUntil([&] {
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(layer.gobj()));
    for (GList* m = menus; m; m = m->next) {
      auto* menu = Glib::wrap(GTK_MENU(m->data));
      for (auto* child : menu->get_children()) {
        if (widgets::accessibleName(*child).find("{soc}") != std::string::npos) {
          chorus = dynamic_cast<Gtk::MenuItem*>(child);
        }
      }
    }
    return chorus != nullptr;
  });
  ASSERT_TRUE(chorus);
  chorus->activate();
  if (auto* menu = dynamic_cast<Gtk::Menu*>(chorus->get_parent())) menu->deactivate();
  settleUntil([&] { return pane->state().text().find("{soc}") != std::string::npos; });
  EXPECT_EQ(pane->state().text(), "{title: Intro}\n[C]one\n{soc}\n\n{eoc}");

  // Pinned: the sidebar replaces the button; its verse row inserts the verse pair.
  core::runUntilComplete(c.get<settings::PreferencesNotifier>().set(&settings::AppPreferences::chordProInsertSidebarPinned, true));
  settle();
  ASSERT_TRUE(pane->sidebar().get_visible());
  EXPECT_FALSE(pane->insertButton().get_visible());
  Gtk::MenuItem* verse = menuItemNamed(pane->sidebar().list(), "{sov}");
  ASSERT_TRUE(verse);
  verse->activate();
  settleUntil([&] { return pane->state().text().find("{sov}") != std::string::npos; });
  EXPECT_NE(pane->state().text().find("{sov}\n\n{eov}"), std::string::npos);
  widgets::testing::expectEveryControlNamed(window);
  core::runUntilComplete(c.get<settings::PreferencesNotifier>().set(&settings::AppPreferences::chordProInsertSidebarPinned, false));

  // Ctrl+H: the bar opens with its replacement row; Replace all.
  c.get<commands::CommandRegistry>().perform(commands::CommandId::findReplace);
  settle();
  ASSERT_TRUE(pane->findBar().get_visible());
  EXPECT_TRUE(c.get<FindBarOpen>().state());
  EXPECT_TRUE(pane->find().showReplaceRow());
  pane->findBar().findField().set_text("o");
  pane->findBar().replaceField().set_text("0");
  pane->findBar().replaceAllButton().clicked();
  settle();
  EXPECT_EQ(pane->state().text().find('o'), std::string::npos);
  EXPECT_NE(pane->state().text().find("{title: Intr0}"), std::string::npos);
  widgets::testing::expectEveryControlNamed(window);
  // Escape in the bar closes it.
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(pane->findBar().findField().get_window()->gobj()));
  e->key.keyval = GDK_KEY_Escape;
  gtk_widget_event(GTK_WIDGET(pane->findBar().findField().gobj()), e);
  gdk_event_free(e);
  settle();
  EXPECT_FALSE(pane->find().barOpen());
  EXPECT_FALSE(c.get<FindBarOpen>().state());
  // A song save that runs turns the progress circle; one that fails is told in the screen's notice
  // area. (The replacement above may still be saving: the circle turns until that save is done.)
  settleUntil([&] { return c.get<library::SongEditor>().state().phase != library::SongEditorState::Phase::busy; });
  EXPECT_EQ(pane->savingIndicator().get_visible(),
            c.get<library::SongEditor>().state().phase == library::SongEditorState::Phase::busy);
  c.get<library::SongEditor>().set({library::SongEditorState::Phase::busy, {}, std::nullopt});
  settle();
  EXPECT_TRUE(pane->savingIndicator().get_visible());
  EXPECT_TRUE(pane->savingIndicator().property_active().get_value());
  c.get<library::SongEditor>().set({library::SongEditorState::Phase::failed, "refused", std::nullopt});
  settle();
  EXPECT_FALSE(pane->savingIndicator().get_visible());
  EXPECT_TRUE(layer.snackBarShown());
  EXPECT_EQ(layer.snackBarText(), "Save failed: refused");
  // A full disk is said in words, not as the database's error.
  c.get<library::SongEditor>().set({library::SongEditorState::Phase::failed,
                                    "SqliteException(code: 13, extendedCode: 13, message: database or disk is full)",
                                    library::FileSystemErrorKind::diskFull});
  settle();
  EXPECT_EQ(layer.snackBarText(),
            "Save failed: Not enough free space on this drive — free some space or choose a different location.");
  settleFrames(300);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(window), "editor-save-disk-full");
  layer.remove();
  window.remove();
  pane.reset();
  settle();
}

}  // namespace
}  // namespace qzv::editor
namespace qzv::editor {

// The pinned sidebar is 150 wide and the editor takes the rest of its pane; the find bar, with its
// replacement row, fits the narrowest editor the sidebar stands beside (220), so opening it never
// widens the window.
TEST_F(EditPaneDisplayTest, TheSidebarKeepsItsWidthAndTheFindBarFitsTheNarrowestEditor) {
  addSong("{title: Intro}\n[C]one");
  auto& c = core::Container::global();
  core::runUntilComplete(c.get<settings::PreferencesNotifier>().set(&settings::AppPreferences::chordProInsertSidebarPinned, true));
  for (const int width : {414, 371}) {
    Gtk::Window window;
    window.set_default_size(width, 600);
    widgets::OverlayLayer layer;
    auto pane = std::make_unique<ui::SongEditPane>(core::Container::global());
    layer.add(*pane);
    window.add(layer);
    window.show_all();
    c.get<library::SongSelection>().setSelectedSong("s1");
    settleUntil([&] { return pane->state().editorSongId() == "s1" && pane->sidebar().get_allocated_width() > 1; });
    settleFrames(300);
    ASSERT_TRUE(pane->sidebar().get_visible()) << width;
    EXPECT_EQ(pane->sidebar().get_allocated_width(), 150) << width;
    EXPECT_EQ(pane->textView().get_parent()->get_allocated_width(), width - 151) << width;
    c.get<commands::CommandRegistry>().perform(commands::CommandId::findReplace);
    settleUntil([&] { return pane->findBar().get_allocated_width() > 1 && pane->find().showReplaceRow(); });
    settleFrames(300);
    EXPECT_EQ(window.get_allocated_width(), width);
    EXPECT_EQ(pane->sidebar().get_allocated_width(), 150) << width;
    pane->find().closeFindBar();
    settle();
    window.remove();
    pane.reset();
    settle();
  }
}

}  // namespace qzv::editor
