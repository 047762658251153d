// The dialog that waits for work still running before a step.
#include "widgets/ui/wait_dialog.h"

#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::widgets {

namespace {
constexpr int kWaitCancelled = 0, kWaitStarted = 1, kWaitFirstAnswer = 2;
}  // namespace

WaitDialog::WaitDialog(WaitDialogTexts texts, std::any cancelAnswer)
    : waitingLabel_(std::move(texts.waitingLabel)), cancelAnswer_(std::move(cancelAnswer)) {
  set_title(texts.title);
  set_modal(true);
  set_resizable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(8);
  box->set_border_width(16);
  box->pack_start(*Gtk::make_managed<DialogHeading>(texts.title, texts.message, 48, 8), Gtk::PACK_SHRINK);
  detail_.set_xalign(0);
  detail_.set_no_show_all(true);
  box->pack_start(detail_, Gtk::PACK_SHRINK);
  cancel_ = add_button(texts.cancelLabel, kWaitCancelled);
  for (std::size_t i = 0; i < texts.answers.size(); ++i) {
    answerButtons_.push_back(add_button(texts.answers[i].first, kWaitFirstAnswer + static_cast<int>(i)));
    answers_.push_back(std::move(texts.answers[i].second));
  }
  wait_ = add_button(texts.waitLabel, kWaitStarted);
  wait_->get_style_context()->add_class("suggested-action");
  // The buttons answer through the dialog's response, before the navigator's own handler (which
  // closes the route empty on any response): waiting keeps the dialog open, so its response goes
  // no further.
  signal_response().connect([this](int response) {
    if (response == kWaitStarted) {
      g_signal_stop_emission_by_name(gobj(), "response");
      startWaiting();
    } else if (response >= kWaitFirstAnswer && static_cast<std::size_t>(response - kWaitFirstAnswer) < answers_.size()) {
      finish(answers_[response - kWaitFirstAnswer]);
    } else {
      finish(cancelAnswer_);
    }
  });
  setAccessible(*this, texts.title, ATK_ROLE_ALERT, texts.message);
  show_all_children();
}

void WaitDialog::startWaiting() {
  if (waiting_ || closed_) return;
  waiting_ = true;
  for (auto* button : answerButtons_) button->set_sensitive(false);
  wait_->set_sensitive(false);
  wait_->set_label(waitingLabel_);
  waitStarted();
}

void WaitDialog::finish(std::any answer) {
  if (closed_) return;
  closed_ = true;
  answer_ = std::move(answer);
  if (Navigator::routeOf(*this)) popRouteSafely(*this, answer_);
}

}  // namespace qzv::widgets
