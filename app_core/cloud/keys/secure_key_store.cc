// The keyring copy of the account's secrets.
#include "cloud/keys/secure_key_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/container.h"
#include "core/preference_store.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "diagnostics/shared_services.h"
#include "engine/method_channel.h"

namespace qzv::cloud::e2ee {

namespace {

// Keeps the library data key in the desktop keyring through libsecret and answers reads from a
// cache shared by all callers of one store. The item store turns libsecret's callbacks into
// awaitable tasks and its errors into platform call errors, which the recovery code then inspects
// by code, message and status. The slot number in the preferences decides which keyring item is
// read, written or deleted, so the preferences are opened before it is asked for. The generation
// counter ties reads, writes and clears together: a lookup that began before a finished write or a
// clear may answer its callers but may not touch the cache.
const SecretSchema* keyringSchema() {
  // Static because libsecret is handed a pointer to it; the attribute list ends at the entry whose
  // name is null.
  static const SecretSchema schema = {
      kKeyringSchemaName.data(),
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The keyring's refusal as a platform call error: its code names libsecret, its message is the
// keyring's (never a value), its details the GError code.
std::exception_ptr keyringError(GError* error, std::string_view operation) {
  // Takes ownership of `error`, so message, code and domain are copied out before it is freed. A
  // null `error` is allowed (a store that reports failure without one) and gives "unknown keyring
  // failure", code 0 and domain "none".
  const std::string message = error && error->message ? error->message : "unknown keyring failure";
  const std::int64_t code = error ? error->code : 0;
  const std::string domain = error ? g_quark_to_string(error->domain) : "none";
  if (error) g_error_free(error);
  const std::string text = "PlatformException(libsecret_" + std::string(operation) + ", " + message + ", " +
                           std::to_string(code) + ", null)";
  // For a refused write the code reads "libsecret_write_<domain>"; `secureStoreFailureReason`
  // recognises it by the "libsecret" part.
  return std::make_exception_ptr(engine::MethodCallError(engine::MethodCallError::Kind::error,
                                                         "libsecret_" + std::string(operation) + "_" + domain,
                                                         message, engine::Value(code), text));
}

// Each method follows one pattern: a completer is copied to the heap for the C callback, the
// callback takes it into a `unique_ptr` so that every return path frees it, and the coroutine
// awaits the future of its own copy.
class LibsecretItemStore final : public SecureItemStore {
 public:
  core::Task<std::optional<std::string>> read(std::string name) override {
    core::Completer<std::optional<std::string>> done;
    auto* slot = new core::Completer<std::optional<std::string>>(done);
    secret_password_lookup(
        keyringSchema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<core::Completer<std::optional<std::string>>> c(
              static_cast<core::Completer<std::optional<std::string>>*>(data));
          // GLib reports through this pointer, which must start as null. An absent item is no
          // error: the lookup then returns a null value and the caller gets none, while an item
          // holding empty text comes back as "".
          GError* error = nullptr;
          gchar* value = secret_password_lookup_finish(result, &error);
          if (error) {
            c->completeError(keyringError(error, "read"));
            return;
          }
          std::optional<std::string> text;
          if (value) {
            text = std::string(value);
            // Memory from a libsecret lookup goes back through libsecret's own free function,
            // after the text has been copied.
            secret_password_free(value);
          }
          c->complete(std::move(text));
        },
        slot, "name", name.c_str(), nullptr);
    co_return co_await done.future();
  }

  core::Task<void> write(std::string name, std::string value) override {
    core::Completer<void> done;
    auto* slot = new core::Completer<void>(done);
    secret_password_store(
        keyringSchema(), SECRET_COLLECTION_DEFAULT, kKeyringItemLabel.data(), value.c_str(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<core::Completer<void>> c(static_cast<core::Completer<void>*>(data));
          GError* error = nullptr;
          const gboolean ok = secret_password_store_finish(result, &error);
          // Either sign of failure counts; `keyringError` copes with the case where there is no
          // GError to read.
          if (error || !ok) {
            c->completeError(keyringError(error, "write"));
            return;
          }
          c->complete();
        },
        slot, "name", name.c_str(), nullptr);
    // Done before the wait, so that the frame does not hold the value while the keyring answers.
    // libsecret has made its own copy by the time the store call returns.
    wipeBytes(value);
    co_await done.future();
  }

  core::Task<void> remove(std::string name) override {
    core::Completer<void> done;
    auto* slot = new core::Completer<void>(done);
    secret_password_clear(
        keyringSchema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<core::Completer<void>> c(static_cast<core::Completer<void>*>(data));
          GError* error = nullptr;
          secret_password_clear_finish(result, &error);  // false without error: nothing to delete
          if (error) {
            c->completeError(keyringError(error, "delete"));
            return;
          }
          c->complete();
        },
        slot, "name", name.c_str(), nullptr);
    co_await done.future();
  }
};

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Gives a pointer into the exception object itself, so the caller must keep `holder` alive for as
// long as it uses the result. A null error and any other exception type give null.
const engine::MethodCallError* platformErrorOf(const std::exception_ptr& error, std::exception_ptr& holder) {
  holder = error;
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const engine::MethodCallError& e) {
    return &e;  // the object lives as long as `holder`
  } catch (...) {
  }
  return nullptr;
}

// An "os_status" entry that is not an integer is passed over as if it were absent.
std::optional<std::int64_t> osStatusOf(const diagnostics::LogData& data) {
  for (const auto& [key, value] : data)
    if (key == "os_status" && value.asInt()) return *value.asInt();
  return std::nullopt;
}

diagnostics::LogData keyringLogData(std::string_view store, const std::exception_ptr& error) {
  diagnostics::LogData data{{"store", std::string(store)}};
  for (auto& entry : diagnostics::platformErrorLogData(error)) data.push_back(entry);
  return data;
}

// With a write refusal that is recognised, this status chooses moving to the next slot over
// deleting and rewriting the same item; on a clear it also moves the slot on.
constexpr std::int64_t kForeignItemStatus = -25244;

}  // namespace

std::shared_ptr<SecureItemStore> makeLibsecretItemStore() { return std::make_shared<LibsecretItemStore>(); }

std::optional<std::string> secureStoreFailureReason(const std::exception_ptr& error) {
  std::exception_ptr holder;
  const auto* e = platformErrorOf(error, holder);
  if (!e) return std::nullopt;
  // Tested before the status, so a code of "LIBSECRET_write" with status -128 answers "libsecret"
  // and not "user_canceled". The comparison ignores ASCII case.
  if (lowerAscii(e->code()).find("libsecret") != std::string::npos) return "libsecret";
  switch (osStatusOf(diagnostics::platformErrorLogData(error)).value_or(0)) {
    case -25308: return "interaction_not_allowed";
    case -25293: return "auth_failed";
    case -128: return "user_canceled";
    default: return std::nullopt;
  }
}

SecureKeyStore::SecureKeyStore(std::shared_ptr<SecureItemStore> items, std::shared_ptr<core::PreferenceStore> preferences)
    : items_(std::move(items)), preferences_(std::move(preferences)) {}

std::shared_ptr<SecureKeyStore> SecureKeyStore::create(core::Container&) {
  // No preference store is passed because opening one has to be awaited; `ensurePreferences` does
  // that on first use.
  return std::make_shared<SecureKeyStore>(makeLibsecretItemStore(), nullptr);
}

core::Task<void> SecureKeyStore::ensurePreferences() {
  if (!preferences_) preferences_ = co_await core::PreferenceStore::obtain();
}

SecureKeyStore& secureKeyStore() { return core::Container::global().get<SecureKeyStore>(); }

int SecureKeyStore::readSlot() const {
  // Synchronous, so it cannot open the preferences itself: before `ensurePreferences` has run it
  // answers 0 whatever is stored. A negative stored slot also counts as 0.
  if (!preferences_) return 0;
  try {
    const auto slot = preferences_->getInt(kDataKeySlotPreference);
    return slot && *slot >= 0 ? static_cast<int>(*slot) : 0;
  } catch (...) {
    return 0;
  }
}

core::Task<std::shared_ptr<LibraryDataKey>> SecureKeyStore::readDataKeyOnce() {
  // A separate flag is needed because a null `cachedKey_` is a valid cached answer, meaning that
  // the lookup found no key.
  if (loaded_) co_return cachedKey_;
  if (pendingRead_) {
    co_return co_await pendingRead_->future();
  }
  pendingRead_.emplace();
  // Its own copy: a read that completes at once has emptied `pendingRead_` when the spawn returns.
  auto read = *pendingRead_;
  // Taken before the read starts, so that a clear or write during it shows up as a difference when
  // the answer arrives.
  const auto generation = generation_;
  // The lambda captures nothing and receives all it needs as parameters, which are copied into the
  // coroutine frame; captures would die with the temporary lambda. `self` is a plain pointer, so
  // the store must outlive the read.
  core::spawn(
      [](SecureKeyStore* self, core::Completer<std::shared_ptr<LibraryDataKey>> done,
         std::uint64_t generation) -> core::Task<void> {
        auto key = co_await self->readFromStore(generation);
        done.complete(std::move(key));
      }(this, read, generation),
      "data key read", "e2ee");
  co_return co_await read.future();
}

core::Task<std::shared_ptr<LibraryDataKey>> SecureKeyStore::readFromStore(std::uint64_t generation) {
  ++storeReads_;
  std::shared_ptr<LibraryDataKey> key;
  try {
    co_await ensurePreferences();
    auto text = co_await items_->read(diagnostics::dataKeySlotName(readSlot()));
    // Missing and empty items both leave `key` null without a warning.
    if (text && !text->empty()) {
      auto bytes = base64Decode(*text);
      wipeBytes(*text);
      // Caught just below, so a damaged item ends as a logged warning and no key, the same as a
      // refused lookup.
      if (!bytes) throw std::invalid_argument("the stored data key is not Base64");
      key = std::make_shared<LibraryDataKey>(SecretKey(std::move(*bytes)));
    }
  } catch (...) {
    diagnostics::logWarning("e2ee", "secure storage read failed", nullptr, keyringLogData("keychain", std::current_exception()));
    key = nullptr;
  }
  // A clear or a write since the read began decides the cache; this read's answer only goes to
  // its own callers.
  if (generation == generation_) {
    cachedKey_ = key;
    loaded_ = true;
    pendingRead_.reset();
  }
  co_return key;
}

core::Task<void> SecureKeyStore::writeWithRecovery(std::string value) {
  co_await ensurePreferences();
  // Every write asks for the slot afresh, so a change of the preference takes effect on the next
  // write.
  const int slot = readSlot();
  const std::string name = diagnostics::dataKeySlotName(slot);
  // The failure is carried out of the handler because the recovery has to await, and C++ does not
  // allow `co_await` inside a catch block.
  std::exception_ptr failure;
  try {
    co_await items_->write(name, value);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    wipeBytes(value);
    co_return;
  }
  std::exception_ptr holder;
  const auto* platform = platformErrorOf(failure, holder);
  // Recognition looks at code and message only. A status of `kForeignItemStatus` with code "other"
  // and message "refused" is therefore not recovered and goes to the caller.
  const bool recognised =
      platform && (platform->code().find("-67068") != std::string::npos ||
                   platform->message().value_or("").find("cannot find code object on disk") != std::string::npos ||
                   platform->message().value_or("").find("Unexpected security result code") != std::string::npos);
  if (!recognised) {
    wipeBytes(value);
    diagnostics::logWarning("e2ee", "secure storage write refused", nullptr, keyringLogData("keychain", failure));
    std::rethrow_exception(failure);
  }
  if (osStatusOf(diagnostics::platformErrorLogData(failure)) == kForeignItemStatus) {
    // The preference moves before the second write, so that later reads look where the key is put:
    // from slot 2 the key goes to slot 3, and the refused item stays behind. If the preference
    // cannot be saved, `next` equals `slot` and the same name is tried again.
    const int next = co_await rotateSlot(slot);
    std::exception_ptr again;
    try {
      co_await items_->write(diagnostics::dataKeySlotName(next), value);
    } catch (...) {
      again = std::current_exception();
    }
    wipeBytes(value);
    if (again) std::rethrow_exception(again);
    co_return;
  }
  // A failed delete is ignored because the rewrite that follows decides the outcome.
  try {
    co_await items_->remove(name);
  } catch (...) {
  }
  // Held back until the value is wiped, so that success and failure both pass the wipe.
  std::exception_ptr again;
  try {
    co_await items_->write(name, value);
  } catch (...) {
    again = std::current_exception();
  }
  wipeBytes(value);
  if (again) std::rethrow_exception(again);
}

core::Task<void> SecureKeyStore::writeDataKey(std::shared_ptr<LibraryDataKey> key) {
  // Precondition: `key` is not null. A refusal throws here, before any member changes.
  co_await writeWithRecovery(base64Encode(key->key().bytes()));
  // Makes lookups that are still running stale, so that an older answer cannot replace the key
  // just written.
  ++generation_;
  cachedKey_ = std::move(key);
  loaded_ = true;
  pendingRead_.reset();
}

core::Task<bool> SecureKeyStore::clearDataKey() {
  // All four members change before the first await, so a lookup already running when the clear
  // begins is stale from this point on.
  ++generation_;
  cachedKey_ = nullptr;
  loaded_ = false;
  pendingRead_.reset();
  bool cleared = true;
  bool foreign = false;
  // Without preferences the slot reads as 0 and that item's deletion is still tried; the check
  // further down then reports the failure.
  try {
    co_await ensurePreferences();
  } catch (...) {
  }
  const int slot = readSlot();
  try {
    co_await items_->remove(diagnostics::dataKeySlotName(slot));
  } catch (...) {
    const auto data = keyringLogData("keychain", std::current_exception());
    diagnostics::logBasic("e2ee", "secure storage clear FAILED", data);
    // Only noted here, as rotating the slot needs an await that a catch block cannot hold. The
    // result stays false even when the rotation succeeds, because the item itself was not deleted.
    foreign = osStatusOf(data) == kForeignItemStatus;
    cleared = false;
  }
  if (foreign) co_await rotateSlot(slot);
  try {
    // Turns an unopened store into the same logged failure as a refused removal, instead of a null
    // dereference.
    if (!preferences_) throw std::runtime_error("the preference store is not open");
    co_await preferences_->remove(std::string(kDevDataKeyPreference));
  } catch (...) {
    diagnostics::logBasic("e2ee", "secure storage clear FAILED", keyringLogData("prefs", std::current_exception()));
    cleared = false;
  }
  co_return cleared;
}

core::Task<int> SecureKeyStore::rotateSlot(int slot) {
  try {
    co_await ensurePreferences();
    co_await preferences_->setInt(std::string(kDataKeySlotPreference), slot + 1);
  } catch (...) {
    // The unchanged number tells the caller that nothing moved: slot 2 answers 3 on success and 2
    // on failure.
    co_return slot;
  }
  diagnostics::logBasic("e2ee", "keychain slot rotated: item is foreign", {{"from", slot}, {"to", slot + 1}});
  co_return slot + 1;
}

core::Task<DataKeyPersistOutcome> persistDataKey(SecureKeyStore& store, std::shared_ptr<LibraryDataKey> key,
                                                 std::string step) {
  try {
    co_await store.writeDataKey(std::move(key));
    co_return DataKeyPersistOutcome::persisted;
  } catch (...) {
    // On a refusal the store's cache is not given this key, so whoever needs it for the session
    // must hold it elsewhere.
    diagnostics::LogData data{{"step", step}};
    for (auto& entry : diagnostics::platformErrorLogData(std::current_exception())) data.push_back(entry);
    diagnostics::logWarning("e2ee", "key could not be saved on this device; active for this session only", nullptr, data);
  }
  co_return DataKeyPersistOutcome::sessionOnly;
}

std::string bindSeedText(std::string_view userId, std::string_view seed) {
  // "u1" and "c2VlZA==" give "u1:c2VlZA==". The user id must be non-empty and free of ":", or
  // `splitSeedBinding` will not return the same pair.
  return std::string(userId) + ":" + std::string(seed);
}

std::pair<std::optional<std::string>, std::string> splitSeedBinding(std::string_view stored) {
  // The first colon decides, so later ones stay in the seed. Standard Base64 has no colon, which
  // is why an unbound seed comes back whole.
  const auto colon = stored.find(':');
  if (colon == std::string_view::npos || colon == 0) return {std::nullopt, std::string(stored)};
  return {std::string(stored.substr(0, colon)), std::string(stored.substr(colon + 1))};
}

core::Task<void> removePlaintextKeyCopies(core::PreferenceStore& preferences) {
  for (auto key : {kDevDataKeyPreference, kDevIdentitySeedPreference}) {
    if (!preferences.containsKey(key)) continue;
    // The try sits inside the loop, so a failure on one copy does not keep the other from being
    // removed.
    try {
      co_await preferences.remove(std::string(key));
      diagnostics::logBasic("e2ee", "removed a plaintext key copy", {{"key", std::string(key)}});
    } catch (...) {
      diagnostics::logBasic("e2ee", "plaintext key copy removal failed",
                            {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
}

}  // namespace qzv::cloud::e2ee
