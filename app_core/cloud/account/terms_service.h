// The acceptance of the terms of use, needed before the account shares with other accounts: kept
// on the account's profiles row (terms_version, terms_accepted_at) and cached on this device in a
// preference per account and version, so a check that succeeded once is answered locally.
#pragma once

#include <string>
#include <string_view>

#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {

inline constexpr int currentTermsVersion = 2;
// The asset of the licence text, under the application's data folder.
inline constexpr const char* kLicenceAsset = "legal/licences/EULA.md";

// "terms_accepted_v2_<user id>".
std::string termsAcceptedKey(std::string_view userId);

class TermsService {
 public:
  explicit TermsService(core::Container& container) : container_(container) {}
  // Whether the signed-in account accepted version 2 or later (false while signed out, without a
  // request); backend errors reach the caller.
  core::Task<bool> readTermsVersion();
  // Records the acceptance on the profile (a row is made when there is none) and here.
  core::Task<void> acceptTerms();

 private:
  core::Container& container_;
};

TermsService& termsService();

}  // namespace qzv::cloud
