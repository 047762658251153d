// Links of the application's scheme that the backend's auth e-mails lead back to
// ("tamberlokorvel://auth/signup", "tamberlokorvel://auth/recovery"): their classification into a
// route, the filter of a link delivered twice, and the notices a link without a code leads to.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/enum_list.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud {

#define QZV_AUTH_LINK_ROUTE(X)                                                          \
  X(ignore, "ignore") X(exchangeCode, "exchangeCode") X(codelessError, "codelessError") \
  X(implicitSession, "implicitSession") X(codelessBare, "codelessBare")
enum class AuthLinkRoute { QZV_AUTH_LINK_ROUTE(QZV_ENUM_MEMBER) };

struct DeepLinkInfo {
  AuthLinkRoute route = AuthLinkRoute::ignore;
  std::optional<std::string> type;
  std::optional<std::string> code;
  std::optional<std::string> error;
  bool isRecovery = false;
  bool isSignup = false;
  bool isMagicLink = false;
  bool isInvite = false;
  bool isEmailChange = false;
  bool operator==(const DeepLinkInfo&) const = default;
};

enum class AuthLinkOutcome { consumed, failed, requestedElsewhere };

// The query parameters overlaid with the fragment's (a leading "?" of the fragment dropped; a
// fragment that cannot be read is ignored; a fragment parameter wins).
std::map<std::string, std::string> linkQueryParameters(std::string_view link);
// The link's path, lower-cased ("auth/signup" style links keep their host as the first part).
std::string linkPathLower(std::string_view link);

DeepLinkInfo classifyAuthLink(std::string_view link);
bool hasImplicitSessionTokens(const std::map<std::string, std::string>& params);
// The text of a failed code exchange names a verifier this installation does not hold.
bool isMissingCodeVerifier(std::string_view errorText);

// The same link again within 5 s is a duplicate. One per application root.
class AuthLinkDeduper {
 public:
  explicit AuthLinkDeduper(core::Clock& clock = core::clock()) : clock_(&clock) {}
  bool isDuplicate(std::string_view link);

 private:
  core::Clock* clock_;
  std::optional<std::string> lastLink_;
  std::optional<core::Clock::TimePoint> lastAt_;
};

// Which notice a link without a code gives; the implicit-session route gives none.
enum class CodelessNotice { linkFailed, signedInLink, signedOutLink };
std::optional<CodelessNotice> codelessLinkNotice(const DeepLinkInfo& info, bool signedIn);
// min(4000 + 60 x characters, 12000) ms.
std::chrono::milliseconds authLinkNoticeDuration(std::string_view text);

}  // namespace qzv::cloud

namespace qzv::core {
QZV_ENUM_NAMES(cloud::AuthLinkRoute, "AuthLinkRoute", QZV_AUTH_LINK_ROUTE)
}  // namespace qzv::core
#undef QZV_AUTH_LINK_ROUTE
