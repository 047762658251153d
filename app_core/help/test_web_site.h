// A web site on loopback for the help tests: each path answers with a status and a body, and the
// requests are counted per path. Not part of the program.
#pragma once

#include <glib.h>

#include <string>

#include "core/loopback_web_site.h"

namespace qzv::help {

// The web site of the help tests.
using HelpHost = core::LoopbackWebSite;

inline std::string sha256Of(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}


}  // namespace qzv::help
