// A modal question with answer buttons.
#include "widgets/ui/question_dialog.h"

#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::widgets {

// Builds a modal dialog whose response ids are the indexes of its answers, and lets a caller await
// the chosen one. A click emits its index, the response handler looks up the stored value and pops
// the dialog's route with it, and askQuestion() returns what that route yields. The last answer is
// the default response.
QuestionDialog::QuestionDialog(const std::string& title, std::string message,
                               std::vector<std::pair<std::string, std::any>> answers)
    : message_(std::move(message)) {
  set_title(title);
  set_modal(true);
  set_resizable(false);
  set_deletable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_border_width(16);
  box->pack_start(*Gtk::make_managed<DialogHeading>(title, message_), Gtk::PACK_SHRINK);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto* button = add_button(answers[i].first, static_cast<int>(i));
    if (i + 1 == answers.size()) {
      button->get_style_context()->add_class("suggested-action");
      set_default_response(static_cast<int>(i));
    }
    answers_.push_back(std::move(answers[i].second));
  }
  setAccessible(*this, title, ATK_ROLE_ALERT, message_);
  signal_response().connect([this](int response) {
    // A response that arrives when the dialog has no route is ignored.
    if (!Navigator::routeOf(*this)) return;
    std::any answer;
    // GTK's own responses are negative, such as -4 for a closed window, so they leave the answer
    // empty.
    if (response >= 0 && static_cast<std::size_t>(response) < answers_.size()) answer = answers_[response];
    popRouteSafely(*this, answer);
  });
  show_all_children();
}

Gtk::Button& QuestionDialog::answerButton(std::size_t index) {
  // The index must be that of an existing answer, as the result is dereferenced unchecked.
  return *dynamic_cast<Gtk::Button*>(get_widget_for_response(static_cast<int>(index)));
}

core::Task<std::any> askQuestion(Gtk::Widget* context, std::unique_ptr<QuestionDialog> dialog) {
  Navigator* navigator = context ? Navigator::of(*context) : nullptr;
  if (!navigator) navigator = Navigator::root();
  if (!navigator) co_return std::any();
  auto& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_return co_await std::move(result);
}

}  // namespace qzv::widgets
