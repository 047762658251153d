// A modal dialog in front of a step that must wait for work still running: the heading block
// (title and message), a line under it that the owner fills (the work's progress), Cancel first,
// any further answers, and the wait button last and primary.
//
// Cancel, Escape and the window's close answer the cancel answer; a further answer closes with its
// own. The wait button keeps the dialog open: it shows its waiting text, it and the further answers
// go off, and `waitStarted` runs; the owner closes the dialog with `finish` once the work allows.
// The first answer counts; the dialog's route closes with it.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>

#include <any>
#include <string>
#include <utility>
#include <vector>

namespace qzv::widgets {

struct WaitDialogTexts {
  std::string title;
  std::string message;
  std::string cancelLabel;
  std::string waitLabel;
  std::string waitingLabel;  // the wait button's text while waiting
  std::vector<std::pair<std::string, std::any>> answers;  // between Cancel and the wait button
};

class WaitDialog : public Gtk::Dialog {
 public:
  WaitDialog(WaitDialogTexts texts, std::any cancelAnswer);
  // Starts waiting, as the wait button does.
  void startWaiting();
  // Closes the dialog with `answer`; nothing once it has closed.
  void finish(std::any answer);
  bool waiting() const { return waiting_; }
  bool closed() const { return closed_; }
  // The answer it closed with; empty while it is open.
  const std::any& answer() const { return answer_; }
  Gtk::Label& detail() { return detail_; }
  Gtk::Button& cancelButton() { return *cancel_; }
  Gtk::Button& waitButton() { return *wait_; }
  Gtk::Button& answerButton(std::size_t index) { return *answerButtons_.at(index); }

 protected:
  // Runs once, when the wait starts (the owner finishes at once when nothing is left to wait for).
  virtual void waitStarted() {}

 private:
  std::string waitingLabel_;
  std::any cancelAnswer_;
  std::vector<std::any> answers_;
  bool waiting_ = false;
  bool closed_ = false;
  std::any answer_;
  std::vector<Gtk::Button*> answerButtons_;
  Gtk::Label detail_;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* wait_ = nullptr;
};

}  // namespace qzv::widgets
