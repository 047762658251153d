// The OpenGL probe: checks once per start that the desktop can give a hardware OpenGL context, and
// otherwise restarts the program with Mesa's software renderer. The check runs in a child process
// of its own, begun before the application object exists, so that the start goes on beside it; its
// verdict is awaited just before the application logic runs. A verdict is remembered (in the user's
// cache folder) with the display server, libraries, graphics devices and environment it was found
// with, and taken from there while they stay the same.
#pragma once

inline constexpr const char* kSoftwareGlEnv = "LIBGL_ALWAYS_SOFTWARE";
inline constexpr const char* kFallbackMarkerEnv = "QZV_GL_SOFTWARE_FALLBACK";
inline constexpr const char* kSkipProbeEnv = "QZV_SKIP_GL_PROBE";

// How long the verdict is awaited; a probe that takes longer (a hung driver) counts as failed.
inline constexpr int kGlProbeTimeoutMs = 10000;

// Begins the probe in a child process, unless one of the three variables is set (whatever its
// value, empty too: the restarted process finds the marker and never probes again). Call before
// anything else has touched the display. `argv` must stay valid until `qzv_gl_probe_finish`.
void qzv_gl_probe_start(char** argv);
// Waits for the verdict of the probe begun before, if any. Returns with the process unchanged when
// a context could be made or there is no display; else (no context, the probe crashed or timed
// out) replaces the process with a new run of the same executable and the same `argv` in software
// rendering, or, when that fails, returns with both variables set.
void qzv_gl_probe_finish();

// Nothing in this process draws with OpenGL (the probe's child alone makes a context), yet GDK,
// as the X server's first GTK client, loads the graphics driver when it opens the display, to pick
// visuals that OpenGL could use; Mesa's drivers bring a whole compiler with them (about 43 MB
// resident). From `qzv_display_opens_without_gl`
// to `qzv_display_opened`, GDK_GL is "disable" unless the user has set it: GDK reads it once, when
// GTK starts, and the programs started from here find the environment as it was.
void qzv_display_opens_without_gl();
void qzv_display_opened();

// Both, one after the other.
void qzv_fall_back_to_software_gl_if_needed(char** argv);
