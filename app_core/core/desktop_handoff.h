// Files handed to the desktop: a PDF opened in the desktop's viewer from a private temporary
// folder, and the folder that holds a file opened in the file manager, both through "xdg-open"
// run as a child process with one argument.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::core {

// "xdg-open failed: " and the command's error output.
class DesktopOpenError : public Exception {
 public:
  explicit DesktopOpenError(const std::string& message) : Exception(message) {}
};

// Every character but an ASCII letter, digit, "_", "-" or "." becomes "_"; ".pdf" is added unless
// the name ends with it (letter case counts).
std::string cleanPdfFileName(std::string_view name);

// Writes the bytes into a new private folder (mode 0700) in the system's temporary folder, named by
// the current time in milliseconds, "_" and the cleaned name, and runs "xdg-open" on the file.
// Completes when it exits with 0 and the file stays for the viewer; otherwise the folder is removed
// and DesktopOpenError thrown.
Task<void> openPdfInSystemViewer(std::string pdf, std::string fileName);

// The folder that holds the file, as the opener's one argument: a relative folder starts with "./",
// so one beginning with "-" is not read as an option.
std::filesystem::path folderToOpen(const std::filesystem::path& filePath);

// Whether a link from outside (a notice, an update manifest) may be handed to the desktop's
// browser: https with a host, or plain http to this machine only (the sites of tests).
bool isOpenableWebLink(std::string_view link);

// Runs "xdg-open" on the folder that holds the file; every failure is ignored.
Task<void> openWithSystem(std::string filePath);

}  // namespace qzv::core
