// The peak resident memory of the benchmark's process since the last reset (Linux: writing "5" to
// /proc/self/clear_refs resets the high-water mark that VmHWM reports).
#pragma once

#include <fstream>
#include <string>

namespace qzv::bench {

inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double peakResidentMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

}  // namespace qzv::bench
