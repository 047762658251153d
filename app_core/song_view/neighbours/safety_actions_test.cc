// The safety actions each relation offers.
#include "song_view/neighbours/safety_actions.h"

#include <gtest/gtest.h>

namespace qzv::song_view {
namespace {

TEST(SafetyActions, TheRelationDecidesBetweenBlockDeclineAndDisconnect) {
  using A = SafetyAction;
  // With no subject there is nobody to act against, so the list is empty even with the flag set.
  EXPECT_TRUE(safetyActionsFor(std::nullopt, true).empty());
  SafetySubject share{AbuseContext::share, "u2", "Kim", "sh1", std::nullopt};
  // The vectors compare element by element, so these checks pin the order of the actions as well
  // as their choice. For a share, the flag replaces the refusal with two ways to end the
  // connection.
  EXPECT_EQ(safetyActionsFor(share, false), (std::vector<A>{A::report, A::declineAndBlock}));
  EXPECT_EQ(safetyActionsFor(share, true), (std::vector<A>{A::report, A::disconnect, A::disconnectAndBlock}));
  SafetySubject member{AbuseContext::bandMember, "u3", "Lee", std::nullopt, "b1"};
  EXPECT_EQ(safetyActionsFor(member, false), (std::vector<A>{A::report, A::block}));
  EXPECT_EQ(core::enumWireName(AbuseContext::bandMember), std::optional<std::string_view>("band_member"));
}

}  // namespace
}  // namespace qzv::song_view
