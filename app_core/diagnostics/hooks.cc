// Start-up wiring of diagnostics into the runtime.
#include "diagnostics/hooks.h"

#include "core/report.h"
#include "diagnostics/log.h"

namespace qzv::diagnostics {

void installDiagnosticsHooks() {
  core::setReportHandler([](core::ReportLevel level, std::string_view channel, std::string_view message,
                            std::exception_ptr error) {
    // The header names warnings and errors only; notes are passed on too, through `logToChannel`.
    // There is no default branch, so a level added later is dropped until it gets its own case.
    switch (level) {
      case core::ReportLevel::error:
        logError(channel, message, error);
        break;
      case core::ReportLevel::warning:
        logWarning(channel, message, error);
        break;
      case core::ReportLevel::note:
        logToChannel(channel, message, error);
        break;
    }
  });
}

}  // namespace qzv::diagnostics
