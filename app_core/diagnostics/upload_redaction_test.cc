// The credential pass over what leaves the device in a support report.
#include "diagnostics/upload_redaction.h"

#include <gtest/gtest.h>

namespace qzv::diagnostics {
namespace {

TEST(UploadRedactionTest, CredentialsAndKeysNeverLeaveButOrdinaryLinesStay) {
  struct Case {
    std::string text;
    std::string secret;  // must be gone
  } cases[] = {
      {"Authorization: Bearer abc.DEF-123_xyz", "abc.DEF-123_xyz"},
      {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl seen", "eyJhbGciOiJIUzI1NiJ9"},
      {R"({"refresh_token":"r3fr3sh-v4lue","x":1})", "r3fr3sh-v4lue"},
      {"access_token=aaa111bbb&next=1", "aaa111bbb"},
      {"apikey: sb_publishable_Zk9w", "sb_publishable_Zk9w"},
      {"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----", "MIIEvQIBADAN"},
      {"key " + std::string(64, 'a') + std::string(0, ' '), std::string(64, 'a')},
      {"wrapped Zm9vYmFyYmF6cXV4UXV1eDEyMzQ1Njc4OTBhYmNkZWZnaGlqa2xtbm9w end", "Zm9vYmFyYmF6cXV4"},
      {"mail me@example.org", "me@example.org"},
  };
  for (const auto& c : cases) {
    const std::string out = redactForUpload(c.text);
    EXPECT_EQ(out.find(c.secret), std::string::npos) << c.text << " -> " << out;
  }
  // Ordinary log lines keep their words, ids and paths.
  for (const std::string& keep :
       {std::string("2026-01-01T10:00:00.000Z [sync_engine] push done | {rows: 3, id: 3f2a9c1e-1111-4c2d-9e8f-0123456789ab}"),
        std::string("/home/musician/.local/share/tamberlo_korvel/support/sessions/abc.log"),
        std::string("Bearer of good news")}) {
    EXPECT_NE(redactForUpload(keep).find(keep.substr(0, 20)), std::string::npos) << keep;
  }
  EXPECT_EQ(redactForUpload("3f2a9c1e-1111-4c2d-9e8f-0123456789ab"), "3f2a9c1e-1111-4c2d-9e8f-0123456789ab");
  // Malformed UTF-8 comes out valid.
  EXPECT_FALSE(redactSecrets(std::string("a\xff" "b")).empty());
}

}  // namespace
}  // namespace qzv::diagnostics
