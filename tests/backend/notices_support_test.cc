// The maker's notices and the support reports against the stand-in: the fetch of notices and
// gates (a gate row without a minimum makes no snapshot), who may read and write the tables, and
// the support upload: the gate, attachments with one failing, the long payload, a Windows path's
// safe name, a repeated id, the older form of the row, and that a planted token and key never
// reach a row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/backend/backend_bootstrap.h"
#include "cluster.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "diagnostics/support_session_store.h"
#include "shell/notices.h"
#include "shell/support_upload.h"

namespace qzv::backend::testing {
namespace {

using nlohmann::json;

class NoticesAndSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.app_service_gates, public.app_notices, public.support_reports cascade");
    admin.must("delete from storage.objects where bucket_id = 'support-attachments'");
    char pattern[] = "/tmp/qzv-notices-prefs-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = core::PreferenceStore::open(folder / "prefs.json");
    core::Container::global().override(setup);
  }
  void TearDown() override {
    core::drainMainLoop();
    std::filesystem::remove_all(folder);
  }
  std::shared_ptr<cloud::BackendClient> client() { return core::runUntilComplete(cloud::backendBootstrap().ensure()); }
  std::string count(const std::string& sql) { return admin.must(sql).rows.at(0).at(0); }
  void notice(const std::string& id, const std::string& severity) {
    admin.must("insert into public.app_notices (id, severity, title_translations, body_translations, valid_from) "
               "values ($1, $2, '{\"en\": \"T\", \"de\": 5}', '{\"en\": \"B\"}', '2024-01-01T00:00:00Z')",
               {id, severity});
  }
  std::filesystem::path folder;
  Db admin{"postgres"};
};

TEST_F(NoticesAndSupport, NoticesAndGatesAreFetchedAndAGateWithoutMinimumMakesNoSnapshot) {
  notice("n1", "warning");
  notice("n2", "critical");
  admin.must("insert into public.app_service_gates (service, min_supported_version, notice_id) values "
             "('support_upload', '2.0.0', 'n2'), ('teleport', '1.0.0', null)");
  auto c = client();
  const auto snapshot = core::runUntilComplete(shell::fetchRemoteNotices(*c));
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->notices.size(), 2u);
  EXPECT_EQ(snapshot->notices[0].titleTranslations, (shell::Translations{{"en", "T"}}));
  ASSERT_EQ(snapshot->gates.size(), 1u);  // the unknown service is skipped
  EXPECT_EQ(snapshot->gates[0].service, shell::GatedService::supportUpload);
  EXPECT_EQ(snapshot->gates[0].noticeId, "n2");

  // A gate of a known service without a minimum: the whole fetch gives nothing.
  admin.must("insert into public.app_service_gates (service, min_supported_version) values ('sync', null)");
  EXPECT_FALSE(core::runUntilComplete(shell::fetchRemoteNotices(*c)));

  // Everyone reads; nobody but the service role writes.
  admin.must("set role anon");
  const auto anon = admin.exec("insert into public.app_notices (id) values ('x')");
  const auto anonReads = admin.exec("select count(*) from public.app_notices");
  admin.must("reset role");
  EXPECT_FALSE(anon.ok);
  EXPECT_TRUE(anonReads.ok);
  EXPECT_FALSE(admin.as(kAlice, "insert into public.app_service_gates (service) values ('live_session')").ok);
  EXPECT_TRUE(admin.as(kAlice, "select count(*) from public.app_notices").ok);
}

TEST_F(NoticesAndSupport, TheUploadStoresOneRowWithItsAttachmentsAndNothingSecret) {
  client();
  shell::SupportReport r;
  r.version = "1.4.0";
  r.category = "other";
  r.localeTag = "de-DE";
  r.comment = "It broke. refresh_token=abc123secret";
  r.reporterEmail = "me@example.org";
  std::string payload(150'000, 'x');
  payload += "\nAuthorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJlc2ln\n"
             "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\nend";
  r.payload = payload;
  r.attachments = {{"C:\\Users\\me\\my photo (1).png", "png-bytes", "image/png"},
                   {"big.pdf", std::string(33 * 1024 * 1024, 'p'), "application/pdf"},  // refused by the gateway
                   {"third.jpg", "jpg", "image/jpeg"}};
  const auto outcome = core::runUntilComplete(shell::uploadSupportReport(r));
  EXPECT_TRUE(outcome.sent);
  EXPECT_EQ(outcome.failedAttachments, 1);
  const auto row = admin.must("select length(payload), attachment_paths::text, client_meta->>'attachments_attempted', "
                              "client_meta->>'attachments_failed', client_meta ? 'attachments_error', payload, comment, "
                              "reporter_email, platform, user_id from public.support_reports")
                       .rows;
  ASSERT_EQ(row.size(), 1u);
  EXPECT_LE(std::stoi(row[0][0]), 120'000);
  EXPECT_NE(row[0][1].find("anon/"), std::string::npos);
  EXPECT_NE(row[0][1].find("_0_my_photo__1_.png"), std::string::npos);
  EXPECT_NE(row[0][1].find("_2_third.jpg"), std::string::npos);
  EXPECT_EQ(row[0][1].find("_1_big.pdf"), std::string::npos);  // the refused one is not listed
  EXPECT_EQ(row[0][2], "3");
  EXPECT_EQ(row[0][3], "1");
  EXPECT_EQ(row[0][4], "t");
  for (const char* secret : {"eyJhbGciOiJIUzI1NiJ9", "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "abc123secret"}) {
    EXPECT_EQ(row[0][5].find(secret), std::string::npos) << secret;
    EXPECT_EQ(row[0][6].find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(row[0][5].ends_with("end"));
  EXPECT_EQ(row[0][7], "me@example.org");
  EXPECT_EQ(row[0][8], "linux");
  EXPECT_EQ(row[0][9], "<null>");
  EXPECT_EQ(count("select count(*) from storage.objects where bucket_id = 'support-attachments'"), "2");
  // Each stored attachment keeps the hour's cache its upload asked for.
  EXPECT_EQ(count("select string_agg(distinct cache_control, ',') from storage.objects where bucket_id = "
                  "'support-attachments'"),
            "max-age=3600");

  // Nobody reads the reports back; an object is never replaced.
  EXPECT_FALSE(admin.as(kAlice, "select * from public.support_reports").ok);
}

TEST_F(NoticesAndSupport, ARepeatedIdCountsAsSentAndTheOlderRowFormIsTriedAfterARefusal) {
  client();
  const std::string id = "22222222-2222-4222-8222-222222222222";
  ASSERT_TRUE(admin.exec("insert into public.support_reports (id, app_version, platform, category, payload) values "
                         "($1, '1', 'linux', 'other', 'p')",
                         {id})
                  .ok);
  // The table refuses a repeat of the same id with 23505.
  admin.must("set role anon");
  auto repeat = admin.exec("insert into public.support_reports (id, app_version, platform, category, payload) values "
                           "($1, '1', 'linux', 'other', 'p')",
                           {id});
  admin.must("reset role");
  EXPECT_EQ(repeat.sqlstate, "23505");

  // A backend that names the two columns email and message: the second form stores the row.
  admin.must("alter table public.support_reports rename column reporter_email to email");
  admin.must("alter table public.support_reports rename column comment to message");
  admin.must("notify pgrst, 'reload schema'");
  shell::SupportReport r;
  r.version = "1.4.0";
  r.category = "other";
  r.comment = "older backend";
  r.payload = "report";
  const auto outcome = core::runUntilComplete(shell::uploadSupportReport(r));
  admin.must("alter table public.support_reports rename column email to reporter_email");
  admin.must("alter table public.support_reports rename column message to comment");
  admin.must("notify pgrst, 'reload schema'");
  EXPECT_TRUE(outcome.sent);
  EXPECT_EQ(count("select count(*) from public.support_reports where comment = 'older backend'"), "1");
}

TEST_F(NoticesAndSupport, EarlierRunsLogsAreSentOnceEachAndCleanRunsOnlyMarked) {
  core::installTempHome();
  client();
  const auto dir = diagnostics::SupportSessionStore::supportSessionsDir();
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  };
  write("20260101T000000000_0001.log", "HEADER\nclean run\n");
  write("20260101T000000000_0001.clean", "");
  write("20260102T000000000_0002.log", "HEADER\ncrashed run token=abcdef123456\n");
  write("20260102T000000000_0002.incident", "sync");
  write("20260103T000000000_0003.log", "HEADER\nquit began\n");
  write("20260103T000000000_0003.quitting", "app");
  const std::string partly = "HEADER\nsent before\nafter the report\n";
  write("20260104T000000000_0004.log", partly);
  write("20260104T000000000_0004.reported",
        diagnostics::SupportReportedMark{static_cast<std::int64_t>(std::string("HEADER\nsent before\n").size()), 7,
                                         "R1"}
            .toJson());
  auto& sessions = core::Container::global().get<diagnostics::SupportSessionStore>();
  core::runUntilComplete(sessions.begin("HEADER\n"));
  // Two sweeps at once: each log is stored once, under the id its first attempt reserved.
  core::Lifetime owner;
  owner.spawn(shell::sweepUnsentPriorLogs("1.4.0", "en", ""));
  core::runUntilComplete(shell::sweepUnsentPriorLogs("1.4.0", "en", ""));
  for (int i = 0; i < 50 && owner.activeChains() > 0; ++i) core::drainMainLoop();
  const auto rows = admin.must("select category, comment, payload from public.support_reports order by comment").rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "sync");
  EXPECT_EQ(rows[0][1], "Recovered prior-session log (20260102T000000000_0002)");
  EXPECT_EQ(rows[0][2].find("abcdef123456"), std::string::npos);  // the token never reaches the row
  EXPECT_EQ(rows[1][0], "shutdown");
  EXPECT_EQ(rows[1][1], "Recovered prior-session log (20260103T000000000_0003, quit did not finish)");
  EXPECT_NE(rows[1][2].find("Quit: began, never finished (recorded by app)"), std::string::npos);
  EXPECT_EQ(rows[2][1], "Recovered prior-session log (20260104T000000000_0004, after report R1)");
  EXPECT_TRUE(rows[2][2].starts_with("HEADER\n(Continued after report R1: the lines before it were sent with that "
                                     "report.)\nafter the report"));
  for (const char* id : {"20260101T000000000_0001", "20260102T000000000_0002", "20260103T000000000_0003",
                         "20260104T000000000_0004"})
    EXPECT_TRUE(std::filesystem::exists(dir / (std::string(id) + ".sent"))) << id;
  // A later sweep sends nothing more.
  core::runUntilComplete(shell::sweepUnsentPriorLogs("1.4.0", "en", ""));
  EXPECT_EQ(count("select count(*) from public.support_reports"), "3");
}

}  // namespace
}  // namespace qzv::backend::testing
