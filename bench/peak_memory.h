// The peak resident memory of the benchmark's process since the last reset (Linux: writing "5" to
// /proc/self/clear_refs resets the high-water mark that VmHWM reports). The reset first gives the
// allocator's free memory back (what a benchmark's set-up freed would count otherwise).
#pragma once

#include <malloc.h>

#include <fstream>
#include <string>
#include <string_view>

namespace qzv::bench {

inline void resetPeakResident() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

inline double statusMb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string_view(field).size())) / 1024;
  return 0;
}
// The highest resident memory since the last reset, and the resident memory now (after a reset:
// what the process held before the measured work began).
inline double peakResidentMb() { return statusMb("VmHWM:"); }
inline double residentMb() { return statusMb("VmRSS:"); }

}  // namespace qzv::bench
