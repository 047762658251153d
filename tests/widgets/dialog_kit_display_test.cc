// The dialog kit on a display: the heading block shows its texts as written, the question closes
// with the answer clicked, and the wait dialog keeps its place until its owner finishes it.
#include <gtest/gtest.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <any>
#include <optional>

#include "core/task.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/question_dialog.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/wait_dialog.h"

namespace qzv::widgets {
namespace {

using testing::RealPointer;
using testing::WindowPixels;

class DialogKitTest : public testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    window = std::make_unique<Gtk::Window>();
    stack = std::make_unique<Gtk::Stack>();
    base = std::make_unique<Gtk::Label>("song list");
    window->set_default_size(640, 480);
    window->add(*stack);
    stack->add(*base);
    window->show_all();
    navigator = std::make_unique<Navigator>(*stack);
    Navigator::setRoot(navigator.get());
    settle();
  }
  void TearDown() override {
    Navigator::setRoot(nullptr);
    navigator.reset();
    base.reset();
    stack.reset();
    window.reset();
  }
  // The dialog drawn: every control of it in its room and drawn, and its screenshot kept.
  static void expectDrawn(Gtk::Dialog& dialog, const std::string& screen) {
    RealPointer::park();
    settleFrames(400);
    const auto shot = WindowPixels::capture(dialog);
    testing::saveScreen(shot, screen);
    EXPECT_TRUE(testing::misplacedControls(dialog).empty());
    EXPECT_TRUE(testing::undrawnControls(dialog, shot).empty());
  }
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<Gtk::Label> base;
  std::unique_ptr<Navigator> navigator;
};

// Markup characters in a title are text, and an empty message takes no line; a confirmation
// without a title is its message alone.
TEST_F(DialogKitTest, TheHeadingShowsItsTextsAsWrittenAndAnEmptyMessageTakesNoLine) {
  Gtk::Window holder;
  DialogHeading heading("Rock & <Roll> <b>", "");
  holder.add(heading);
  holder.show_all();
  settle();
  EXPECT_EQ(heading.titleLabel().get_text(), "Rock & <Roll> <b>");
  EXPECT_TRUE(heading.titleLabel().get_use_markup());
  EXPECT_FALSE(heading.messageLabel().get_visible());
  heading.setMessage("Two devices changed the song.");
  EXPECT_TRUE(heading.messageLabel().get_visible());
  heading.setMessage("");
  EXPECT_FALSE(heading.messageLabel().get_visible());

  ConfirmDialog untitled(ConfirmDialogOptions{.confirmLabel = "Delete", .message = "Delete the song?"});
  untitled.show();
  settle();
  const auto* shown = dynamic_cast<DialogHeading*>(untitled.get_content_area()->get_children().front());
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(const_cast<DialogHeading*>(shown)->titleLabel().get_visible());
  EXPECT_EQ(const_cast<DialogHeading*>(shown)->messageLabel().get_text(), "Delete the song?");
}

// A click on an answer closes the question with that answer; the wait button keeps the wait dialog
// open and waiting (its further answers off) until the owner finishes it, and Cancel answers the
// cancel answer.
TEST_F(DialogKitTest, AQuestionAndAWaitAreDrawnAndAnsweredByThePointer) {
  RealPointer pointer;
  std::optional<std::any> answer;
  auto ask = [](Gtk::Widget& context, std::optional<std::any>& out) -> core::Task<void> {
    out = co_await askQuestion(
        &context, std::make_unique<QuestionDialog>(
                      "Sync now?", "Changes on this device wait to be sent to your other devices.",
                      std::vector<std::pair<std::string, std::any>>{{"Not now", 1}, {"Sync now", 2}}));
  };
  core::spawn(ask(*base, answer), "kit question", "test");
  settleUntil([&] { return navigator->depth() == 1; });
  ASSERT_EQ(navigator->depth(), 1u);
  auto* question = dynamic_cast<QuestionDialog*>(&navigator->top()->widget());
  ASSERT_NE(question, nullptr);
  expectDrawn(*question, "kit_question_dialog");
  pointer.click(question->answerButton(1));
  settleUntil([&] { return answer.has_value(); });
  ASSERT_TRUE(answer.has_value());
  ASSERT_NE(std::any_cast<int>(&*answer), nullptr);
  EXPECT_EQ(std::any_cast<int>(*answer), 2);

  auto waitFor = [&](std::any& result) -> WaitDialog& {
    auto dialog = std::make_unique<WaitDialog>(
        WaitDialogTexts{.title = "Fonts still downloading",
                        .message = "2 fonts this song uses are not on this device yet.",
                        .cancelLabel = "Cancel",
                        .waitLabel = "Wait",
                        .waitingLabel = "Waiting…",
                        .answers = {{"Use built-in fonts", std::string("fallback")}}},
        std::string("cancel"));
    auto& route = navigator->pushDialog(std::move(dialog));
    auto& shown = static_cast<WaitDialog&>(route.widget());
    auto await = [](Route& r, std::any& out) -> core::Task<void> { out = co_await r.result(); };
    core::spawn(await(route, result), "kit wait", "test");
    settle();
    return shown;
  };
  std::any waited;
  WaitDialog& wait = waitFor(waited);
  wait.detail().set_text("1 of 3 fonts ready");
  wait.detail().show();
  expectDrawn(wait, "kit_wait_dialog");
  pointer.click(wait.waitButton());
  EXPECT_TRUE(wait.waiting());
  EXPECT_FALSE(wait.closed());
  EXPECT_FALSE(wait.waitButton().get_sensitive());
  EXPECT_FALSE(wait.answerButton(0).get_sensitive());
  EXPECT_EQ(wait.waitButton().get_label(), "Waiting…");
  EXPECT_EQ(navigator->depth(), 1u);
  expectDrawn(wait, "kit_wait_dialog_waiting");
  wait.finish(std::string("ready"));
  settleUntil([&] { return waited.has_value(); });
  ASSERT_NE(std::any_cast<std::string>(&waited), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(waited), "ready");
  EXPECT_EQ(navigator->depth(), 0u);

  std::any cancelled;
  WaitDialog& again = waitFor(cancelled);
  pointer.click(again.cancelButton());
  settleUntil([&] { return cancelled.has_value(); });
  ASSERT_NE(std::any_cast<std::string>(&cancelled), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(cancelled), "cancel");
}

// On a screen no compositor draws, a dialog of the program's theme is square: each corner pixel is
// the dialog's own background, not the black a rounded corner leaves there.
TEST_F(DialogKitTest, ADialogOnAnUncompositedScreenHasNoBlackCorners) {
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
  themeService().installOnScreen();
  std::optional<std::any> answer;
  auto ask = [](Gtk::Widget& context, std::optional<std::any>& out) -> core::Task<void> {
    out = co_await askQuestion(&context, std::make_unique<QuestionDialog>(
                                             "Keep both versions?", "The song changed on another device.",
                                             std::vector<std::pair<std::string, std::any>>{{"Keep both", 1}}));
  };
  core::spawn(ask(*base, answer), "kit question", "test");
  settleUntil([&] { return navigator->depth() == 1; });
  ASSERT_EQ(navigator->depth(), 1u);
  auto& question = navigator->top()->widget();
  RealPointer::park();
  settleFrames(400);
  const auto shot = WindowPixels::capture(question);
  testing::saveScreen(shot, "kit_question_dialog_corners");
  ASSERT_GT(shot.width(), 20);
  const auto inside = shot.at(shot.width() / 2, 3);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {0, 0}, {shot.width() - 1, 0}, {0, shot.height() - 1}, {shot.width() - 1, shot.height() - 1}}) {
    const auto corner = shot.at(x, y);
    EXPECT_EQ(corner, inside) << "corner " << x << "," << y;
  }
  navigator->pop();
  settleUntil([&] { return answer.has_value(); });
}

// On a screen 720 pixels high the folder chooser opens inside the screen, its buttons on it, also
// when GTK restores the larger size it was left at on a larger screen; it takes the pointer's click
// on Cancel.
TEST_F(DialogKitTest, TheFolderChooserOpensInsideAScreenOf720Pixels) {
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  ASSERT_EQ(screen.height, 720);
  // The chooser's remembered size, kept in this process's memory (never in the user's settings).
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  GSettingsBackend* backend = g_settings_backend_get_default();
  const std::string backendType = G_OBJECT_TYPE_NAME(backend);
  g_object_unref(backend);
  if (backendType != "GMemorySettingsBackend") GTEST_SKIP() << "this process keeps its settings in " << backendType;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gtk.Settings.FileChooser", TRUE);
  if (!schema) GTEST_SKIP() << "GTK's file chooser settings are not installed";
  g_settings_schema_unref(schema);
  GSettings* remembered = g_settings_new("org.gtk.Settings.FileChooser");
  g_settings_set(remembered, "window-size", "(ii)", 1100, 900);
  g_object_unref(remembered);
  auto chooser = Gtk::FileChooserNative::create("Choose a folder", *window, Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  std::optional<std::optional<std::string>> chosen;
  core::spawn([](Glib::RefPtr<Gtk::FileChooserNative> c, std::optional<std::optional<std::string>>& out)
                  -> core::Task<void> { out = co_await runFileChooser(c); }(chooser, chosen),
              "folder chooser", "test");
  Gtk::Dialog* shown = testing::shownFileChooser();
  ASSERT_NE(shown, nullptr);
  RealPointer::park();
  settleFrames(400);
  int x = 0, y = 0;
  shown->get_window()->get_origin(x, y);
  const int height = shown->get_window()->get_height();
  testing::saveScreen(WindowPixels::capture(*shown), "folder-chooser-720");
  EXPECT_GE(y, 0);
  EXPECT_LE(y + height, 720) << "the chooser is " << height << " high at " << y;
  auto* cancel = shown->get_widget_for_response(Gtk::RESPONSE_CANCEL);
  ASSERT_NE(cancel, nullptr);
  int bx = 0, by = 0;
  ASSERT_TRUE(cancel->translate_coordinates(*shown, 0, 0, bx, by));
  EXPECT_LE(y + by + cancel->get_allocated_height(), 720);
  RealPointer pointer;
  pointer.click(*cancel);
  settleUntil([&] { return chosen.has_value(); });
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->has_value());
}

}  // namespace
}  // namespace qzv::widgets
