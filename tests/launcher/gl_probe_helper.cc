// Runs the launcher's OpenGL probe as the program does and reports, for the probe's tests: "start:"
// and the arguments each time the program starts, "beside" for the work done while the probe runs,
// then the two variables the probe may have set.
#include <cstdio>
#include <cstdlib>

#include "launcher/gl_probe.h"

int main(int argc, char** argv) {
  std::printf("start:");
  for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  std::fflush(stdout);
  qzv_gl_probe_start(argv);
  std::printf("beside\n");
  std::fflush(stdout);
  qzv_gl_probe_finish();
  const char* software = std::getenv(kSoftwareGlEnv);
  const char* marker = std::getenv(kFallbackMarkerEnv);
  std::printf("env: %s %s\n", software ? software : "(unset)", marker ? marker : "(unset)");
  return 0;
}
