// Files handed to the desktop through xdg-open run as a child process.
#include "core/desktop_handoff.h"

#include <glib.h>

#include <gio/gio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "core/gio_async.h"
#include "core/paths.h"
#include "core/report.h"

namespace qzv::core {

namespace {

// Starts xdg-open as a child process and turns its end into a ChildResult that each caller treats
// in its own way. openPdfInSystemViewer writes the bytes to a fresh folder, awaits the opener and
// throws on a bad result, while openWithSystem ignores the exit status and only reports
// exceptions. The remaining functions are pure text and path checks that prepare or vet what is
// handed over.
struct ChildResult {
  bool exited = false;
  int status = -1;
  std::string errors;
};

// Runs "xdg-open <argument>" and waits for it to end.
Task<ChildResult> runDesktopOpener(std::string argument) {
  GError* error = nullptr;
  // The argument goes to the program as one argv element with no shell between, so blanks and
  // quotes in a path need no escaping. `argument` is a by-value parameter and lives in the
  // coroutine's frame.
  const char* argv[] = {"xdg-open", argument.c_str(), nullptr};
  GSubprocess* raw = g_subprocess_newv(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                           G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                       &error);
  core::throwIfError(error);
  std::shared_ptr<GSubprocess> child(raw, g_object_unref);
  std::string errors = co_await core::gioCall(
      [child](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_subprocess_communicate_utf8_async(child.get(), nullptr, c, cb, data);
      },
      [](GObject* source, GAsyncResult* result) {
        GError* e = nullptr;
        char* err = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, nullptr, &err, &e);
        core::throwIfError(e);
        // The text is copied before g_free releases the buffer that GLib allocated.
        std::string text = err ? err : "";
        g_free(err);
        return text;
      });
  ChildResult r;
  r.exited = g_subprocess_get_if_exited(child.get());
  // GLib allows the exit status to be read only after a normal exit; a child ended by a signal
  // keeps -1.
  r.status = r.exited ? g_subprocess_get_exit_status(child.get()) : -1;
  r.errors = std::move(errors);
  co_return r;
}

}  // namespace

std::string cleanPdfFileName(std::string_view name) {
  std::string out(name);
  // Works byte by byte, so a two-byte UTF-8 letter such as "é" turns into two underscores.
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    if (!keep) c = '_';
  }
  if (!out.ends_with(".pdf")) out += ".pdf";
  return out;
}

Task<void> openPdfInSystemViewer(std::string pdf, std::string fileName) {
  // A folder of its own, readable by this user only: the file's name is known in advance, and a
  // shared temporary folder would let another user place a file or link under it first.
  std::string pattern = (std::filesystem::temp_directory_path() / "qzkorvel_pdf_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on `pattern` holds the real folder
  // name.
  if (!::mkdtemp(pattern.data()))
    throw std::filesystem::filesystem_error("Cannot create a temporary folder", std::error_code(errno, std::generic_category()));
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::filesystem::path file =
      std::filesystem::path(pattern) / (std::to_string(millis) + "_" + cleanPdfFileName(fileName));
  // The viewer reads the file after the opener has exited, so it stays; a file no viewer was asked
  // to read goes with its folder.
  const auto removeFolder = [folder = std::filesystem::path(pattern)] {
    // The error_code overload does not throw for file system errors, so a failed removal does not
    // replace the error being reported.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  ChildResult result;
  try {
    replaceFileDurably(file, pdf, 0600);
    result = co_await runDesktopOpener(file.string());
  } catch (...) {
    removeFolder();
    throw;
  }
  if (!result.exited || result.status != 0) {
    removeFolder();
    throw DesktopOpenError("xdg-open failed: " + result.errors);
  }
}

std::filesystem::path folderToOpen(const std::filesystem::path& path) {
  auto folder = path.has_parent_path() ? path.parent_path() : path;
  if (folder.empty()) folder = ".";
  // For "-music/a.mp3" the parent is "-music", which becomes "./-music"; an absolute folder is
  // left as it is.
  if (folder.is_relative()) folder = std::filesystem::path(".") / folder;
  return folder;
}

Task<void> openWithSystem(std::string filePath) {
  try {
    co_await runDesktopOpener(folderToOpen(filePath).string());
  } catch (const std::exception&) {
    report(ReportLevel::note, "import_song", "open folder failed", std::current_exception());
  }
}

bool isOpenableWebLink(std::string_view link) {
  if (link.empty()) return false;
  GUri* uri = g_uri_parse(std::string(link).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  // GLib returns null for a missing host; that becomes an empty string here and is refused below.
  const auto lower = [](const char* text) {
    std::string s = text ? text : "";
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
  };
  const std::string scheme = lower(g_uri_get_scheme(uri));
  const std::string host = lower(g_uri_get_host(uri));
  // The getters return pointers owned by `uri`, so it is released only after both texts have been
  // copied.
  g_uri_unref(uri);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0);
}

}  // namespace qzv::core
