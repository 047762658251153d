// A temporary home for tests: the path provider points into a fresh folder that is removed when
// the test's container ends. Not part of the program.
#pragma once

#include <filesystem>

#include "core/paths.h"

namespace qzv::core {

class TempHome : public PathProvider {
 public:
  TempHome();
  ~TempHome() override;
  const std::filesystem::path& root() const { return root_; }

 private:
  TempHome(std::filesystem::path root);
  std::filesystem::path root_;
};

// Puts a fresh TempHome into the global container (documents in <root>/Documents, application data
// in <root>/data/<application id>) and returns it.
TempHome& installTempHome();

}  // namespace qzv::core
