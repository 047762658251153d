// The key steps of sign-in, unlock and sign-out, and the program's encryption wiring.
#include "cloud/keys/session_keys.h"

#include "cloud/backend/auth_error.h"
#include "cloud/account/auth_service.h"
#include "cloud/keys/identity_keys.h"
#include "cloud/keys/rekey_bookkeeping.h"
#include "cloud/keys/rekey_sweep.h"
#include "cloud/keys/secure_key_store.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/keys/key_prompts.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "core/preference_store.h"
#include "core/report.h"
#include "core/seams.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "l10n/messages/sync_status.h"

namespace qzv::cloud::e2ee {

namespace {

// Moves the account's data key between password, server wrap, keyring and session. Sign-in, unlock
// and password change each derive a key from e-mail and password, then make a key current through
// installKey, which stores it and sets DataKeyProvider. Sign-in and unlock first resolve the
// derived key against the account's wrap, while a password change installs it directly and
// re-encrypts the library under it. The steps share the provider's state, so work that needs the
// old key has to run before installKey. The registration functions at the end connect this to the
// seams, the error texts and the start-up.
std::string unlockErrorKind(const std::exception_ptr& error) { return diagnostics::classifyErrorKind(error); }

// The session's user (the client's session is newer than the provider right after a sign-in).
std::optional<AuthUser> signedInUser(core::Container& container) {
  // The client's session is asked first and the provider is the fallback. An empty id counts as
  // signed out in both, so callers can use user->id without checking it again.
  if (const auto client = container.get<BackendClientProvider>().state()) {
    const auto& session = client->auth().currentSession();
    if (session && !session->user.id.empty()) return session->user;
  }
  auto user = container.get<CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user;
}

// Passing true requests the sync unconditionally, as after an unlock or a finished re-key; sign-in
// passes false.
void requestUnlockSync(core::Container& container, bool always) {
  container.get<EncryptionUnlockSync>().request(always);
}

// Stores the key (or keeps it for the session, raising the notice) and makes it the session's.
core::Task<void> installKey(core::Container& container, std::shared_ptr<LibraryDataKey> key, std::string step) {
  // Compared before step is moved into persistDataKey below; afterwards the string could no longer
  // be relied on.
  const bool passwordChange = step == "password_change";
  auto& store = container.get<SecureKeyStore>();
  const auto outcome = co_await persistDataKey(store, key, std::move(step));
  // The provider is set whatever the outcome of storing, so a key the keyring did not take still
  // serves this session. The store call above gets a copy of the pointer because it is moved only
  // here.
  container.get<DataKeyProvider>().set(std::move(key));
  if (outcome != DataKeyPersistOutcome::sessionOnly) co_return;
  setFlagTrue(sessionOnlyKeyFlag());
  // After a password change the stored key is the old one. Left there, the next start would load
  // it, pass the fingerprint (not rotated while the re-key is owed) and finish the re-key under the
  // old key, which the new password no longer gives other devices: the next start asks for the
  // password instead.
  if (passwordChange) {
    try {
      co_await store.clearDataKey();
    } catch (...) {
      // A failed clear is only reported: the new key is already in use, and the password change
      // must go on to its sweep.
      core::ignoreFailure("e2ee", "clearing the old stored data key after a password change");
    }
  }
}

}  // namespace

// Affects only the key in memory; the keyring copy stays until clearStoredKey runs.
void LibraryAccountKeys::clearLoadedKey() { container_.get<DataKeyProvider>().set(nullptr); }

// Turns an exception from the key store into false, so a caller such as the sign-out can continue
// and merely log that storage was not cleared.
core::Task<bool> LibraryAccountKeys::clearStoredKey() {
  try {
    co_return co_await container_.get<SecureKeyStore>().clearDataKey();
  } catch (...) {
    core::ignoreFailure("e2ee", "clearing the stored data key");
  }
  co_return false;
}

core::Task<void> LibraryAccountKeys::clearIdentityAndBandKeys() {
  co_await container_.get<IdentityKeys>().releaseOnSignOut();
}

// Every password change re-keys the library: the data key is never wrapped again under a new
// password (a device that lost the old key could otherwise not tell which key holds the data).
core::Task<bool> LibraryAccountKeys::dataKeyWriteAvailable() { co_return false; }

// Reduces the full readiness result to its verdict; the other details are dropped here.
core::Task<RekeySweepReadiness> LibraryAccountKeys::rekeySweepReadiness() {
  co_return (co_await sweepReadiness(container_)).verdict;
}

// Compares local song ids with the server's trashed ones, then fetches, decrypts and writes those
// that are missing. All counts are zero both when there was nothing to do and when user, client or
// key is absent, so zeros do not prove that the check ran.
core::Task<TrashRowPreflightCounts> trashRowPreflight(core::Container& container) {
  TrashRowPreflightCounts counts;
  const auto user = signedInUser(container);
  const auto client = container.get<BackendClientProvider>().state();
  const auto key = container.get<DataKeyProvider>().state();
  if (!user || !client || !key) co_return counts;
  try {
    auto& database = container.get<database::LibraryDatabase>();
    const auto localIds = co_await database.run([](database::Connection& db) {
      std::set<std::string> ids;
      // The query has no filter, so a song that sits in the local trash counts as present and is
      // not fetched again.
      for (const auto& row : db.query("SELECT id FROM songs"))
        if (const auto* id = row.find("id"); id && id->isText()) ids.insert(id->text());
      return ids;
    });
    const auto userId = user->id;
    // Pages go by key, not by offset: each request asks for ids greater than the last one seen,
    // ordered by id. Rows trashed or restored between two requests therefore cannot shift the page
    // boundaries and make an id be skipped.
    const auto trashed = co_await collectIdPages(
        [client, userId](std::optional<std::string> after, int limit) -> core::Task<std::vector<std::string>> {
          auto query = client->from("songs").select("id");
          query.eq("owner_id", userId);
          trashedRowsFilter(query);
          if (after) query.gt("id", *after);
          query.order("id", true).limit(limit);
          std::vector<std::string> ids;
          for (const auto& row : co_await query.execute())
            if (row.contains("id") && row["id"].is_string()) ids.push_back(row["id"].get<std::string>());
          co_return ids;
        });
    const auto missing = idsMissingLocally(localIds, std::vector<std::string>(trashed.begin(), trashed.end()));
    if (missing.empty()) co_return counts;
    diagnostics::logBasic("rekey", "trash row pre-flight start",
                          {{"missing", static_cast<int>(missing.size())}, {"local_songs", static_cast<int>(localIds.size())},
                           {"remote_trashed", static_cast<int>(trashed.size())}});
    LocalColumnCache columns;
    const SyncedTableRules& songs = container.get<core::Seams>().get<SyncedTables>().rulesOf("songs");
    // With 250 missing ids the chunks hold 100, 100 and 50; std::min keeps the last one from
    // running past the end.
    for (std::size_t start = 0; start < missing.size(); start += 100) {
      const std::vector<std::string> chunk(missing.begin() + start, missing.begin() + std::min(missing.size(), start + 100));
      core::Json rows;
      try {
        rows = co_await client->from("songs").eq("owner_id", userId).in("id", chunk).limit(static_cast<long long>(chunk.size())).execute();
      } catch (...) {
        // The whole chunk counts as failed because none of its rows arrived, and the loop goes on
        // with the next chunk. One failed request thus costs at most 100 rows.
        counts.failed += static_cast<int>(chunk.size());
        diagnostics::logBasic("rekey", "trash row fetch failed",
                              {{"kind", unlockErrorKind(std::current_exception())}, {"chunk", static_cast<int>(chunk.size())}});
        continue;
      }
      for (const auto& row : rows) {
        try {
          auto opened = decryptRowFields(*key, songs, row);
          // A row that still holds ciphertext after decryption is counted and not written, so the
          // local database never receives sealed text as if it were a song's value.
          if (rowHasOpaqueCiphertext(songs, opened)) {
            ++counts.unreadable;
            continue;
          }
          co_await applyPulledRow(database, songs, std::move(opened), std::nullopt, nullptr, columns);
          ++counts.mirrored;
        } catch (...) {
          ++counts.failed;
          diagnostics::logBasic("rekey", "trash row mirror failed", {{"kind", unlockErrorKind(std::current_exception())}});
        }
      }
    }
    // Derived from the ids asked for, not from the failure counts, so rows the server no longer
    // returned are included too. With 250 missing, one chunk of 100 failed and 3 rows unreadable,
    // 147 are mirrored and 103 are still missing.
    counts.stillMissing = static_cast<int>(missing.size()) - counts.mirrored;
    diagnostics::logBasic("rekey", "trash row pre-flight done",
                          {{"mirrored", counts.mirrored}, {"unreadable", counts.unreadable}, {"failed", counts.failed},
                           {"trash_rows_still_missing", counts.stillMissing}});
    if (counts.stillMissing > 0)
      diagnostics::logToChannel("sync", "rekey pre-flight could not mirror every trashed row", nullptr,
                                {{"trash_rows_still_missing", counts.stillMissing}, {"unreadable", counts.unreadable},
                                 {"failed", counts.failed}});
  } catch (...) {
    diagnostics::logBasic("rekey", "trash row pre-flight failed", {{"kind", unlockErrorKind(std::current_exception())}});
    // Returns fresh zeros instead of the partial counts. Failures of single chunks and rows are
    // caught inside the loop and do not end up here.
    co_return TrashRowPreflightCounts{};
  }
  co_return counts;
}

// The order matters. Everything up to the wrap clearing runs with the old key still loaded, and a
// failure there is logged without stopping the change. Then the new key is installed, the sweep
// re-encrypts the data, and only after a complete sweep does the account's fingerprint change.
// True means that the sweep, the fingerprint and the marker's removal all succeeded.
core::Task<bool> LibraryAccountKeys::passwordChangeRekey(std::string newPassword) {
  const auto user = signedInUser(container_);
  const auto client = container_.get<BackendClientProvider>().state();
  if (!user || !client || user->email.empty()) {
    // This path never hands the password to the key derivation, so it is wiped here. The e-mail is
    // required because it is the salt.
    wipeBytes(newPassword);
    co_return false;
  }
  const auto kind = [] { return unlockErrorKind(std::current_exception()); };
  // The server's rows the local database lacks come down first, under the old key.
  try {
    // Awaited before the new key is installed, since rows still sealed under the old key can be
    // opened only while that key is loaded.
    co_await container_.get<RekeySyncNow>().syncNow();
  } catch (...) {
    diagnostics::logBasic("rekey", "pre-rotation pull failed", {{"kind", kind()}});
  }
  try {
    // Written before any data is re-encrypted and cleared only after the fingerprint has been
    // rotated. A run that stops in between leaves the marker behind, which shows that the re-key
    // is still owed.
    co_await markRekeyPending(container_, user->id);
  } catch (...) {
    diagnostics::logBasic("rekey", "pending marker write failed", {{"kind", kind()}});
  }
  try {
    const auto fetched = co_await core::seams().get<RekeySheetFiles>().downloadAll(true);
    diagnostics::logBasic("rekey", "blob mirror pre-flight",
                          {{"downloaded", fetched.downloaded}, {"failed", fetched.failed}, {"skipped", fetched.skipped}});
  } catch (...) {
    diagnostics::logBasic("rekey", "blob mirror pre-flight failed", {{"kind", kind()}});
  }
  try {
    // Reads its key from DataKeyProvider, so moving this call below installKey would make it try
    // the old rows with the new key.
    const auto trash = co_await trashRowPreflight(container_);
    if (trash.mirrored > 0 || trash.stillMissing > 0)
      diagnostics::logBasic("rekey", "trash row pre-flight", {{"mirrored", trash.mirrored}, {"still_missing", trash.stillMissing}});
  } catch (...) {
    diagnostics::logBasic("rekey", "trash row pre-flight threw", {{"kind", kind()}});
  }
  // Devices that sign in with the new password meanwhile find no wrap and derive the same key.
  try {
    co_await clearWrapColumnsBeforeSweep(container_, user->id);
  } catch (...) {
    diagnostics::logBasic("e2ee_wrap", "clear before sweep failed", {{"kind", kind()}});
  }
  auto key = co_await deriveKeyFromPassword(user->email, std::move(newPassword));
  // The server's password has changed already: a keyring that refuses the new key must not leave
  // the old key loaded. The new key serves this session (the session-only notice says so).
  co_await installKey(container_, key, "password_change");
  diagnostics::logBasic("e2ee", "session key derived from password");
  // Stays false when the sweep throws, so an exception and an incomplete sweep take the same path
  // below.
  bool swept = false;
  try {
    swept = co_await rekeySweep(container_);
  } catch (...) {
    diagnostics::logBasic("rekey", "sweep threw", {{"kind", kind()}});
  }
  if (!swept) {
    diagnostics::logToChannel("sync", "rekey sweep incomplete after password change; fingerprint not rotated");
    // The new key stays loaded and the pending marker is left in place. Rotating the fingerprint
    // now would declare the new key valid for rows that are still sealed under the old one.
    co_return false;
  }
  auto columns = profileKeyColumns(client, user->id);
  try {
    // Rotated before the marker is cleared. If the rotation throws, the marker survives; in the
    // reverse order a failure could leave the old fingerprint with nothing recording the
    // unfinished work.
    co_await rotateKeyFingerprint(*columns, DataKeyFingerprints::of(key->key().bytes()));
    co_await clearRekeyPendingMarker(container_, user->id);
  } catch (...) {
    diagnostics::logBasic("e2ee", "fingerprint rotation failed", {{"kind", kind()}});
    co_return false;
  }
  // The outcome is only logged and does not change the result: by now the data and the fingerprint
  // already match the new key.
  const auto outcome = co_await ensureWrap(*columns, *key, std::nullopt);
  diagnostics::logBasic("e2ee_wrap", "ensure after sweep", {{"outcome", migrationName(outcome)}});
  requestUnlockSync(container_, true);
  co_return true;
}

// Discards the resolution; callers that need to know how the key was found use resolveOnSignIn.
core::Task<void> LibraryAccountKeys::resolveSessionKeyOnSignIn(std::string email, std::string password) {
  co_await resolveOnSignIn(std::move(email), std::move(password));
}

// Derives the password's key and lets the account's wrap decide which key becomes the session's.
// The three refused kinds unload the current key and return before installKey, so the provider
// stays empty and the keyring is not touched.
core::Task<DataKeyResolution> LibraryAccountKeys::resolveOnSignIn(std::string email, std::string password) {
  auto kek = co_await deriveKeyFromPassword(std::move(email), std::move(password));
  auto& provider = container_.get<DataKeyProvider>();
  const auto user = signedInUser(container_);
  const auto client = container_.get<BackendClientProvider>().state();
  WrapRead read;
  // Without a user or client the read keeps its default value, and the resolution works from that.
  if (user && client) read = co_await readWrapRecord(*profileKeyColumns(client, user->id));
  auto resolution = resolveDataKey(kek, read);
  switch (resolution.kind) {
    case DataKeyResolutionKind::unsupportedVersion:
      diagnostics::logWarning("e2ee", "account uses a newer wrap format");
      provider.set(nullptr);
      co_return resolution;
    case DataKeyResolutionKind::wrapUnreadable:
      // Not "no wrap": the password's key may not be the account's. Nothing is installed or
      // stored; the cycles run without a key and the unlock dialog tries again.
      diagnostics::logWarning("e2ee", "wrap unreadable; no key installed");
      provider.set(nullptr);
      co_return resolution;
    case DataKeyResolutionKind::wrongKek:
      diagnostics::logWarning("e2ee", "wrap does not open with this password");
      provider.set(nullptr);
      // Of the three refusals only this one raises the prompt.
      keyMismatchPrompt().raise();
      co_return resolution;
    default: break;
  }
  // The key is copied, not moved, because the resolution is returned to the caller with its key
  // still in it.
  co_await installKey(container_, resolution.key, "sign_in");
  diagnostics::logBasic("e2ee", "session key resolved", {{"via", resolutionName(resolution.kind)}});
  // A key opened from the pending wrap shows that a password change was interrupted. Making that
  // wrap the current one runs in the background, so sign-in does not wait for it, and a failure is
  // only logged.
  if (resolution.kind == DataKeyResolutionKind::unwrappedFromPending)
    core::spawn(promotePendingWrap(container_, *read.record->pending), "promote pending wrap", "e2ee");
  requestUnlockSync(container_, false);
  co_return resolution;
}

// Uses the key that the sign-in left in the provider. After a refused resolution there is none,
// and this returns without reading or writing anything on the server.
core::Task<void> LibraryAccountKeys::ensureWrapOnSignIn() {
  const auto user = signedInUser(container_);
  const auto client = container_.get<BackendClientProvider>().state();
  const auto key = container_.get<DataKeyProvider>().state();
  if (!user || !client || !key) co_return;
  auto columns = profileKeyColumns(client, user->id);
  const auto status = co_await checkKeyFingerprint(*columns, DataKeyFingerprints::of(key->key().bytes()));
  // On a mismatch no wrap is written, since it would wrap a key that is not the account's. The
  // prompt leaves the decision to the user.
  if (status == E2eeKeyStatus::mismatch) {
    keyMismatchPrompt().raise();
    co_return;
  }
  // The status just read is passed along; passwordChangeRekey has none at this point and passes
  // nullopt.
  const auto outcome = co_await ensureWrap(*columns, *key, status);
  diagnostics::logBasic("e2ee_wrap", "ensure on sign-in", {{"outcome", migrationName(outcome)}});
}

// The wrap is taken by value because callers spawn this task and their own copy may be gone before
// it runs. The container is held by reference and must outlive the task.
core::Task<void> promotePendingWrap(core::Container& container, std::string pending) {
  const auto user = signedInUser(container);
  const auto client = container.get<BackendClientProvider>().state();
  if (!user || !client) co_return;
  try {
    co_await writeWrapColumns(*profileKeyColumns(client, user->id), std::move(pending));
    diagnostics::logToChannel("e2ee", "promoted the pending wrap of an interrupted password change");
  } catch (...) {
    diagnostics::logBasic("e2ee", "pending wrap promotion failed", {{"kind", unlockErrorKind(std::current_exception())}});
  }
}

// Each stage writes its name to step before it starts, so the name left after a throw is the stage
// that failed. The caller's string must live until the task ends. Without a signed-in user the
// wrap read, the remote check and the cursor reset are skipped.
core::Task<void> unlockEncryptionSteps(core::Container& container, std::string email, std::string password,
                                       std::string& step) {
  step = "client";
  try {
    auto client = co_await container.get<BackendBootstrap>().ensure(false);
    step = "derive";
    const auto user = signedInUser(container);
    // The salt is the e-mail: one that is not the signed-in account's would make a key that is
    // not the account's, so it is refused before anything is derived.
    if (user && saltEmail(email) != saltEmail(user->email)) throw UnlockEmailNotSignedIn();
    auto kek = co_await deriveKeyFromPassword(std::move(email), std::move(password));
    step = "wrap";
    WrapRead read;
    if (user) {
      read = co_await readWrapRecord(*profileKeyColumns(client, user->id));
      // The unlock is asked again; it does not take the password's key for an unread wrap.
      if (read.failed) throw AuthErrorMessage(AuthErrorKind::network);
    }
    auto resolution = resolveDataKey(kek, read);
    if (resolution.kind == DataKeyResolutionKind::wrongKek) throw EncryptionPasswordRejected();
    if (resolution.kind == DataKeyResolutionKind::unsupportedVersion)
      throw AuthErrorMessage(AuthErrorKind::accountFromNewerVersion);
    if (user) {
      step = "verify";
      // Checked before the provider or the keyring is touched, so a wrong password leaves the
      // current key in place. Only invalidKey rejects; every other verdict lets the unlock
      // continue.
      if (co_await verifyKeyAgainstRemote(*client, user->id, *resolution.key) == CryptoUnlockVerification::invalidKey)
        throw EncryptionPasswordRejected();
    }
    // The old key is unloaded before the new one is stored, so nothing uses it while installKey
    // waits. If installKey throws, the session is left without a key.
    container.get<DataKeyProvider>().set(nullptr);
    step = "persist";
    co_await installKey(container, resolution.key, "unlock");
    if (resolution.kind == DataKeyResolutionKind::unwrappedFromPending)
      core::spawn(promotePendingWrap(container, *read.record->pending), "promote pending wrap", "e2ee");
    step = "cursor";
    // Done before the sync request below, so that the requested cycle starts from the reset
    // cursors.
    if (user) co_await resetPullCursors(container.get<database::LibraryDatabase>(), user->id);
    requestUnlockSync(container, true);
  } catch (const EncryptionPasswordRejected&) {
    throw;
  } catch (const UnlockEmailNotSignedIn&) {
    throw;
  } catch (const AuthErrorMessage&) {
    throw;
  } catch (...) {
    // Only errors outside the three types above get here. They are logged with their step, then
    // rethrown as an AuthErrorMessage, or as a core::Exception when the classification yields
    // plain text.
    const auto error = std::current_exception();
    diagnostics::LogData data{{"step", step}};
    for (auto& entry : diagnostics::platformErrorLogData(error)) data.push_back(entry);
    diagnostics::logWarning("auth", "unlock_e2ee step failed", nullptr, data);
    auto classified = AuthErrorMessage::fromError(error);
    if (auto* message = std::get_if<AuthErrorMessage>(&classified)) throw *message;
    throw core::Exception(std::get<std::string>(classified));
  }
}

// A failure of the steps is not rethrown: callers learn of it from the auth service's state, which
// holds the exception.
core::Task<void> unlockEncryption(core::Container& container, std::string email, std::string password) {
  auto& auth = container.get<AuthService>();
  auth.set(AuthOperationState{AuthOperationState::Phase::busy, nullptr});
  std::string step = "client";
  std::exception_ptr failure;
  try {
    co_await unlockEncryptionSteps(container, std::move(email), std::move(password), step);
  } catch (...) {
    failure = std::current_exception();
  }
  // A password refused by the remote check gives ok false, step "verify" and the error's kind; a
  // success logs ok true alone.
  diagnostics::LogData data{{"ok", failure == nullptr}};
  if (failure) {
    data.emplace_back("step", step);
    data.emplace_back("kind", unlockErrorKind(failure));
    auth.set(AuthOperationState{AuthOperationState::Phase::failed, failure});
  } else {
    auth.set(AuthOperationState{});
  }
  diagnostics::logWarning("auth", "unlock_e2ee", nullptr, data);
}

// Works with the loaded key only and re-encrypts nothing; it changes which key the account's
// fingerprint names.
core::Task<bool> adoptDeviceKeyForAccount(core::Container& container) {
  const auto user = signedInUser(container);
  const auto client = container.get<BackendClientProvider>().state();
  const auto key = container.get<DataKeyProvider>().state();
  if (!user || !client || !key) co_return false;
  const auto fingerprint = keyFingerprint(key->key().bytes());
  co_await profileKeyColumns(client, user->id)->writeFingerprint(fingerprint);
  diagnostics::logBasic("e2ee", "key fingerprint rotated", {{"fp_v2", fingerprint}});
  // Closed only after the write has succeeded. If the write throws, the prompt stays open and the
  // user can choose again.
  keyMismatchPrompt().set(std::nullopt);
  co_return true;
}

void registerAccountEncryption(core::Container& container) {
  auto& seams = container.get<core::Seams>();
  seams.provide<AccountKeys>(std::make_shared<LibraryAccountKeys>(container));
  registerStoredKeyClearing(container);
  // Rethrowing is how the mapper finds the exception's type. It answers nullopt for errors it does
  // not know, so they do not get this text.
  widgets::registerErrorTextMapper(
      "e2ee", [](const l10n::AppLocalizations& catalog, std::exception_ptr error) -> std::optional<widgets::KnownErrorText> {
        try {
          std::rethrow_exception(error);
        } catch (const UnlockEmailNotSignedIn&) {
          return widgets::KnownErrorText{std::string(l10n::SyncStatusMessages(catalog).unlockEmailNotSignedIn())};
        } catch (...) {
          return std::nullopt;
        }
      });
}

void registerAccountEncryptionStartup(core::StartupSteps& startup) {
  startup.add({"the account's data key from the keyring", core::startup_order::accountKeys,
               [](core::StartupContext&) -> core::Task<void> {
                 auto& container = core::Container::global();
                 try {
                   // A failure here is reported and passed over, so that the stored key is still
                   // restored or cleared below.
                   co_await removePlaintextKeyCopies(*co_await core::PreferenceStore::obtain());
                 } catch (...) {
                   core::ignoreFailure("e2ee", "removing the plaintext key copies");
                 }
                 // Once the stored session is known: its key from the keyring, or none kept at all.
                 struct SettledWatch {
                   // Held by shared_ptr because the callback outlives this start-up step; the
                   // connection is kept here so that the callback can disconnect itself.
                   sigc::connection connection;
                   bool done = false;
                 };
                 auto watch = std::make_shared<SettledWatch>();
                 auto act = [watch](const bool& settled) {
                   // Reports of "not settled" are ignored, and done lets the restore or clear
                   // start only once, whether the watch or the direct call below gets there first.
                   if (!settled || watch->done) return;
                   watch->done = true;
                   watch->connection.disconnect();
                   auto& c = core::Container::global();
                   if (c.get<CurrentUserProvider>().state()) {
                     core::spawn(core::detail::discardResult(restoreKeyFromStorage(c)), "restore the stored data key", "e2ee");
                   } else {
                     core::spawn(core::detail::discardResult(c.get<SecureKeyStore>().clearDataKey()), "clear the stored data key", "e2ee");
                   }
                 };
                 auto& settled = container.get<AuthSettledNotifier>();
                 watch->connection = settled.watch(act);
                 // Covers a session that had settled before the watch was connected, when no
                 // further change might be reported.
                 act(settled.state());
                 // The identity of each account that signs in: loaded (restored, recovered from the
                 // escrow or made) and published once per account and run.
                 static std::optional<std::string> identityLoadedFor;
                 static sigc::connection identityWatch;
                 auto loadIdentity = [](const std::optional<AuthUser>& user) {
                   if (!user || user->id.empty()) {
                     // Forgets the account on sign-out, so the same one is loaded again when it
                     // returns: the reports A, A, none, A start a load at the first and the last.
                     identityLoadedFor.reset();
                     return;
                   }
                   if (identityLoadedFor == user->id) return;
                   // Remembered before the load is spawned, so a second report of the same user
                   // during the load does not start another.
                   identityLoadedFor = user->id;
                   core::spawn(core::detail::discardResult(core::Container::global().get<IdentityKeys>().current()),
                               "load the account's identity", "identity");
                 };
                 auto& users = container.get<CurrentUserProvider>();
                 identityWatch = users.watch(loadIdentity);
                 loadIdentity(users.state());
               }});
}

}  // namespace qzv::cloud::e2ee
