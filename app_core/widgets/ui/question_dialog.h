// A modal question: a title, a message and a row of answer buttons, the last one primary; each
// button closes the dialog with its answer, closing it otherwise gives no answer. The save-conflict
// and unsaved-changes questions are built on it.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>

#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/task.h"

namespace qzv::widgets {

class QuestionDialog : public Gtk::Dialog {
 public:
  QuestionDialog(const std::string& title, std::string message, std::vector<std::pair<std::string, std::any>> answers);
  const std::string& message() const { return message_; }
  // The button of the answer at `index`, in the order given.
  Gtk::Button& answerButton(std::size_t index);

 private:
  std::string message_;
  std::vector<std::any> answers_;
};

// Shows the question over the context's navigator (the root one without a context); an empty
// result when it was closed without an answer or there is no navigator.
core::Task<std::any> askQuestion(Gtk::Widget* context, std::unique_ptr<QuestionDialog> dialog);

}  // namespace qzv::widgets
