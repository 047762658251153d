// Tests of process-wide services, created once on first use.
#include "core/container.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/fake_clock.h"

namespace qzv::core {
namespace {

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

}  // namespace
}  // namespace qzv::core
