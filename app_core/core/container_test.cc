// Tests of process-wide services, created once on first use.
#include "core/container.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/connections.h"
#include "core/fake_clock.h"
#include "core/notifier.h"
#include "core/seams.h"

namespace qzv::core {
namespace {

// Exercises the container, the seam registry, the clock accessor and the connection holder through
// small local types. Store and Sync append their names to the vector behind `destroyed` when they
// die, so a test must point it at a live vector before a Store or Sync can be destroyed. Loop asks
// the container for itself from its own constructor, which makes the shortest possible cycle.
std::vector<std::string>* destroyed = nullptr;

struct Store {
  int opened = 1;
  ~Store() { destroyed->push_back("store"); }
};
struct Sync {
  explicit Sync(Container& c) : store(c.get<Store>()) {}
  Store& store;
  ~Sync() { destroyed->push_back("sync"); }
};
struct Loop {
  explicit Loop(Container& c) { c.get<Loop>(); }
};

TEST(ContainerTest, CreatesOnceOnFirstUseAndDestroysNewestFirst) {
  std::vector<std::string> log;
  destroyed = &log;
  {
    Container c;
    // Sync's constructor asks for Store, so Store is finished first and is the older of the two;
    // newest-first destruction then logs "sync" before "store".
    auto& sync = c.get<Sync>();
    EXPECT_EQ(&sync.store, &c.get<Store>());
    EXPECT_EQ(&sync, &c.get<Sync>());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"sync", "store"}));
  destroyed = nullptr;
}

TEST(ContainerTest, OverridesAndCycles) {
  Container c;
  auto mine = std::make_shared<Store>();
  mine->opened = 7;
  std::vector<std::string> log;
  destroyed = &log;
  c.override<Store>(mine);
  EXPECT_EQ(c.get<Store>().opened, 7);
  EXPECT_THROW(c.override<Store>(std::make_shared<Store>()), std::logic_error);
  EXPECT_THROW(c.get<Loop>(), std::logic_error);
  // `c` is declared before `log` and so outlives it. Dropping the test's reference and emptying
  // the container here lets the Store destructor run while `destroyed` still points at a live
  // vector.
  mine.reset();
  c.clear();
  destroyed = nullptr;
}

TEST(ContainerTest, EachTestHasItsOwnGlobalContainer) {
  // The test main gives every test a fresh container: the clock is the real one until replaced.
  EXPECT_NE(dynamic_cast<RealClock*>(&clock()), nullptr);
}

TEST(ContainerTest, AFakeClockReplacesTheRealOne) {
  auto& fake = installFakeClock();
  EXPECT_EQ(&clock(), &fake);
}

struct Greeter {
  static constexpr std::string_view kSeamName = "test::Greeter";
  virtual ~Greeter() = default;
  virtual std::string greet() = 0;
};
struct Counter {
  static constexpr std::string_view kSeamName = "test::Counter";
  virtual ~Counter() = default;
};
struct English : Greeter {
  std::string greet() override { return "hello"; }
};

TEST(SeamsTest, AMissingSeamIsNamedWhenAskedForAndAtTheStartUpCheck) {
  auto& s = seams();
  // The inner handler checks the text and rethrows, because EXPECT_THROW sees only an exception
  // that leaves its statement.
  EXPECT_THROW(
      {
        try {
          s.get<Greeter>();
        } catch (const SeamMissing& e) {
          EXPECT_STREQ(e.what(), "seam not registered: test::Greeter");
          throw;
        }
      },
      SeamMissing);
  s.provide<Greeter>(std::make_shared<English>());
  EXPECT_EQ(s.get<Greeter>().greet(), "hello");
  try {
    s.verify({seamKey<Greeter>(), seamKey<Counter>()});
    ADD_FAILURE() << "a missing seam passed the check";
  } catch (const SeamMissing& e) {
    EXPECT_STREQ(e.what(), "seams not registered: test::Counter");
  }
  s.provide<Counter>(std::make_shared<Counter>());
  EXPECT_NO_THROW(s.verify({seamKey<Greeter>(), seamKey<Counter>()}));
  EXPECT_THROW(s.provide<Greeter>(nullptr), SeamMissing);
}

TEST(ConnectionsTest, CutsEveryConnectionWhenItEnds) {
  Notifier<int> value(0);
  int heard = 0;
  {
    Connections held;
    // One set must bring the count to exactly 2, so registering a watcher must not call it by
    // itself.
    held.push_back(value.watch([&](const int&) { ++heard; }));
    held += value.watch([&](const int&) { ++heard; });
    value.set(1);
    EXPECT_EQ(heard, 2);
  }
  value.set(2);
  EXPECT_EQ(heard, 2);
}

}  // namespace
}  // namespace qzv::core
