#include "diagnostics/hooks.h"

#include "core/report.h"
#include "diagnostics/log.h"

namespace qzv::diagnostics {

void installDiagnosticsHooks() {
  core::setReportHandler([](core::ReportLevel level, std::string_view channel, std::string_view message,
                            std::exception_ptr error) {
    if (level == core::ReportLevel::error) {
      logError(channel, message, error);
    } else {
      logWarning(channel, message, error);
    }
  });
}

}  // namespace qzv::diagnostics
