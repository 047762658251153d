// The chord flashcards dialog.
#include "chords/ui/training/flashcards_dialog.h"

#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/harmony.h"
#include "chords/ui/chord_picker_controls.h"
#include "chords/ui/custom_tuning_dialog.h"
#include "chords/ui/diagram_views.h"
#include "chords/ui/training/side_panels.h"
#include "chords/ui/training/training_state.h"
#include "l10n/messages/chord_training.h"
#include "settings/preferences_notifier.h"
#include "l10n/messages/common.h"
#include "widgets/color_input.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

// Wraps plain text in a Pango span of the given point size. Pango reads a numeric size in 1024ths
// of a point, hence the factor: 11 points become 11264. The text is escaped here, but the
// attributes go in as they are, so they have to be valid markup and begin with a space, as in "
// weight=\"bold\"".
std::string span(int points, const std::string& text, const std::string& attributes = {}) {
  return "<span size=\"" + std::to_string(points * PANGO_SCALE) + "\"" + attributes + ">" +
         Glib::Markup::escape_text(text) + "</span>";
}

// Expects finished markup: plain text has to go through span or escape_text first, or an ampersand
// in it would make the markup invalid. The label is managed, so the container it is packed into
// deletes it.
Gtk::Label* markupLabel(const std::string& markup) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_markup(markup);
  label->set_line_wrap(true);
  return label;
}

Gtk::Label* boldLabel(const std::string& text) {
  auto* label = markupLabel({});
  widgets::setBoldText(*label, text);
  return label;
}

// The pixel size overrides the button icon size that the named-icon call requires, so the size
// argument alone decides how large the image is drawn.
Gtk::Image* icon(const char* name, int size) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  return image;
}

// Idle maps to notRevealed in two situations: before the question is answered, and afterwards for
// options that are neither the answer nor the one picked.
AnswerState answerStateOf(OptionStatus status) {
  switch (status) {
    case OptionStatus::correct: return AnswerState::correct;
    case OptionStatus::wrong: return AnswerState::wrong;
    case OptionStatus::idle: break;
  }
  return AnswerState::notRevealed;
}

}  // namespace

// The answer is tested before the selection, so picking the right chord marks it correct and
// nothing wrong. With answer G and C selected, G is correct, C is wrong and D stays idle. Without
// a current question or a selection, the result is idle for any option.
OptionStatus quizOptionStatus(const ChordQuizState& state, const QuizChord& option) {
  const QuizQuestion* q = state.currentQuestion();
  if (!q || !state.selected) return OptionStatus::idle;
  if (option == q->answer) return OptionStatus::correct;
  if (option == *state.selected) return OptionStatus::wrong;
  return OptionStatus::idle;
}

// The controller is held by reference and belongs to TrainingState, not to the view: a view
// created while a quiz is under way shows that quiz, and the services have to outlive the view.
// The close action may be empty.
FlashcardsView::FlashcardsView(core::Container& services, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      services_(services),
      quiz_(services.get<TrainingState>().quiz()),
      closeAction_(std::move(close)),
      content_(Gtk::ORIENTATION_VERTICAL, 10),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordTrainingMessages t(*catalog);
  set_border_width(12);
  content_.set_size_request(430, -1);
  pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  back_.set_image(*icon("go-previous-symbolic", 16));
  back_.set_always_show_image(true);
  back_.set_label(std::string(t.chordQuizBack()));
  widgets::setAccessible(back_, std::string(t.chordQuizBack()));
  const std::string closeText(l10n::CommonMessages(*catalog).closeAction());
  close_.set_label(closeText);
  close_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(close_, closeText);
  actions_.pack_start(back_, Gtk::PACK_SHRINK);
  actions_.pack_end(close_, Gtk::PACK_SHRINK);
  pack_start(actions_, Gtk::PACK_SHRINK);
  // back_ lives in actions_, outside content_, so the rebuild that follows the cleared quiz does
  // not delete it. With no quiz state left, that rebuild shows the start view.
  back_.signal_clicked().connect([this] { quiz_.clear(); });
  close_.signal_clicked().connect([this] {
    if (closeAction_) closeAction_();
  });
  // The state passed in is ignored, since rebuild reads the controller's current state when the
  // idle call runs. track_obj ties that pending call to this widget: if the view is destroyed
  // first, the call is dropped instead of running on a dead object.
  watch_ = quiz_.watch([this](const std::optional<ChordQuizState>&) {
    // Never inside the handler of a button that the rebuild removes.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { rebuild(); }, *this));
  });
  rebuild();
}

// The watch callback captures this without tracking it, and the controller can outlive the view,
// so the connection has to be cut here.
FlashcardsView::~FlashcardsView() { watch_.disconnect(); }

// Replaces the whole content for the present quiz state instead of updating widgets in place.
// Pointers handed out by the accessors are therefore valid until the next rebuild at most.
void FlashcardsView::rebuild() {
  widgets::deleteChildren(content_);
  // The children were just deleted, so these lists and pointers would dangle. After the reset, the
  // accessors give null or an empty list for whatever the new view does not contain.
  difficulties_.clear();
  modeCards_.clear();
  options_.clear();
  next_ = play_ = tryAgain_ = nullptr;
  correctLine_ = streak_ = resultIcon_ = nullptr;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  content_.pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
  const auto& state = quiz_.state();
  // The order matters: the state is dereferenced once it is known to exist, and a finished quiz is
  // sorted out before buildQuestion, which needs a current question.
  if (!state) buildStart(*box);
  else if (state->isFinished()) buildResult(*box, *state);
  else buildQuestion(*box, *state);
  back_.set_visible(state.has_value());
  // Without this flag, a show_all on the view or a window around it would bring the back button up
  // on the start view.
  back_.set_no_show_all(!state.has_value());
  content_.show_all();
}

void FlashcardsView::buildStart(Gtk::Box& box) {
  const auto catalogRef = widgets::catalogOf(*this);
  const l10n::ChordTrainingMessages t(*catalogRef);
  box.pack_start(*boldLabel(std::string(t.chordQuizChooseDifficulty())), Gtk::PACK_SHRINK);
  // The rows have to follow the numeric values of QuizDifficulty from 0 up, because hints is
  // filled in this order and later indexed by the enum value. The intermediate level is shown with
  // the Advanced texts.
  const std::pair<QuizDifficulty, std::pair<std::string, std::string>> levels[] = {
      {QuizDifficulty::beginner, {std::string(t.chordQuizLevelBeginner()), std::string(t.chordQuizLevelBeginnerHint())}},
      {QuizDifficulty::intermediate,
       {std::string(t.chordQuizLevelAdvanced()), std::string(t.chordQuizLevelAdvancedHint())}},
      {QuizDifficulty::expert, {std::string(t.chordQuizLevelExpert()), std::string(t.chordQuizLevelExpertHint())}}};
  auto* hint = Gtk::make_managed<Gtk::Label>();
  hint->set_line_wrap(true);
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> hints;
  for (const auto& [level, texts] : levels) {
    // The enum's number serves as the chip's value and is parsed back on a change: the value "1"
    // selects hints[1], the second row's hint.
    options.emplace_back(std::to_string(static_cast<int>(level)), texts.first);
    hints.push_back(texts.second);
    if (quiz_.difficulty() == level) hint->set_markup(span(11, texts.second, mutedTextAttribute()));
  }
  auto* chips = Gtk::make_managed<OptionChipRow>(std::move(options),
                                                 std::to_string(static_cast<int>(quiz_.difficulty())), nullptr);
  // hints is copied into the callback because the local vector ends with this method. chips and
  // hint can be plain pointers, as both sit in the same box and are deleted together.
  chips->setOnChange([&q = quiz_, chips, hint, hints](const std::string& value) {
    const int index = std::stoi(value);
    q.setDifficulty(static_cast<QuizDifficulty>(index));
    chips->setCurrent(value);
    hint->set_markup(span(11, hints[static_cast<std::size_t>(index)], mutedTextAttribute()));
  });
  chips->set_halign(Gtk::ALIGN_CENTER);
  for (OptionChip* chip : chips->chips()) difficulties_.push_back(chip);
  box.pack_start(*chips, Gtk::PACK_SHRINK);
  box.pack_start(*hint, Gtk::PACK_SHRINK);
  box.pack_start(*boldLabel(std::string(t.chordQuizChooseMode())), Gtk::PACK_SHRINK);
  const std::tuple<QuizMode, const char*, std::string, std::string> modes[] = {
      {QuizMode::shapeToName, "view-grid-symbolic", std::string(t.chordQuizModeShapeToName()),
       std::string(t.chordQuizModeShapeToNameHint())},
      {QuizMode::nameToShape, "insert-text-symbolic", std::string(t.chordQuizModeNameToShape()),
       std::string(t.chordQuizModeNameToShapeHint())},
      {QuizMode::hearToName, "audio-speakers-symbolic", std::string(t.chordQuizModeHearToName()),
       std::string(t.chordQuizModeHearToNameHint())}};
  for (const auto& [mode, iconName, title, description] : modes) {
    // The start is put off to an idle call so that the card's own click handler has returned
    // before the state changes. The difficulty is read when that call runs, so a chip chosen after
    // the cards were built counts.
    auto* card = Gtk::make_managed<ModeCard>(iconName, title, description, [&q = quiz_, mode] {
      Glib::signal_idle().connect_once([&q, mode] { q.start(mode, q.difficulty()); });
    });
    box.pack_start(*card, Gtk::PACK_SHRINK);
    modeCards_.push_back(card);
  }
}

void FlashcardsView::buildQuestion(Gtk::Box& box, const ChordQuizState& state) {
  const auto catalogRef = widgets::catalogOf(*this);
  const l10n::ChordTrainingMessages t(*catalogRef);
  const QuizQuestion& question = *state.currentQuestion();
  const auto& quiz = quiz_;
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // The index counts from 0 and the display from 1, so index 0 of 10 questions is shown as 1 and
  // 10.
  header->pack_start(*markupLabel(Glib::Markup::escape_text(
                         t.chordQuizProgress(state.index + 1, static_cast<std::int64_t>(state.questions.size())))),
                     Gtk::PACK_SHRINK);
  // A single right answer is not shown as a streak: below 2 there is no label and streak_ stays
  // null.
  if (state.streak >= 2) {
    streak_ = markupLabel(span(12, t.chordQuizStreak(state.streak), " weight=\"bold\" foreground=\"" + widgets::formatHexColor(widgets::themeOf(*this).scheme.primary) + "\""));
    header->pack_end(*streak_, Gtk::PACK_SHRINK);
  }
  box.pack_start(*header, Gtk::PACK_SHRINK);

  // The prompt.
  const auto instrument = quiz.instrument();
  const std::string tuning = quiz.tuningId();
  // The notation is read once per build, and the view watches the quiz alone, so a changed
  // preference shows at the next rebuild.
  const auto notation = services_.get<settings::PreferencesNotifier>().state().chordNotation;
  auto nameOf = [notation](const QuizChord& c) { return chordDisplayName(c.root, c.quality, notation); };
  switch (state.mode) {
    case QuizMode::shapeToName:
      // There may be no voicing for this instrument and tuning. The prompt then falls back to
      // large text, so the question is never left without one.
      if (const auto v = quizVoicing(question.answer, instrument, tuning)) {
        auto* diagram = Gtk::make_managed<ChordDiagramBox>(*v, tuning, 130, 165);
        diagram->set_halign(Gtk::ALIGN_CENTER);
        box.pack_start(*diagram, Gtk::PACK_SHRINK);
      } else {
        box.pack_start(*markupLabel(span(30, chordpro::chordSuffixForQuality(question.answer.root, question.answer.quality),
                                         " weight=\"bold\"")),
                       Gtk::PACK_SHRINK);
      }
      break;
    case QuizMode::nameToShape:
      box.pack_start(*markupLabel(span(34, nameOf(question.answer), " weight=\"bold\"")), Gtk::PACK_SHRINK);
      break;
    case QuizMode::hearToName: {
      play_ = Gtk::make_managed<Gtk::Button>(std::string(t.chordQuizPlayChord()));
      play_->set_image(*icon("audio-volume-high-symbolic", 18));
      play_->set_always_show_image(true);
      play_->set_halign(Gtk::ALIGN_CENTER);
      widgets::setAccessible(*play_, std::string(t.chordQuizPlayChord()));
      // The handler keeps its own copy of the chord, because the question belongs to the
      // controller's state, which can change while the button still exists.
      const QuizChord answer = question.answer;
      play_->signal_clicked().connect(
          [answer] { soundTrainingChord(chordpro::chordMidiNotes(answer.root, answer.quality, std::nullopt)); });
      box.pack_start(*play_, Gtk::PACK_SHRINK);
      break;
    }
  }

  // The options.
  auto* wrap = Gtk::make_managed<Gtk::FlowBox>();
  wrap->set_selection_mode(Gtk::SELECTION_NONE);
  wrap->set_halign(Gtk::ALIGN_CENTER);
  wrap->set_column_spacing(state.mode == QuizMode::nameToShape ? 10 : 8);
  wrap->set_row_spacing(state.mode == QuizMode::nameToShape ? 10 : 8);
  wrap->set_max_children_per_line(4);
  const bool answered = state.selected.has_value();
  for (const QuizChord& option : question.options) {
    const std::string name = nameOf(option);
    const AnswerState answer = answerStateOf(quizOptionStatus(state, option));
    // The option is captured by value for the same reason: the loop variable refers into the quiz
    // state. Answering waits for the idle call, after the clicked button's handler has returned.
    auto choose = [&q = quiz_, option] { Glib::signal_idle().connect_once([&q, option] { q.answer(option); }); };
    Gtk::Button* button = nullptr;
    if (state.mode == QuizMode::nameToShape) {
      button = Gtk::make_managed<ChordDiagramView>(quizVoicing(option, instrument, tuning), name, tuning, answer,
                                                   answered ? std::optional<std::string>(name) : std::nullopt, choose);
      // Before the answer the diagram cards are nameless to the eye; assistive technology hears the
      // position only, so that the answer is not given away.
      const std::string spoken = answered ? name
                                          : t.chordQuizProgress(static_cast<std::int64_t>(options_.size()) + 1,
                                                                static_cast<std::int64_t>(question.options.size()));
      // Stays empty for options that are not revealed, and the accessible name then carries no
      // status suffix.
      const std::string statusName = answer == AnswerState::correct ? std::string(t.chordQuizCorrect())
                                     : answer == AnswerState::wrong ? std::string(t.chordQuizWrong())
                                                                   : std::string();
      widgets::setAccessible(*button, statusName.empty() ? spoken : spoken + ", " + statusName);
    } else {
      button = Gtk::make_managed<AnswerButton>(name, answer, choose);
    }
    // Once an answer is given the options no longer react, so a question cannot be answered twice
    // from here.
    button->set_sensitive(!answered);
    wrap->add(*button);
    // Appended last, because the spoken position above is options_.size() + 1: the first of four
    // options has to find the list empty to be announced as 1 of 4.
    options_.push_back(button);
  }
  box.pack_start(*wrap, Gtk::PACK_SHRINK);

  if (answered) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    // correctLine_ stays null after a right answer; the marked option is enough then.
    if (!(*state.selected == question.answer)) {
      correctLine_ = markupLabel(span(11, t.chordQuizAnswer(nameOf(question.answer)), " weight=\"600\" foreground=\"" + widgets::formatHexColor(widgets::themeOf(*this).scheme.error) + "\""));
      row->pack_start(*correctLine_, Gtk::PACK_SHRINK);
    }
    next_ = Gtk::make_managed<Gtk::Button>(std::string(t.chordQuizNext()));
    next_->get_style_context()->add_class("suggested-action");
    widgets::setAccessible(*next_, std::string(t.chordQuizNext()));
    next_->signal_clicked().connect([this] { Glib::signal_idle().connect_once([&q = quiz_] { q.next(); }); });
    row->pack_end(*next_, Gtk::PACK_SHRINK);
    box.pack_start(*row, Gtk::PACK_SHRINK);
  }
}

void FlashcardsView::buildResult(Gtk::Box& box, const ChordQuizState& state) {
  const auto catalogRef = widgets::catalogOf(*this);
  const l10n::ChordTrainingMessages t(*catalogRef);
  const auto total = static_cast<int>(state.questions.size());
  // Integer division rounds down: 4 of 5 gives 80 and earns the star, while 7 of 9 gives 77 and
  // does not. A quiz without questions counts as 0 percent, which avoids dividing by zero.
  const int percent = total == 0 ? 0 : state.score * 100 / total;
  const char* iconName = percent >= 80 ? "starred-symbolic" : "accessories-dictionary-symbolic";
  auto* image = icon(iconName, 48);
  box.pack_start(*image, Gtk::PACK_SHRINK);
  resultIcon_ = Gtk::make_managed<Gtk::Label>(iconName);  // the icon's name, for tests and assistive text
  // Keeps the label hidden when rebuild calls show_all on the content, while its text can still be
  // read through resultIconName.
  resultIcon_->set_no_show_all(true);
  box.pack_start(*resultIcon_, Gtk::PACK_SHRINK);
  box.pack_start(*boldLabel(std::string(t.chordQuizComplete())), Gtk::PACK_SHRINK);
  box.pack_start(*markupLabel(Glib::Markup::escape_text(t.chordQuizScore(state.score, total))), Gtk::PACK_SHRINK);
  box.pack_start(*markupLabel(Glib::Markup::escape_text(t.chordQuizBestStreak(state.bestStreak))), Gtk::PACK_SHRINK);
  tryAgain_ = Gtk::make_managed<Gtk::Button>(std::string(t.chordQuizNew()));
  tryAgain_->set_image(*icon("view-refresh-symbolic", 16));
  tryAgain_->set_always_show_image(true);
  tryAgain_->set_halign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(*tryAgain_, std::string(t.chordQuizNew()));
  tryAgain_->signal_clicked().connect([this] { Glib::signal_idle().connect_once([&q = quiz_] { q.restart(); }); });
  box.pack_start(*tryAgain_, Gtk::PACK_SHRINK);
}

// The coroutine holds both arguments by reference across the wait, so the services and the context
// widget have to outlive the dialog.
core::Task<void> showFlashcardsDialog(core::Container& services, Gtk::Widget& context) {
  auto& quiz = services.get<TrainingState>().quiz();
  const auto catalog = widgets::catalogOf(context);
  const std::string title(l10n::ChordTrainingMessages(*catalog).chordQuizFlashcardsTitle());
  // The quiz belongs to the process and not to the dialog, so it is cleared on failure as well as
  // on a normal close. Otherwise the next dialog would open in the middle of the old quiz.
  try {
    co_await showInDialog(context, title, [&services](std::function<void()> close) -> Gtk::Widget* {
      return Gtk::make_managed<FlashcardsView>(services, std::move(close));
    });
  } catch (...) {
    quiz.clear();
    throw;
  }
  quiz.clear();
}

}  // namespace qzv::chords
