// Participants' names from the line-up (device kinds, several rows of one account, none) and the
// offline rule at 45 s.
#include <gtest/gtest.h>

#include "live/live_session_rows.h"
#include "live/participant_names.h"

namespace qzv::live {
namespace {

// Checks the naming functions against one small line-up in which each account stands for a
// different case, and the offline rule on both sides of its limit. The helper fills in just the
// account and the name, the two fields that the naming reads.
database::BandMember member(const std::string& user, const std::string& name) {
  database::BandMember m;
  m.userId = user;
  m.name = name;
  return m;
}

TEST(ParticipantNames, FromTheLineUpWithTheirDevices) {
  const std::vector<database::BandMember> lineUp = {member("u1", " iPad_Anna "), member("u1", "mac_Anna"),
                                                    member("u1", "iPad_Anna"), member("u2", "Ben"),
                                                    member("u3", " "), member("u4", "_x"), member("u5", "tuba_Cy")};
  // Trimming makes the first and third rows of "u1" equal, so iPad is listed once.
  EXPECT_EQ(participantDisplayName("u1", lineUp), "Anna (iPad, mac)");
  EXPECT_EQ(participantDisplayName("u2", lineUp), "Ben");
  // The blank name is dropped, which leaves the account id.
  EXPECT_EQ(participantDisplayName("u3", lineUp), "u3");
  EXPECT_EQ(participantDisplayName("u4", lineUp), "_x");
  EXPECT_EQ(participantDisplayName("u5", lineUp), "tuba_Cy");
  EXPECT_EQ(participantDisplayName("0123456789abcdef", lineUp), "01234567…");
  EXPECT_EQ(participantListLabel("u2", lineUp, true, "you"), "Ben (you)");
  // No row has this account, and an id of exactly 8 characters is not cut.
  EXPECT_EQ(participantListLabel("12345678", lineUp, true, "you"), "12345678 (you)");
  EXPECT_EQ(splitDeviceLabel("web_"), (std::pair<std::string, std::optional<std::string>>{"web_", std::nullopt}));
}

TEST(ParticipantNames, OfflineAfterMoreThan45Seconds) {
  const LiveParticipant p{"u1", 1000000000};
  // The limit itself and one microsecond more pin the comparison as strictly greater.
  EXPECT_FALSE(isParticipantOffline(p, 1000000000 + 45000000));
  EXPECT_TRUE(isParticipantOffline(p, 1000000000 + 45000001));
}

}  // namespace
}  // namespace qzv::live
