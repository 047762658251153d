// The password rule and the password change's gate.
#include "cloud/account/password_rules.h"

#include <glib.h>

namespace qzv::cloud {

// Decides whether a password is strong enough and whether a password change may go ahead. Both
// functions are pure: the first walks the text once for validity and length and once for character
// classes, the second maps a plan and an acknowledgement to a gate value.
bool isStrongPassword(std::string_view password) {
  long units = 0;
  for (const char* p = password.data(); p < password.data() + password.size();
       p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(password.data() + password.size() - p));
    // Both values are GLib's error results, for invalid and for incomplete or NUL-containing
    // sequences. Returning here also keeps g_utf8_next_char from stepping over a broken sequence.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    // A character above U+FFFF takes two UTF-16 units, so "Aa1!" plus one emoji counts 4 + 2 = 6
    // and passes.
    units += c > 0xFFFF ? 2 : 1;
  }
  bool lower = false, upper = false, digit = false, special = false;
  for (char ch : password) {
    const unsigned char c = static_cast<unsigned char>(ch);
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
    digit |= c >= '0' && c <= '9';
    special |= c < 0x80 && passwordSpecialCharacters.find(ch) != std::string_view::npos;
  }
  return units >= 6 && lower && upper && digit && special;
}

PasswordChangeGate passwordChangeGate(const std::optional<PasswordChangePlan>& plan, bool warningAcknowledged) {
  if (warningAcknowledged) return PasswordChangeGate::allow;
  if (!plan) return PasswordChangeGate::checking;
  // A re-wrap does not depend on the local library's readiness, so that is consulted for a sweep
  // only.
  if (plan->path == PasswordChangePath::reWrap) return PasswordChangeGate::allow;
  if (!plan->readiness) return PasswordChangeGate::checking;
  switch (*plan->readiness) {
    case e2ee::RekeySweepReadiness::ready:
      return PasswordChangeGate::allow;
    case e2ee::RekeySweepReadiness::coverageUnknown:
      return PasswordChangeGate::warn;
    default:
      return PasswordChangeGate::block;
  }
}

}  // namespace qzv::cloud
