// Tests of the random and name-based UUIDs.
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace qzv::core {
namespace {

TEST(Uuid, RandomOnesAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = newUuid();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);  // the RFC 4122 variant
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, NameBasedOnesFollowRfc4122) {
  // The DNS namespace example of RFC 4122's errata and Python's uuid.uuid5.
  EXPECT_EQ(nameBasedUuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  EXPECT_THROW(nameBasedUuid("not a uuid", "x"), std::invalid_argument);
}

}  // namespace
}  // namespace qzv::core
