// How a session's participants are named and judged: a participant's name from the band's line-up
// entries of its account (device kinds such as "ipad_" taken off and listed), the short form of an
// account id, and the offline rule (no heartbeat for more than 45 s).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/rows.h"

namespace qzv::live {

struct LiveParticipant;

// The id itself up to 8 characters, else its first 8 characters and "…".
std::string shortUserId(const std::string& userId);
// (the name after a "<device kind>_" prefix, that kind as written) or (the name, none).
std::pair<std::string, std::optional<std::string>> splitDeviceLabel(const std::string& name);
// The participant's name: the first line-up name of the account with the device kinds of all its
// names in parentheses, else `shortUserId`.
std::string participantDisplayName(const std::string& userId, const std::vector<database::BandMember>& lineUp);
// The same, with " (<selfLabel>)" for this account.
std::string participantListLabel(const std::string& userId, const std::vector<database::BandMember>& lineUp,
                                 bool isSelf, const std::string& selfLabel);
// No heartbeat for more than 45 s before `nowMicros` (exactly 45 s is still online).
bool isParticipantOffline(const LiveParticipant& participant, std::int64_t nowMicros);

}  // namespace qzv::live
