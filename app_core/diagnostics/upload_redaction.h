// What leaves the device in a support report (its text, the scene, the comment, earlier runs'
// logs) passes the log's redaction of e-mail addresses and editor text, and then a pass for
// credentials: bearer tokens, JSON web tokens, access and refresh tokens, API keys, passwords and
// key material (PEM blocks, long hexadecimal or base64 runs).
#pragma once

#include <string>
#include <string_view>

namespace qzv::diagnostics {

// Credentials only.
std::string redactSecrets(std::string_view text);
// The log's redaction, then `redactSecrets`.
std::string redactForUpload(std::string_view text);

}  // namespace qzv::diagnostics
