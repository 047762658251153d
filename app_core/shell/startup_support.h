// Start-up's small pieces that need no display: the version from the build manifest, the window
// title's version, and the keyboard re-synchronisations after the first frame.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/task.h"

namespace qzv::shell {

// The build manifest among the assets ("data" beside the program); its line "version: <v>" gives
// the version.
inline constexpr const char* kBuildManifestAsset = "build_manifest.yaml";

// The first "version:" line's value, trimmed; none when there is none or the file cannot be read.
core::Task<std::optional<std::string>> readAppVersionFromManifest(std::filesystem::path manifest);
std::optional<std::string> appVersionFromManifestText(std::string_view text);

// The trimmed candidate when it is not empty, else the fallback.
std::string versionOrFallback(std::string fallback, const std::optional<std::string>& candidate);

// After the first frame: the keyboard state once, then again after 80, 280 and 700 ms.
core::Task<void> resyncKeyboardAfterFirstFrame();

}  // namespace qzv::shell
