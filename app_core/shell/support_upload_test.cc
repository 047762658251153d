// The pieces of a support report that need no backend: the attachments' safe names and keys, the
// payload's cut, and reading a picked file, whose size is taken from its status before it is read.
#include "shell/support_upload.h"

#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <fstream>
#include <map>

#include "chordpro/records/display_settings.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "diagnostics/diagnostic_report.h"

namespace qzv::shell {
namespace {

// These tests drive the report functions from outside and compare whole results. The text helpers
// are called directly. The file reader and the upload are coroutines, so core::runUntilComplete
// runs them to their end before a result is checked. The display summary is compared first with
// nothing changed and then with chosen changes. The upload test puts a loopback server's address
// in the container and checks the requests that server recorded, in order.
TEST(SupportUploadTest, NamesKeysAndThePayloadsCut) {
  // A backslash ends a folder name here as a slash does, whatever the platform. The space and the
  // "(" become the two underscores before the 1, the ")" the one after it.
  EXPECT_EQ(safeAttachmentName("C:\\Users\\me\\my photo (1).png"), "my_photo__1_.png");
  EXPECT_EQ(safeAttachmentName("/home/me/ok-name_1.pdf"), "ok-name_1.pdf");
  EXPECT_EQ(safeAttachmentName("dir/"), "file");
  // The name is 104 characters long and its last 80 are kept, so the extension survives: 76 times
  // "a" and ".png".
  EXPECT_EQ(safeAttachmentName(std::string(100, 'a') + ".png").size(), 80u);
  EXPECT_EQ(attachmentObjectKey("anon", 1700000000123, 2, "x y.png"), "anon/1700000000123_2_x_y.png");
  // 150,003 characters: the cut drops the first 30,003 and keeps the end.
  const std::string payload = std::string(150'000, 'x') + "end";
  EXPECT_EQ(lastPayloadChars(payload).size(), 120'000u);
  EXPECT_TRUE(lastPayloadChars(payload).ends_with("end"));
  // Characters are never split; one beyond the basic plane counts two.
  EXPECT_EQ(lastPayloadChars("a\xC3\xA9\xF0\x9F\x8E\xB8", 3), "\xC3\xA9\xF0\x9F\x8E\xB8");
  // The text counts 1 + 1 + 2 = 4 units. A limit of 3 drops the first character, a limit of 2 the
  // first two.
  EXPECT_EQ(lastPayloadChars("a\xC3\xA9\xF0\x9F\x8E\xB8", 2), "\xF0\x9F\x8E\xB8");
}

TEST(SupportUploadTest, APickedFileIsCheckedByItsStatusBeforeItIsRead) {
  const auto dir = core::installTempHome().root();
  const auto file = [&](const std::string& name, std::size_t size) {
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before its path is returned.
    std::ofstream(dir / name, std::ios::binary) << std::string(size, 'b');
    return dir / name;
  };
  using Refusal = AttachmentRefusal;
  const auto read = [](const std::filesystem::path& p, std::uint64_t max) {
    return core::runUntilComplete(readSupportAttachment(p, max));
  };
  // The limit itself is still accepted: 1000 bytes pass with a limit of 1000, while 1001 below are
  // refused. The capital extension shows that case does not matter.
  const auto exact = read(file("exact.PNG", 1000), 1000);
  ASSERT_TRUE(std::holds_alternative<SupportAttachment>(exact));
  EXPECT_EQ(std::get<SupportAttachment>(exact).contentType, "image/png");
  EXPECT_EQ(std::get<SupportAttachment>(exact).bytes.size(), 1000u);
  EXPECT_EQ(std::get<SupportAttachment>(read(file("caps.PDF", 10), 1000)).contentType, "application/pdf");
  EXPECT_EQ(std::get<Refusal>(read(file("big.jpg", 1001), 1000)), Refusal::tooLarge);
  // Ten bytes are well under the limit, so only the extension can cause this refusal.
  EXPECT_EQ(std::get<Refusal>(read(file("notes.txt", 10), 1000)), Refusal::unsupportedType);
  EXPECT_EQ(std::get<Refusal>(read(dir / "missing.png", 1000)), Refusal::unreadable);
  // A folder whose name has an accepted extension gets past the type check and must still be
  // refused as unreadable.
  std::filesystem::create_directories(dir / "folder.png");
  EXPECT_EQ(std::get<Refusal>(read(dir / "folder.png", 1000)), Refusal::unreadable);
  // A sparse file far beyond the limit is refused at once, without reading it.
  const auto huge = dir / "huge.png";
  { std::ofstream(huge, std::ios::binary) << 'x'; }
  // Sets the length to 8 GiB without writing that much data. The shift needs the 64-bit literal,
  // since the result does not fit an int.
  std::filesystem::resize_file(huge, 8ull << 30);
  EXPECT_EQ(std::get<Refusal>(read(huge, 10'485'760)), Refusal::tooLarge);
}

// The display and print section: what differs from the defaults, and the fonts the styles name as
// the known families give them.
TEST(SupportUploadTest, TheDisplayAndPrintSectionNamesWhatDiffersAndTheFontsInUse) {
  using chordpro::DisplaySettings;
  settings::PrintSettings print;
  const auto& known = settings::builtInPdfFontChoices();
  const auto defaults = describeDisplayAndPrint(*DisplaySettings::defaults(), known, print);
  EXPECT_TRUE(defaults.loaded);
  EXPECT_TRUE(defaults.styleLines.empty());
  EXPECT_TRUE(defaults.displayLines.empty());
  EXPECT_EQ(defaults.printLine, "a4 portrait scale=100% columns=1 mono=false diagrams=off");
  EXPECT_EQ(diagnostics::formatDisplayAndPrint(defaults),
            "--- Display/Print ---\nPrint: a4 portrait scale=100% columns=1 mono=false diagrams=off\n"
            "Song styles and display options: all at defaults.\n"
            "Fonts in use: Source Code Pro (bundled, regular+bold+italic+boldItalic)\n");

  // A copy, so the changes below do not reach the defaults they are compared with.
  DisplaySettings d = *DisplaySettings::defaults();
  d.titleStyle.fontFamily = "Oswald";
  d.titleStyle.fontSize = 24.5;
  d.titleStyle.italic = true;
  d.verseStyle.fontFamily = "Gone Grotesk";
  d.chorusStyle.fontFamily = "Oswald";
  d.commentStyle.fontFamily = "  ";  // a blank family names no font
  d.lyricsStyle.color = 0xff112233;  // colours are not compared
  d.showChords = false;
  d.showGrid = false;
  d.scale = 1.25;
  // Plain auto copies the list although `known` is a reference, so the built-in families stay as
  // they are.
  auto downloaded = known;
  downloaded.push_back({"Gone", "Gone Grotesk", false, "/x/g.ttf", "", "", "", settings::PdfFontSource::downloaded});
  const auto changed = describeDisplayAndPrint(d, downloaded, print);
  // A style with one difference prints its whole line: the title's bold was not set above. The
  // blank family still shows in the comment's line but adds no font below, and the lyrics' colour
  // gives no line.
  EXPECT_EQ(changed.styleLines, (std::vector<std::string>{"title: Oswald/24.5/bold/italic", "verse: Gone Grotesk/16",
                                                          "chorus: Oswald/16/italic", "comment:   /14/italic"}));
  EXPECT_EQ(changed.displayLines, (std::vector<std::string>{"showChords=false", "showGrid=false", "scale=1.25"}));
  // Oswald is used by the title and the chorus and is listed once. Gone Grotesk has only its first
  // file path filled, hence "regular" alone.
  EXPECT_EQ(changed.fonts, (std::vector<diagnostics::FontInUse>{{"Oswald", "bundled", "regular+bold"},
                                                                {"Gone Grotesk", "downloaded", "regular"},
                                                                {"Source Code Pro", "bundled", "regular+bold+italic+boldItalic"}}));
  // A family no known entry carries.
  EXPECT_EQ(describeDisplayAndPrint(d, {}, print).fonts.front(),
            (diagnostics::FontInUse{"Oswald", "not in registry", "unknown"}));
}

// The attachments as they are stored: under the report's owner, one start time and their
// positions, each with an hour's cache and never over an object already stored; the row after
// them. The backend here is a recording server on loopback.
TEST(SupportUploadTest, AttachmentsAreStoredWithAnHoursCacheAndWithoutReplacingAnything) {
  core::ScopedContainer scope;
  core::installTempHome();
  struct Request {
    std::string method, path, cacheControl, upsert, contentType;
  };
  // The handler writes here through the pointer given as its user data, so the vector has to
  // outlive the server.
  std::vector<Request> requests;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* seen = static_cast<std::vector<Request>*>(data);
        SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
        const auto value = [&](const char* name) {
          // An absent header gives null, which must not reach the std::string constructor.
          const char* v = soup_message_headers_get_one(h, name);
          return std::string(v ? v : "");
        };
        seen->push_back({soup_server_message_get_method(msg), path, value("cache-control"), value("x-upsert"),
                         value("content-type")});
        soup_server_message_set_status(msg, std::string_view(path).starts_with("/rest/") ? 201 : 200, nullptr);
        soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, "{}", 2);
      },
      &requests, nullptr);
  // Port 0 lets the system choose a free port; the address is then read back from the server.
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
  GSList* uris = soup_server_get_uris(server);
  gchar* base = g_uri_to_string(static_cast<GUri*>(uris->data));
  std::string url = base;
  g_free(base);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (url.ends_with("/")) url.pop_back();
  auto setup = std::make_shared<cloud::BackendSetup>();
  setup->config = cloud::BackendConfig{url, "key"};
  core::Container::global().override(setup);

  SupportReport r;
  r.version = "1.4.0";
  r.category = "other";
  r.payload = "text";
  r.attachments = {{"C:\\shots\\first shot.png", "png", "image/png"}, {"b.pdf", "pdf", "application/pdf"}};
  EXPECT_EQ(core::runUntilComplete(uploadSupportReport(r)), (SupportUploadOutcome{true, 0}));
  // Two objects and one row. An ASSERT, because the lines below index all three.
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_TRUE(requests[i].path.starts_with("/storage/v1/object/support-attachments/anon/")) << requests[i].path;
    EXPECT_EQ(requests[i].cacheControl, "max-age=3600");
    EXPECT_EQ(requests[i].upsert, "false");
  }
  EXPECT_TRUE(requests[0].path.ends_with("_0_first_shot.png")) << requests[0].path;
  EXPECT_TRUE(requests[1].path.ends_with("_1_b.pdf")) << requests[1].path;
  EXPECT_EQ(requests[0].contentType, "image/png");
  EXPECT_EQ(requests[1].contentType, "application/pdf");
  // One start time for both.
  const auto stamp = [](const std::string& p) { return p.substr(p.rfind('/') + 1, p.find('_', p.rfind('/')) - p.rfind('/') - 1); };
  // stamp cuts out the text between the last slash and the next underscore:
  // ".../1700000000123_0_first_shot.png" gives "1700000000123".
  EXPECT_EQ(stamp(requests[0].path), stamp(requests[1].path));
  EXPECT_EQ(requests[2].path, "/rest/v1/support_reports");
  soup_server_disconnect(server);
  g_object_unref(server);
}

}  // namespace
}  // namespace qzv::shell
