// Tests of a holder of one immutable state record, replaced as a whole, with watchers.
#include "core/notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzv::core {
namespace {

struct Tally {
  int value = 0;
  std::string label;
  bool operator==(const Tally&) const = default;
};

TEST(NotifierTest, WatchersSeeEachReplacementOnceAndInOrder) {
  Notifier<Tally> n;
  std::vector<int> first, second;
  auto keep = n.snapshot();
  n.watch([&](const Tally& c) {
    first.push_back(c.value);
    if (c.value == 1) n.set({2, "from watcher"});  // replaced while telling
  });
  auto conn = n.watch([&](const Tally& c) { second.push_back(c.value); });

  n.set({1, "a"});
  EXPECT_EQ(n.state().value, 2);
  EXPECT_EQ(first, (std::vector<int>{1, 2}));
  EXPECT_EQ(second, (std::vector<int>{1, 2}));

  n.set({2, "from watcher"});  // equal: nobody is told
  n.update([](Tally c) {
    c.value = 3;
    return c;
  });
  conn.disconnect();
  n.set({4, ""});
  EXPECT_EQ(first, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(second, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(keep->value, 0);  // an old snapshot stays as it was
}

TEST(NotifierTest, AWatcherThatThrowsDoesNotJamLaterReplacements) {
  Notifier<Tally> n;
  std::vector<int> seen;
  n.watch([&](const Tally& c) {
    seen.push_back(c.value);
    if (c.value == 1) throw std::runtime_error("watcher failed");
  });
  EXPECT_THROW(n.set({1, ""}), std::runtime_error);
  n.set({2, ""});
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// A record equal by id: a replacement with the same id but other content is still published.
struct ById {
  int id = 0;
  std::string name;
  bool operator==(const ById& o) const { return id == o.id; }
  bool sameContent(const ById& o) const { return id == o.id && name == o.name; }
};

TEST(Notifier, ReplacementEqualByIdButChangedInContentIsPublished) {
  Notifier<std::vector<ById>> list(std::vector<ById>{{1, "Drop D"}});
  int told = 0;
  auto c = list.watch([&](const auto&) { ++told; });
  list.set({{1, "Drop D"}});
  EXPECT_EQ(told, 0);
  list.set({{1, "Drop D (renamed)"}});
  EXPECT_EQ(told, 1);
  EXPECT_EQ(list.state()[0].name, "Drop D (renamed)");
  Notifier<ById> one(ById{2, "a"});
  one.set(ById{2, "b"});
  EXPECT_EQ(one.state().name, "b");
}

}  // namespace
}  // namespace qzv::core
