// The keyring copy of the data key against a real gnome-keyring of its own per test (the slot
// items, one lookup for ten callers, a clear that a running lookup cannot undo, a locked
// collection, the stored key's clearing through the bootstrap), and the recovery of a refused
// write on a store that refuses as told.
#include "cloud/keys/secure_key_store.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "cloud/keys/data_key.h"
#include "cloud/keys/keyring_session.h"
#include "cloud/keys/session_keys.h"
#include "cloud/keys/key_prompts.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "core/temp_home.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/log_store.h"
#include "diagnostics/shared_services.h"
#include "engine/method_channel.h"

namespace qzv::cloud::e2ee {
namespace {

using testing::KeyringSession;

// Checks the key store on two levels. The `KeyringTest` cases run it against a live keyring
// session and look at the stored items from outside the store, then search the log and the console
// text captured here for key material. The recovery cases use an in-memory item store that refuses
// writes on demand and records its calls, so that the exact order of writes and deletes can be
// compared. Reads that overlap are spawned, and the test then sleeps in short steps until they
// have answered.
class KeyringConsole : public diagnostics::DebugConsole {
 public:
  void printLine(std::string_view text) override { lines += std::string(text) + "\n"; }
  std::string lines;
};

// 32 equal bytes, so different fills give keys that are easy to tell apart.
std::shared_ptr<LibraryDataKey> keyOf(std::uint8_t fill) {
  return std::make_shared<LibraryDataKey>(SecretKey(Bytes(32, fill)));
}

class KeyringTest : public ::testing::Test {
 protected:
  // Whether a later test of this suite runs in this process (its keyring needs a bus of its own).
  static bool anotherKeyringTestFollows() {
    // `seen` is updated after the check, so the current test does not count itself. With a filter,
    // tests that will not run are passed over through `should_run`.
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    const auto* current = ::testing::UnitTest::GetInstance()->current_test_info();
    bool seen = false;
    for (int i = 0; suite && i < suite->total_test_count(); ++i) {
      const auto* info = suite->GetTestInfo(i);
      if (seen && info->should_run()) return true;
      seen = seen || info == current;
    }
    return false;
  }
  void SetUp() override {
    // A skip in `SetUp` also skips the test body, so the bodies may use `session` and `store`
    // without checking them.
    if (!KeyringSession::available()) GTEST_SKIP() << "gnome-keyring, dbus-daemon or secret-tool missing";
    core::installTempHome();
    session = std::make_unique<KeyringSession>(anotherKeyringTestFollows());
    console = std::make_shared<KeyringConsole>();
    // From here on, console output resolved through the container lands in `lines`, where
    // `expectNoSecretIn` can search it.
    core::Container::global().override<diagnostics::DebugConsole>(console);
    prefs = core::PreferenceStore::open(session->folder() / "prefs.json");
    // Given the test's own preferences, so that the slot number is read from this session's folder
    // and not from the process's store.
    store = std::make_shared<SecureKeyStore>(makeLibsecretItemStore(), prefs);
  }
  // Nothing secret in what was logged or printed.
  void expectNoSecretIn(const std::vector<std::string>& secrets) {
    // Covers up to 4194304 (1 << 22) of the log's tail plus everything the console printed.
    const std::string logged = diagnostics::inMemoryLogTail(1 << 22) + console->lines;
    for (const auto& secret : secrets) EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }

  // Declared first and so destroyed last: the fixture lets go of its store and preferences before
  // the keyring session they rely on.
  std::unique_ptr<KeyringSession> session;
  std::shared_ptr<KeyringConsole> console;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<SecureKeyStore> store;
};

TEST_F(KeyringTest, TheKeyLivesUnderItsSlotsNameAndTenCallersShareOneLookup) {
  const auto key = keyOf(7);
  core::runUntilComplete(store->writeDataKey(key));
  // With no slot preference the slot is 0, whose item name has no suffix. The lookup goes through
  // the session, so it shows what the keyring holds and not what the store has cached.
  EXPECT_EQ(session->lookup("tamberlo_korvel_encryption_key"), base64Encode(key->key().bytes()));

  // A fresh process's store: ten readers at once, one lookup.
  auto fresh = std::make_shared<SecureKeyStore>(makeLibsecretItemStore(), prefs);
  // Sized before the loop, because each reader keeps a reference to its element until it has
  // answered.
  std::vector<std::shared_ptr<LibraryDataKey>> got(10);
  int done = 0;
  for (auto& slot : got)
    core::spawn([](SecureKeyStore& s, std::shared_ptr<LibraryDataKey>& into, int& n) -> core::Task<void> {
      // The first reader finds no cache and starts the lookup; the ones that arrive while it runs
      // wait on the same pending read.
      into = co_await s.readDataKeyOnce();
      ++n;
    }(*fresh, slot, done));
  while (done < 10) core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(5)));
  EXPECT_EQ(fresh->storeReads(), 1);
  for (const auto& k : got) {
    ASSERT_TRUE(k);
    // Compares the key bytes, since `fresh` decoded its own object from the keyring text.
    EXPECT_EQ(k->key(), key->key());
  }

  // Slot 2 is "<name>_s2"; the old item stays where it was.
  core::runUntilComplete(prefs->setInt(std::string(kDataKeySlotPreference), 2));
  // The same store object is used again, which shows that a write follows the changed slot
  // preference even though a key is already cached.
  const auto second = keyOf(9);
  core::runUntilComplete(store->writeDataKey(second));
  EXPECT_EQ(session->lookup("tamberlo_korvel_encryption_key_s2"), base64Encode(second->key().bytes()));
  EXPECT_EQ(session->lookup("tamberlo_korvel_encryption_key"), base64Encode(key->key().bytes()));

  // True needs both the keyring item and the preference copy to go without an error; an absent
  // preference copy does not count as one.
  EXPECT_TRUE(core::runUntilComplete(store->clearDataKey()));
  EXPECT_EQ(session->lookup("tamberlo_korvel_encryption_key_s2"), "");
  // The clear unset the loaded flag, so this goes back to the keyring and finds nothing under slot
  // 2.
  EXPECT_EQ(core::runUntilComplete(store->readDataKeyOnce()), nullptr);
  // The first key is also searched for as hex, in case bytes were logged in that form instead of
  // Base64.
  expectNoSecretIn({base64Encode(key->key().bytes()), base64Encode(second->key().bytes()), hexEncode(key->key().bytes())});
}

TEST_F(KeyringTest, AReadOvertakenByAClearDoesNotRefillTheCacheAndAnEmptyItemIsNoKey) {
  // Written through `store` so that `fresh` begins with an empty cache and has to ask the keyring.
  core::runUntilComplete(store->writeDataKey(keyOf(3)));
  auto fresh = std::make_shared<SecureKeyStore>(makeLibsecretItemStore(), prefs);
  std::shared_ptr<LibraryDataKey> lateAnswer;
  bool answered = false;
  core::spawn([](SecureKeyStore& s, std::shared_ptr<LibraryDataKey>& into, bool& flag) -> core::Task<void> {
    // What this late answer holds is left unchecked, because the lookup and the deletion race and
    // either may reach the keyring first.
    into = co_await s.readDataKeyOnce();
    flag = true;
  }(*fresh, lateAnswer, answered));
  // The clear starts while the lookup runs.
  core::runUntilComplete(fresh->clearDataKey());
  while (!answered) core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(5)));
  // The next reader looks again and finds nothing: the key did not come back.
  EXPECT_EQ(core::runUntilComplete(fresh->readDataKeyOnce()), nullptr);
  // One lookup before the clear and one after it. Had the overtaken read filled the cache, the
  // last reader would not have looked and the count would be 1.
  EXPECT_EQ(fresh->storeReads(), 2);

  session->store("tamberlo_korvel_encryption_key", "");
  auto again = std::make_shared<SecureKeyStore>(makeLibsecretItemStore(), prefs);
  EXPECT_EQ(core::runUntilComplete(again->readDataKeyOnce()), nullptr);
  EXPECT_EQ(core::runUntilComplete(again->readDataKeyOnce()), nullptr);
  // Two reads but one lookup: "no key" is cached like a key is.
  EXPECT_EQ(again->storeReads(), 1);
}

TEST_F(KeyringTest, ALockedCollectionKeepsTheKeyForTheSessionOnly) {
  session->lockCollection();
  const auto key = keyOf(5);
  // The refused write throws inside the store, and `persistDataKey` turns that into an outcome, so
  // nothing is thrown here.
  EXPECT_EQ(core::runUntilComplete(persistDataKey(*store, key, "unlock")), DataKeyPersistOutcome::sessionOnly);
  EXPECT_NE(diagnostics::inMemoryLogTail(1 << 20).find("active for this session only"), std::string::npos);
  try {
    // Goes to the item store directly, as `persistDataKey` would swallow the error whose reason is
    // checked below.
    core::runUntilComplete(makeLibsecretItemStore()->write("probe", "x"));
    ADD_FAILURE() << "a locked collection took a write";
  } catch (...) {
    EXPECT_EQ(secureStoreFailureReason(std::current_exception()), "libsecret");
  }
  // The password that protects the test keyring is searched for as well as the key.
  expectNoSecretIn({base64Encode(key->key().bytes()), testing::kKeyringTestPassword});
}

TEST_F(KeyringTest, ADeadStoredSessionClearsTheStoredKeyAndThePlaintextCopiesGoAtStart) {
  auto& container = core::Container::global();
  // Puts the fixture's store in the container, so that code which asks the container for a key
  // store works on this test's keyring.
  container.override<SecureKeyStore>(store);
  registerAccountEncryption(container);
  core::runUntilComplete(store->writeDataKey(keyOf(11)));
  // The key is now in two places, the keyring and the session's provider; the two expectations
  // after the clearing check one each.
  dataKeyProvider().set(keyOf(11));
  core::runUntilComplete(container.get<StoredDataKeyClearing>().clearDataKey());
  EXPECT_EQ(session->lookup("tamberlo_korvel_encryption_key"), "");
  EXPECT_EQ(readCurrentDataKey(), nullptr);

  // Planted after the clearing, because `clearDataKey` removes the data key's preference copy
  // itself and would leave `removePlaintextKeyCopies` nothing to show for it.
  core::runUntilComplete(prefs->setString(std::string(kDevDataKeyPreference), "old"));
  core::runUntilComplete(prefs->setString(std::string(kDevIdentitySeedPreference), "old"));
  core::runUntilComplete(removePlaintextKeyCopies(*prefs));
  EXPECT_FALSE(prefs->containsKey(kDevDataKeyPreference));
  EXPECT_FALSE(prefs->containsKey(kDevIdentitySeedPreference));
}

// A store that refuses as a keyring of another platform does, by name.
class RefusingItems final : public SecureItemStore {
 public:
  std::map<std::string, std::string> items;
  // Each write takes one failure from the front; once the queue is empty, writes succeed.
  std::deque<std::exception_ptr> writeFailures;
  std::vector<std::string> calls;
  core::Task<std::optional<std::string>> read(std::string name) override {
    calls.push_back("read " + name);
    const auto it = items.find(name);
    co_return it == items.end() ? std::nullopt : std::optional(it->second);
  }
  core::Task<void> write(std::string name, std::string value) override {
    // Recorded before the refusal, so a refused write appears in `calls` too.
    calls.push_back("write " + name);
    if (!writeFailures.empty()) {
      auto failure = writeFailures.front();
      writeFailures.pop_front();
      std::rethrow_exception(failure);
    }
    items[name] = value;
    co_return;
  }
  core::Task<void> remove(std::string name) override {
    calls.push_back("delete " + name);
    items.erase(name);
    co_return;
  }
};

// The status travels as the error's details, from where the log data yields the "os_status" that
// the recovery compares.
std::exception_ptr platformError(std::string code, std::string message, std::int64_t status) {
  return std::make_exception_ptr(engine::MethodCallError(engine::MethodCallError::Kind::error, std::move(code),
                                                         std::move(message), engine::Value(status), "PlatformException"));
}

TEST(SecureKeyStoreRecovery, RefusedWritesMoveToTheNextSlotOrRewriteOrPropagate) {
  core::installTempHome();
  // One refused first write and what must follow: the slot afterwards, the exact calls in order,
  // and whether the caller sees an exception.
  struct Case {
    std::string code, message;
    std::int64_t status;
    int slotAfter;
    std::vector<std::string> calls;
    bool throws;
  };
  // All start at slot 2. The first is recognised by its code and has the foreign status, so it
  // moves to slot 3. The second is recognised by its message with status 0, so the item is deleted
  // and rewritten in place. The third has the foreign status but neither a known code nor a known
  // message, so it is thrown on after one write.
  const std::vector<Case> cases = {
      {"-67068", "refused", -25244, 3,
       {"write tamberlo_korvel_encryption_key_s2", "write tamberlo_korvel_encryption_key_s3"}, false},
      {"other", "cannot find code object on disk", 0, 2,
       {"write tamberlo_korvel_encryption_key_s2", "delete tamberlo_korvel_encryption_key_s2",
        "write tamberlo_korvel_encryption_key_s2"},
       false},
      {"other", "refused", -25244, 2, {"write tamberlo_korvel_encryption_key_s2"}, true},
  };
  for (const auto& c : cases) {
    // Code and message together name a file of its own for each case, so the slot moved to 3 by
    // the first case does not reach the others.
    auto prefs = core::PreferenceStore::open(core::paths().applicationSupportDirectory() / (c.code + c.message + ".json"));
    core::runUntilComplete(prefs->setInt(std::string(kDataKeySlotPreference), 2));
    auto items = std::make_shared<RefusingItems>();
    // A single failure is queued, so the write made by the recovery goes through.
    items->writeFailures.push_back(platformError(c.code, c.message, c.status));
    SecureKeyStore store(items, prefs);
    bool threw = false;
    try {
      core::runUntilComplete(store.writeDataKey(keyOf(1)));
    } catch (...) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws) << c.message;
    EXPECT_EQ(store.readSlot(), c.slotAfter) << c.message;
    // Equality of the whole list also rules out extra retries and stray deletes.
    EXPECT_EQ(items->calls, c.calls) << c.message;
  }
  // The same status -128 in both lines shows the precedence: a libsecret code in any letter case
  // wins, and the status is consulted only without one.
  EXPECT_EQ(secureStoreFailureReason(platformError("LIBSECRET_write", "x", -128)), "libsecret");
  EXPECT_EQ(secureStoreFailureReason(platformError("other", "x", -128)), "user_canceled");
  EXPECT_EQ(secureStoreFailureReason(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);
  // A colon at position 0 binds to nobody and stays part of the seed, while the bound form comes
  // back as the pair it was made from.
  EXPECT_EQ(splitSeedBinding(":abc"), (std::pair<std::optional<std::string>, std::string>{std::nullopt, ":abc"}));
  EXPECT_EQ(splitSeedBinding(bindSeedText("u1", "c2VlZA==")),
            (std::pair<std::optional<std::string>, std::string>{"u1", "c2VlZA=="}));
}

}  // namespace
}  // namespace qzv::cloud::e2ee
