// Runs one of the vendor scripts (tests/backend/vendor/*.mjs) with node against the stand-in: the
// script copied beside the packages scripts/test_tools.sh installed (ES modules resolve imports
// from their own folder), its arguments in a JSON file, its answer one JSON object on stdout.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "cluster.h"

namespace qzv::backend::testing {

// Runs `script` (a path) with `action` and `args`, the stand-in's address and `environment`
// ("NAME='value' ...") set; the parsed answer. Throws with the script's output when it gives none.
inline nlohmann::json runNodeScript(const std::filesystem::path& script, const std::string& action,
                                    const nlohmann::json& args, const std::string& environment) {
  const std::filesystem::path npm = QZV_NPM_DIR;
  if (!std::filesystem::exists(npm / "node_modules/@supabase/supabase-js/package.json"))
    throw std::runtime_error("the vendor client is not installed (scripts/test_tools.sh)");
  const auto beside = npm / script.filename();
  std::filesystem::copy_file(script, beside, std::filesystem::copy_options::overwrite_existing);
  char pattern[] = "/tmp/qzv-node-script-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::ofstream(pattern) << args.dump();
  const std::string command = "QZV_BACKEND_URL='" + Cluster::gatewayUrl + "' QZV_BACKEND_PUBLISHABLE_KEY='" +
                              Cluster::publishableKey + "' " + environment + " node " + beside.string() + " " + action +
                              " " + pattern + " 2>" + pattern + ".err";
  const std::string out = run(command);
  std::ifstream err(std::string(pattern) + ".err");
  const std::string complaints((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  std::filesystem::remove(pattern);
  std::filesystem::remove(std::string(pattern) + ".err");
  try {
    return nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error("node " + script.filename().string() + " " + action + ": " + out + complaints);
  }
}

}  // namespace qzv::backend::testing
