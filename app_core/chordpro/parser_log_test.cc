// What parsing reports on the "chordpro_parser" channel when that log area is set to advanced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chordpro/parser.h"
#include "core/container.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/log_settings.h"

namespace qzv::chordpro {
namespace {

using ::testing::ElementsAre;

class RecordingConsole : public diagnostics::DebugConsole {
 public:
  void printLine(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

class ParserLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console = std::make_shared<RecordingConsole>();
    core::Container::global().override<diagnostics::DebugConsole>(console);
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::advanced);
    diagnostics::setAdvancedLogAreas({diagnostics::LogArea::chordproParser});
  }
  std::shared_ptr<RecordingConsole> console;
};

TEST_F(ParserLogTest, ReportsSizeTokensAndSections) {
  parseChordPro("");
  parseChordPro("[G]la");
  EXPECT_THAT(console->lines, ElementsAre("[AppDebug][ADV][chordpro_parser] parsed in_lb=e tokens=1 sections=0",
                                          "[AppDebug][ADV][chordpro_parser] parsed in_lb=s tokens=3 sections=1"));
  // Lines read without tokens count the tokens they stand for (brackets without a name or a "]" none).
  console->lines.clear();
  parseChordPro("[C]a[ ]b[D]x[E\n[G]y z\n{c: n}");
  EXPECT_THAT(console->lines, ElementsAre("[AppDebug][ADV][chordpro_parser] parsed in_lb=m tokens=11 sections=2"));
}

TEST_F(ParserLogTest, ReportsLongTextsWithoutSections) {
  // Metadata only, one directive a line: 64 characters are not reported, 65 are.
  const std::string text64 = "{title: Twenty-six chars}\n{artist: Twenty-eight chars.}\n{key: G}";
  ASSERT_EQ(text64.size(), 64u);
  parseChordPro(text64);
  EXPECT_EQ(console->lines.size(), 1u);
  parseChordPro("{title: Twenty-six chars}\n{artist: Twenty-eight chars.}\n{key: Gm}");
  ASSERT_EQ(console->lines.size(), 3u);
  EXPECT_EQ(console->lines[2],
            "[AppDebug][ADV][chordpro_parser] zero_sections_nonempty in_len=65 nl=2 braces=3 brackets=0 directives=3");
}

}  // namespace
}  // namespace qzv::chordpro
