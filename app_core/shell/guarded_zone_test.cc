// Tests of the guarded zone: no error ends the application or passes unnoticed.
#include "shell/guarded_zone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/fake_clock.h"
#include "database/sqlite.h"
#include "engine/binary_messenger.h"
#include "shell/shell_test_support.h"

namespace qzv::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testing::logLines;
using testing::logLinesWith;

// Feeds made-up exceptions to the classifier and to the zone, platform and framework hooks, then
// reads the captured log, the recorded console and the current incident category to see how each
// was treated. NamedError stands for errors known only by their text, while real StateError and
// SqliteException objects cover the cases decided by type. Tests of the quitting classes set the
// shared appQuitting flag first, and the last test runs failing background tasks on the fake
// clock.
class NamedError : public core::Exception {
 public:
  using core::Exception::Exception;
};

// The object inside is a NamedError, so the checks for StateError and SqliteException fail and
// only the text can decide the class.
std::exception_ptr err(const std::string& text) { return std::make_exception_ptr(NamedError(text)); }

class GuardedZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::installFakeClock();
    console = testing::captureLogs();
  }
  // The task failure handler belongs to the runtime, not to the fixture, so the one installed by
  // the background task test is taken out again here.
  void TearDown() override { core::setTaskFailureHandler(nullptr); }
  std::shared_ptr<testing::RecordingConsole> console;
};

TEST_F(GuardedZoneTest, ClassesInOrder) {
  auto state = std::make_exception_ptr(core::StateError("gone"));
  auto sqlite = std::make_exception_ptr(database::SqliteException(1, "no such table: x"));
  auto closed = err(engine::kChannelClosedMessage);
  auto noise = err("HttpException: Unexpected response (unsolicited response without request)");
  auto auth = err("AuthRetryableFetchException(message: offline)");

  EXPECT_EQ(classifyError(state), ErrorClass::other);
  EXPECT_EQ(classifyError(sqlite), ErrorClass::other);
  EXPECT_EQ(classifyError(closed), ErrorClass::other);
  EXPECT_EQ(classifyError(noise), ErrorClass::transportNoise);
  EXPECT_EQ(classifyError(auth), ErrorClass::recoverableAuthNetwork);

  appQuitting().set(true);
  EXPECT_EQ(classifyError(state), ErrorClass::teardownNoise);
  EXPECT_EQ(classifyError(sqlite), ErrorClass::teardownNoise);
  EXPECT_EQ(classifyError(closed), ErrorClass::teardownNoise);
  // The quitting flag leaves this error and the next alone: the auth text is tested before the
  // flag, and the unsolicited response meets none of the teardown conditions.
  EXPECT_EQ(classifyError(noise), ErrorClass::transportNoise);
  EXPECT_EQ(classifyError(auth), ErrorClass::recoverableAuthNetwork);
  EXPECT_EQ(classifyError(err("other")), ErrorClass::other);
}

TEST_F(GuardedZoneTest, StateErrorIsAWarningOnlyWhileQuitting) {
  auto state = std::make_exception_ptr(core::StateError("gone"));
  handleUncaughtAsyncError(state);
  EXPECT_THAT(logLinesWith("[async] Uncaught async error | error: Bad state: gone"), SizeIs(1));
  EXPECT_EQ(diagnostics::currentIncidentCategory(), "crash");

  // Empties the log so that the exact match below sees only the line written while quitting.
  diagnostics::clearInMemoryLog();
  appQuitting().set(true);
  handleUncaughtAsyncError(state);
  EXPECT_THAT(logLines(), ElementsAre(HasSubstr("[async] teardown error while quitting | error: Bad state: gone")));
}

TEST_F(GuardedZoneTest, TransportNoiseIsAWarningAlsoWhenNotQuitting) {
  // The trailing x shows that the phrase is searched for after the HttpException prefix; the whole
  // text need not match.
  handleUncaughtAsyncError(err("HttpException: Unexpected response (unsolicited response without request) x"));
  EXPECT_THAT(logLines(), ElementsAre(HasSubstr("[async] transport noise: unsolicited HTTP response")));
  EXPECT_EQ(diagnostics::currentIncidentCategory(), std::nullopt);
}

TEST_F(GuardedZoneTest, RecoverableAuthErrorGoesToTheAuthChannelAndConsole) {
  handleUncaughtAsyncError(err("AuthRetryableFetchException(message: offline)"));
  EXPECT_THAT(logLines(), ElementsAre(HasSubstr("[auth] Supabase recoverable network error")));
  EXPECT_THAT(console->lines, ElementsAre(HasSubstr("Supabase auth (recoverable network error): ")));
}

TEST_F(GuardedZoneTest, SqliteFailureIsSerious) {
  EXPECT_TRUE(isSeriousError(std::make_exception_ptr(database::SqliteException(11, "database disk image is malformed"))));
  EXPECT_FALSE(isSeriousError(err("x")));
  // A null pointer is answered before the rethrow, which would be undefined for it.
  EXPECT_FALSE(isSeriousError(nullptr));
}

TEST_F(GuardedZoneTest, PlatformHookHandlesOnlyNoise) {
  EXPECT_FALSE(handlePlatformError(err("boom")));
  EXPECT_THAT(logLinesWith("[platform] PlatformDispatcher error | error: boom"), SizeIs(1));
  EXPECT_TRUE(handlePlatformError(err("HttpException: Unexpected response (unsolicited response without request)")));
  EXPECT_TRUE(handlePlatformError(err("AuthRetryableFetchException(message: offline)")));
  // Without the flag the closed-channel error would fall into the other class and the hook would
  // return false.
  appQuitting().set(true);
  EXPECT_TRUE(handlePlatformError(err(engine::kChannelClosedMessage)));
  EXPECT_THAT(logLinesWith("[platform] teardown error while quitting"), SizeIs(1));
}

TEST_F(GuardedZoneTest, FrameworkErrors) {
  FrameworkErrorDetails overflow{err("A RenderFlex overflowed by 12 pixels\nsecond line"), "", "rendering", "during layout"};
  // Library, a space and the context, then the text cut at its first newline, so the second line
  // is dropped.
  EXPECT_EQ(formatFrameworkErrorMessage(overflow), "rendering during layout: A RenderFlex overflowed by 12 pixels");
  handleFrameworkError(overflow);
  EXPECT_EQ(diagnostics::currentIncidentCategory(), std::nullopt);
  EXPECT_THAT(logLinesWith("[framework] rendering during layout: A RenderFlex"), SizeIs(1));

  // With an empty context no extra space follows the library, and the blanks around the text are
  // trimmed.
  FrameworkErrorDetails other{err("  null check  "), "", "widgets", ""};
  EXPECT_EQ(formatFrameworkErrorMessage(other), "widgets: null check");
  handleFrameworkError(other);
  EXPECT_EQ(diagnostics::currentIncidentCategory(), "crash");
  EXPECT_THAT(console->lines, SizeIs(2));
}

core::Task<int> failing() {
  // The pause suspends the task, so the failure comes after runGuardedTask has returned to the
  // test.
  co_await core::sleepFor(std::chrono::milliseconds(5));
  throw NamedError("disk gone");
}

TEST_F(GuardedZoneTest, FailedBackgroundTaskIsLoggedUnderItsChannel) {
  installTaskGuard();
  runGuardedTask("seed bundled fonts", failing());
  runGuardedTask("mark support session clean", failing(), "lifecycle");
  // Ten milliseconds outlast the five that both tasks sleep, so both failures are logged before
  // the check.
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(10)));
  EXPECT_THAT(logLines(), ElementsAre(HasSubstr("[bootstrap] background task failed: seed bundled fonts | error: disk gone"),
                                      HasSubstr("[lifecycle] background task failed: mark support session clean")));
  EXPECT_EQ(diagnostics::currentIncidentCategory(), std::nullopt);
}

}  // namespace
}  // namespace qzv::shell
