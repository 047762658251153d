// Start-up wiring of diagnostics into the runtime.
#pragma once

namespace qzv::diagnostics {

// Routes the runtime's own failure reports (core/report.h) into the logs: warnings through
// `logWarning`, errors through `logError`. Called once at start-up, before the first service runs.
void installDiagnosticsHooks();

}  // namespace qzv::diagnostics
