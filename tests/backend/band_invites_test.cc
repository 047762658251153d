// The band-invites function against the stand-in, as our client and the band service reach it:
// invites created and redeemed by a second account, the failure forms a client meets (a missing
// function, refusals sent as text, a relay error, a request never sent), the owner's role changes
// and the admin's limits, and a member's leave that keeps its readable band songs.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "bands/band_copy_access.h"
#include "bands/band_invites.h"
#include "bands/band_realtime.h"
#include "bands/band_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cluster.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "http.h"

namespace qzv::backend::testing {
namespace {

using bands::BandRole;
using database::Connection;
using database::SqlValue;
using nlohmann::json;

// Runs the app's own invite client and band service against the gateway, with a real library
// database in a temporary home playing the device. One backend client is shared by the whole
// fixture, so signInAs decides for whom the service and the invite client act. The tests arrange
// rows directly on both sides, make the call, then read the outcome on the server with server()
// and on the device with localCount(). Asynchronous calls are run to their end before the next
// step, except the last test's late write, which is polled for.
constexpr const char* kMemberPassword = "Secret-1a";

// The band copies the leave keeps: "c-open" opens, every other copy does not. It notes whether the
// band was marked as being left while its copies were opened.
class OpensOne final : public bands::BandCopyAccess {
 public:
  bool openedWhileMarked = false;
  // The copies passed in are ignored: the answer is the same single song whatever the band holds.
  // The mark is read at the moment of the call, because after the leave it is gone again. The band
  // id is taken by value, so it lives in the coroutine's own frame.
  core::Task<bands::OpenedCopies> openBandCopies(std::string bandId, std::vector<database::BandSong>) override {
    openedWhileMarked = core::Container::global().get<bands::BandsBeingLeft>().bandIds.contains(bandId);
    co_return bands::OpenedCopies{{"c-open", nlohmann::json{{"title", "Shared song"}}}};
  }
  // The remaining answers describe a device with no publish waiting, so they add nothing to the
  // leave.
  core::Task<bool> hasDeferredPublish(std::string) override { co_return false; }
  core::Task<int> retryDeferredPublishes() override { co_return 0; }
  core::Task<void> unpublishFromBand(std::string, std::string, std::string) override { co_return; }
};

class BandInvites : public ::testing::Test {
 protected:
  void SetUp() override {
    // The switches are emptied too: a test that stops at an ASSERT never reaches its switchesOff,
    // and its forced failure would otherwise carry over into the next test.
    admin.must("truncate public.songs, public.bands, public.band_members, public.band_account_memberships, "
               "public.band_invites, public.artists, functions.test_switches, auth.users, auth.mail_sink cascade");
    home = &core::installTempHome();
    // The setup goes into the container before ensure() is called below, so that the client is
    // made for the test gateway and keeps its preferences in the temporary home.
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = core::PreferenceStore::open(home->root() / "prefs.json");
    container.override(setup);
    const auto file = home->root() / "library.db";
    // The path is captured by value because the database keeps the opening function beyond the end
    // of SetUp, where the local variable is gone.
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    container.override<database::LibraryDatabase>(db);
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    // Each sign-up leaves its account signed in, so the tests start as Bob and call signInAs
    // before acting as Alice.
    alice = signUp("alice@example.com");
    bob = signUp("bob@example.com");
    // Built on the shared client, so a change of account also applies to the invite client the
    // tests fetch from the container.
    container.override<bands::BandInvitesClient>(std::make_shared<bands::BandInvitesClient>(client));
    core::seams().provide<bands::BandCopyAccess>(opening);
  }
  // The seam is withdrawn first, since the registry outlives the test. The main loop is drained
  // last, so that work queued by the sign-out and the closing runs while the fixture's members
  // still exist.
  void TearDown() override {
    core::seams().withdraw<bands::BandCopyAccess>();
    core::runUntilComplete(client->auth().signOut());
    core::runUntilComplete(db->close());
    core::drainMainLoop();
  }

  // An account confirmed through its mail (left signed in); gives its id.
  std::string signUp(const std::string& email) {
    // The client holds one session at a time, so the previous account is signed out before the
    // next one signs up.
    if (client->auth().currentSession()) core::runUntilComplete(client->auth().signOut());
    return signUpThroughMail(*client, email, kMemberPassword);
  }
  // Works for accounts made by signUp, which all share one password.
  void signInAs(const std::string& email) {
    core::runUntilComplete(client->auth().signOut());
    core::runUntilComplete(client->auth().signInWithPassword(email, kMemberPassword));
  }
  // Alice's band on the server and in the library.
  void aliceBand() {
    // No membership is written for Alice here; her ownership rests on owner_id alone.
    admin.must("insert into public.bands (id, name, owner_id) values ('b1', 'The Band', $1)", {alice});
    // Marked as synced, the state of a band the server already has, to match the row just inserted
    // there.
    local("INSERT INTO bands (id, name, owner_id, created_at, updated_at, sync_status, version)"
          " VALUES ('b1', 'The Band', ?, 1, 1, 'synced', 1)",
          {SqlValue(alice)});
  }
  // The references in the lambda stay valid because the task is finished before this method
  // returns.
  void local(const std::string& sql, std::vector<SqlValue> args = {}) {
    core::runUntilComplete(db->run([&](Connection& c) { c.execute(sql, args); }));
  }
  // Takes the first value as an integer and has no answer for an empty result, so it suits COUNT
  // queries, which give a row even for an empty table.
  std::int64_t localCount(const std::string& sql) {
    return core::runUntilComplete(db->run([&](Connection& c) { return c.queryValue(sql).value().integer(); }));
  }
  std::string server(const std::string& sql, std::vector<std::string> args = {}) {
    const auto rows = admin.must(sql, args).rows;
    return rows.empty() ? "<none>" : rows.at(0).at(0);
  }
  // A switch stays on for all following calls until switchesOff, which clears every switch at
  // once.
  void switchOn(const std::string& name) { admin.must("insert into functions.test_switches (name) values ($1)", {name}); }
  void switchesOff() { admin.must("delete from functions.test_switches"); }

  // The code of the InviteException a call ends with ("no failure" when it succeeds).
  template <class T>
  static std::string failureCode(core::Task<T> task) {
    // Only InviteException is turned into text; another exception passes through and fails the
    // test.
    try {
      core::runUntilComplete(std::move(task));
    } catch (const bands::InviteException& e) {
      // Gives "code: message", or the bare code when there is no message.
      return e.code() + (e.message() ? ": " + *e.message() : "");
    }
    return "no failure";
  }
  // "forbidden: some text" becomes "forbidden". Text without a colon stays whole, so a call that
  // unexpectedly succeeds shows up as "no failure".
  static std::string codeOnly(const std::string& failure) { return failure.substr(0, failure.find(':')); }

  core::Container& container = core::Container::global();
  Db admin{"postgres"};
  Db rest{"authenticator"};
  Http http;
  // Points at the home that installTempHome made; the fixture does not delete it.
  core::TempHome* home = nullptr;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::BackendClient> client;
  std::string alice, bob;
  // Held here as well as in the seam, so that a test can read what it noted after the leave.
  std::shared_ptr<OpensOne> opening = std::make_shared<OpensOne>();
};

// The service is made once and serves both accounts in turn. The steps build on each other: Bob's
// failed uses later on need the invite he has already redeemed.
TEST_F(BandInvites, ASecondAccountRedeemsACodeOnceAndEachFailureFormBecomesItsCode) {
  aliceBand();
  signInAs("alice@example.com");
  bands::BandService service(container);
  const auto invite = core::runUntilComplete(service.createInvite("b1", BandRole::member, bands::kDefaultInviteLifetime));
  ASSERT_TRUE(invite) << core::errorText(service.state().state().error);
  ASSERT_EQ(invite->code.size(), 6u);
  // A code such as ABCDEF is shown as ABC-DEF.
  EXPECT_EQ(bands::displayInviteCode(invite->code), invite->code.substr(0, 3) + "-" + invite->code.substr(3));
  // Rounding absorbs the moment between creating the invite and this query: 167.99 hours still
  // gives 168, the seven days of the default lifetime. The table was emptied, so the only row is
  // this invite.
  EXPECT_EQ(server("select round(extract(epoch from expires_at - now()) / 3600)::text || ' ' || role from public.band_invites"),
            "168 member");
  auto& invites = container.get<bands::BandInvitesClient>();
  // The owner's refused attempt must not use up the code, since Bob redeems the same one next.
  EXPECT_EQ(codeOnly(failureCode(invites.redeem(invite->code))), "self_invite");

  // Bob types it loosely; the second use is refused.
  signInAs("bob@example.com");
  std::string typed;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (const char c : invite->code) typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // For the code ABCDEF this sends " abc-def ", so the spaces, the hyphen and the lower case all
  // have to be undone before the code can match.
  const auto joined = core::runUntilComplete(service.redeemInvite(" " + typed.substr(0, 3) + "-" + typed.substr(3) + " "));
  ASSERT_EQ(joined, std::optional<std::string>("b1")) << core::errorText(service.state().state().error);
  EXPECT_EQ(server("select role || ' ' || status from public.band_account_memberships where user_id = $1", {bob}), "member active");
  EXPECT_EQ(server("select name || ' ' || account_role from public.band_members where user_id = $1", {bob}), "bob member");
  // Joining also leaves an artist on the device, with the same name and the account's address.
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM artists WHERE name = 'bob' AND email = 'bob@example.com'"), 1);
  EXPECT_EQ(codeOnly(failureCode(invites.redeem(invite->code))), "invite_invalid");
  // A member neither invites nor changes roles.
  EXPECT_EQ(codeOnly(failureCode(invites.create("b1", BandRole::viewer, 1))), "forbidden");

  // The forms of failure a client meets.
  switchOn("function_errors_as_text");
  // The refusal is the same as just before, so only its form has changed and the client must still
  // find the code in it.
  EXPECT_EQ(codeOnly(failureCode(invites.create("b1", BandRole::viewer, 1))), "forbidden") << "details as text";
  switchesOff();
  switchOn("band_invites_not_deployed");
  // Compared in full, because the message matters here as well as the code.
  EXPECT_EQ(failureCode(invites.create("b1", BandRole::viewer, 1)),
            "function_not_deployed: Invite backend is not deployed for this environment.");
  switchesOff();
  switchOn("function_relay_error");
  // The relay error arrives with HTTP status 200, so the client must not judge success by the
  // status alone. The made-up code ABCDEF does not matter, as the answer is the relay's.
  EXPECT_EQ(codeOnly(failureCode(invites.redeem("ABCDEF"))), "http_200") << "a relay error is a failure";
  switchesOff();
  // It has a preference file of its own, which keeps it apart from the fixture client's stored
  // state.
  cloud::BackendClient unreachable(cloud::BackendConfig{"http://127.0.0.1:9", Cluster::publishableKey},
                                   std::make_shared<cloud::TimeoutHttpClient>(),
                                   core::PreferenceStore::open(home->root() / "other.json"));
  // The client is a local variable, so the shared pointer gets a deleter that does nothing; the
  // default one would delete an object on the stack. The task ends within this expression, before
  // the temporaries go.
  EXPECT_EQ(codeOnly(failureCode(bands::BandInvitesClient(std::shared_ptr<cloud::BackendClient>(
                                                              &unreachable, [](cloud::BackendClient*) {}))
                                     .redeem("ABCDEF"))),
            "unknown")
      << "a request never sent";
}

TEST_F(BandInvites, OnlyTheOwnerChangesRolesAnAdminCannotRemoveTheOwnerAndALeaveKeepsReadableCopies) {
  aliceBand();
  // Alice's membership says 'admin', the same role Bob is about to get. What sets her apart as the
  // owner is owner_id, and the refusal to remove her depends on that.
  admin.must("insert into public.band_account_memberships (id, band_id, user_id, role, status, owner_id) values "
             "('ms-bob', 'b1', $1, 'member', 'active', $2), ('ms-alice', 'b1', $2, 'admin', 'active', $2)",
             {bob, alice});
  signInAs("alice@example.com");
  bands::BandService service(container);
  EXPECT_TRUE(core::runUntilComplete(service.changeMembershipRole("b1", "ms-bob", BandRole::admin)))
      << core::errorText(service.state().state().error);
  EXPECT_EQ(server("select role from public.band_account_memberships where id = 'ms-bob'"), "admin");

  // Bob, now an admin, may neither change roles nor remove the owner.
  signInAs("bob@example.com");
  // The calls go through the invite client directly, so the code compared is the one from the
  // failed call itself and not the service's state.
  auto& invites = container.get<bands::BandInvitesClient>();
  EXPECT_EQ(codeOnly(failureCode(invites.changeRole("ms-bob", BandRole::viewer))), "forbidden");
  EXPECT_EQ(codeOnly(failureCode(invites.removeMember("ms-alice"))), "forbidden");
  // Nor may a client write a membership otherwise than ending its own.
  EXPECT_EQ(rest.as(bob, "update public.band_account_memberships set role = 'owner' where id = 'ms-bob'").sqlstate, "42501");

  // Bob's device: the band, his membership, line-up entry and two copies, one of them readable.
  admin.must("insert into public.band_members (id, band_id, name, user_id, owner_id) values ('e-bob', 'b1', 'Bob', $1, $2)",
             {bob, alice});
  local("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at, updated_at)"
        " VALUES ('ms-bob', 'b1', ?, 'admin', 'active', 'synced', 1, 1)",
        {SqlValue(bob)});
  // The payloads need not be real, since OpensOne answers by copy id: c-open comes back as a song
  // and c-shut does not.
  local("INSERT INTO band_songs (id, band_id, song_id, payload, sync_status, created_at, updated_at) VALUES"
        " ('c-open', 'b1', 's-a', 'sealed', 'synced', 1, 1), ('c-shut', 'b1', 's-b', 'sealed', 'synced', 1, 1)");
  // Selects the band so that the leave has a selection to clear, which is checked at the end.
  container.get<bands::BandSelection>().selectedBandId.set(std::string("b1"));
  core::runUntilComplete(service.leaveBand("b1", true));
  ASSERT_EQ(service.state().state().status, bands::BandServiceStatus::idle) << core::errorText(service.state().state().error);
  // The membership row stays on the server with a new status and a deletion time; it is not
  // deleted.
  EXPECT_EQ(server("select status || ' ' || (deleted_at is not null) from public.band_account_memberships where id = 'ms-bob'"),
            "removed true");
  EXPECT_EQ(server("select (deleted_at is not null)::text from public.band_members where id = 'e-bob'"), "true");
  // Two copies went in and one could be opened, so exactly one song is left in the library.
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs WHERE title = 'Shared song'"), 1);
  EXPECT_TRUE(opening->openedWhileMarked) << "the membership-loss watcher leaves a band being left alone";
  // Counts cannot be negative, so a sum of 0 means that all three tables are empty.
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM bands") + localCount("SELECT COUNT(*) FROM band_songs") +
                localCount("SELECT COUNT(*) FROM band_account_memberships"),
            0);
  EXPECT_FALSE(container.get<bands::BandSelection>().selectedBandId.state());
  // The mark must be taken off once the leave is done, as it holds only while the band is being
  // left.
  EXPECT_TRUE(container.get<bands::BandsBeingLeft>().bandIds.empty());
}

// The server makes the added account's entry; a device that has not pulled it yet writes the typed
// name and line-up role once the entry arrives.
TEST_F(BandInvites, AnAccountAddedThroughTheServerGetsItsTypedDetailsWhenItsEntryArrives) {
  aliceBand();
  signInAs("alice@example.com");
  bands::BandService service(container);
  // " Bobby " is to be stored without its spaces, "bass" is the line-up role, and the unknown
  // account role must end as plain member.
  const auto added = core::runUntilComplete(
      service.addBandMember(std::nullopt, "b1", " Bobby ", bob, std::string("bass"), std::string("no such role")));
  EXPECT_FALSE(added) << "the server's entry has no local id";
  ASSERT_EQ(service.state().state().status, bands::BandServiceStatus::idle) << core::errorText(service.state().state().error);
  EXPECT_EQ(server("select role || ' ' || status from public.band_account_memberships where user_id = $1", {bob}), "member active");
  EXPECT_EQ(server("select name || ' ' || role from public.band_members where user_id = $1", {bob}), "Bobby bass");

  // The pull brings the entry as an older copy of it; the typed details follow.
  core::runUntilComplete(db->transaction([&](Connection& c) {
    // The row carries the account's own name and no line-up role, unlike the server's entry. Its
    // id is new to the device, so user_id is what links it to the typed details.
    c.execute("INSERT INTO band_members (id, band_id, name, user_id, position, sync_status, created_at, updated_at)"
              " VALUES ('e-srv', 'b1', 'bob', ?, 0, 'synced', 1, 1)",
              {SqlValue(bob)});
  }));
  // Announced after the transaction has ended, so that whoever reacts to it finds the row.
  db->announceTablesChanged({"band_members"});
  // The details are written in reaction to the announcement, at no fixed moment. The loop allows
  // 200 waits of 10 ms, about two seconds, and stops as soon as the name appears; if it never
  // does, the check below fails.
  for (int i = 0; i < 200 && localCount("SELECT COUNT(*) FROM band_members WHERE name = 'Bobby'") == 0; ++i)
    core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(10)));
  // The entry arrived as 'synced' and must now be 'pending', because the typed details are a local
  // change still to be sent.
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM band_members WHERE id = 'e-srv' AND name = 'Bobby' AND role = 'bass'"
                       " AND sync_status = 'pending'"),
            1);
  // Exactly one logged update: the details are applied once, even though writing them changes the
  // same table again.
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs WHERE record_id = 'e-srv' AND operation = 'update'"), 1);
}

}  // namespace
}  // namespace qzv::backend::testing
