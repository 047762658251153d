#include <gtest/gtest.h>

#include "cluster.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new qzv::backend::testing::Cluster);
  return RUN_ALL_TESTS();
}
