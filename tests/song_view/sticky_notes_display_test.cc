// Sticky notes on a display: a stored note of the shown song is drawn over the song screen, moved,
// locked and edited in place, and its dialog stores styles at once and texts on Done.
#include <gtest/gtest.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "core/app_state.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "song_view/ui/song_screen.h"
#include "library/current_song.h"
#include "library/song_selection.h"
#include "library/sticky_notes_dao.h"
#include "song_view/sticky_notes/ui/sticky_note_dialog.h"
#include "song_view/sticky_notes/ui/sticky_note_layer.h"
#include "song_view/sticky_notes/ui/sticky_note_lists.h"
#include "setlists/setlist_controller.h"
#include "settings/preferences_notifier.h"
#include "song_view/ui/song_sheet_view.h"
#include "styles/ui/style_editor.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "library_display_test.h"

namespace qzv::song_view {
namespace {

class StickyNotesDisplayTest : public testing::LibraryDisplayTest {
 protected:
  void SetUp() override {
    LibraryDisplayTest::SetUp();
    if (IsSkipped()) return;
    core::runUntilComplete(db_->run([](database::Connection& c) {
      c.exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('a', 'Morning Song', '{title: Morning Song}\n[G]Sun is [D]up');");
    }));
    core::Container::global().get<core::SidebarOpen>().set(false);
  }
  StickyNoteLayer& open() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1000, 700);
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    screen_ = Gtk::make_managed<SongScreen>(core::Container::global());
    overlay->add(*screen_);
    layer_ = Gtk::make_managed<StickyNoteLayer>(core::Container::global());
    overlay->add_overlay(*layer_);
    overlay->set_overlay_pass_through(*layer_, true);
    window_->add(*overlay);
    window_->show_all();
    select("a");
    return *layer_;
  }
  database::SongStickyNote row(const std::string& id) {
    return core::runUntilComplete(db_->run([id](database::Connection& c) {
      return database::select<database::SongStickyNote>(c, database::Where::equals("id", id)).at(0);
    }));
  }
  library::StickyNotesDao dao() { return library::StickyNotesDao(*db_); }
  static styles::StyleEditor* styleEditorIn(Gtk::Widget& w) {
    if (auto* editor = dynamic_cast<styles::StyleEditor*>(&w)) return editor;
    styles::StyleEditor* found = nullptr;
    if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
      container->forall([&](Gtk::Widget& child) {
        if (!found) found = styleEditorIn(child);
      });
    }
    return found;
  }

  StickyNoteLayer* layer_ = nullptr;
  SongScreen* screen_ = nullptr;
};

TEST_F(StickyNotesDisplayTest, ASeededNoteIsDrawnDraggedLockedAndEditedInPlace) {
  const std::string id = core::runUntilComplete(dao().addSongStickyNote("a"));
  database::SongStickyNotesCompanion text;
  text.content = std::string("Capo 3");
  core::runUntilComplete(dao().saveSongStickyNoteEdits(id, "a", text));
  auto& layer = open();
  settleUntil([&] { return layer.card(songNoteKey(id)) != nullptr; });
  StickyNoteView* card = layer.card(songNoteKey(id));
  ASSERT_TRUE(card);
  settleUntil([&] { return card->get_allocated_width() > 1; });
  // 0.3 of the layer's width, placed at 0.05 of it.
  EXPECT_NEAR(card->get_allocated_width(), 0.3 * layer.get_allocated_width(), 2);
  int x = 0, y = 0;
  card->translate_coordinates(layer, 0, 0, x, y);
  EXPECT_NEAR(x, 0.05 * layer.get_allocated_width(), 2);
  widgets::testing::expectEveryControlNamed(*window_);
  const auto tree = widgets::testing::accessibleTree(*window_);
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const auto& e) { return e.name == "Capo 3"; }));

  // A drag to the right by a tenth of the area.
  card->beginMove();
  card->moveTo(0.1 * layer.get_allocated_width(), 0);
  card->endGesture();
  settleUntil([&] { return row(id).posDx > 0.1; });
  EXPECT_NEAR(row(id).posDx, 0.15, 0.01);
  EXPECT_EQ(row(id).zIndex, 1);  // a drag brings the note to the front
  settleUntil([&] {
    int nx = 0, ny = 0;
    card = layer.card(songNoteKey(id));
    return card && card->translate_coordinates(layer, 0, 0, nx, ny) && nx > x + 50;
  });

  // Edited in place: a tap starts editing, leaving it stores the text.
  card->tap();
  settle();
  ASSERT_TRUE(card->editing());
  card->editor().get_buffer()->set_text("Capo 5");
  card->finishEditing();
  settleUntil([&] { return row(id).content == "Capo 5"; });
  EXPECT_EQ(row(id).content, "Capo 5");

  // Locked: the settings and the resize handle go; the body no longer answers.
  card->lockButton().clicked();
  settleUntil([&] { return row(id).locked; });
  settleUntil([&] { return !card->settingsButton().get_visible(); });
  EXPECT_FALSE(card->resizeHandle().get_visible());
  card->beginMove();
  card->moveTo(300, 300);
  card->tap();
  settle();
  EXPECT_FALSE(card->editing());
  EXPECT_NEAR(row(id).posDx, 0.15, 0.01);

  // Hidden in theater mode by the user: nothing is drawn; leaving theater mode shows it again.
  auto& c = core::Container::global();
  c.get<core::TheaterMode>().set(true);
  c.get<core::StickyNotesHidden>().set(true);
  settle();
  EXPECT_TRUE(layer.cards().empty());
  c.get<core::TheaterMode>().set(false);
  settleUntil([&] { return !layer.cards().empty(); });
  EXPECT_FALSE(c.get<core::StickyNotesHidden>().state());
  // The sidebar open and the editor off: no notes outside theater mode.
  c.get<core::SidebarOpen>().set(true);
  settle();
  EXPECT_TRUE(layer.cards().empty());
}

// Song notes pinned to the sheet: placed by the sheet's scroll state as soon as the sheet is laid
// out (before any scroll), moved with it, cut at its edges, left out while scrolled away, and moved
// by fractions of the whole scrollable content.
TEST_F(StickyNotesDisplayTest, NotesPinnedToTheSheetScrollWithItAndAreCutAtItsEdges) {
  core::runUntilComplete(db_->run([](database::Connection& c) {
    std::string text = "{title: Long Song}\n";
    for (int i = 0; i < 120; ++i) text += "[G]Line " + std::to_string(i) + " of the [D]long song\n";
    c.exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('long', 'Long Song', '" + text + "');");
  }));
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  core::runUntilComplete(prefs.set(&settings::AppPreferences::stickyNotePinMode, settings::StickyNotePinMode::songSheet));
  struct ScreenPinsAgain {
    settings::PreferencesNotifier& prefs;
    ~ScreenPinsAgain() { core::runUntilComplete(prefs.set(&settings::AppPreferences::stickyNotePinMode, settings::StickyNotePinMode::screen)); }
  } restore{prefs};
  auto place = [&](const std::string& id, double dx, double dy) {
    database::SongStickyNotesCompanion at;
    at.posDx = dx;
    at.posDy = dy;
    at.heightFrac = 0.1;
    core::runUntilComplete(dao().saveSongStickyNoteEdits(id, "long", at));
  };
  const std::string near = core::runUntilComplete(dao().addSongStickyNote("long"));
  const std::string far = core::runUntilComplete(dao().addSongStickyNote("long"));
  place(near, 0.2, 0.02);
  place(far, 0.2, 0.9);

  auto& layer = open();
  select("long");
  auto& geometry = core::Container::global().get<ViewportGeometryNotifier>();
  settleUntil([&] { return geometry.state() && geometry.state()->maxExtent > 0 && layer.card(songNoteKey(near)); });
  ASSERT_TRUE(geometry.state());
  const ViewportGeometry g = *geometry.state();
  const double content = g.viewportHeight + g.maxExtent;
  ASSERT_GT(content, 5 * g.viewportHeight);
  int layerX = 0, layerY = 0;
  layer.translate_coordinates(*window_, 0, 0, layerX, layerY);
  auto topLeft = [&](const std::string& id) {
    int x = 0, y = 0;
    StickyNoteView* card = layer.card(songNoteKey(id));
    if (!card || !card->translate_coordinates(layer, 0, 0, x, y)) return std::make_pair(-1, -1);
    return std::make_pair(x, y);
  };
  // Across the sheet's width, down the whole content; the far note lies below the viewport.
  settleUntil([&] { return std::abs(topLeft(near).second - (g.top - layerY + 0.02 * content)) <= 2; });
  EXPECT_NEAR(topLeft(near).first, g.left - layerX + 0.2 * g.width, 2);
  EXPECT_NEAR(topLeft(near).second, g.top - layerY + 0.02 * content, 2);
  EXPECT_EQ(layer.card(songNoteKey(far)), nullptr);

  // Scrolled by the note's own top and 10 pixels more: the card is cut at the sheet's top edge.
  auto adjustment = screen_->sheetView().scroller().get_vadjustment();
  const double noteTop = 0.02 * content;
  adjustment->set_value(noteTop + 10);
  settleUntil([&] { return geometry.state() && std::abs(geometry.state()->offset - (noteTop + 10)) < 1; });
  settleUntil([&] { return std::abs(topLeft(near).second - (g.top - layerY)) <= 1; });
  EXPECT_NEAR(topLeft(near).second, g.top - layerY, 1);
  StickyNoteView* cut = layer.card(songNoteKey(near));
  ASSERT_TRUE(cut);
  EXPECT_NEAR(cut->get_allocated_height(), std::max(0.1 * g.height, kMinNoteHeight) - 10, 2);

  // Scrolled down to the far note: it shows, the near one has left.
  adjustment->set_value(0.9 * content - g.viewportHeight / 2);
  settleUntil([&] { return std::abs(topLeft(far).second - (g.top - layerY + g.viewportHeight / 2)) <= 2; });
  EXPECT_EQ(layer.card(songNoteKey(near)), nullptr);
  EXPECT_NEAR(topLeft(far).second, g.top - layerY + g.viewportHeight / 2, 2);

  // A drag moves it by fractions of the sheet's width and of the whole content height.
  StickyNoteView* card = layer.card(songNoteKey(far));
  card->beginMove();
  card->moveTo(0.1 * g.width, 0.01 * content);
  card->endGesture();
  settleUntil([&] { return row(far).posDy > 0.905; });
  EXPECT_NEAR(row(far).posDx, 0.3, 0.005);
  EXPECT_NEAR(row(far).posDy, 0.91, 0.005);

  // Pinned to the screen again: the same note is placed on the whole area, 40 pixels kept inside.
  core::runUntilComplete(prefs.set(&settings::AppPreferences::stickyNotePinMode, settings::StickyNotePinMode::screen));
  const double onScreen = std::min(0.91 * layer.get_allocated_height(), layer.get_allocated_height() - kGrabMargin);
  settleUntil([&] { return std::abs(topLeft(far).second - onScreen) < 2; });
  EXPECT_NEAR(topLeft(far).second, onScreen, 2);
  // A card reaching past the bottom edge does not grow the layer beyond the screen it lies over.
  settle();
  EXPECT_EQ(layer.get_allocated_height(), window_->get_allocated_height());
  widgets::testing::expectEveryControlNamed(*window_);
}

TEST_F(StickyNotesDisplayTest, TheDialogStoresStylesAtOnceTextsOnDoneAndCopiesAcrossNotes) {
  const std::string first = core::runUntilComplete(dao().addSongStickyNote("a"));
  const std::string second = core::runUntilComplete(dao().addSongStickyNote("a"));
  open();
  auto dialog = std::make_unique<StickyNoteDialog>(row(first), stickyNoteActionsFor(row(first)));
  dialog->show();
  widgets::testing::expectEveryControlNamed(*dialog);
  EXPECT_FALSE(dialog->pasteButton().get_sensitive());
  // The title's style button opens the shared text-style editor over the dialog, without its
  // line-height slider; a change there is stored at once.
  ASSERT_TRUE(row(first).titleBold);
  dialog->titleRow().styleButton().clicked();
  settle();
  auto* editor = styleEditorIn(*dialog);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->lineHeightSlider(), nullptr);
  editor->boldToggle().clicked();
  settleUntil([&] { return !row(first).titleBold; });
  EXPECT_FALSE(row(first).titleBold);
  EXPECT_FALSE(dialog->titleRow().styleButton().style().bold);
  editor->closeButton().clicked();
  settle();
  EXPECT_EQ(styleEditorIn(*dialog), nullptr);
  dialog->pressSwatch(kStickyNotePaperPalette[4]);
  settleUntil([&] { return row(first).paperColor == kStickyNotePaperPalette[4]; });
  dialog->titleRow().setText("Bridge");
  dialog->contentRow().setText("Half time");
  dialog->pressCopy();  // texts not saved yet are copied
  EXPECT_EQ(row(first).title, "");
  core::runUntilComplete(dialog->pressDone());
  EXPECT_EQ(row(first).title, "Bridge");
  EXPECT_EQ(row(first).content, "Half time");
  EXPECT_FALSE(dialog->failureShown());

  auto other = std::make_unique<StickyNoteDialog>(row(second), stickyNoteActionsFor(row(second)));
  EXPECT_TRUE(other->pasteButton().get_sensitive());
  other->pressPaste();
  settleUntil([&] { return row(second).title == "Bridge"; });
  EXPECT_EQ(row(second).content, "Half time");
  EXPECT_EQ(row(second).paperColor, kStickyNotePaperPalette[4]);
  EXPECT_DOUBLE_EQ(row(second).posDx, 0.05);
  // The copied title style (not bold) reaches the other note and its dialog's style button; the
  // content keeps its own part of the copy.
  EXPECT_FALSE(row(second).titleBold);
  EXPECT_FALSE(other->titleRow().styleButton().style().bold);
  EXPECT_EQ(other->contentRow().styleButton().style().fontSize, row(first).fontSize);

  // A text that cannot be stored stays in the dialog, which says so.
  StickyNoteActions failing = stickyNoteActionsFor(row(second));
  failing.change = [](StickyNotePatch) -> core::Task<bool> { co_return false; };
  auto failingDialog = std::make_unique<StickyNoteDialog>(row(second), failing);
  failingDialog->contentRow().setText("Lost?");
  core::runUntilComplete(failingDialog->pressDone());
  EXPECT_TRUE(failingDialog->failureShown());
  EXPECT_EQ(failingDialog->contentRow().text(), "Lost?");
  EXPECT_EQ(row(second).content, "Half time");
}

TEST_F(StickyNotesDisplayTest, ListsShowEveryNoteAddHideAndCountPerEntry) {
  open();
  auto& setlists = core::Container::global().get<setlists::SetlistController>();
  const auto list = core::runUntilComplete(setlists.createSetlistRow("Gig"));
  ASSERT_TRUE(list);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* songPanel = Gtk::make_managed<SongStickyNotesPanel>(core::Container::global(), "a");
  auto* listPanel = Gtk::make_managed<SetlistStickyNotesPanel>(core::Container::global(), *list);
  auto* entryStrip = Gtk::make_managed<SetlistEntryStickyNotes>(core::Container::global(), *list, "entry-1");
  box->pack_start(*songPanel);
  box->pack_start(*listPanel);
  box->pack_start(*entryStrip);
  Gtk::Window window;
  window.add(*box);
  window.show_all();
  settle();
  EXPECT_TRUE(songPanel->rows().empty());
  EXPECT_EQ(entryStrip->label().get_text(), "Sticky notes (0)");

  songPanel->addButton().clicked();
  settleUntil([&] { return songPanel->rows().size() == 1; });
  ASSERT_EQ(songPanel->rows().size(), 1u);
  EXPECT_EQ(songPanel->rows()[0]->label().get_text(), "Empty note");
  const auto firstRowGone = widgets::testing::destroyedFlag(*songPanel->rows()[0]);
  songPanel->rows()[0]->visibilityButton().clicked();
  settleUntil([&] { return !songPanel->rows().empty() && songPanel->rows()[0]->get_opacity() < 1; });
  EXPECT_NEAR(songPanel->rows()[0]->get_opacity(), 0.5, 0.01);  // hidden, still listed
  EXPECT_TRUE(*firstRowGone);  // the row it replaced is deleted, not only taken out

  entryStrip->addButton().clicked();
  settleUntil([&] { return entryStrip->dotCount() == 1; });
  EXPECT_EQ(entryStrip->label().get_text(), "Sticky notes (1)");
  EXPECT_TRUE(listPanel->rows().empty());  // the entry's note is not one of the whole set list
  listPanel->addButton().clicked();
  settleUntil([&] { return listPanel->rows().size() == 1; });
  EXPECT_EQ(entryStrip->dotCount(), 1);
  widgets::testing::expectEveryControlNamed(window);
}

}  // namespace
}  // namespace qzv::song_view
