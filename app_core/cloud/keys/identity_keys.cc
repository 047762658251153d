// The account's X25519 identity: keyring seed, profile publication, escrow and recovery.
#include "cloud/keys/identity_keys.h"

#include "cloud/backend/backend_client.h"
#include "cloud/e2ee/box_labels.h"
#include "cloud/keys/secure_key_store.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud::e2ee {

namespace {

// Finds or creates the account's key pair and keeps three places in step: the seed in secure
// storage, the public key on the profile and a wrapped copy of the seed in escrow. `current` is
// the entry; it shares one running load, which tries the stored seed, then the escrow, then a
// fresh pair, and finally publishes. The escrow record decides which key may be published.
// `generation_` ties background work to the account it began for: `reset` raises it, and older
// work then leaves the newer state alone.
constexpr auto kEscrowCacheLife = std::chrono::seconds(60);

// For " ab\n" the first kept index is 1 and the last is 2, so two characters are copied. Text of
// blanks alone returns early, since there is no first index to count from.
std::string trimmedText(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Tolerant where the wrap columns are strict: a missing, null or non-text value reads as none and
// does not throw.
std::optional<std::string> keyTextColumn(const nlohmann::json& row, const char* column) {
  if (!row.is_object() || !row.contains(column) || !row[column].is_string()) return std::nullopt;
  return row[column].get<std::string>();
}

std::optional<nlohmann::json> firstRow(const nlohmann::json& rows) {
  if (!rows.is_array() || rows.empty()) return std::nullopt;
  return rows.front();
}

// The error's kind only: an error text may quote what the keyring or the server was given.
void printFailure(std::string_view prefix) {
  // Has to be called from inside a catch block, as it takes the exception being handled at that
  // moment.
  diagnostics::debugPrint(std::string(prefix) + diagnostics::classifyErrorKind(std::current_exception()));
}

// The view borrows the string's bytes, so the string must outlive it; a temporary passed here
// would leave the view dangling.
ByteView view(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

}  // namespace

IdentityKeyPair IdentityKeyPair::fromSeed(ByteView seed) {
  IdentityKeyPair out;
  out.keyPair = x25519KeyPairFromSeed(seed);
  out.publicKey = out.keyPair.publicKey;
  return out;
}

// HKDF with the user id as salt, the recovery secret as key material and the escrow label as
// context. The same secret under another user id gives another key, so wrapping and unwrapping
// must pass the same id.
SecretKey identityWrapKey(ByteView recoverySecret, std::string_view userId) {
  const std::string salt(userId);
  const SecretKey secret(Bytes(recoverySecret.begin(), recoverySecret.end()));
  return hkdfDerive(view(salt), secret,
                    {reinterpret_cast<const std::uint8_t*>(kIdentityEscrowLabel.data()), kIdentityEscrowLabel.size()});
}

std::string wrapIdentitySeed(ByteView seed, const SecretKey& wrapKey) {
  return aesGcmEncrypt(seed, wrapKey.bytes()).text();
}

// None covers bad Base64, a box too short to hold any seed and a failure to open. The seed's
// length is left to the caller, which checks it before use.
std::optional<Bytes> unwrapIdentitySeed(std::string_view wrapped, const SecretKey& wrapKey) {
  auto decoded = base64Decode(wrapped);
  if (!decoded || decoded->size() <= kMinimumBoxLength) return std::nullopt;
  try {
    return openSealedFrame(parseAesGcmBox(*decoded), wrapKey.bytes());
  } catch (...) {
    return std::nullopt;
  }
}

// Shorter text is returned whole, because `substr` clamps the count; an empty key gives an empty
// preview.
std::string publicKeyPreview(std::string_view publicKey) { return std::string(publicKey.substr(0, 8)); }

// Judges a stored seed that names no account. With local key K1, a profile or an escrow holding K1
// proves ownership and the seed gets bound. An escrow holding K2 lets it load unbound, so the
// question is asked again next time. With no escrow and no matching profile key it is ignored, and
// `restore` goes on to replace it.
StoredSeedDecision decideUnboundSeed(const std::string& localKey, const std::optional<std::string>& profileKey,
                                     const std::optional<EscrowRecord>& escrow, bool readFailed) {
  // Without the server's answer the seed's owner is unknown: it may be another account's.
  if (readFailed) return StoredSeedDecision::unverified;
  if (profileKey && trimmedText(*profileKey) == localKey) return StoredSeedDecision::loadAndBind;
  if (escrow && escrow->publicKey == localKey) return StoredSeedDecision::loadAndBind;
  if (escrow) return StoredSeedDecision::load;
  return StoredSeedDecision::ignore;
}

IdentityKeys::IdentityKeys(core::Container& container, std::shared_ptr<SecureItemStore> items)
    : container_(container), items_(std::move(items)) {}

IdentityKeys& identityKeys() { return core::Container::global().get<IdentityKeys>(); }

// The client's own session comes first, and the app's user state fills in when there is no client
// or no session. An empty id counts as signed out.
std::optional<std::string> IdentityKeys::signedInUserId() const {
  if (const auto client = container_.get<BackendClientProvider>().state()) {
    const auto& session = client->auth().currentSession();
    if (session && !session->user.id.empty()) return session->user.id;
  }
  const auto user = container_.get<CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

void IdentityKeys::reset() {
  // Raising the number disowns a load or upload still under way. It runs on, but finds a different
  // generation and no longer clears the pending slots, which may by then belong to newer work.
  ++generation_;
  keyPair_.reset();
  loadedForUserId_.reset();
  if (seed_) wipeBytes(*seed_);
  seed_.reset();
  pendingLoad_.reset();
  pendingUpload_.reset();
  escrowCache_.reset();
  escrowReadAt_.reset();
}

core::Task<std::optional<IdentityKeyPair>> IdentityKeys::current() {
  const auto userId = signedInUserId();
  if (!userId) co_return std::nullopt;
  // Another user has signed in since the pair was loaded; the old pair must be gone before the
  // next line could return it.
  if (loadedForUserId_ && *loadedForUserId_ != *userId) reset();
  if (keyPair_) co_return keyPair_;
  // Callers that arrive during a load wait for the same result. Two loads side by side could each
  // generate a pair and overwrite the other's seed.
  if (pendingLoad_) co_return co_await pendingLoad_->future();
  pendingLoad_.emplace();
  // Taken before the load starts: a load that ends within the spawn has emptied `pendingLoad_`.
  auto loaded = pendingLoad_->future();
  {
    auto done = *pendingLoad_;
    // The coroutine lambda captures nothing and takes its values as parameters: those are copied
    // into the coroutine frame, while captures would die with the lambda object at the first
    // suspension.
    lifetime_.spawn(
        [](IdentityKeys* self, core::Completer<std::optional<IdentityKeyPair>> done, std::string userId,
           std::uint64_t generation) -> core::Task<void> {
          try {
            auto pair = co_await self->load(userId);
            // The slot is emptied before the waiters are told, so one that calls `current` again
            // does not join a finished load.
            if (self->generation_ == generation) self->pendingLoad_.reset();
            if (!done.isCompleted()) done.complete(std::move(pair));
          } catch (...) {
            if (self->generation_ == generation) self->pendingLoad_.reset();
            if (!done.isCompleted()) done.completeError(std::current_exception());
          }
        }(this, done, *userId, generation_),
        "identity load", "identity");
  }
  co_return co_await std::move(loaded);
}

core::Task<std::optional<IdentityKeyPair>> IdentityKeys::load(std::string userId) {
  if (keyPair_) co_return keyPair_;
  const auto generation = generation_;
  std::optional<IdentityKeyPair> pair;
  try {
    pair = co_await restore(userId);
  } catch (...) {
    const auto reason = secureStoreFailureReason(std::current_exception());
    // Only a refusal by secure storage becomes none; other errors go on to the waiters. Nothing is
    // installed in that case, so the next `current` tries again.
    if (!reason) throw;
    diagnostics::logWarning("identity", "seed unavailable: secure storage refused", nullptr, {{"reason", *reason}});
    co_return std::nullopt;
  }
  // A reset (a sign-out, another account) while the load ran: nothing of it is installed.
  if (!pair || generation != generation_) co_return std::nullopt;
  // Installed before publishing, and `publishPublicKey` swallows its own failures, so a server
  // that is down does not withhold the pair from the caller.
  keyPair_ = pair;
  loadedForUserId_ = userId;
  co_await publishPublicKey(userId, *pair);
  co_return pair;
}

core::Task<StoredSeedDecision> IdentityKeys::checkUnboundSeed(std::string userId, std::string localKey) {
  std::optional<std::string> profileKey;
  std::optional<EscrowRecord> escrow;
  try {
    const auto client = container_.get<BackendClientProvider>().state();
    // A missing client is thrown so that it ends in the catch below as a failed read. Passed on as
    // two empty answers, it would make the seed look like another account's and get it replaced.
    if (!client) throw std::runtime_error("no backend client");
    const auto rows = co_await client->from("profiles").select("public_key").eq("id", userId).limit(1).execute();
    if (const auto row = firstRow(rows)) profileKey = keyTextColumn(*row, "public_key");
    escrow = co_await readEscrow(true);
  } catch (...) {
    co_return decideUnboundSeed(localKey, std::nullopt, std::nullopt, true);
  }
  co_return decideUnboundSeed(localKey, profileKey, escrow, false);
}

// Tries the sources from the least to the most drastic: the stored seed, the escrow, a new pair. A
// seed that is damaged or belongs to someone else falls through to the next source, while one
// whose owner could not be checked stops here with none.
core::Task<std::optional<IdentityKeyPair>> IdentityKeys::restore(std::string userId) {
  auto stored = co_await readSeed();  // a refusal of the keyring reaches `load`
  if (stored && !stored->empty()) {
    try {
      auto [binding, seedText] = splitSeedBinding(*stored);
      wipeBytes(*stored);
      auto seedBytes = base64Decode(seedText);
      if (!seedBytes) throw std::invalid_argument("the stored identity seed is not Base64");
      auto pair = IdentityKeyPair::fromSeed(*seedBytes);
      wipeBytes(*seedBytes);
      const auto localKey = pair.publicKeyText();
      StoredSeedDecision decision = StoredSeedDecision::ignore;
      if (binding) {
        // A seed that names its account needs no server, so the right user can load it offline.
        decision = *binding == userId ? StoredSeedDecision::load : StoredSeedDecision::ignore;
      } else {
        decision = co_await checkUnboundSeed(userId, localKey);
      }
      if (decision == StoredSeedDecision::unverified) {
        // Neither loaded, published nor escrowed, nor replaced: the next load asks again.
        diagnostics::logToChannel("identity", "stored seed owner unverified — not loaded", nullptr,
                                  {{"pubkey", publicKeyPreview(localKey)}});
        wipeBytes(seedText);
        co_return std::nullopt;
      }
      if (decision != StoredSeedDecision::ignore) {
        // Rewritten with the user id in front, so later loads take the short path above. The write
        // comes before the wipe of `seedText`.
        if (decision == StoredSeedDecision::loadAndBind) co_await writeSeed(bindSeedText(userId, seedText));
        seed_ = seedText;
        startUploadEscrow(seedText, pair);
        wipeBytes(seedText);
        co_return pair;
      }
      diagnostics::logToChannel("identity", "stored seed belongs to another account — not loaded", nullptr,
                                {{"bound", binding.has_value()}, {"pubkey", publicKeyPreview(localKey)}});
      wipeBytes(seedText);
    } catch (...) {
      printFailure("Identity keypair restore failed, regenerating: ");
    }
  }
  // Asked before a new pair is made, because a fresh key would differ from the one the account has
  // already escrowed.
  if (auto escrowed = co_await recoverFromEscrow()) {
    co_await writeSeed(bindSeedText(userId, escrowed->seed));
    seed_ = escrowed->seed;
    diagnostics::debugPrint("Identity recovered from server escrow");
    co_return escrowed->keyPair;
  }
  auto fresh = generateX25519KeyPair();
  IdentityKeyPair pair;
  // The public key and the seed text are taken out of `fresh` before it is moved into the pair.
  pair.publicKey = fresh.publicKey;
  auto seedText = base64Encode(fresh.privateKey.bytes());
  pair.keyPair = std::move(fresh);
  co_await writeSeed(bindSeedText(userId, seedText));
  seed_ = seedText;
  // The upload is started but not awaited. When `load` then publishes and finds no escrow yet,
  // `escrowOnce` joins this same upload.
  startUploadEscrow(seedText, pair);
  wipeBytes(seedText);
  co_return pair;
}

core::Task<std::optional<std::string>> IdentityKeys::readSeed() {
  if (!items_) items_ = container_.get<SecureKeyStore>().items();
  try {
    co_return co_await items_->read(std::string(kIdentitySeedItem));
  } catch (...) {
    // A refusal must not look like an empty keyring: `restore` would generate a new seed and write
    // it over the one that is merely locked away.
    if (secureStoreFailureReason(std::current_exception())) throw;
    printFailure("Identity keypair read failed (treating as empty): ");
  }
  co_return std::nullopt;
}

// A failed write is printed and swallowed, so the pair still works for this session. `text` is
// this coroutine's own copy, wiped whatever the outcome.
core::Task<void> IdentityKeys::writeSeed(std::string text) {
  if (!items_) items_ = container_.get<SecureKeyStore>().items();
  try {
    co_await items_->write(std::string(kIdentitySeedItem), text);
  } catch (...) {
    printFailure("Identity keypair write failed (keeping in-memory only): ");
  }
  wipeBytes(text);
}

core::Task<void> IdentityKeys::publishIfLoaded() {
  const auto userId = signedInUserId();
  if (!userId) co_return;
  // Despite its name this also loads the pair when there is none. That load publishes by itself,
  // and the second call then finds the key already on the profile and returns.
  if (auto pair = co_await current()) co_await publishPublicKey(*userId, *pair);
}

core::Task<void> IdentityKeys::publishPublicKey(std::string userId, IdentityKeyPair keyPair) {
  try {
    const auto client = container_.get<BackendClientProvider>().state();
    if (!client) throw std::runtime_error("no backend client");
    const auto localKey = keyPair.publicKeyText();
    const auto rows = co_await client->from("profiles").select("public_key").eq("id", userId).limit(1).execute();
    if (const auto row = firstRow(rows)) {
      const auto published = keyTextColumn(*row, "public_key");
      if (published && trimmedText(*published) == localKey) co_return;
    }
    auto escrow = co_await readEscrow(true);
    // The escrow is filled before the profile and then read back. If another device stored its
    // record first, the read shows that one and the comparison below stops this key from being
    // published.
    if (!escrow && seed_) {
      co_await escrowOnce(*seed_, keyPair);
      escrow = co_await readEscrow(true);
    }
    if (escrow && escrow->publicKey != localKey) {
      diagnostics::logToChannel("identity", "publish skipped: not escrow-canonical", nullptr,
                                {{"local_pub", publicKeyPreview(localKey)}, {"escrow_pub", publicKeyPreview(escrow->publicKey)}});
      co_return;
    }
    co_await client->from("profiles").update({{"public_key", localKey}}).eq("id", userId).execute();
  } catch (...) {
    printFailure("Publishing public_key failed: ");
  }
}

// Unless forced, an answer is reused for less than 60 seconds: one read at second 0 serves second
// 59, and second 60 asks again. "No record" is remembered the same way. A failed request throws
// and leaves the cache as it was.
core::Task<std::optional<EscrowRecord>> IdentityKeys::readEscrow(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && escrowReadAt_ && now - *escrowReadAt_ < kEscrowCacheLife) co_return escrowCache_;
  const auto userId = signedInUserId();
  if (!userId) co_return std::nullopt;
  const auto client = container_.get<BackendClientProvider>().state();
  if (!client) throw std::runtime_error("no backend client");
  ++escrowReads_;
  const auto rows =
      co_await client->from("user_identity_escrow").select("wrapped,public_key").eq("user_id", *userId).limit(1).execute();
  std::optional<EscrowRecord> record;
  if (const auto row = firstRow(rows)) {
    const auto wrapped = trimmedText(keyTextColumn(*row, "wrapped").value_or(""));
    const auto publicKey = trimmedText(keyTextColumn(*row, "public_key").value_or(""));
    // Both columns must hold text. A row with one of them blank counts as no record.
    if (!wrapped.empty() && !publicKey.empty()) record = EscrowRecord{publicKey, wrapped};
  }
  escrowCache_ = record;
  escrowReadAt_ = std::chrono::steady_clock::now();
  co_return record;
}

// At most one upload holds the slot. A second caller gets the running one's completer, and its own
// seed copy is wiped unused.
core::Completer<void> IdentityKeys::startUploadEscrow(std::string seed, IdentityKeyPair keyPair) {
  if (pendingUpload_) {
    wipeBytes(seed);
    return *pendingUpload_;
  }
  pendingUpload_.emplace();
  // Copied before the spawn, as an upload that ends within it has already emptied
  // `pendingUpload_`.
  auto done = *pendingUpload_;
  lifetime_.spawn(
      [](IdentityKeys* self, core::Completer<void> done, std::string seed, IdentityKeyPair keyPair,
         std::uint64_t generation) -> core::Task<void> {
        co_await self->uploadEscrow(std::move(seed), std::move(keyPair));  // never throws
        if (self->generation_ == generation) self->pendingUpload_.reset();
        done.complete();
      }(this, done, std::move(seed), std::move(keyPair), generation_),
      "identity escrow upload", "identity");
  return done;
}

core::Task<void> IdentityKeys::escrowOnce(std::string seed, IdentityKeyPair keyPair) {
  auto shared = startUploadEscrow(std::move(seed), std::move(keyPair));
  co_await shared.future();
}

core::Task<void> IdentityKeys::uploadEscrow(std::string seed, IdentityKeyPair keyPair) {
  try {
    const auto userId = signedInUserId();
    if (!userId) co_return;
    const auto client = container_.get<BackendClientProvider>().state();
    if (!client) throw std::runtime_error("no backend client");
    const auto localKey = keyPair.publicKeyText();
    const auto rows =
        co_await client->from("user_identity_escrow").select("public_key").eq("user_id", *userId).limit(1).execute();
    // An existing row ends the upload whether or not it holds this key; a different key is
    // reported and left in place.
    if (const auto row = firstRow(rows)) {
      if (trimmedText(keyTextColumn(*row, "public_key").value_or("")) != localKey)
        diagnostics::debugPrint("Identity escrow already holds a different pubkey; not overwriting");
      co_return;
    }
    auto secret = co_await ensureRecoverySecret(*userId);
    if (!secret) co_return;
    auto seedBytes = base64Decode(seed);
    wipeBytes(seed);
    if (!seedBytes || seedBytes->size() != kKeyLength) throw std::invalid_argument("the identity seed is not 32 bytes");
    const auto wrapKey = identityWrapKey(*secret, *userId);
    wipeBytes(*secret);
    const auto wrapped = wrapIdentitySeed(*seedBytes, wrapKey);
    wipeBytes(*seedBytes);
    co_await client->from("user_identity_escrow")
        .insert({{"user_id", *userId}, {"wrapped", wrapped}, {"public_key", localKey}})
        .execute();
  } catch (...) {
    printFailure("Identity escrow upload skipped: ");
  }
}

// A missing client, a failed request, an absent row and a malformed secret all answer none, so
// callers cannot tell them apart.
core::Task<std::optional<Bytes>> IdentityKeys::readRecoverySecret(std::string userId) {
  try {
    const auto client = container_.get<BackendClientProvider>().state();
    if (!client) co_return std::nullopt;
    const auto rows =
        co_await client->from("user_recovery_secrets").select("secret").eq("user_id", userId).limit(1).execute();
    const auto row = firstRow(rows);
    if (!row) co_return std::nullopt;
    auto text = trimmedText(keyTextColumn(*row, "secret").value_or(""));
    if (text.empty()) co_return std::nullopt;
    auto bytes = base64Decode(text);
    wipeBytes(text);
    if (!bytes || bytes->size() != kKeyLength) co_return std::nullopt;
    co_return bytes;
  } catch (...) {
    co_return std::nullopt;
  }
}

core::Task<std::optional<Bytes>> IdentityKeys::ensureRecoverySecret(std::string userId) {
  if (auto existing = co_await readRecoverySecret(userId)) co_return existing;
  auto secret = randomBytes(kKeyLength);
  bool inserted = false;
  try {
    const auto client = container_.get<BackendClientProvider>().state();
    if (!client) throw std::runtime_error("no backend client");
    auto text = base64Encode(secret);
    co_await client->from("user_recovery_secrets").insert({{"user_id", userId}, {"secret", text}}).execute();
    wipeBytes(text);
    inserted = true;
  } catch (...) {
    // Another device stored its secret first: that one is the account's.
  }
  if (inserted) co_return secret;
  wipeBytes(secret);
  // The unsaved random secret is discarded and the stored one read. Wrapping under a secret the
  // server does not hold would leave an escrow nobody could open; if the read finds nothing
  // either, the upload stops.
  co_return co_await readRecoverySecret(userId);
}

core::Task<std::optional<EscrowedIdentity>> IdentityKeys::recoverFromEscrow() {
  try {
    const auto userId = signedInUserId();
    if (!userId) co_return std::nullopt;
    const auto escrow = co_await readEscrow(true);
    if (!escrow) co_return std::nullopt;
    auto secret = co_await readRecoverySecret(*userId);
    if (!secret) co_return std::nullopt;
    const auto wrapKey = identityWrapKey(*secret, *userId);
    wipeBytes(*secret);
    auto seed = unwrapIdentitySeed(escrow->wrapped, wrapKey);
    if (!seed || seed->size() != kKeyLength) {
      if (seed) wipeBytes(*seed);
      co_return std::nullopt;
    }
    EscrowedIdentity out{base64Encode(*seed), IdentityKeyPair::fromSeed(*seed)};
    wipeBytes(*seed);
    // The key derived from the opened seed must equal the public key stored beside it. Otherwise
    // the record contradicts itself, and `restore` carries on as if there were no escrow.
    if (out.keyPair.publicKeyText() != escrow->publicKey) {
      wipeBytes(out.seed);
      diagnostics::debugPrint("Identity escrow pub_key mismatch with derived key — ignoring");
      co_return std::nullopt;
    }
    co_return out;
  } catch (...) {
    printFailure("Identity escrow recovery failed: ");
  }
  co_return std::nullopt;
}

core::Task<bool> IdentityKeys::isEscrowCanonical() {
  const auto pair = co_await current();
  if (!pair) co_return false;
  auto escrow = co_await readEscrow(false);
  if (!escrow) {
    // A cached "no record" may be up to a minute old, so the upload is tried and the escrow is
    // then read past the cache.
    if (seed_) co_await escrowOnce(*seed_, *pair);
    escrow = co_await readEscrow(true);
    if (!escrow) co_return true;
  }
  co_return escrow->publicKey == pair->publicKeyText();
}

core::Task<void> IdentityKeys::ensureEscrowUploaded() {
  const auto pair = co_await current();
  if (!pair || !seed_) co_return;
  co_await escrowOnce(*seed_, *pair);
  // The upload may have added a record, so a remembered "no record" is dropped and the next read
  // goes to the server.
  escrowCache_.reset();
  escrowReadAt_.reset();
}

core::Task<void> IdentityKeys::adopt(IdentityKeyPair keyPair, std::string seed) {
  const auto userId = signedInUserId();
  // With nobody signed in the seed is stored without an account name, and a later load has to
  // settle its owner through `checkUnboundSeed`.
  co_await writeSeed(userId ? bindSeedText(*userId, seed) : seed);
  keyPair_ = keyPair;
  loadedForUserId_ = userId;
  // Set before publishing, since `publishPublicKey` escrows from `seed_` when the account has no
  // record.
  seed_ = seed;
  wipeBytes(seed);
  escrowCache_.reset();
  escrowReadAt_.reset();
  if (userId) co_await publishPublicKey(*userId, std::move(keyPair));
}

core::Task<void> IdentityKeys::clearSeed() {
  auto preferences = co_await core::PreferenceStore::obtain();
  if (preferences->containsKey(kDevIdentitySeedPreference))
    co_await preferences->remove(std::string(kDevIdentitySeedPreference));
  if (!items_) items_ = container_.get<SecureKeyStore>().items();
  try {
    co_await items_->remove(std::string(kIdentitySeedItem));
  } catch (...) {
    printFailure("Failed to clear identity keypair: ");
  }
}

// Must run while the user is still signed in: the id is read here, and `recoverFromEscrow` asks
// for it again along with the client.
core::Task<void> IdentityKeys::releaseOnSignOut() {
  const auto userId = signedInUserId();
  reset();
  bool deleted = false;
  try {
    auto stored = co_await readSeed();
    if (stored && !stored->empty() && userId) {
      auto [binding, seedText] = splitSeedBinding(*stored);
      wipeBytes(*stored);
      // An unbound seed is let through as well, because the escrow comparison below decides
      // whether it belongs to this account.
      if (!binding || *binding == *userId) {
        auto seedBytes = base64Decode(seedText);
        wipeBytes(seedText);
        if (!seedBytes) throw std::invalid_argument("the stored identity seed is not Base64");
        const auto localKey = IdentityKeyPair::fromSeed(*seedBytes).publicKeyText();
        wipeBytes(*seedBytes);
        auto escrowed = co_await recoverFromEscrow();
        // The local seed goes only after the escrow has been opened and yields the same public
        // key. Without that proof it may be the last copy, so it stays in the keyring.
        if (escrowed && escrowed->keyPair.publicKeyText() == localKey) {
          wipeBytes(escrowed->seed);
          co_await clearSeed();
          deleted = true;
        }
      }
    }
  } catch (...) {
    diagnostics::logToChannel("identity", "sign-out kept the local seed", nullptr,
                              {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  // Needed a second time: the escrow read above has refilled the cache, and a load could have
  // started during the waits.
  reset();
  diagnostics::logToChannel("identity", "released on sign out", nullptr, {{"seed_deleted", deleted}});
}

}  // namespace qzv::cloud::e2ee
