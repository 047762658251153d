// The peak resident memory of the benchmark's process since the last reset (Linux: writing "5" to
// /proc/self/clear_refs resets the high-water mark that VmHWM reports). The reset first gives the
// allocator's free memory back (what a benchmark's set-up freed would count otherwise).
#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace qzv::bench {

inline void resetPeakResident() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

inline double peakResidentMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

}  // namespace qzv::bench
