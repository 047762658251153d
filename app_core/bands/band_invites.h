// The client side of the server function "band-invites": invite codes (create, redeem) and the
// membership edits a client may not write itself (add_member, remove_member, change_role). Every
// failure is an `InviteException`; a request that would grant the role owner is refused before
// any call. The invite code: six characters of 0-9 and A-Z, shown as "XXX-XXX".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/edge_functions.h"
#include "core/task.h"
#include "setlists/band_setlist_data.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

using cloud::InviteException;
using setlists::BandRole;

// The lifetimes an invite may be given, in hours; 168 is preselected.
inline constexpr int kInviteLifetimes[] = {1, 24, 168, 720};
inline constexpr int kDefaultInviteLifetime = 168;

// Upper case, then every character outside 0-9 and A-Z removed ("abc 1-2-3" gives "ABC123").
std::string normaliseInviteCode(std::string_view typed);
// True when the normalised text has exactly six characters.
bool isInviteCodeComplete(std::string_view normalised);
// The code as shown: its first three characters, a hyphen, the rest ("ABC-123").
std::string displayInviteCode(std::string_view code);

struct BandInvite {
  std::string code;
};

// What `addMember` sends besides the band and the account.
struct AddMemberRequest {
  std::string bandId;
  std::string targetUserId;
  BandRole role = BandRole::member;
  std::string memberName;                 // trimmed; sent when not empty
  std::optional<std::string> memberRole;  // the line-up role text, trimmed; sent when not empty
  std::optional<std::string> artistId;
};

// `inviteErrorFromFunctionError`: the code of `functionErrorCode`; the message the fixed text of a
// missing function, else the call's reason phrase.
InviteException inviteErrorFromFunctionError(const cloud::FunctionException& error);

// `BandInvitesClient`: holds the process's backend client (`bandInvitesClientProvider` makes one
// on first use; without a set-up backend that fails with the bootstrap's "not initialized").
class BandInvitesClient {
 public:
  explicit BandInvitesClient(std::shared_ptr<cloud::BackendClient> client) : client_(std::move(client)) {}
  static std::shared_ptr<BandInvitesClient> create(core::Container&);

  // `callBandInvites`: one call without a limit of its own. Only status 200 is success; every
  // failure is an InviteException.
  core::Task<cloud::FunctionReply> call(nlohmann::ordered_json body);

  // A reply without a text "code", or without an "expires_at" that reads as a time, fails.
  core::Task<BandInvite> create(std::string bandId, BandRole role, int ttlHours);
  // The joined band's id ("band_id" required); the code is sent normalised.
  core::Task<std::string> redeem(std::string code);
  core::Task<void> addMember(AddMemberRequest request);
  core::Task<void> removeMember(std::string membershipId);
  core::Task<void> changeRole(std::string membershipId, BandRole role);

 private:
  std::shared_ptr<cloud::BackendClient> client_;
};

}  // namespace qzv::bands
