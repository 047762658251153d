// The one stand-in cluster of the backend test program, registered before the tests run (the
// program's main is the common test main, which gives each test a fresh service container).
#include "cluster.h"

namespace qzv::backend::testing {
namespace {

const auto* const kCluster = ::testing::AddGlobalTestEnvironment(new Cluster);

}  // namespace
}  // namespace qzv::backend::testing
