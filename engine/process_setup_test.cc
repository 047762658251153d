// The process-wide settings of the program's start.
#include "engine/process_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

namespace qzv::engine {
namespace {

// Puts the real process into a known state, calls the function and reads the result back from the
// system. Limit and environment are shared with the other tests of the process, so each test saves
// what it found and restores it at the end.
TEST(ProcessSetupTest, RaisesTheSoftOpenFileLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // Gives the call something to raise: a hard limit of 4096 starts from 256, while one of 100
  // starts from 100 already.
  low.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  raiseOpenFileLimit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST(ProcessSetupTest, TlsConnectionsSpeakTls12AndLaterOnly) {
  const char* saved = std::getenv("G_TLS_GNUTLS_PRIORITY");
  // Copied, because the setenv calls below may invalidate the pointer from getenv.
  const std::string kept = saved ? saved : "";
  const struct {
    const char* given;
    const char* expected;
  } cases[] = {
      {nullptr, "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1:-VERS-DTLS1.0"},
      {"", "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1:-VERS-DTLS1.0"},
      {"SECURE256:+VERS-TLS1.0", "SECURE256:+VERS-TLS1.0:-VERS-TLS1.0:-VERS-TLS1.1:-VERS-DTLS1.0"},
      {"NORMAL:-VERS-TLS1.0:-VERS-TLS1.1:-VERS-DTLS1.0", "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1:-VERS-DTLS1.0"},
  };
  for (const auto& c : cases) {
    if (c.given) {
      setenv("G_TLS_GNUTLS_PRIORITY", c.given, 1);
    } else {
      unsetenv("G_TLS_GNUTLS_PRIORITY");
    }
    requireTls12();
    EXPECT_STREQ(std::getenv("G_TLS_GNUTLS_PRIORITY"), c.expected) << (c.given ? c.given : "(none)");
  }
  // The pointer still tells a variable that was unset from one that was empty.
  if (saved) {
    setenv("G_TLS_GNUTLS_PRIORITY", kept.c_str(), 1);
  } else {
    unsetenv("G_TLS_GNUTLS_PRIORITY");
  }
}

}  // namespace
}  // namespace qzv::engine
