// The band-invites function's client.
#include "bands/band_invites.h"

#include <cctype>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/trim_blanks.h"
#include "cloud/engine/sync_row_codec.h"

namespace qzv::bands {

using Json = nlohmann::json;
using Body = nlohmann::ordered_json;

namespace {

// Called first in `create`, `addMember` and `changeRole`, before a body is built. These are
// coroutines, so the exception reaches the caller through the awaited task.
void refuseOwner(BandRole role, const char* message) {
  if (role == BandRole::owner) throw InviteException("invalid_role", std::string(message));
}

}  // namespace

std::string normaliseInviteCode(std::string_view typed) {
  std::string out;
  for (const char c : typed) {
    // The cast matters: bytes of non-ASCII text can be negative as char, and std::toupper is
    // undefined for negative values other than EOF.
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((up >= '0' && up <= '9') || (up >= 'A' && up <= 'Z')) out.push_back(up);
  }
  return out;
}

bool isInviteCodeComplete(std::string_view normalised) { return normalised.size() == 6; }

std::string displayInviteCode(std::string_view code) {
  // With three characters or fewer nothing would follow the hyphen, so "ABC" stays as it is while
  // "ABCD" becomes "ABC-D".
  if (code.size() <= 3) return std::string(code);
  return std::string(code.substr(0, 3)) + "-" + std::string(code.substr(3));
}

InviteException inviteErrorFromFunctionError(const cloud::FunctionException& error) {
  const std::string code = cloud::functionErrorCode(error);
  if (code == "function_not_deployed") return InviteException(code, "Invite backend is not deployed for this environment.");
  // An empty reason phrase becomes no message at all, so callers can tell a missing text from a
  // given one.
  return InviteException(code, error.reasonPhrase().empty() ? std::nullopt : std::optional(error.reasonPhrase()));
}

std::shared_ptr<BandInvitesClient> BandInvitesClient::create(core::Container&) {
  return std::make_shared<BandInvitesClient>(cloud::backendBootstrap().requireClient());
}

core::Task<cloud::FunctionReply> BandInvitesClient::call(Body body) {
  cloud::FunctionReply reply;
  std::exception_ptr other;
  try {
    reply = co_await client_->callFunctionWithText("band-invites", body.dump());
  } catch (const cloud::FunctionException& e) {
    // Thrown from inside a handler, this is not caught by the catch-all beside it, so the specific
    // code is not turned into "unknown".
    throw inviteErrorFromFunctionError(e);
  } catch (...) {
    other = std::current_exception();
  }
  if (other) throw InviteException("unknown", core::errorText(other));
  // A reply can come back without an exception and still be a failure. Status 409 with {"error":
  // "self_add"} gives the code "self_add" and no message; a body without a text "error" gives
  // "unknown".
  if (reply.status != 200) {
    const Json map = cloud::responseBodyMap(reply.data);
    throw InviteException(cloud::textField(map, "error").value_or("unknown"), cloud::textField(map, "message"));
  }
  // The data is replaced by its map form, so the callers can read fields from it without parsing
  // the body again.
  reply.data = cloud::responseBodyMap(reply.data);
  co_return reply;
}

core::Task<BandInvite> BandInvitesClient::create(std::string bandId, BandRole role, int ttlHours) {
  refuseOwner(role, "owner cannot be invited");
  Body body = Body::object();
  body["action"] = "create";
  body["band_id"] = bandId;
  body["role"] = setlists::bandRoleName(role);
  body["ttl_hours"] = ttlHours;
  const auto reply = co_await call(std::move(body));
  const auto code = cloud::textField(reply.data, "code");
  const auto expires = cloud::textField(reply.data, "expires_at");
  if (!code) throw InviteException("unknown", "the invite reply has no code");
  // The expiry is only checked, since `BandInvite` carries just the code. The request has already
  // been made by now, so this failure does not mean that the server did nothing.
  if (!expires || !cloud::parseIsoMicros(*expires)) throw InviteException("unknown", "the invite reply has no valid expires_at");
  co_return BandInvite{*code};
}

core::Task<std::string> BandInvitesClient::redeem(std::string code) {
  // "abc-123" is sent as "ABC123". The length is not checked here; `isInviteCodeComplete` is there
  // for callers that want to test it first.
  const auto reply = co_await call(Body{{"action", "redeem"}, {"code", normaliseInviteCode(code)}});
  const auto bandId = cloud::textField(reply.data, "band_id");
  if (!bandId) throw InviteException("unknown", "the redeem reply has no band_id");
  co_return *bandId;
}

core::Task<void> BandInvitesClient::addMember(AddMemberRequest request) {
  refuseOwner(request.role, "owner cannot be added this way");
  Body body = Body::object();
  body["action"] = "add_member";
  body["band_id"] = request.bandId;
  body["target_user_id"] = request.targetUserId;
  body["role"] = setlists::bandRoleName(request.role);
  // Blank optional texts are left out of the body and not sent as "". The name is trimmed first,
  // so one made of blanks counts as empty.
  if (auto name = cloud::trimBlanks(request.memberName); !name.empty()) body["member_name"] = name;
  if (request.memberRole)
    if (auto text = cloud::trimBlanks(*request.memberRole); !text.empty()) body["member_role"] = text;
  if (request.artistId) body["artist_id"] = *request.artistId;
  // The reply's content is not used: returning normally means success, and every failure arrives
  // as an exception from `call`.
  co_await call(std::move(body));
}

core::Task<void> BandInvitesClient::removeMember(std::string membershipId) {
  co_await call(Body{{"action", "remove_member"}, {"membership_id", membershipId}});
}

core::Task<void> BandInvitesClient::changeRole(std::string membershipId, BandRole role) {
  refuseOwner(role, "cannot promote to owner");
  co_await call(Body{{"action", "change_role"}, {"membership_id", membershipId}, {"role", setlists::bandRoleName(role)}});
}

}  // namespace qzv::bands
