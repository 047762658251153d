// The backend client as the shell's services reach it.
#include "shell/backend_ready.h"

#include "cloud/backend/backend_bootstrap.h"

namespace qzv::shell {

core::Task<std::shared_ptr<cloud::BackendClient>> ensureBackendReady() {
  co_return co_await cloud::backendBootstrap().ensure(false);
}

std::optional<SignedInUser> signedInUser() {
  const auto& user = cloud::currentUserProvider().state();
  if (!user) return std::nullopt;
  return SignedInUser{user->id, user->email};
}

}  // namespace qzv::shell
