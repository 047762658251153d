// The backend client as the shell's services reach it: made ready by the process's bootstrap
// (without validating the stored session), and the signed-in user of its auth state.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/task.h"

namespace qzv::cloud {
class BackendClient;
}

namespace qzv::shell {

// Awaits the bootstrap's ensure; fails with its error.
core::Task<std::shared_ptr<cloud::BackendClient>> ensureBackendReady();

struct SignedInUser {
  std::string id;
  std::string email;  // may be empty
};
// The signed-in user of the current-user provider; none when nobody is signed in.
std::optional<SignedInUser> signedInUser();

}  // namespace qzv::shell
