// The main of every test program: each test runs with a fresh service container, and the main
// loop is drained after it so that nothing a test left queued runs in the next one.
#include <gtest/gtest.h>

#include <memory>

#include "core/container.h"
#include "core/task.h"

namespace {

class FreshContainer : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { scope_ = std::make_unique<qzv::core::ScopedContainer>(); }
  void OnTestEnd(const testing::TestInfo&) override {
    qzv::core::drainMainLoop();
    scope_.reset();
    qzv::core::drainMainLoop();
  }

 private:
  std::unique_ptr<qzv::core::ScopedContainer> scope_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshContainer);
  return RUN_ALL_TESTS();
}
