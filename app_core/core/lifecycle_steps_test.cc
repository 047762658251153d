// Tests of the start-up and quit registries: steps run in the order of their keys.
#include "core/lifecycle_steps.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qzv::core {
namespace {

TEST(LifecycleStepsTest, StepsRunByTheirKeyWhateverTheOrderTheyWereAddedIn) {
  StartupSteps startup;
  std::vector<std::string> ran;
  auto step = [&](std::string name, int order) {
    return StartupStep{name, order, [&ran, name](StartupContext&) -> Task<void> {
                         ran.push_back(name);
                         co_return;
                       }};
  };
  startup.add(step("fonts", startup_order::downloadedFonts));
  startup.add(step("binding", startup_order::uiBinding));
  startup.add(step("library", startup_order::reachableLibrary));
  StartupContext context;
  for (const auto& s : startup.inOrder()) runUntilComplete(s.run(context));
  EXPECT_EQ(ran, (std::vector<std::string>{"binding", "library", "fonts"}));

  // Two steps at one place, or two of one name, are a wiring mistake.
  EXPECT_THROW(startup.add(step("other", startup_order::uiBinding)), std::logic_error);
  EXPECT_THROW(startup.add(step("fonts", 5)), std::logic_error);

  ShutdownSteps quit;
  quit.add({"lan_sync", quit_order::lanSync, []() -> Task<void> { co_return; }});
  quit.add({"notice", quit_order::notice, []() -> Task<void> { co_return; }});
  ASSERT_EQ(quit.inOrder().size(), 2u);
  EXPECT_EQ(quit.inOrder()[0].name, "notice");
  EXPECT_EQ(quit.inOrder()[1].name, "lan_sync");
}

}  // namespace
}  // namespace qzv::core
