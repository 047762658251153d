// The chord flashcards: a run of questions about chords drawn from a pool that grows with the
// difficulty, each offering three or four answers, scored with streaks. Memory only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "chordpro/music/tunings.h"
#include "chords/chord_records.h"
#include "core/notifier.h"

namespace qzv::chords {

enum class QuizMode { shapeToName, nameToShape, hearToName };
enum class QuizDifficulty { beginner, intermediate, expert };

struct QuizChord {
  std::string root;
  std::string quality;  // a quality key
  bool operator==(const QuizChord&) const = default;
};

struct QuizQuestion {
  QuizChord answer;
  std::vector<QuizChord> options;  // the answer among them, in display order
  bool operator==(const QuizQuestion&) const = default;
};

struct ChordQuizState {
  QuizMode mode = QuizMode::shapeToName;
  QuizDifficulty difficulty = QuizDifficulty::beginner;
  std::vector<QuizQuestion> questions;
  int index = 0;
  int score = 0;
  int streak = 0;
  int bestStreak = 0;
  std::optional<QuizChord> selected;  // the option chosen for the current question

  bool operator==(const ChordQuizState&) const = default;
  bool isFinished() const { return questions.empty() || index >= static_cast<int>(questions.size()); }
  const QuizQuestion* currentQuestion() const {
    return isFinished() ? nullptr : &questions[static_cast<std::size_t>(index)];
  }
};

// Roots as the outer loop, qualities as the inner one: 10, 40 and 192 chords.
std::vector<QuizChord> quizChordPool(QuizDifficulty difficulty);

// `count` questions; no answer repeats before every pool chord has been one. Hard distractors
// put the chords sharing the answer's root or quality first.
std::vector<QuizQuestion> generateQuizQuestions(int count, int optionCount, const std::vector<QuizChord>& pool,
                                                std::mt19937_64& random, bool hardDistractors);

// The diagram a question shows for the chord: of its first 8 generated shapes on the tuning, the
// lowest base fret, then the most open strings, then the first; none when it has no shape.
std::optional<ChordVoicing> quizVoicing(const QuizChord& chord, chordpro::ChordInstrument instrument,
                                        const std::string& tuningId);

// Holds the run (none while no run exists) and the instrument, tuning and difficulty of the next one.
class ChordQuizController : public core::Notifier<std::optional<ChordQuizState>> {
 public:
  // `selection` gives the chords tab's instrument and tuning when a run starts.
  using SelectionSource = std::function<std::pair<chordpro::ChordInstrument, std::string>()>;
  explicit ChordQuizController(SelectionSource selection);

  void start(QuizMode mode, QuizDifficulty difficulty, int count = 10);
  void answer(const QuizChord& option);
  void next();
  void restart();
  void clear();

  chordpro::ChordInstrument instrument() const { return instrument_; }
  const std::string& tuningId() const { return tuningId_; }
  QuizDifficulty difficulty() const { return difficulty_; }
  void setDifficulty(QuizDifficulty difficulty) { difficulty_ = difficulty; }

 private:
  SelectionSource selection_;
  std::mt19937_64 random_;
  chordpro::ChordInstrument instrument_ = chordpro::ChordInstrument::guitar;
  std::string tuningId_ = "guitar_standard";
  QuizDifficulty difficulty_ = QuizDifficulty::beginner;
  QuizMode lastMode_ = QuizMode::shapeToName;
  QuizDifficulty lastDifficulty_ = QuizDifficulty::beginner;
};

}  // namespace qzv::chords
