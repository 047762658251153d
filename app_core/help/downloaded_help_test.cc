// Downloaded manuals against a web site on loopback: verification, progress, the content version
// that keeps a download, and the refusals.
#include "help/downloaded_help.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "help/test_web_site.h"

namespace qzv::help {
namespace {

// Runs the help downloads against a local web host whose answers each test sets by path and whose
// request counts show what was really fetched. Files and preferences go to a temporary home, so
// the tests can look at the target, the partial file and the stored version after a success or a
// failure. Coroutines are driven to their end by runUntilComplete, except in the overlap test,
// which starts several at once and turns the main loop itself. Several tests make a new service
// partway through, because a service keeps the first good manifest it reads.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds a new fixture for each test, so the host starts with no answers and its
// request counts start at zero.
class DownloadedHelpTest : public ::testing::Test {
 protected:
  // Only the address is kept; the fixture does not own the home.
  void SetUp() override { home = &core::installTempHome(); }
  core::TempHome* home = nullptr;
  HelpHost host;
};

TEST_F(DownloadedHelpTest, DownloadsAreVerifiedAndLeaveTheTargetAloneOnFailure) {
  const std::string pdf(5000, 'p');
  host.answers["/ok.pdf"] = {200, pdf};
  // The third value makes the host send the body without a length, which the progress checks
  // further down depend on.
  host.answers["/chunked.pdf"] = {200, pdf, true};
  host.answers["/gone.pdf"] = {503, "busy"};
  const auto target = home->root() / "manuals" / "m.pdf";
  std::vector<double> progress;
  const auto record = [&](double p) { progress.push_back(p); };

  // The expected size is 0, so the progress can only come from the server's length: 5000 of 5000
  // bytes ends at 1.0.
  core::runUntilComplete(downloadHelpFile(target, sha256Of(pdf), 0, record, host.base + "/ok.pdf"));
  EXPECT_EQ(fileText(target), pdf);
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);

  // A wrong hash (here the right one in upper case) deletes the partial file; the target stays.
  std::string upper = sha256Of(pdf);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The temporary stream closes at the end of the statement, so "old" is on disk before the next
  // download starts.
  std::ofstream(target, std::ios::trunc) << "old";
  try {
    core::runUntilComplete(downloadHelpFile(target, upper, 0, record, host.base + "/ok.pdf"));
    // Reached only when nothing was thrown; FAIL then ends the test.
    FAIL() << "a mismatch was accepted";
  } catch (const core::StateError& e) {
    EXPECT_NE(e.message().find("help download SHA-256 mismatch for " + host.base + "/ok.pdf"), std::string::npos);
  }
  EXPECT_EQ(fileText(target), "old");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".dl"));

  try {
    // The empty digest turns the hash check off, so the failure can come only from the status.
    core::runUntilComplete(downloadHelpFile(target, "", 0, record, host.base + "/gone.pdf"));
    FAIL() << "an HTTP error was accepted";
  } catch (const HelpDownloadHttpError& e) {
    // Position 0 means that the message begins with this text.
    EXPECT_EQ(std::string(e.what()).find("help download HTTP 503: "), 0u) << e.what();
  }
  EXPECT_EQ(fileText(target), "old");

  // No length from the server and none expected: no progress, but the file arrives.
  progress.clear();
  core::runUntilComplete(downloadHelpFile(target, "", 0, record, host.base + "/chunked.pdf"));
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(fileText(target), pdf);
  // The expected size stands in for the missing length.
  core::runUntilComplete(downloadHelpFile(target, "", 10000, record, host.base + "/chunked.pdf"));
  ASSERT_FALSE(progress.empty());
  // 5000 bytes received of 10000 expected. The download still succeeds, as the expected size is
  // never compared with the real one.
  EXPECT_DOUBLE_EQ(progress.back(), 0.5);
}

TEST_F(DownloadedHelpTest, AManualIsKeptForItsContentVersion) {
  const std::string pdf = "%PDF-1.4 manual";
  const auto manifest = [&](std::string version) {
    // The 15 in "bytes" is the length of the text in pdf.
    return R"({"schemaVersion": 1, "contentVersion": ")" + version + R"(", "manuals": {"en": {"file": "en.pdf", "sha256": ")" +
           sha256Of(pdf) + R"(", "bytes": 15}}})";
  };
  host.answers["/files/help/en.pdf"] = {200, pdf};
  host.answers["/files/help/help_packs_manifest.json"] = {200, manifest("3")};
  DownloadedHelpService service(host.base, home->root() / "library");
  std::vector<std::optional<double>> progress;
  auto watch = service.manualProgress().watch([&](const std::optional<double>& p) { progress.push_back(p); });

  // German has no manual: the English one, downloaded once, then kept.
  const auto file = core::runUntilComplete(service.manualFile({"de", "", "DE"}));
  EXPECT_EQ(file, home->root() / "library" / "manuals" / "user_manual_en.pdf");
  EXPECT_EQ(fileText(file), pdf);
  // The first recorded value is the 0.0 set when the download begins. The last is none, set by the
  // guard in fetchManualFile after the final 1.0.
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), std::nullopt);
  core::runUntilComplete(service.manualFile({"en", "", ""}));
  // The second request finds the file in place and version "3" stored under help_manual_en_ver, so
  // it returns without a download.
  EXPECT_EQ(host.requests["/files/help/en.pdf"], 1);
  EXPECT_EQ(host.requests["/files/help/help_packs_manifest.json"], 1);  // fetched once per process

  // Without a content version every request downloads again.
  host.answers["/files/help/help_packs_manifest.json"] = {200, manifest("")};
  // A new service is needed because the first one would go on using its remembered manifest with
  // version "3".
  DownloadedHelpService unversioned(host.base, home->root() / "library");
  core::runUntilComplete(unversioned.manualFile({"en", "", ""}));
  core::runUntilComplete(unversioned.manualFile({"en", "", ""}));
  // One download from the first service and two from this one. The file and the stored "3" are
  // still there, but an empty version never counts as current.
  EXPECT_EQ(host.requests["/files/help/en.pdf"], 3);
  // The callback writes to progress, which is destroyed before service, so it is disconnected
  // while both still exist.
  watch.disconnect();
}

TEST_F(DownloadedHelpTest, ManifestsAndEntriesThatCannotServeAreRefused) {
  // In order: a version that is too high, a version that is a string, JSON that is not an object,
  // and text that is not JSON.
  for (const char* bad : {R"({"schemaVersion": 2})", R"({"schemaVersion": "1"})", R"([1])", "not json"}) {
    host.answers["/files/help/help_packs_manifest.json"] = {200, bad};
    DownloadedHelpService service(host.base, home->root() / "library");
    EXPECT_THROW(core::runUntilComplete(service.fetchHelpPacksManifest()), core::Exception) << bad;
  }
  host.answers["/files/help/help_packs_manifest.json"] = {200, R"({"schemaVersion": 1, "manuals": {"de": {"file": "de.pdf"}}})"};
  DownloadedHelpService service(host.base, home->root() / "library");
  try {
    // fr is not listed, so the lookup falls back to en, which is not listed either; the message
    // therefore names en.
    core::runUntilComplete(service.manualFile({"fr", "", ""}));
    FAIL() << "no entry was accepted";
  } catch (const core::StateError& e) {
    EXPECT_EQ(e.message(), "DownloadedHelpService: no manual entry for \"en\" in manifest");
  }
  // An entry without its digest is never downloaded: nothing could check it.
  host.answers["/files/help/unchecked.pdf"] = {200, "%PDF-1.4 unchecked"};
  host.answers["/files/help/help_packs_manifest.json"] = {200, R"({"schemaVersion": 1, "manuals": {"en": {"file": "unchecked.pdf"}}})"};
  DownloadedHelpService unchecked(host.base, home->root() / "library");
  EXPECT_THROW(core::runUntilComplete(unchecked.manualFile({"en", "", ""})), core::StateError);
  // The count shows that the refusal comes before any request for the file, not after a failed
  // check.
  EXPECT_EQ(host.requests["/files/help/unchecked.pdf"], 0);
  EXPECT_FALSE(std::filesystem::exists(home->root() / "library" / "manuals" / "user_manual_en.pdf"));
  // A download whose digest differs leaves no file and stores no content version.
  host.answers["/files/help/tampered.pdf"] = {200, "%PDF-1.4 tampered"};
  // The digest belongs to a different text than the one served, so the download completes and then
  // fails the comparison.
  host.answers["/files/help/help_packs_manifest.json"] = {
      200, R"({"schemaVersion": 1, "contentVersion": "9", "manuals": {"en": {"file": "tampered.pdf", "sha256": ")" +
               sha256Of("%PDF-1.4 original") + R"("}}})"};
  DownloadedHelpService tampered(host.base, home->root() / "library");
  EXPECT_THROW(core::runUntilComplete(tampered.manualFile({"en", "", ""})), core::StateError);
  EXPECT_FALSE(std::filesystem::exists(home->root() / "library" / "manuals" / "user_manual_en.pdf"));
  EXPECT_FALSE(std::filesystem::exists(home->root() / "library" / "manuals" / "user_manual_en.pdf.dl"));
  // The version is written only after downloadHelpFile returns. Were it stored earlier, a later
  // request could take a file already in place for version "9".
  EXPECT_FALSE(core::runUntilComplete(core::PreferenceStore::obtain())->containsKey("help_manual_en_ver"));
  // A failed download puts the progress back to none and passes the failure on.
  host.answers["/files/help/help_packs_manifest.json"] = {
      200, R"({"schemaVersion": 1, "manuals": {"en": {"file": "missing.pdf", "sha256": ")" + sha256Of("x") + R"("}}})"};
  DownloadedHelpService failing(host.base, home->root() / "library");
  EXPECT_THROW(core::runUntilComplete(failing.manualFile({"en", "", ""})), HelpDownloadHttpError);
  // The progress had been set to 0.0 before the request, so none here shows that the guard also
  // ran while the exception passed through.
  EXPECT_EQ(failing.manualProgress().state(), std::nullopt);
}

TEST_F(DownloadedHelpTest, OverlappingRequestsForOneManualShareOneDownload) {
  const std::string pdf = "%PDF-1.4 shared";
  host.answers["/files/help/en.pdf"] = {200, pdf};
  host.answers["/files/help/help_packs_manifest.json"] = {
      200, R"({"schemaVersion": 1, "contentVersion": "", "manuals": {"en": {"file": "en.pdf", "sha256": ")" + sha256Of(pdf) +
               R"("}}})"};
  DownloadedHelpService service(host.base, home->root() / "library");
  std::vector<std::filesystem::path> got;
  for (int i = 0; i < 3; ++i) {
    // The lambda captures nothing and takes references as parameters. Captures would live in the
    // temporary closure, which is gone once this statement ends while the coroutine is still
    // suspended; service and got outlive it.
    core::spawn([](DownloadedHelpService& s, std::vector<std::filesystem::path>& out) -> core::Task<void> {
      out.push_back(co_await s.manualFile({"en", "", ""}));
    }(service, got));
  }
  while (got.size() < 3) g_main_context_iteration(nullptr, true);
  EXPECT_EQ(host.requests["/files/help/en.pdf"], 1);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(fileText(got[1]), pdf);
  // Once it ended, a new request downloads again (no content version keeps it).
  core::runUntilComplete(service.manualFile({"en", "", ""}));
  // The entry in the map is erased when the download ends, so this request starts its own and the
  // count goes from 1 to 2.
  EXPECT_EQ(host.requests["/files/help/en.pdf"], 2);
}

TEST_F(DownloadedHelpTest, ShippedManualsComeFirstAndHelpAssetsAreLookedUpInTheirFolder) {
  // The region is put into lower case, so BR becomes br in the path.
  EXPECT_EQ(shippedManualCandidates({"pt", "", "BR"}),
            (std::vector<std::string>{"assets/docs/user_manual_pt_br.pdf", "assets/docs/user_manual_pt.pdf",
                                      "assets/docs/user_manual_en.pdf"}));
  // The old code iw is mapped to he, and with no region the first form is left out.
  EXPECT_EQ(shippedManualCandidates({"iw", "", ""}),
            (std::vector<std::string>{"assets/docs/user_manual_he.pdf", "assets/docs/user_manual_en.pdf"}));
  const auto data = home->root() / "program-data";
  std::filesystem::create_directories(data / "assets/docs");
  // Only the file without a region is made, so the search has to go past pt_br to its second
  // candidate.
  std::ofstream(data / "assets/docs/user_manual_pt.pdf") << "pt manual";
  bool fetched = false;
  EXPECT_EQ(core::runUntilComplete(manualBytesForLocale(data, {"pt", "", "BR"}, [&] { fetched = true; })), "pt manual");
  // beforeDownload runs only when no shipped manual was found, so false shows that the download
  // path was not taken.
  EXPECT_FALSE(fetched);

  DownloadedHelpService service(host.base, home->root() / "library");
  EXPECT_EQ(service.localHelpAsset("assets/help/images/en/a.png"), std::nullopt);  // folder not resolved yet
  EXPECT_TRUE(core::runUntilComplete(service.ensureHelpAssets()));
  // Resolving the folder does not create it, so the test has to.
  std::filesystem::create_directories(service.helpAssetsFolder() / "assets/help/images/en");
  std::ofstream(service.helpAssetsFolder() / "assets/help/images/en/a.png") << "png";
  EXPECT_EQ(service.localHelpAsset("assets/help/images/en/a.png"), service.helpAssetsFolder() / "assets/help/images/en/a.png");
  EXPECT_EQ(service.localHelpAsset("assets/help/images/en/b.png"), std::nullopt);
  EXPECT_EQ(byteSizeClass(0), "e");
  EXPECT_EQ(byteSizeClass(16), "s");
  // One above the inclusive bound of 4096.
  EXPECT_EQ(byteSizeClass(4097), "xxl");
}

}  // namespace
}  // namespace qzv::help
