// Tests of the deep hash of JSON values, consistent with deep JSON equality.
#include "core/json/json_hash.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qzv::core {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonDeepHash, ConsistentWithDeepEquality) {
  // The key order differs here, and 1 stands against 1.0.
  EXPECT_EQ(jsonDeepHash(Json::parse(R"({"a":1,"b":[1,{"c":2}]})")),
            jsonDeepHash(Json::parse(R"({"b":[1.0,{"c":2}],"a":1.0})")));
  EXPECT_NE(jsonDeepHash(Json::parse("[1,2]")), jsonDeepHash(Json::parse("[2,1]")));
  EXPECT_NE(jsonDeepHash(Json::parse("1")), jsonDeepHash(Json::parse("\"1\"")));
  EXPECT_NE(jsonDeepHash(Json::parse("{}")), jsonDeepHash(Json::parse("[]")));
  // Both objects have the same keys and the same values, paired differently: each key is combined
  // with its value before the sum, which keeps them apart.
  EXPECT_NE(jsonDeepHash(Json::parse(R"({"a":1,"b":2})")), jsonDeepHash(Json::parse(R"({"a":2,"b":1})")));
  // A null pointer and a JSON null share one fixed hash.
  EXPECT_EQ(jsonDeepHash(static_cast<const Json*>(nullptr)), jsonDeepHash(Json()));
  EXPECT_EQ(jsonDeepHash(Json(0.0)), jsonDeepHash(Json(-0.0)));
}

}  // namespace
}  // namespace qzv::core
