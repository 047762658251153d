// Display tests of the user-visible error report: the warning line in "user_visible" and the snack
// bar of the screen's overlay layer, replacing the one shown when asked to.
#include "printing/ui/user_visible_error.h"

#include <gtest/gtest.h>

#include "diagnostics/log_store.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::printing {
namespace {

class UserVisibleErrorTest : public widgets::testing::DisplayTest {};

TEST_F(UserVisibleErrorTest, LogsTheAreaAndShowsTheMessage) {
  diagnostics::clearInMemoryLog();
  Gtk::Window window;
  widgets::OverlayLayer layer;
  Gtk::Label screen("screen");
  layer.add(screen);
  window.add(layer);
  window.show_all();
  settle();
  reportUserVisibleError(screen, "print_pdf", "Could not build PDF: no fonts",
                         {.error = std::make_exception_ptr(std::runtime_error("no fonts"))});
  EXPECT_TRUE(layer.snackBarShown());
  EXPECT_EQ(layer.snackBarText(), "Could not build PDF: no fonts");
  EXPECT_NE(diagnostics::inMemoryLogTail(1 << 16).find("print_pdf: Could not build PDF: no fonts"), std::string::npos)
      << diagnostics::inMemoryLogTail(1 << 16);
  reportUserVisibleError(screen, "print_layout", "Print failed: gone", {.replaceShown = true});
  EXPECT_EQ(layer.snackBarText(), "Print failed: gone");
  EXPECT_EQ(layer.snackBarBackground(), std::nullopt);
  // A failed output is shown on the error container colour.
  reportUserVisibleError(screen, "print_save_file", "Save failed: disk full", printFailureOptions(screen, nullptr));
  EXPECT_EQ(layer.snackBarBackground(), widgets::themeOf(screen).scheme.errorContainer);

  // A widget outside any overlay layer still gets its log line.
  Gtk::Label alone("alone");
  reportUserVisibleError(alone, "print_share", "Share failed: x");
  EXPECT_NE(diagnostics::inMemoryLogTail(1 << 16).find("print_share: Share failed: x"), std::string::npos);
}

}  // namespace
}  // namespace qzv::printing
