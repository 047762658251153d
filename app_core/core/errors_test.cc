// Tests of text forms of records and errors, and the exception types of the runtime.
#include "core/errors.h"

#include <gtest/gtest.h>

namespace qzv::core {
namespace {

struct Outcome {
  bool recovered = true;
  std::optional<std::string> backupPath;
  std::string toString() const {
    return TextForm("DbRecoveryOutcome").field("recovered", recovered).field("backupPath", backupPath);
  }
};

TEST(ErrorsTest, TextForms) {
  EXPECT_EQ(Outcome{}.toString(), "DbRecoveryOutcome(recovered: true, backupPath: null)");
  EXPECT_EQ(TextForm("X").field("n", 3).field("d", 2.0).field("l", std::vector<int>{1, 2}).str(), "X(n: 3, d: 2.0, l: [1, 2])");
  EXPECT_EQ(toText(std::map<std::string, Outcome>{{"a", Outcome{false, "/b"}}}),
            "{a: DbRecoveryOutcome(recovered: false, backupPath: /b)}");
  struct Case {
    double v;
    const char* text;
  };
  for (auto [v, text] : {Case{0.5, "0.5"}, Case{1e21, "1e+21"}, Case{1.5e-7, "1.5e-7"}, Case{100, "100.0"},
                         Case{-0.0, "-0.0"}, Case{0.1 + 0.2, "0.30000000000000004"}}) {
    EXPECT_EQ(doubleToText(v), text);
  }
  EXPECT_EQ(durationText(std::chrono::milliseconds(3723004)), "1:02:03.004000");
  EXPECT_EQ(errorText(std::make_exception_ptr(StateError("closed"))), "Bad state: closed");
  EXPECT_EQ(errorText(std::make_exception_ptr(42)), "Unknown error");
}

// A type name followed by a colon or a parenthesis reads as technical; a sentence that uses the
// word error does not.
TEST(ErrorsTest, TechnicalErrorTexts) {
  const std::pair<const char*, bool> cases[] = {
      {"SocketException: Connection refused", true},
      {"FormatException (bad input)", true},
      {"Error: disk full", true},
      {"TypeError :x", true},
      {"Bad state: gone", true},
      {"Instance of 'Foo'", true},
      {"Error saving the song, please try again", false},
      {"Errors: 3", false},  // not a word ending in Error
      {"x2Error: y", false},  // a type name has no digits before its ending
      {"Could not reach the server.", false},
      {"The bad state: said twice", false},
      {"", false},
  };
  for (const auto& [text, technical] : cases) EXPECT_EQ(looksLikeTechnicalError(text), technical) << text;
}

}  // namespace
}  // namespace qzv::core
