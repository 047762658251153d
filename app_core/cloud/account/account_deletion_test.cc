// Tests of the account deletion's dates, status cases and owner-choice labels.
#include "cloud/account/account_deletion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qzv::cloud {
namespace {

using nlohmann::json;

// The process's zone for one test.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The value is copied because the pointer from getenv may become invalid with the setenv
    // below.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // The C library keeps the zone it has read; tzset makes it take up the changed variable.
    tzset();
  }
  // Runs at the end of the block even when an expectation fails, so the zone does not leak into
  // later tests.
  ~ZoneScope() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(AccountDeletion, TheShownDateIsTheLocalDay) {
  const auto lateInUtc = parseOptionalTimestamp("2025-03-07T23:30:00+00:00");
  ASSERT_TRUE(lateInUtc);
  {
    ZoneScope ahead("Europe/Berlin");
    // 23:30 UTC is 00:30 of the next day in Berlin, which is one hour ahead in early March.
    EXPECT_EQ(formatIsoDate(*lateInUtc), "2025-03-08");
  }
  {
    ZoneScope utc("UTC");
    EXPECT_EQ(formatIsoDate(*lateInUtc), "2025-03-07");
    EXPECT_EQ(formatIsoDate(*parseOptionalTimestamp("2031-01-02T03:04:05.123456+00:00")), "2031-01-02");
  }
  // Null and 42 are refused by the type check; "next week" passes it and is refused by the ISO
  // 8601 parser.
  EXPECT_FALSE(parseOptionalTimestamp(json(nullptr)));
  EXPECT_FALSE(parseOptionalTimestamp(json(42)));
  EXPECT_FALSE(parseOptionalTimestamp("next week"));
}

TEST(AccountDeletion, TheStatusIsPendingOnlyWithAReadableDeletionTime) {
  // The second and third replies carry a valid "scheduled_for" that must be ignored, because their
  // deletion time is null or unreadable. The last one is an object where a list is expected.
  const struct {
    json reply;
    bool pending;
    bool scheduled;
  } cases[] = {
      {json::array(), false, false},
      {json::array({{{"deleted_at", nullptr}, {"scheduled_for", "2027-01-01T00:00:00Z"}}}), false, false},
      {json::array({{{"deleted_at", "garbage"}, {"scheduled_for", "2027-01-01T00:00:00Z"}}}), false, false},
      {json::array({{{"deleted_at", "2026-12-01T10:00:00+00:00"}, {"scheduled_for", nullptr}}}), true, false},
      {json::array({{{"deleted_at", "2026-12-01T10:00:00+00:00"}, {"scheduled_for", "2026-12-31T10:00:00+00:00"}}}),
       true, true},
      {json::object(), false, false},
  };
  for (const auto& c : cases) {
    const auto status = accountDeletionStatusFromReply(c.reply);
    // The dumped reply tells which case of the table failed.
    EXPECT_EQ(status.pending(), c.pending) << c.reply.dump();
    EXPECT_EQ(status.scheduledFor.has_value(), c.scheduled) << c.reply.dump();
  }
}

TEST(AccountDeletion, BandsAndCandidatesAreReadFromTheRows) {
  // The null name of b1 must become empty text, and the extra "candidate_count" must not disturb
  // the reading.
  const auto needs = bandsNeedingTransferFromReply(json::array(
      {{{"band_id", "b1"}, {"band_name", nullptr}, {"default_new_owner", "u2"}, {"candidate_count", 2}},
       {{"band_id", "b2"}, {"band_name", "The Quiet"}, {"default_new_owner", "u3"}, {"candidate_count", nullptr}}}));
  EXPECT_EQ(needs, (std::vector<BandTransferNeed>{{"b1", "", "u2"}, {"b2", "The Quiet", "u3"}}));

  EXPECT_EQ(transferCandidateLabel("u1", " Ann ", "ann@example.com"), "Ann \u00b7 ann@example.com");
  EXPECT_EQ(transferCandidateLabel("u1", "   ", "ann@example.com"), "ann@example.com");
  EXPECT_EQ(transferCandidateLabel("u1", "Ann", ""), "Ann");
  EXPECT_EQ(transferCandidateLabel("u1", "", " "), "u1");

  // In membership order; a member without a profile row is named by the id.
  const auto candidates = transferCandidatesFrom(
      json::array({{{"user_id", "u3"}}, {{"user_id", "u2"}}, {{"user_id", "u4"}}}),
      json::array({{{"id", "u2"}, {"display_name", "Bea"}, {"email", nullptr}},
                   {{"id", "u3"}, {"display_name", nullptr}, {"email", "cy@example.com"}}}));
  // The profiles come in another order than the memberships, u2 before u3, so this fails if the
  // result follows the profiles. The null name of u3 falls back to the e-mail.
  EXPECT_EQ(candidates,
            (std::vector<TransferCandidate>{{"u3", "cy@example.com"}, {"u2", "Bea"}, {"u4", "u4"}}));
}

}  // namespace
}  // namespace qzv::cloud
