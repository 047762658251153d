// The safety actions menu on a display: the row's own items, then the actions its relation allows,
// handed to the safety service; and the confirmation that answers true only when confirmed.
#include <gtest/gtest.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "core/container.h"
#include "core/task.h"
#include "song_view/neighbours/ui/safety_menu.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"

namespace qzv::song_view {
namespace {

class SafetyMenuDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void TearDown() override {
    widgets::Navigator::setRoot(nullptr);
    navigator_.reset();
    window_.reset();
    settle();
  }
  std::vector<std::string> labels(Gtk::Menu& menu) {
    std::vector<std::string> out;
    for (auto* child : menu.get_children()) {
      auto* item = dynamic_cast<Gtk::MenuItem*>(child);
      out.push_back(item && !item->get_label().empty() ? item->get_label() : "—");
    }
    return out;
  }
  std::unique_ptr<Gtk::Window> window_;
  Gtk::Stack* stack_ = nullptr;
  std::unique_ptr<widgets::Navigator> navigator_;
};

TEST_F(SafetyMenuDisplayTest, TheMenuOffersWhatTheRelationAllowsAndTheConfirmationAnswersOnlyAConfirm) {
  window_ = std::make_unique<Gtk::Window>();
  stack_ = Gtk::make_managed<Gtk::Stack>();
  window_->add(*stack_);
  bool ownItem = false;
  SafetySubject subject{AbuseContext::connection, "u2", "Kim", std::nullopt, std::nullopt};
  auto* button = Gtk::make_managed<SafetyActionsMenuButton>(subject, "Kim", true,
                                                           std::vector<SafetyMenuItem>{{"Open", [&] { ownItem = true; }}});
  stack_->add(*button, "row");
  window_->show_all();
  navigator_ = std::make_unique<widgets::Navigator>(*stack_);
  widgets::Navigator::setRoot(navigator_.get());
  settle();
  widgets::testing::expectEveryControlNamed(*window_);
  EXPECT_EQ(labels(button->menu()), (std::vector<std::string>{"Open", "—", "Report…", "Disconnect", "Disconnect and block"}));

  std::vector<SafetyAction> handed;
  core::Container::global().get<SafetyActionLinks>().act = [&](Gtk::Widget&, SafetyAction a, const SafetySubject& s,
                                                               const std::string& name) {
    EXPECT_EQ(s.accountId, "u2");
    EXPECT_EQ(name, "Kim");
    handed.push_back(a);
  };
  auto items = button->menu().get_children();
  dynamic_cast<Gtk::MenuItem*>(items[0])->activate();
  dynamic_cast<Gtk::MenuItem*>(items[4])->activate();
  EXPECT_TRUE(ownItem);
  EXPECT_EQ(handed, std::vector<SafetyAction>{SafetyAction::disconnectAndBlock});

  // The confirmation: cancel (or closing) answers false, the confirm button true.
  for (const int response : {0, 1}) {
    std::optional<bool> answer;
    core::spawn([](Gtk::Widget& context, std::optional<bool>& out) -> core::Task<void> {
      out = co_await confirmSafetyAction(context, "Block", "Kim can no longer reach you.", "Block Kim?");
    }(*button, answer), "confirm", "test");
    settleUntil([&] { return navigator_->top() != nullptr; });
    ASSERT_NE(navigator_->top(), nullptr);
    auto* dialog = dynamic_cast<Gtk::Dialog*>(&navigator_->top()->widget());
    ASSERT_NE(dialog, nullptr);
    dialog->response(response);
    settleUntil([&] { return answer.has_value(); });
    EXPECT_EQ(answer, std::optional<bool>(response == 1));
  }
}

}  // namespace
}  // namespace qzv::song_view
