// The chord flashcards dialog: the start view (difficulty and practice mode), the question view
// (prompt, answer options, the correct answer and next) and the result view, following the one
// quiz controller of the process.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <vector>

#include "chords/training/chord_quiz.h"
#include "chords/ui/chord_picker_controls.h"
#include "core/container.h"
#include "core/task.h"

namespace qzv::chords {

// How an answer option is marked once the question is answered.
enum class OptionStatus { idle, correct, wrong };
OptionStatus quizOptionStatus(const ChordQuizState& state, const QuizChord& option);

class FlashcardsView : public Gtk::Box {
 public:
  FlashcardsView(core::Container& services, std::function<void()> close);
  ~FlashcardsView() override;

  // Start view.
  std::vector<OptionChip*> difficultyButtons() const { return difficulties_; }
  std::vector<Gtk::Button*> modeCards() const { return modeCards_; }
  // Question view.
  std::vector<Gtk::Button*> optionButtons() const { return options_; }
  Gtk::Button* nextButton() const { return next_; }
  Gtk::Label* correctAnswerLine() const { return correctLine_; }
  Gtk::Label* streakLabel() const { return streak_; }
  Gtk::Button* playButton() const { return play_; }
  // Result view.
  Gtk::Button* tryAgainButton() const { return tryAgain_; }
  Gtk::Label* resultIconName() const { return resultIcon_; }
  // Actions.
  Gtk::Button& backButton() { return back_; }
  Gtk::Button& closeButton() { return close_; }

 private:
  void rebuild();
  void buildStart(Gtk::Box& box);
  void buildQuestion(Gtk::Box& box, const ChordQuizState& state);
  void buildResult(Gtk::Box& box, const ChordQuizState& state);

  core::Container& services_;
  ChordQuizController& quiz_;
  std::function<void()> closeAction_;
  Gtk::Box content_, actions_;
  Gtk::Button back_, close_;
  std::vector<OptionChip*> difficulties_;
  std::vector<Gtk::Button*> modeCards_, options_;
  Gtk::Button* next_ = nullptr;
  Gtk::Button* play_ = nullptr;
  Gtk::Button* tryAgain_ = nullptr;
  Gtk::Label* correctLine_ = nullptr;
  Gtk::Label* streak_ = nullptr;
  Gtk::Label* resultIcon_ = nullptr;
  sigc::connection watch_;
};

// Shows the flashcards as a dialog; the quiz is cleared once it closes, its difficulty kept.
core::Task<void> showFlashcardsDialog(core::Container& services, Gtk::Widget& context);

}  // namespace qzv::chords
