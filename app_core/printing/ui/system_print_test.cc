// Display tests of printing through GTK's print operation: the layout callback gets the chosen
// paper and the pages drawn with Poppler make a sound PDF holding the song.
#include "printing/ui/system_print.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/log_store.h"
#include "printing/compose/page_formats.h"
#include "printing/output/song_pdf_output.h"
#include "printing/pdf/pdf_test_tools.h"
#include "printing/ui/pdf_share.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::printing {
namespace {

class SystemPrintTest : public widgets::testing::DisplayTest {};

TEST_F(SystemPrintTest, ThePrintedPagesAreLaidOutForThePaperAndHoldTheSong) {
  SongPrintInput song;
  song.text = "{title: Harbour Lights}\n[D]Lanterns [A]on the [G]water\n";
  song.title = "Harbour Lights";
  settings::PrintSettings print;
  print.printLandscape = true;
  const SongPdfGenerator generator = buildSongPdfGenerator(song, print, nullptr, settings::AppPreferences{}, {}, {});
  std::vector<PdfPageFormat> asked;
  const std::string file = (std::filesystem::temp_directory_path() / "qzv-system-print.pdf").string();
  std::filesystem::remove(file);
  const bool printed = printPdfThroughSystemDialog(
      nullptr, song.title,
      [&](const PdfPageFormat& paper) {
        asked.push_back(paper);
        return generator(print.printLandscape ? paper.landscape() : paper.portrait());
      },
      {.exportFile = file});
  EXPECT_TRUE(printed);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NEAR(asked[0].width, 595.28, 0.5);
  EXPECT_NEAR(asked[0].height, 841.89, 0.5);
  std::ostringstream bytes;
  bytes << std::ifstream(file, std::ios::binary).rdbuf();
  EXPECT_EQ(testing::qpdfProblems(bytes.str()), "");
  const std::string text = testing::pdfTextOf(bytes.str());
  EXPECT_NE(text.find("Harbour Lights"), std::string::npos) << text;
  EXPECT_NE(text.find("Lanterns"), std::string::npos) << text;
  std::filesystem::remove(file);
}

TEST_F(SystemPrintTest, ALayoutFailureIsThrownAndNothingIsPrinted) {
  const std::string file = (std::filesystem::temp_directory_path() / "qzv-system-print-fail.pdf").string();
  EXPECT_THROW(printPdfThroughSystemDialog(
                   nullptr, "x", [](const PdfPageFormat&) -> std::string { throw std::runtime_error("no fonts"); },
                   {.exportFile = file}),
               std::runtime_error);
}

// The desktop's e-mail portal on the test's own session bus: keeps the path and the bytes of the
// attachment of each request.
class EmailPortal {
 public:
  EmailPortal() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Email'><method name='ComposeEmail'>"
        "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>"
        "</method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{&EmailPortal::call, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info_->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~EmailPortal() {
    GVariant* released = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ReleaseName",
                                                     g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                     G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released) g_variant_unref(released);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }
  std::vector<std::string> paths, contents;

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<EmailPortal*>(data);
    GVariant* options = g_variant_get_child_value(parameters, 1);
    GVariant* handles = g_variant_lookup_value(options, "attachment_fds", G_VARIANT_TYPE("ah"));
    GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    for (gsize i = 0; handles && fds && i < g_variant_n_children(handles); ++i) {
      gint32 index = 0;
      g_variant_get_child(handles, i, "h", &index);
      const int fd = g_unix_fd_list_get(fds, index, nullptr);
      if (fd < 0) continue;
      char link[4096] = {};
      const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
      self->paths.push_back(n > 0 ? std::string(link, n) : std::string());
      std::string bytes;
      char buffer[65536];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
      self->contents.push_back(std::move(bytes));
      close(fd);
    }
    if (handles) g_variant_unref(handles);
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1/share"));
  }
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
};

TEST_F(SystemPrintTest, ShareHandsTheNamedPdfToTheEmailPortalAndReportsAMissingPortal) {
  Gtk::Window window;
  Gtk::Label context("song");
  window.add(context);
  window.show_all();
  diagnostics::clearInMemoryLog();
  // No portal on the bus: reported, nothing taken.
  EXPECT_FALSE(core::runUntilComplete(sharePdfBytes(context, "Harbour Lights", "%PDF-1.5 none")));
  EXPECT_NE(diagnostics::inMemoryLogTail(1 << 16).find("print_share: "), std::string::npos);

  EmailPortal portal;
  EXPECT_TRUE(core::runUntilComplete(sharePdfBytes(context, "Harbour Lights", "%PDF-1.5 lanterns")));
  ASSERT_EQ(portal.paths.size(), 1u);
  const std::filesystem::path shared(portal.paths[0]);
  EXPECT_EQ(shared.filename(), "Harbour Lights.pdf");
  EXPECT_EQ(portal.contents[0], "%PDF-1.5 lanterns");
  std::filesystem::remove_all(shared.parent_path());
}

}  // namespace
}  // namespace qzv::printing
