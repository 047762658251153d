// The OpenGL probe: checks once, before the application object exists, that the desktop can give
// a hardware OpenGL context, and otherwise restarts the program with Mesa's software renderer.
#pragma once

inline constexpr const char* kSoftwareGlEnv = "LIBGL_ALWAYS_SOFTWARE";
inline constexpr const char* kFallbackMarkerEnv = "QZV_GL_SOFTWARE_FALLBACK";
inline constexpr const char* kSkipProbeEnv = "QZV_SKIP_GL_PROBE";

// Returns with the process unchanged, or replaces it with a new run of the same executable and the
// same `argv` in software rendering, or (when that fails) returns with both variables set.
void qzv_fall_back_to_software_gl_if_needed(char** argv);
