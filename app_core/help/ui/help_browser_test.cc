// Display tests of the help browser with the help shipped in the repository: both layouts, the
// search with its marks and stepping, Escape, and the failures.
#include "help/ui/help_browser.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <stdexcept>

#include "core/container.h"
#include "core/temp_home.h"
#include "help/app_menu.h"
#include "help/downloaded_help.h"
#include "help/ui/help_topic_view.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::help {
namespace {

using widgets::testing::settle;
using widgets::testing::waitFor;

// A key press on the window, from the display's keyboard.
GdkEvent* keyPressOn(GdkWindow* window) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  return event;
}

void pressEscape(Gtk::Widget& widget) {
  GdkEvent* event = keyPressOn(widget.get_toplevel()->get_window()->gobj());
  event->key.keyval = GDK_KEY_Escape;
  event->key.state = 0;
  gtk_widget_event(widget.gobj(), event);
  gdk_event_free(event);
}

class HelpBrowserTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    core::installTempHome();
    setHelpDataFolder(QZV_HELP_ASSETS);
  }
  void TearDown() override {
    navigator.reset();
    widgets::Navigator::setRoot(nullptr);
    base.reset();
    stack.reset();
    window.reset();
  }
  // A window of the width with a root navigator, and the browser opened on it.
  HelpBrowser& open(int width, std::optional<std::string> topic) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, 700);
    stack = std::make_unique<Gtk::Stack>();
    base = std::make_unique<Gtk::Label>("home");
    window->add(*stack);
    stack->add(*base, "base");
    window->show_all();
    navigator = std::make_unique<widgets::Navigator>(*stack);
    widgets::Navigator::setRoot(navigator.get());
    core::spawn(openHelpBrowser(*base, std::move(topic)), "help");
    // The browser page among the stack's pages: in the narrow layout the page of the requested topic
    // may already lie on top of it.
    HelpBrowser* browser = nullptr;
    EXPECT_TRUE(waitFor([&] {
      for (auto* page : stack->get_children())
        if (auto* b = dynamic_cast<HelpBrowser*>(page)) browser = b;
      return browser != nullptr;
    }));
    if (!browser) throw std::runtime_error("the help browser was not opened");
    EXPECT_TRUE(waitFor([&] { return !browser->loading() && !browser->topicLoading(); }));
    settle();
    return *browser;
  }
  // A navigator outlives the views attached to it: the window goes in TearDown, before this.
  HelpMatchNavigator viewMatches;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<Gtk::Label> base;
  std::unique_ptr<widgets::Navigator> navigator;
};

TEST_F(HelpBrowserTest, EveryMenuTopicShipsWithItsText) {
  const auto topics = core::runUntilComplete(readHelpManifest(QZV_HELP_ASSETS, "de"));  // English stands in
  for (auto id : kHelpTopicIds) {
    auto it = std::find_if(topics.begin(), topics.end(), [&](const HelpTopic& t) { return t.id == id; });
    ASSERT_NE(it, topics.end()) << id;
    EXPECT_FALSE(readHelpAssetText(QZV_HELP_ASSETS, it->asset).empty()) << id;
  }
}

TEST_F(HelpBrowserTest, WideLayoutShowsTheTopicMarksTheSearchAndStepsThroughIt) {
  auto& browser = open(1100, "print_pdf");
  ASSERT_TRUE(browser.wide());
  EXPECT_EQ(browser.currentTopicId(), "print_pdf");
  ASSERT_NE(browser.topicView(), nullptr);
  EXPECT_NE(browser.topicView()->shownText().find("Print & PDF"), std::string::npos);
  EXPECT_FALSE(browser.matchBar()->get_visible());
  EXPECT_EQ(browser.listed().size(), browser.topics().size());
  widgets::testing::expectEveryControlNamed(browser);

  browser.searchField()->set_text("  PDF ");
  ASSERT_TRUE(waitFor([&] { return browser.query() == "  PDF " && browser.matches().count() > 1; }));
  EXPECT_TRUE(browser.matchBar()->get_visible());
  EXPECT_LT(browser.listed().size(), browser.topics().size());
  EXPECT_EQ(browser.matches().current(), 0);  // no mark is current until the user steps
  browser.searchField()->activate();          // Enter: the first mark
  settle();
  EXPECT_EQ(browser.matches().current(), 1);
  ASSERT_NE(browser.topicView()->registry().active(), nullptr);
  EXPECT_TRUE(dynamic_cast<HelpSearchMatch*>(browser.topicView()->registry().active())->isCurrent());
  browser.matchBar()->previousButton().clicked();  // from the first back to the last
  EXPECT_EQ(browser.matches().current(), static_cast<int>(browser.matches().count()));
  EXPECT_EQ(browser.matchBar()->position().get_text(),
            std::to_string(browser.matches().count()) + "/" + std::to_string(browser.matches().count()));
  // Typing again forgets the position.
  browser.searchField()->set_text("  PDF manual");
  ASSERT_TRUE(waitFor([&] { return browser.query() == "  PDF manual"; }));
  EXPECT_EQ(browser.matches().current(), 0);

  // Another topic from the list. What showed the last one is deleted, with its watches of the
  // matches and of the help pack's progress.
  browser.searchField()->set_text("");
  ASSERT_TRUE(waitFor([&] { return browser.listed().size() == browser.topics().size(); }));
  const auto viewGone = widgets::testing::destroyedFlag(*browser.topicView());
  const auto barGone = widgets::testing::destroyedFlag(*browser.matchBar());
  browser.activateListed(0);
  ASSERT_TRUE(waitFor([&] { return !browser.topicLoading() && browser.topicText(); }));
  EXPECT_EQ(browser.currentTopicId(), browser.topics().front().id);
  EXPECT_TRUE(*viewGone);
  EXPECT_TRUE(*barGone);

  // Escape from inside the topic's text (it has the focus for reading and selecting) closes too.
  ASSERT_NE(browser.topicView(), nullptr);
  browser.topicView()->text().grab_focus();
  ASSERT_TRUE(browser.topicView()->text().is_focus());
  GdkEvent* escape = keyPressOn(window->get_window()->gobj());
  escape->key.keyval = GDK_KEY_Escape;
  gtk_main_do_event(escape);  // to the window, which hands it to the focused text and up
  gdk_event_free(escape);
  settle();
  EXPECT_EQ(navigator->depth(), 0u);
}

TEST_F(HelpBrowserTest, NarrowLayoutOpensTopicsOnPagesOfTheirOwn) {
  auto& browser = open(600, "keyboard_shortcuts");
  ASSERT_FALSE(browser.wide());
  // The requested topic is pushed on a page of its own, without marks.
  ASSERT_TRUE(waitFor([&] { return navigator->depth() == 2; }));
  auto* page = dynamic_cast<HelpTopicPage*>(&navigator->top()->widget());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->topic().id, "keyboard_shortcuts");
  EXPECT_EQ(page->matches(), nullptr);
  ASSERT_TRUE(waitFor([&] { return !page->loading(); }));
  EXPECT_NE(page->text().find("Ctrl+N"), std::string::npos);
  pressEscape(*page);
  settle();
  ASSERT_EQ(navigator->depth(), 1u);
  widgets::testing::expectEveryControlNamed(browser);

  // A tap with a search text opens the topic with its marks.
  browser.searchField()->set_text("capo");
  ASSERT_TRUE(waitFor([&] { return browser.query() == "capo" && !browser.listed().empty(); }));
  browser.activateListed(0);
  settle();
  page = dynamic_cast<HelpTopicPage*>(&navigator->top()->widget());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->matches(), nullptr);
  ASSERT_TRUE(waitFor([&] { return !page->loading() && page->matches()->count() > 0; }));
  page->matchBar()->nextButton().clicked();
  EXPECT_EQ(page->matches()->current(), 1);
  widgets::testing::expectEveryControlNamed(*page);
}

TEST_F(HelpBrowserTest, AnUnknownTopicOpensTheFirstAndAMissingManifestShowsTheError) {
  auto& browser = open(600, "no_such_topic");
  EXPECT_EQ(browser.currentTopicId(), browser.topics().front().id);
  settle();
  EXPECT_EQ(navigator->depth(), 1u);  // no topic page for an unknown id
  pressEscape(browser);
  settle();
  TearDown();

  setHelpDataFolder(core::Container::global().get<core::PathProvider>().temporaryDirectory() / "no-help-here");
  auto& failed = open(1100, std::nullopt);
  EXPECT_TRUE(failed.topics().empty());
  ASSERT_TRUE(failed.errorText());
  EXPECT_FALSE(failed.errorText()->empty());
  EXPECT_NE(failed.manualButton(), nullptr);  // the PDF manual can still be opened
  widgets::testing::expectEveryControlNamed(failed);
}

TEST_F(HelpBrowserTest, ATopicIsOneTextWithItsBlocksMarksInReadingOrderAndLinksThatOpen) {
  std::string markdown =
      "# Capo and chords\n\nPut a **capo** on. See [the site](https://example.org/capo).\n\n> A capo quote\n\n"
      "- one capo\n- two\n\n1. first\n\n```\ncode capo\n```\n\n---\n\n";
  for (int i = 0; i < 40; ++i) markdown += "Filler paragraph " + std::to_string(i) + " without the word.\n\n";
  markdown += "The last capo.\n";
  window = std::make_unique<Gtk::Window>();
  window->set_default_size(700, 400);
  auto* view = Gtk::make_managed<HelpTopicView>(markdown, "chords", "capo", &viewMatches);
  std::vector<std::string> opened;
  view->openLink = [&](const std::string& url) { opened.push_back(url); };
  window->add(*view);
  window->show_all();
  ASSERT_TRUE(waitFor([&] { return viewMatches.count() == 6; }));

  const std::string shown = view->shownText();
  for (const char* part : {"Capo and chords\n", "Put a capo on. See the site.\n", "A capo quote\n", "\u2022\u2002one capo\n",
                           "\u2022\u2002two\n", "1.\u2002first\n", "code capo\n", "The last capo."}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(view->links(), std::vector<std::string>{"https://example.org/capo"});
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(view->text().gobj()))), "Capo and chords");

  // Back from no mark is the last in reading order, far down: the view heads there.
  viewMatches.previous();
  auto* last = dynamic_cast<HelpSearchMatch*>(view->registry().active());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last, view->marks().back().get());
  EXPECT_TRUE(last->isCurrent());
  EXPECT_GT(view->scrollTarget(), 100);
  viewMatches.next();  // past the last: the first, in the title
  EXPECT_EQ(viewMatches.current(), 1);
  EXPECT_EQ(view->registry().active(), view->marks().front().get());
  EXPECT_FALSE(last->isCurrent());
  EXPECT_EQ(view->scrollTarget(), 0);

  // A link opens from the keyboard at the insertion point; plain text opens nothing.
  const auto linkAt = static_cast<int>(g_utf8_strlen(shown.data(), static_cast<gssize>(shown.find("the site"))));
  EXPECT_EQ(view->linkAt(linkAt + 2), "https://example.org/capo");
  EXPECT_EQ(view->linkAt(linkAt - 2), std::nullopt);
  const auto pressEnter = [&](int offset) {
    auto buffer = view->text().get_buffer();
    buffer->place_cursor(buffer->get_iter_at_offset(offset));
    GdkEvent* event = keyPressOn(view->get_toplevel()->get_window()->gobj());
    event->key.keyval = GDK_KEY_Return;
    gtk_widget_event(GTK_WIDGET(view->text().gobj()), event);
    gdk_event_free(event);
  };
  pressEnter(linkAt - 2);
  EXPECT_TRUE(opened.empty());
  pressEnter(linkAt + 2);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/capo"});
  widgets::testing::expectEveryControlNamed(*window);

  // The view leaves the screen while it heads for a mark (a page popped right after a step): the
  // move ends there at once, and nothing scrolls the view while it is off screen (its scroll bars'
  // fade worked on windows already gone).
  viewMatches.previous();
  const double target = view->scrollTarget();
  ASSERT_GT(target, 100);
  ASSERT_LT(view->get_vadjustment()->get_value(), target) << "the move ended before the view left";
  view->reference();
  window->remove();
  EXPECT_EQ(view->get_vadjustment()->get_value(), target);
  settleFrames(400);  // past the 250 ms the move would have taken
  EXPECT_EQ(view->get_vadjustment()->get_value(), target);
  window->add(*view);
  view->unreference();
  settle();
}

// A key pressed in the window, as the window's focus handling takes it.
void pressKey(Gtk::Window& window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  GdkEvent* event = keyPressOn(window.get_window()->gobj());
  event->key.keyval = keyval;
  event->key.state = state;
  // The window's key bindings (Tab moves the focus) match by the key's hardware code.
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gtk_widget_event(GTK_WIDGET(window.gobj()), event);
  gdk_event_free(event);
}

TEST_F(HelpBrowserTest, TabStepsThroughTheLinksEnterOpensTheFocusedOneAndEachLinkIsInTheAccessibilityTree) {
  // Two links at the top and one at the end of a topic too long for its first screen, between a
  // field before the text and a button after it.
  std::string markdown =
      "# Links\n\nSee [the capo page](https://example.org/capo) and [tuning](https://example.org/tuning).\n\n";
  for (int i = 0; i < 400; ++i) markdown += "Filler paragraph " + std::to_string(i) + " with words enough for a long topic.\n\n";
  markdown += "Last: [the end](https://example.org/end).\n";
  window = std::make_unique<Gtk::Window>();
  window->set_default_size(700, 420);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* before = Gtk::make_managed<Gtk::Entry>();
  widgets::setAccessible(*before, "Before");
  auto* after = Gtk::make_managed<Gtk::Button>("After");
  auto* view = Gtk::make_managed<HelpTopicView>(markdown, "links", "", &viewMatches);
  std::vector<std::string> opened;
  view->openLink = [&](const std::string& url) { opened.push_back(url); };
  column->pack_start(*before, false, false);
  column->pack_start(*view, true, true);
  column->pack_start(*after, false, false);
  window->add(*column);
  window->show_all();
  settleFrames();
  // The whole text is in the view once the first frame is drawn.
  EXPECT_NE(view->shownText().find("Filler paragraph 399"), std::string::npos);
  EXPECT_EQ(view->shownText().substr(view->shownText().size() - 14), "Last: the end.");
  ASSERT_EQ(view->links(), (std::vector<std::string>{"https://example.org/capo", "https://example.org/tuning",
                                                      "https://example.org/end"}));

  // The links in the accessibility tree: named by their text, with the address as description.
  AtkObject* text = gtk_widget_get_accessible(GTK_WIDGET(view->text().gobj()));
  ASSERT_EQ(atk_object_get_n_accessible_children(text), 3);
  const auto link = [&](int i) { return atk_object_ref_accessible_child(text, i); };
  const auto focused = [&](int i) {
    AtkObject* child = link(i);
    AtkStateSet* states = atk_object_ref_state_set(child);
    const bool on = atk_state_set_contains_state(states, ATK_STATE_FOCUSED);
    g_object_unref(states);
    g_object_unref(child);
    return on;
  };
  const char* names[] = {"the capo page", "tuning", "the end"};
  for (int i = 0; i < 3; ++i) {
    AtkObject* child = link(i);
    EXPECT_STREQ(atk_object_get_name(child), names[i]);
    EXPECT_EQ(atk_object_get_role(child), ATK_ROLE_LINK);
    EXPECT_STREQ(atk_action_get_name(ATK_ACTION(child), 0), "click");
    EXPECT_EQ(atk_object_get_parent(child), text);
    EXPECT_EQ(atk_object_get_index_in_parent(child), i);
    g_object_unref(child);
  }

  // The window is the active one (the test display has no window manager to make it so): focus
  // moves as a user's keys move it.
  GdkEvent* focusIn = gdk_event_new(GDK_FOCUS_CHANGE);
  focusIn->focus_change.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
  focusIn->focus_change.in = TRUE;
  gtk_widget_send_focus_change(GTK_WIDGET(window->gobj()), focusIn);
  gdk_event_free(focusIn);
  const auto shiftTab = [&] { pressKey(*window, GDK_KEY_Tab, GDK_SHIFT_MASK); };
  // Tab from the field: the first link, then the next; the last lies far down and is scrolled to.
  before->grab_focus();
  pressKey(*window, GDK_KEY_Tab);
  EXPECT_TRUE(view->text().is_focus());
  EXPECT_TRUE(focused(0));
  pressKey(*window, GDK_KEY_Tab);
  EXPECT_TRUE(focused(1));
  EXPECT_FALSE(focused(0));
  pressKey(*window, GDK_KEY_Tab);
  EXPECT_TRUE(focused(2));
  settleFrames();
  EXPECT_GT(view->get_vadjustment()->get_value(), 1000);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*window), "help-topic-link-focus");
  pressKey(*window, GDK_KEY_Return);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/end"});
  // Past the last link the focus leaves the text; Shift+Tab comes back to the last link, then the one before.
  pressKey(*window, GDK_KEY_Tab);
  EXPECT_TRUE(after->is_focus());
  shiftTab();
  EXPECT_TRUE(view->text().is_focus());
  EXPECT_TRUE(focused(2));
  shiftTab();
  EXPECT_TRUE(focused(1));
  pressKey(*window, GDK_KEY_Return);
  EXPECT_EQ(opened.back(), "https://example.org/tuning");

  // The accessible's action opens its link too.
  AtkObject* first = link(0);
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(first), 0));
  g_object_unref(first);
  EXPECT_EQ(opened.back(), "https://example.org/capo");
  widgets::testing::expectEveryControlNamed(*window);
}

TEST_F(HelpBrowserTest, PicturesFallThroughTheirCandidatesAndAFinishedPackShowsThemAgain) {
  const auto root = dynamic_cast<core::TempHome&>(core::Container::global().get<core::PathProvider>()).root();
  const auto data = root / "program-data";
  std::filesystem::create_directories(data / "assets/help/images/en");
  Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 40, 20)->save((data / "assets/help/images/en/pic.png").string(), "png");
  setHelpDataFolder(data);
  window = std::make_unique<Gtk::Window>();
  window->set_default_size(800, 600);
  HelpMatchNavigator& matches = viewMatches;
  auto* view = Gtk::make_managed<HelpTopicView>(
      "Intro\n\n![Alt](assets/help/images/pic.png \"A caption\")\n\n![web](https://example.org/x.png)\n\n"
      "![gone](assets/help/images/none.png)",
      "pictures", "", &matches);
  window->add(*view);
  window->show_all();
  settle();
  ASSERT_EQ(view->images().size(), 2u);  // a picture outside the assets is not built
  EXPECT_TRUE(view->images()[0]->loaded());
  EXPECT_EQ(view->images()[0]->shownCandidate(), "assets/help/images/en/pic.png");
  EXPECT_GT(view->images()[0]->get_allocated_height(), 1);
  EXPECT_FALSE(view->images()[1]->loaded());
  EXPECT_FALSE(view->images()[1]->get_visible());  // takes no space

  // A help pack's picture is taken first; its download's end shows the topic again.
  auto& service = downloadedHelpService();
  std::filesystem::create_directories(service.helpAssetsFolder() / "assets/help/images/en");
  Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 60, 30)
      ->save((service.helpAssetsFolder() / "assets/help/images/en/none.png").string(), "png");
  HelpPackProgressStrip strip;
  service.helpPackProgress().set(0.424);
  EXPECT_TRUE(strip.get_visible());
  EXPECT_EQ(strip.text().get_text(), "Downloading help images… 42%");
  EXPECT_TRUE(strip.get_style_context()->has_class("qzv-card"));
  service.helpPackProgress().set(std::nullopt);
  settle();
  EXPECT_FALSE(strip.get_visible());
  ASSERT_EQ(view->images().size(), 2u);
  EXPECT_TRUE(view->images()[1]->loaded());
}

TEST_F(HelpBrowserTest, AManualThatCannotBeHadIsToldNotThrown) {
  const auto root = dynamic_cast<core::TempHome&>(core::Container::global().get<core::PathProvider>()).root();
  setHelpDataFolder(root / "no-manual-here");
  // A web site on loopback that refuses the connection.
  core::Container::global().override<DownloadedHelpService>(
      std::make_shared<DownloadedHelpService>("http://127.0.0.1:9", root / "library"));
  window = std::make_unique<Gtk::Window>();
  auto* layer = Gtk::make_managed<widgets::OverlayLayer>();
  auto* label = Gtk::make_managed<Gtk::Label>("home");
  layer->add(*label);
  window->add(*layer);
  window->show_all();
  core::runUntilComplete(openBuiltInManual(*label));
  EXPECT_TRUE(layer->snackBarShown());
  EXPECT_EQ(layer->snackBarText(), "Could not open the PDF manual.");
}

}  // namespace
}  // namespace qzv::help
