// The main of the backend tests: starts the shared local cluster before the tests run.
#include <gtest/gtest.h>

#include "cluster.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new qzv::backend::testing::Cluster);
  return RUN_ALL_TESTS();
}
