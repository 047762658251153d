// The library data key, its password wrap and the checks against the account.
#include "cloud/keys/data_key.h"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "chordpro/sealed_text.h"
#include "cloud/backend/backend_client.h"
#include "cloud/keys/rekey_bookkeeping.h"
#include "cloud/keys/rekey_sweep.h"
#include "cloud/keys/secure_key_store.h"
#include "cloud/e2ee/kek_derivation.h"
#include "cloud/backend/rest_client.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_row_codec.h"
#include "core/container.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud::e2ee {

namespace {

// Derives a key-encryption key from a password, resolves the data key from the wraps on the
// profile row, and answers a sync cycle's key checks. Columns pass through `WrapRecord::fromRow`
// into `resolveDataKey`, which needs no backend; writes go back through `ProfileKeyColumns`.
// `CycleKeys` adapts the free functions to the cycle and carries the fingerprint answer from
// `probeAccountKey` to `ensureWrapInCycle` in `status_`. The session key and the set of users
// already handled live in the container, so they outlast one cycle. Read failures get answers of
// their own, so an unreachable server is not taken for a wrong key or an absent wrap.
std::string wrapErrorKind(const std::exception_ptr& error) { return diagnostics::classifyErrorKind(error); }

// Blank text counts as no wrap, so a column holding "" or " \n" sends `resolveDataKey` down the
// same path as a null one.
bool blankWrap(const std::optional<std::string>& text) {
  if (!text) return true;
  return text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Absent and null both read as none, but another type throws. The throw matters: `readWrapRecord`
// turns it into a failed read, whereas none would pass for an account without a wrap and let the
// password's key stand in as the data key.
std::optional<std::string> textColumn(const core::Json& row, const char* name) {
  const auto it = row.find(name);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("profile column of another type: ") + name);
  return it->get<std::string>();
}

// The backend form of the key columns, fixed to one account: its reads and updates filter on
// `userId_`. Errors of the client pass through to the callers, which decide what a failure means.
class BackendProfileKeyColumns final : public ProfileKeyColumns {
 public:
  BackendProfileKeyColumns(std::shared_ptr<BackendClient> client, std::string userId)
      : client_(std::move(client)), userId_(std::move(userId)) {}

  core::Task<std::optional<WrapRecord>> readWrap() override {
    auto rows = co_await client_->from("profiles")
                    .select("e2ee_wrapped_dk,e2ee_wrapped_dk_pending,e2ee_wrap_version")
                    .eq("id", userId_)
                    .limit(1)
                    .execute();
    // No row gives none, which is different from a row whose wrap columns are null;
    // `WrapRecord::isMissing` covers the second case.
    if (!rows.is_array() || rows.empty()) co_return std::nullopt;
    co_return WrapRecord::fromRow(rows.at(0));
  }
  core::Task<void> updateColumns(core::Json values) override {
    co_await client_->from("profiles").update(std::move(values)).eq("id", userId_).execute();
  }
  core::Task<std::optional<std::string>> readFingerprint() override {
    auto rows = co_await client_->from("profiles").select("e2ee_key_fingerprint").eq("id", userId_).limit(1).execute();
    if (!rows.is_array() || rows.empty()) co_return std::nullopt;
    co_return textColumn(rows.at(0), "e2ee_key_fingerprint");
  }
  core::Task<void> writeFingerprint(std::string fingerprint) override {
    co_await updateColumns({{"e2ee_key_fingerprint", fingerprint}});
  }

 private:
  std::shared_ptr<BackendClient> client_;
  std::string userId_;
};

// GLib's clock gives microseconds since the Unix epoch in UTC, so the local time zone has no part
// in the stamp.
std::string wrapWriteTime() { return isoUtcText(g_get_real_time()); }

}  // namespace

DataKeyProvider& dataKeyProvider() { return core::Container::global().get<DataKeyProvider>(); }
std::shared_ptr<LibraryDataKey> readCurrentDataKey() { return dataKeyProvider().state(); }

std::string saltEmail(std::string_view email) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(email.data(), static_cast<int32_t>(email.size())));
  text.toLower(icu::Locale::getRoot());
  text.trim();
  std::string out;
  text.toUTF8String(out);
  return out;
}

core::Task<std::shared_ptr<LibraryDataKey>> deriveKeyFromPassword(std::string email, std::string password) {
  const std::string salt = saltEmail(email);
  Bytes secret(password.begin(), password.end());
  // The typed password is wiped before the first suspension, so this coroutine's frame does not
  // hold it while the derivation runs; `secret` is moved into the call.
  wipeBytes(password);
  auto derived = co_await pbkdf2Sha256(KekDerivationParameters{}, Bytes(salt.begin(), salt.end()), std::move(secret));
  co_return std::make_shared<LibraryDataKey>(SecretKey(std::move(derived)));
}

WrapRecord WrapRecord::fromRow(const core::Json& row) {
  WrapRecord record;
  record.current = textColumn(row, "e2ee_wrapped_dk");
  record.pending = textColumn(row, "e2ee_wrapped_dk_pending");
  const auto it = row.find("e2ee_wrap_version");
  if (it != row.end() && !it->is_null()) {
    if (!it->is_number()) throw std::invalid_argument("profile column of another type: e2ee_wrap_version");
    // Read through a double, so 2 and 2.0 both give 2. An absent or null version stays unset, and
    // `isNewerFormat` then counts it as 1.
    record.version = static_cast<std::int64_t>(it->get<double>());
  }
  return record;
}

bool WrapRecord::hasCurrent() const { return !blankWrap(current); }
bool WrapRecord::hasPending() const { return !blankWrap(pending); }

const char* resolutionName(DataKeyResolutionKind kind) {
  switch (kind) {
    case DataKeyResolutionKind::unwrapped: return "unwrapped";
    case DataKeyResolutionKind::unwrappedFromPending: return "unwrappedFromPending";
    case DataKeyResolutionKind::legacyDerived: return "legacyDerived";
    case DataKeyResolutionKind::wrongKek: return "wrongKek";
    case DataKeyResolutionKind::unsupportedVersion: return "unsupportedVersion";
    case DataKeyResolutionKind::wrapUnreadable: return "wrapUnreadable";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about switches can point out a newly added kind.
  return "unknown";
}

// Null stands for every way of not opening: text that is not Base64, a box that is too short, a
// throw while opening, or a plain text of the wrong length. The caller therefore cannot tell a
// wrong password from a damaged wrap.
std::shared_ptr<LibraryDataKey> unwrapDataKey(const LibraryDataKey& kek, std::string_view wrap) {
  auto bytes = base64Decode(wrap);
  if (!bytes || bytes->size() < kMinimumBoxLength) return nullptr;
  try {
    auto plain = openSealedFrame(parseAesGcmBox(*bytes), kek.key().bytes());
    // A box can open and still not hold a key. Plain text of another length is wiped before it is
    // dropped, since it came out of a key's wrap.
    if (plain.size() != kKeyLength) {
      wipeBytes(plain);
      return nullptr;
    }
    return std::make_shared<LibraryDataKey>(SecretKey(std::move(plain)));
  } catch (...) {
    return nullptr;
  }
}

// The order of the tests carries the meaning. A failed read is ruled out first, because its record
// is empty too and would otherwise end as `legacyDerived`. `kek` must not be null once a wrap is
// present, as it is dereferenced to open it.
DataKeyResolution resolveDataKey(const std::shared_ptr<LibraryDataKey>& kek, const WrapRead& read) {
  if (read.failed) return {DataKeyResolutionKind::wrapUnreadable, nullptr};
  const auto& record = read.record;
  // Without a wrap the password's own key is the data key, so `kek` itself is handed back.
  if (!record || record->isMissing()) return {DataKeyResolutionKind::legacyDerived, kek};
  // Stops before any attempt to open: with version 2 and a filled column the answer is
  // `unsupportedVersion`, even if this code could have opened the box.
  if (record->isNewerFormat()) return {DataKeyResolutionKind::unsupportedVersion, nullptr};
  if (record->hasCurrent())
    if (auto key = unwrapDataKey(*kek, *record->current)) return {DataKeyResolutionKind::unwrapped, key};
  // The pending wrap is tried after the current one fails or is blank. If `kek` opens only the
  // pending wrap, the key is still found, and the separate kind tells the caller which column it
  // came from.
  if (record->hasPending())
    if (auto key = unwrapDataKey(*kek, *record->pending)) return {DataKeyResolutionKind::unwrappedFromPending, key};
  return {DataKeyResolutionKind::wrongKek, nullptr};
}

std::string wrapDataKey(const LibraryDataKey& key, const LibraryDataKey& wrappingKey) {
  return aesGcmEncrypt(key.key().bytes(), wrappingKey.key().bytes()).text();
}

std::shared_ptr<ProfileKeyColumns> profileKeyColumns(std::shared_ptr<BackendClient> client, std::string userId) {
  return std::make_shared<BackendProfileKeyColumns>(std::move(client), std::move(userId));
}

core::Task<WrapRead> readWrapRecord(ProfileKeyColumns& columns) {
  try {
    co_return WrapRead{co_await columns.readWrap(), false};
  } catch (...) {
    diagnostics::logToChannel("e2ee", "wrap record read failed; no key is taken from it", nullptr,
                              {{"kind", wrapErrorKind(std::current_exception())}});
  }
  co_return WrapRead{std::nullopt, true};
}

// The four columns go in one update, so the new current wrap and the cleared pending one arrive
// together. A pending wrap left behind would still be tried by `resolveDataKey` whenever the
// current one did not open.
core::Task<void> writeWrapColumns(ProfileKeyColumns& columns, std::string wrap) {
  co_await columns.updateColumns({{"e2ee_wrapped_dk", wrap},
                                  {"e2ee_wrapped_dk_pending", nullptr},
                                  {"e2ee_wrap_version", 1},
                                  {"e2ee_wrap_updated_at", wrapWriteTime()}});
}

const char* keyStatusName(E2eeKeyStatus status) {
  switch (status) {
    case E2eeKeyStatus::claimed: return "claimed";
    case E2eeKeyStatus::match: return "match";
    case E2eeKeyStatus::mismatch: return "mismatch";
    case E2eeKeyStatus::unknown: return "unknown";
  }
  return "unknown";
}

// Compares the local key's fingerprint with the one on the profile, and the first key to meet an
// empty column claims it. A failed read answers `unknown` and must not reach the claim, or a key
// could be written over a fingerprint that was merely unreadable.
core::Task<E2eeKeyStatus> checkKeyFingerprint(ProfileKeyColumns& columns, const DataKeyFingerprints& fingerprints) {
  std::optional<std::string> stored;
  try {
    stored = co_await columns.readFingerprint();
  } catch (...) {
    diagnostics::logBasic("e2ee", "fingerprint fetch failed", {{"kind", wrapErrorKind(std::current_exception())}});
    co_return E2eeKeyStatus::unknown;
  }
  if (!stored || stored->empty()) {
    try {
      co_await columns.writeFingerprint(fingerprints.versioned);
      diagnostics::logBasic("e2ee", "key fingerprint claimed", {{"fp_v2", fingerprints.versioned}});
    } catch (...) {
      diagnostics::logBasic("e2ee", "fingerprint claim failed", {{"kind", wrapErrorKind(std::current_exception())}});
    }
    co_return E2eeKeyStatus::claimed;
  }
  switch (fingerprints.matchFingerprint(*stored)) {
    case KeyFingerprintComparison::match: co_return E2eeKeyStatus::match;
    case KeyFingerprintComparison::mismatch:
      diagnostics::logWarning("e2ee", "key fingerprint MISMATCH", nullptr,
                              {{"server", *stored}, {"local_v2", fingerprints.versioned}});
      co_return E2eeKeyStatus::mismatch;
    // A fingerprint this code cannot interpret proves nothing about the key, so it gives `unknown`
    // rather than `mismatch`, and the column keeps its value.
    case KeyFingerprintComparison::unknownFormat:
      diagnostics::logBasic("e2ee", "key fingerprint in an unknown format",
                            {{"server", *stored}, {"local_v2", fingerprints.versioned}});
      co_return E2eeKeyStatus::unknown;
  }
  co_return E2eeKeyStatus::unknown;
}

const char* migrationName(WrapMigrationOutcome outcome) {
  switch (outcome) {
    case WrapMigrationOutcome::alreadyWrapped: return "alreadyWrapped";
    case WrapMigrationOutcome::written: return "written";
    case WrapMigrationOutcome::foreignKey: return "foreignKey";
    case WrapMigrationOutcome::unsupportedVersion: return "unsupportedVersion";
    case WrapMigrationOutcome::failed: return "failed";
  }
  return "failed";
}

// Gives an account its first wrap, and only once the key is shown to be the account's. `known`
// saves a second fingerprint request; without it the check is made here. The record is read
// afresh, so a wrap that another device has written in the meantime ends the work as
// `alreadyWrapped`.
core::Task<WrapMigrationOutcome> ensureWrap(ProfileKeyColumns& columns, const LibraryDataKey& key,
                                            std::optional<E2eeKeyStatus> known) {
  std::optional<WrapRecord> record;
  try {
    record = co_await columns.readWrap();
  } catch (...) {
    diagnostics::logBasic("e2ee_wrap", "record fetch failed", {{"kind", wrapErrorKind(std::current_exception())}});
    co_return WrapMigrationOutcome::failed;
  }
  if (record && record->isNewerFormat()) {
    diagnostics::logWarning("e2ee_wrap", "account uses a newer wrap format", nullptr,
                            {{"version", record->version ? std::to_string(*record->version) : std::string("unknown")}});
    co_return WrapMigrationOutcome::unsupportedVersion;
  }
  if (record && !record->isMissing()) co_return WrapMigrationOutcome::alreadyWrapped;
  const auto fingerprints = DataKeyFingerprints::of(key.key().bytes());
  const auto status = known ? *known : co_await checkKeyFingerprint(columns, fingerprints);
  // `unknown` is refused along with `mismatch`, although the outcome is called `foreignKey`.
  // Adopting a key that was not confirmed could fix the wrong one as the account's data key.
  if (status != E2eeKeyStatus::match && status != E2eeKeyStatus::claimed) {
    diagnostics::logBasic("e2ee_wrap", "migration refused", {{"status", keyStatusName(status)}, {"fp", fingerprints.versioned}});
    co_return WrapMigrationOutcome::foreignKey;
  }
  // After this write the same password leads to the same key by another route: its derived key
  // opens the wrap and finds itself inside. `resolveDataKey` then answers `unwrapped` where it
  // answered `legacyDerived` before.
  try {
    // A legacy account's data key is its password's key: the key under itself is its wrap.
    co_await writeWrapColumns(columns, wrapDataKey(key, key));
  } catch (...) {
    diagnostics::logBasic("e2ee_wrap", "migration write failed", {{"kind", wrapErrorKind(std::current_exception())}});
    co_return WrapMigrationOutcome::failed;
  }
  diagnostics::logToChannel("e2ee_wrap", "adopted the derived key as the account data key", nullptr,
                            {{"fp", fingerprints.versioned}, {"version", 1}});
  co_return WrapMigrationOutcome::written;
}

namespace {
// Ids for which the wrap was attempted and need not be tried again. It sits in the container and
// not in `CycleKeys`, so another `CycleKeys` object on the same container shares it.
struct EnsuredUsers {
  std::set<std::string> ids;
};

std::optional<std::string> signedInUserId(core::Container& container) {
  const auto user = container.get<CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}
}  // namespace

core::Task<void> ensureWrapInCycle(core::Container& container, std::optional<E2eeKeyStatus> known) {
  const auto userId = signedInUserId(container);
  const auto key = container.get<DataKeyProvider>().state();
  const auto client = container.get<BackendClientProvider>().state();
  // Tested before the id is recorded: a cycle that has no key or no client yet must not use up the
  // user's one attempt.
  if (!userId || !key || !client) co_return;
  auto& ensured = container.get<EnsuredUsers>().ids;
  // The id goes in before the first suspension, so an overlapping cycle for the same user finds
  // it, gets false from `insert` and leaves. Two cycles thus do not both write a first wrap.
  if (!ensured.insert(*userId).second) co_return;
  auto columns = profileKeyColumns(client, *userId);
  const auto outcome = co_await ensureWrap(*columns, *key, known);
  diagnostics::logBasic("e2ee_wrap", "ensure in cycle", {{"outcome", migrationName(outcome)}});
  // Only `failed` gives the attempt back. After `foreignKey` or `unsupportedVersion` the id stays,
  // and later cycles do not ask again.
  if (outcome == WrapMigrationOutcome::failed) container.get<EnsuredUsers>().ids.erase(*userId);
}

namespace {
// Walks the sampled rows' fields in order: verified at the first that opens; remembers one that
// looks sealed and does not.
bool anyOpens(const core::Json& rows, std::initializer_list<const char*> fields, const LibraryDataKey& key,
              bool& sawSealed) {
  if (!rows.is_array()) return false;
  for (const auto& row : rows) {
    for (const char* field : fields) {
      const auto it = row.find(field);
      if (it == row.end() || !it->is_string()) continue;
      const auto& text = it->get_ref<const std::string&>();
      if (!chordpro::looksLikeCiphertext(text)) continue;
      if (decryptFieldOrNull(key.key(), text)) return true;
      // One sealed field that does not open is not the verdict, since the sample may hold rows
      // under different keys. If the first title fails and the second opens, the answer is still
      // true, and the caller then ignores this flag.
      sawSealed = true;
    }
  }
  return false;
}
}  // namespace

core::Task<CryptoUnlockVerification> verifyKeyAgainstRemote(BackendClient& client, std::string userId,
                                                            const LibraryDataKey& key) {
  // The short name columns are asked first, so the song texts are fetched only when no name
  // opened. `sawSealed` carries over both passes.
  try {
    bool sawSealed = false;
    auto rows = co_await client.from("songs").select("title,artist,album").eq("owner_id", userId).limit(64).execute();
    if (anyOpens(rows, {"title", "artist", "album"}, key, sawSealed)) co_return CryptoUnlockVerification::verified;
    rows = co_await client.from("songs").select("title,artist,album,chordpro_text").eq("owner_id", userId).limit(64).execute();
    if (anyOpens(rows, {"title", "artist", "album", "chordpro_text"}, key, sawSealed))
      co_return CryptoUnlockVerification::verified;
    // A sample without any ciphertext contradicts no key, so an empty library counts as verified.
    // `invalidKey` needs at least one sealed field and none that opened.
    co_return sawSealed ? CryptoUnlockVerification::invalidKey : CryptoUnlockVerification::verified;
  } catch (...) {
  }
  co_return CryptoUnlockVerification::unknown;
}

// Looks for sealed text without needing a key. The answer covers a sample of at most 64 songs, so
// `notEncrypted` means that none was found there.
core::Task<RemoteE2eeProbeState> probeRemoteEncryption(BackendClient& client, std::string userId) {
  core::Json rows;
  try {
    rows = co_await client.from("songs").select("title,artist,album,chordpro_text").eq("owner_id", userId).limit(64).execute();
  } catch (...) {
    diagnostics::logToChannel("sync", "E2EE remote probe failed", std::current_exception());
    co_return RemoteE2eeProbeState::unknown;
  }
  std::int64_t index = 0;
  // An answer that is not an array is walked as an empty one and ends as `notEncrypted`; only a
  // thrown request gives `unknown`.
  for (const auto& row : rows.is_array() ? rows : core::Json::array()) {
    for (const char* field : {"title", "artist", "album", "chordpro_text"}) {
      const auto it = row.find(field);
      if (it == row.end() || !it->is_string() || !chordpro::looksLikeCiphertext(it->get_ref<const std::string&>())) continue;
      diagnostics::logBasic("e2ee_probe", "remote songs look encrypted", {{"first_hit", field}, {"sample_index", index}});
      diagnostics::logAdvanced("e2ee_probe", "row snapshot", {{"hit_field", field}});
      co_return RemoteE2eeProbeState::encrypted;
    }
    ++index;
  }
  diagnostics::logAdvanced("e2ee_probe", "no opaque ciphertext in sample rows");
  co_return RemoteE2eeProbeState::notEncrypted;
}

core::Task<std::optional<E2eeKeyStatus>> probeAccountKey(ProfileKeyColumns& columns, const LibraryDataKey& key) {
  try {
    co_return co_await checkKeyFingerprint(columns, DataKeyFingerprints::of(key.key().bytes()));
  } catch (...) {
    diagnostics::logBasic("e2ee", "account key probe failed", {{"kind", wrapErrorKind(std::current_exception())}});
  }
  co_return std::nullopt;
}

core::Task<std::shared_ptr<LibraryDataKey>> restoreKeyFromStorage(core::Container& container) {
  auto& provider = container.get<DataKeyProvider>();
  if (auto key = provider.state()) co_return key;
  auto stored = co_await container.get<SecureKeyStore>().readDataKeyOnce();
  // A sign-in or sign-out meanwhile decides the session key; a stored key only fills an empty one.
  if (stored && !provider.state()) {
    provider.set(stored);
    diagnostics::logBasic("e2ee", "sync restored key from storage");
  }
  co_return stored;
}

core::Task<std::shared_ptr<LibraryDataKey>> CycleKeys::restoreKeyFromStorage() {
  // The namespace is spelled out because the bare name would find this member first. The other
  // forwarding methods do the same.
  co_return co_await e2ee::restoreKeyFromStorage(container_);
}

std::shared_ptr<LibraryDataKey> CycleKeys::currentKey() { return container_.get<DataKeyProvider>().state(); }

core::Task<void> CycleKeys::resumeRekey() { co_await e2ee::resumeRekey(container_); }

core::Task<bool> CycleKeys::rekeyPending(std::string userId) {
  try {
    // Only the stored text "1" means pending; an absent value or any other text does not. A failed
    // read of the local database also answers false, and the cycle goes on to its probe.
    co_return co_await container_.get<AppMetaDaoProvider>().dao().getValue(rekeyPendingKey(userId)) ==
        std::optional<std::string>("1");
  } catch (...) {
    co_return false;
  }
}

core::Task<AccountKeyProbe> CycleKeys::probeAccountKey(std::string userId, std::shared_ptr<LibraryDataKey> key) {
  // Cleared before the early return, so an answer from an earlier probe, perhaps for another
  // account, cannot reach the wrap step.
  status_.reset();
  const auto client = container_.get<BackendClientProvider>().state();
  if (!client || !key) co_return AccountKeyProbe::unknown;
  auto columns = profileKeyColumns(client, std::move(userId));
  status_ = co_await e2ee::probeAccountKey(*columns, *key);
  if (status_ == E2eeKeyStatus::mismatch) co_return AccountKeyProbe::mismatch;
  if (status_ == E2eeKeyStatus::match || status_ == E2eeKeyStatus::claimed) co_return AccountKeyProbe::verified;
  co_return AccountKeyProbe::unknown;
}

core::Task<RemoteEncryption> CycleKeys::probeRemoteEncryption(std::string userId) {
  const auto client = container_.get<BackendClientProvider>().state();
  if (!client) co_return RemoteEncryption::unknown;
  switch (co_await e2ee::probeRemoteEncryption(*client, std::move(userId))) {
    case RemoteE2eeProbeState::encrypted: co_return RemoteEncryption::encrypted;
    case RemoteE2eeProbeState::notEncrypted: co_return RemoteEncryption::notEncrypted;
    case RemoteE2eeProbeState::unknown: break;
  }
  co_return RemoteEncryption::unknown;
}

core::Task<KeyVerification> CycleKeys::verifyKeyAgainstRemote(std::string userId, std::shared_ptr<LibraryDataKey> key) {
  const auto client = container_.get<BackendClientProvider>().state();
  if (!client || !key) co_return KeyVerification::unknown;
  switch (co_await e2ee::verifyKeyAgainstRemote(*client, std::move(userId), *key)) {
    case CryptoUnlockVerification::verified: co_return KeyVerification::verified;
    case CryptoUnlockVerification::invalidKey: co_return KeyVerification::invalidKey;
    case CryptoUnlockVerification::unknown: break;
  }
  co_return KeyVerification::unknown;
}

core::Task<void> CycleKeys::ensureWrapInCycle(std::optional<AccountKeyProbe>) {
  // The parameter is left unused because it is coarser than `status_`: `verified` merges `claimed`
  // with `match`, and `unknown` merges a failed probe with an unreadable fingerprint. An empty
  // `status_` makes `ensureWrap` run the check itself.
  co_await e2ee::ensureWrapInCycle(container_, status_);
}

}  // namespace qzv::cloud::e2ee
