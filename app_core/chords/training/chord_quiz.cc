// The chord flashcards' runs, questions and scoring.
#include "chords/training/chord_quiz.h"

#include <algorithm>

#include "chordpro/music/chord_theory.h"
#include "chords/fretted_voicings.h"

namespace qzv::chords {

namespace {

// Fisher-Yates shuffle: each pass swaps a random item from the first i into slot i - 1, which is
// then final. The bounds of the distribution are inclusive, hence i - 1. Stopping at i == 1 leaves
// empty and single-item lists untouched and keeps the unsigned subtraction from wrapping.
template <class T>
void shuffle(std::vector<T>& items, std::mt19937_64& random) {
  for (std::size_t i = items.size(); i > 1; --i) {
    std::uniform_int_distribution<std::size_t> pick(0, i - 1);
    std::swap(items[i - 1], items[pick(random)]);
  }
}

}  // namespace

// The order of the lists fixes each chord's place in the pool: root index times the number of
// qualities, plus the quality index. For the expert pool, C# major is 1 * 16 + 0 = 16.
std::vector<QuizChord> quizChordPool(QuizDifficulty difficulty) {
  std::vector<std::string> roots, qualities;
  switch (difficulty) {
    case QuizDifficulty::beginner:
      roots = {"C", "D", "E", "G", "A"};
      qualities = {"major", "minor"};
      break;
    case QuizDifficulty::intermediate:
      roots = {"C", "D", "E", "F", "G", "A", "Bb", "B"};
      qualities = {"major", "minor", "7", "min7", "maj7"};
      break;
    case QuizDifficulty::expert:
      roots = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
      qualities = {"major", "minor", "7",   "min7", "maj7", "6",   "min6",     "sus2",
                   "sus4",  "add9",  "dim", "aug",  "9",    "min9", "halfDim7", "dim7"};
      break;
  }
  std::vector<QuizChord> pool;
  for (const auto& r : roots) {
    for (const auto& q : qualities) pool.push_back({r, q});
  }
  return pool;
}

// Answers are dealt from a shuffled copy of the pool like cards from a deck. The pool itself keeps
// its order and is scanned again for the wrong options of each question. A count of zero or less
// gives an empty list.
std::vector<QuizQuestion> generateQuizQuestions(int count, int optionCount, const std::vector<QuizChord>& pool,
                                                std::mt19937_64& random, bool hardDistractors) {
  // A question needs the answer and at least one wrong option. The check also protects the clamp
  // below, whose upper bound must not be less than 2.
  if (pool.size() < 2) return {};
  const auto options = static_cast<std::size_t>(std::clamp(optionCount, 2, static_cast<int>(pool.size())));
  std::vector<QuizChord> deck = pool;
  shuffle(deck, random);
  std::size_t cursor = 0;
  std::vector<QuizQuestion> questions;
  for (int q = 0; q < count; ++q) {
    // The deck is used up, so it is shuffled again and dealt from the top. The span without
    // repeats is therefore one pass through the pool: with 10 chords, questions 0 to 9, then 10 to
    // 19.
    if (cursor >= deck.size()) {
      shuffle(deck, random);
      cursor = 0;
    }
    const QuizChord answer = deck[cursor];
    std::vector<QuizChord> distractors;
    for (const QuizChord& c : pool) {
      if (!(c == answer)) distractors.push_back(c);
    }
    shuffle(distractors, random);
    if (hardDistractors) {
      // The partition is stable, so both groups keep their random order. Chords that share nothing
      // with the answer stay at the back and are used only when the related ones run out.
      std::stable_partition(distractors.begin(), distractors.end(), [&](const QuizChord& c) {
        return c.root == answer.root || c.quality == answer.quality;
      });
    }
    // The answer goes in first, so it is present however few distractors follow.
    std::vector<QuizChord> chosen{answer};
    for (const QuizChord& d : distractors) {
      if (chosen.size() == options) break;
      // The search starts after the answer, which the distractors already exclude. It matters for
      // a pool that lists a chord twice, where the same option could otherwise appear more than
      // once.
      if (std::find(chosen.begin() + 1, chosen.end(), d) == chosen.end()) chosen.push_back(d);
    }
    // Without this shuffle the answer would be the first option in every question.
    shuffle(chosen, random);
    questions.push_back({answer, std::move(chosen)});
    ++cursor;
  }
  return questions;
}

std::optional<ChordVoicing> quizVoicing(const QuizChord& chord, chordpro::ChordInstrument instrument,
                                        const std::string& tuningId) {
  const auto pitchClasses = chordpro::chordPitchClasses(chord.root, chord.quality);
  const auto voicings = generateFrettedVoicings(chord.root + "_" + chord.quality, pitchClasses, instrument, chord.root,
                                                chordpro::findTuning(tuningId), 8);
  // Points into voicings, so the result is copied out before that list goes out of scope.
  const ChordVoicing* best = nullptr;
  auto openStrings = [](const ChordVoicing& v) { return std::count(v.frets.begin(), v.frets.end(), 0); };
  for (const ChordVoicing& v : voicings) {
    // Both comparisons are strict, so a full tie keeps the earlier shape. With base frets 3, 1, 1
    // and 0, 1, 2 open strings, the third shape wins.
    if (!best || v.baseFret < best->baseFret || (v.baseFret == best->baseFret && openStrings(v) > openStrings(*best))) {
      best = &v;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

ChordQuizController::ChordQuizController(SelectionSource selection)
    : core::Notifier<std::optional<ChordQuizState>>(std::nullopt),
      selection_(std::move(selection)),
      random_(std::random_device{}()) {}

// The instrument and tuning are settled before the new state is set, so they already match the run
// when it becomes visible. Starting replaces a run in progress, including its score and streaks.
void ChordQuizController::start(QuizMode mode, QuizDifficulty difficulty, int count) {
  auto [instrument, tuning] = selection_ ? selection_() : std::pair{chordpro::ChordInstrument::guitar,
                                                                    std::string("guitar_standard")};
  // The questions use fretted diagrams, so a piano selection falls back to guitar, and its tuning
  // is replaced along with it.
  if (instrument == chordpro::ChordInstrument::piano) {
    instrument_ = chordpro::ChordInstrument::guitar;
    tuningId_ = "guitar_standard";
  } else {
    instrument_ = instrument;
    tuningId_ = std::move(tuning);
  }
  const int optionCount = difficulty == QuizDifficulty::beginner ? 3 : 4;
  // Remembered apart from the state, so that restart still works after clear has removed the run.
  lastMode_ = mode;
  lastDifficulty_ = difficulty;
  ChordQuizState s;
  s.mode = mode;
  s.difficulty = difficulty;
  s.questions = generateQuizQuestions(count, optionCount, quizChordPool(difficulty), random_,
                                      difficulty == QuizDifficulty::expert);
  set(std::move(s));
}

void ChordQuizController::answer(const QuizChord& option) {
  // The first answer to a question stands: once selected is set, further calls do nothing until
  // next. The finished check also guarantees that currentQuestion is not null below.
  if (!state() || state()->selected || state()->isFinished()) return;
  ChordQuizState s = *state();
  const bool correct = option == s.currentQuestion()->answer;
  // A wrong answer resets the streak but not the score or the best streak. Right, right, right,
  // wrong, right gives streaks 1, 2, 3, 0, 1, a best of 3 and a score of 4.
  s.streak = correct ? s.streak + 1 : 0;
  if (correct) ++s.score;
  s.bestStreak = std::max(s.bestStreak, s.streak);
  s.selected = option;
  set(std::move(s));
}

void ChordQuizController::next() {
  // An unanswered question cannot be skipped.
  if (!state() || !state()->selected) return;
  ChordQuizState s = *state();
  // After the last question the index equals the number of questions, which is what isFinished
  // tests. The finished run stays in place with its score until it is replaced or cleared.
  ++s.index;
  // Must be emptied here, or answer would reject every choice for the new question.
  s.selected.reset();
  set(std::move(s));
}

void ChordQuizController::restart() {
  // The mode and difficulty are passed by value, so they outlive the state that start replaces.
  if (state()) start(state()->mode, state()->difficulty);
  else start(lastMode_, lastDifficulty_);
}

void ChordQuizController::clear() { set(std::nullopt); }

}  // namespace qzv::chords
