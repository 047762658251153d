// Tests of the header and footer placeholders and of the page mentions that suppress the counter.
#include "printing/compose/header_footer_template.h"

#include <gtest/gtest.h>

namespace qzv::printing {
namespace {

// Checks expansion against a fixed local time, and then which texts count as mentioning the page
// or total. The cases cover mixed case, blanks inside braces, unknown names, absent values and an
// unclosed brace.
TEST(HeaderFooterTemplate, ExpandsPlaceholdersInOnePass) {
  std::tm march{};
  // The year in std::tm counts from 1900 and the month from 0, so 2 means March.
  march.tm_year = 2025 - 1900;
  march.tm_mon = 2;
  march.tm_mday = 7;
  march.tm_hour = 9;
  march.tm_min = 5;
  HeaderFooterValues values;
  // A placeholder inside a value shows that replaced text is not expanded again.
  values.title = "Song {page}";
  values.page = 3;
  values.total = 12;
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"Page {page} of {total}", "Page 3 of 12"},
      {"{PAGE}/{Total}", "3/12"},
      {"{ page }", "{ page }"},
      {"{foo} - {title}", "{foo} - Song {page}"},
      {"{artist}", ""},
      {"{date} {time} | {datetime} {year}-{month}-{day}", "2025-03-07 09:05 | 2025-03-07 09:05 2025-03-07"},
      {"no braces", "no braces"},
      {"{unclosed", "{unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandHeaderFooterTemplate(c.text, values, march), c.expanded) << c.text;
}

TEST(HeaderFooterTemplate, PageMentionsSuppressTheCounter) {
  EXPECT_TRUE(mentionsPageOrTotal("Page {page} of {total}"));
  EXPECT_TRUE(mentionsPageOrTotal("{Page}"));
  EXPECT_FALSE(mentionsPageOrTotal("{ page }"));
  EXPECT_FALSE(mentionsPageOrTotal("page"));
  EXPECT_FALSE(mentionsPageOrTotal("{title}"));
}

}  // namespace
}  // namespace qzv::printing
