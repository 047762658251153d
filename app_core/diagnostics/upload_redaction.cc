// The credential pass over texts that leave the device.
#include "diagnostics/upload_redaction.h"

#include <glib.h>

#include <memory>

#include "diagnostics/log_store.h"

namespace qzv::diagnostics {

namespace {

struct Rule {
  const char* pattern;
  const char* replacement;
};

// In order: whole blocks first, then values after their names, then free-standing shapes.
constexpr Rule kRules[] = {
    {R"re(-----BEGIN [A-Z0-9 ]*KEY-----[\s\S]*?(?:-----END [A-Z0-9 ]*KEY-----|$))re", "<key material>"},
    {R"re((?i)\b(bearer)\s+[A-Za-z0-9\-._~+/]{8,}=*)re", "\\1 <redacted>"},
    {R"re((?i)("?(?:access_token|refresh_token|id_token|provider_token|provider_refresh_token|apikey|api_key|)re"
     R"re(authorization|password|passphrase|secret|client_secret|private_key|data_key|encryption_key|recovery_key|)re"
     R"re(service_role_key|token)"?\s*[:=]\s*)(?:"[^"]*"|'[^']*'|[^\s,;&}\]]+))re",
     "\\1<redacted>"},
    {R"re(\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*)re", "<jwt>"},
    {R"re(\b[0-9A-Fa-f]{48,}\b)re", "<key material>"},
    // A run of 43 or more base64 characters with digits and both cases (32 random bytes or more).
    {R"re((?<![A-Za-z0-9+/_-])(?=[A-Za-z0-9+/_-]*[0-9])(?=[A-Za-z0-9+/_-]*[A-Z])(?=[A-Za-z0-9+/_-]*[a-z]))re"
     R"re([A-Za-z0-9+/_-]{43,}={0,2}(?![A-Za-z0-9+/_=-]))re",
     "<key material>"},
};

struct Compiled {
  std::vector<GRegex*> regexes;
  Compiled() {
    for (const auto& rule : kRules) {
      GError* error = nullptr;
      GRegex* re = g_regex_new(rule.pattern, static_cast<GRegexCompileFlags>(G_REGEX_OPTIMIZE), G_REGEX_MATCH_DEFAULT,
                               &error);
      if (error) g_error_free(error);
      regexes.push_back(re);  // null when the pattern cannot compile: that rule is skipped
    }
  }
  ~Compiled() {
    for (GRegex* re : regexes)
      if (re) g_regex_unref(re);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
};

const Compiled& compiled() {
  static const Compiled c;
  return c;
}

}  // namespace

std::string redactSecrets(std::string_view text) {
  std::string out(text);
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
    out = valid;
    g_free(valid);
  }
  const auto& c = compiled();
  for (std::size_t i = 0; i < c.regexes.size(); ++i) {
    if (!c.regexes[i]) continue;
    GError* error = nullptr;
    gchar* replaced = g_regex_replace(c.regexes[i], out.c_str(), static_cast<gssize>(out.size()), 0,
                                      kRules[i].replacement, G_REGEX_MATCH_DEFAULT, &error);
    if (error) {
      g_error_free(error);
      continue;
    }
    out = replaced;
    g_free(replaced);
  }
  return out;
}

std::string redactForUpload(std::string_view text) { return redactSecrets(redactLogLine(text)); }

}  // namespace qzv::diagnostics
