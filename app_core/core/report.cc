// How the runtime reports its own failures.
#include "core/report.h"

#include <cstdio>
#include <string>

#include "core/errors.h"

namespace qzv::core {

namespace {
ReportHandler& handler() {
  static ReportHandler h;
  return h;
}
}  // namespace

void setReportHandler(ReportHandler h) { handler() = std::move(h); }

void report(ReportLevel level, std::string_view channel, std::string_view message, std::exception_ptr error) {
  if (auto& h = handler()) {
    try {
      h(level, channel, message, error);
      return;
    } catch (...) {
    }
  }
  std::string line = "[" + std::string(channel) + "] " + std::string(message);
  if (error) line += " | error: " + errorText(error);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ignoreFailure(std::string_view channel, std::string_view what, std::exception_ptr error) noexcept {
  try {
    report(ReportLevel::note, channel, std::string(what) + " failed (ignored)", std::move(error));
  } catch (...) {
    // Out of memory while building the line: nothing left that could report it.
  }
}

}  // namespace qzv::core
