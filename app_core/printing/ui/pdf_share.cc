// The share facility over the desktop's e-mail portal.
#include "printing/ui/pdf_share.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/completer.h"
#include "core/errors.h"
#include "l10n/messages/failure_notices.h"
#include "printing/output/song_pdf_output.h"
#include "printing/ui/user_visible_error.h"
#include "widgets/ui/catalog.h"

namespace qzv::printing {

namespace {

// The folder of shared files: one per run, below the user's cache folder.
std::filesystem::path shareFolder() {
  std::filesystem::path base = std::filesystem::path(g_get_user_cache_dir()) / "qzv-share";
  std::filesystem::create_directories(base);
  // mkdtemp replaces the X's inside this string and creates the folder for the current user alone,
  // so `pattern` is the real path afterwards. Each call gets a new folder, and two shares with the
  // same file name cannot overwrite each other.
  std::string pattern = (base / "XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "cannot create the share folder");
  return pattern;
}

// Lives on the heap from the D-Bus call until callDone, which deletes it.
struct CallState {
  core::Completer<std::string> done;  // empty text: taken; else the error
};

void callDone(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership back from the raw pointer, so the state is freed on both branches.
  std::unique_ptr<CallState> state(static_cast<CallState*>(data));
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr, result, &error);
  if (reply) {
    // The reply's content is not read: its arrival means that the portal accepted the request, not
    // that a mail was sent.
    g_variant_unref(reply);
    state->done.complete(std::string());
  } else {
    state->done.complete(error ? std::string(error->message) : std::string("the portal did not answer"));
    g_clear_error(&error);
  }
}

// Sends the file to the portal; the error text, or empty when the portal took it.
core::Task<std::string> composeEmail(const std::filesystem::path& file) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    co_return text;
  }
  // O_CLOEXEC keeps child processes from inheriting the descriptor.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    g_object_unref(bus);
    co_return std::string("cannot open the shared file");
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  // The list stores its own duplicate of the descriptor, so ours can be closed straight away
  // whether or not this succeeds.
  const int index = g_unix_fd_list_append(fds, fd, &error);
  ::close(fd);
  if (index < 0) {
    std::string text = error ? error->message : "cannot pass the shared file";
    g_clear_error(&error);
    g_object_unref(fds);
    g_object_unref(bus);
    co_return text;
  }
  GVariantBuilder handles;
  g_variant_builder_init(&handles, G_VARIANT_TYPE("ah"));
  // The message carries the position in the descriptor list, not the descriptor's number: the only
  // file here has index 0, whatever `fd` is.
  g_variant_builder_add(&handles, "h", index);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "attachment_fds", g_variant_builder_end(&handles));
  auto* state = new CallState;
  // The future must be taken before the call is made, since `state` belongs to callDone from then
  // on.
  auto answer = state->done.future();
  // The timeout is in milliseconds: after 30 seconds without a reply the call ends with an error,
  // which callDone turns into the failure text.
  g_dbus_connection_call_with_unix_fd_list(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.Email", "ComposeEmail",
                                           g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                           G_DBUS_CALL_FLAGS_NONE, 30000, fds, nullptr, &callDone, state);
  // The pending call holds its own references to the list and the connection, so these can be
  // dropped before the answer comes.
  g_object_unref(fds);
  g_object_unref(bus);
  co_return co_await std::move(answer);
}

}  // namespace

// The strings are taken by value because the coroutine outlives the caller's expression; `context`
// is a reference and must stay alive until the task ends, as a failure is reported on it.
core::Task<bool> sharePdfBytes(Gtk::Widget& context, std::string fileName, std::string bytes) {
  const std::string name = withPdfExtension(fileName).string();
  l10n::FailureNoticesMessages notices(*widgets::catalogOf(context));
  std::string failure;
  // Declared outside the try block so that the clean-up below can reach it. It stays empty when
  // creating the folder itself fails.
  std::filesystem::path folder;
  try {
    folder = shareFolder();
    // Only the last path component is used: "a/b.pdf" becomes "b.pdf" inside the share folder.
    const std::filesystem::path file = folder / std::filesystem::path(name).filename();
    writePdfFile(file, bytes);
    failure = co_await composeEmail(file);
  } catch (...) {
    failure = core::errorText(std::current_exception());
  }
  if (failure.empty()) co_return true;
  // Nobody took the file: it goes.
  std::error_code ignored;
  // The error_code overload does not throw for file system errors, so a failed removal cannot
  // prevent the report that follows.
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  reportUserVisibleError(context, "print_share", notices.shareFailedNotice(failure), printFailureOptions(context, nullptr));
  co_return false;
}

}  // namespace qzv::printing
