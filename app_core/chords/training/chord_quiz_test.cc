// Tests of the chord flashcards: pools, question draws, hard distractors, scoring and streaks.
#include "chords/training/chord_quiz.h"

#include <gtest/gtest.h>

#include <set>

namespace qzv::chords {
namespace {

using I = chordpro::ChordInstrument;

// Joins root and quality into one string, so that chords can be put in a std::set without an
// ordering for QuizChord.
std::string key(const QuizChord& c) { return c.root + "_" + c.quality; }

TEST(ChordQuizTest, Pools) {
  EXPECT_EQ(quizChordPool(QuizDifficulty::beginner).size(), 10u);
  EXPECT_EQ(quizChordPool(QuizDifficulty::intermediate).size(), 40u);
  const auto expert = quizChordPool(QuizDifficulty::expert);
  ASSERT_EQ(expert.size(), 192u);
  EXPECT_EQ(key(expert[0]), "C_major");
  EXPECT_EQ(key(expert[1]), "C_minor");
  // Each root takes 16 places, one for each quality, so the second root begins at index 16.
  EXPECT_EQ(key(expert[16]), "C#_major");
}

TEST(ChordQuizTest, BeginnerRunsAskEachChordOncePerBlock) {
  // The fixed seed makes the run repeatable with a given standard library. The checks themselves
  // do not depend on which chords are drawn.
  std::mt19937_64 random(7);
  const auto pool = quizChordPool(QuizDifficulty::beginner);
  const auto questions = generateQuizQuestions(50, 3, pool, random, false);
  ASSERT_EQ(questions.size(), 50u);
  // Fifty questions over ten chords make five passes through the deck, and ten distinct answers in
  // a block mean that each chord was asked once.
  for (std::size_t block = 0; block < 5; ++block) {
    std::set<std::string> answers;
    for (std::size_t i = 0; i < 10; ++i) answers.insert(key(questions[block * 10 + i].answer));
    EXPECT_EQ(answers.size(), 10u) << block;
  }
  for (const auto& q : questions) {
    std::set<std::string> options;
    for (const auto& o : q.options) options.insert(key(o));
    // Three distinct keys in the set show that no option is repeated within a question.
    EXPECT_EQ(options.size(), 3u);
    EXPECT_TRUE(options.contains(key(q.answer)));
  }
  EXPECT_TRUE(generateQuizQuestions(5, 3, {pool[0]}, random, false).empty());
}

TEST(ChordQuizTest, ExpertDistractorsShareRootOrQuality) {
  std::mt19937_64 random(11);
  for (const auto& q : generateQuizQuestions(40, 4, quizChordPool(QuizDifficulty::expert), random, true)) {
    ASSERT_EQ(q.options.size(), 4u);
    // The condition can hold for every option: each expert chord has 15 others with its root and
    // 11 with its quality, far more than the three distractors needed.
    for (const auto& o : q.options) EXPECT_TRUE(o.root == q.answer.root || o.quality == q.answer.quality) << key(o);
  }
}

TEST(ChordQuizTest, AnsweringScoringAndStreaks) {
  ChordQuizController quiz([] { return std::pair{I::piano, std::string("piano")}; });
  EXPECT_FALSE(quiz.state());
  quiz.start(QuizMode::hearToName, QuizDifficulty::beginner);
  EXPECT_EQ(quiz.instrument(), I::guitar);  // piano shows guitar diagrams
  EXPECT_EQ(quiz.tuningId(), "guitar_standard");
  ASSERT_EQ(quiz.state()->questions.size(), 10u);

  // Returns a copy, which stays valid when answering replaces the state it was read from.
  auto wrongOption = [&] {
    for (const auto& o : quiz.state()->currentQuestion()->options) {
      if (!(o == quiz.state()->currentQuestion()->answer)) return o;
    }
    return QuizChord{};
  };
  quiz.next();  // before an answer: nothing
  EXPECT_EQ(quiz.state()->index, 0);
  const bool pattern[] = {true, true, true, false, true};
  for (const bool right : pattern) {
    const QuizChord pick = right ? quiz.state()->currentQuestion()->answer : wrongOption();
    quiz.answer(pick);
    // This second try is the opposite of the first, so accepting it would change the score or the
    // streak as well as the selection.
    quiz.answer(right ? wrongOption() : quiz.state()->currentQuestion()->answer);  // a second answer is ignored
    EXPECT_EQ(quiz.state()->selected, pick);
    quiz.next();
  }
  EXPECT_EQ(quiz.state()->score, 4);
  EXPECT_EQ(quiz.state()->streak, 1);
  EXPECT_EQ(quiz.state()->bestStreak, 3);
  // Five questions remain and all are answered correctly, which takes the score from 4 to 9. Both
  // calls are needed for the loop to end, since next does nothing without an answer.
  while (!quiz.state()->isFinished()) {
    quiz.answer(quiz.state()->currentQuestion()->answer);
    quiz.next();
  }
  EXPECT_EQ(quiz.state()->score, 9);
  quiz.restart();
  EXPECT_EQ(quiz.state()->mode, QuizMode::hearToName);
  EXPECT_EQ(quiz.state()->score, 0);
  // Changes only the stored choice: the current run is untouched, and clear does not reset the
  // choice either.
  quiz.setDifficulty(QuizDifficulty::expert);
  quiz.clear();
  EXPECT_FALSE(quiz.state());
  EXPECT_EQ(quiz.difficulty(), QuizDifficulty::expert);
}

}  // namespace
}  // namespace qzv::chords
