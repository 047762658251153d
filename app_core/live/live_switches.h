// Small process-wide switches of live sessions: the handler that takes the metronome's on/off
// switch while this device leads a session (none: the metronome switches itself), and each band's
// auto-join switch (`liveAutoJoinProvider`), stored per account and band.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sigc++/connection.h>

#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
class PreferenceStore;
}  // namespace qzv::core

namespace qzv::live {

class MetronomeToggleInterceptor : public core::Notifier<std::optional<std::function<bool(bool)>>> {
 public:
  // Takes the wanted state; true when it took the switch.
  using Handler = std::function<bool(bool on)>;
  static std::shared_ptr<MetronomeToggleInterceptor> create(core::Container&) {
    return std::make_shared<MetronomeToggleInterceptor>();
  }
  // True when an installed handler took the switch.
  bool intercept(bool on) const { return state() && (*state())(on); }
  // Installs `handler` on behalf of `owner`.
  void install(Handler handler, const void* owner) {
    owner_ = owner;
    set(std::move(handler));
  }
  // Removes the handler when `owner` installed it (a later owner's stays).
  void removeIfOwnedBy(const void* owner) {
    if (!state() || owner_ != owner) return;
    owner_ = nullptr;
    set(std::nullopt);
  }
  bool installedBy(const void* owner) const { return state() && owner_ == owner; }

 private:
  const void* owner_ = nullptr;
};

// The auto-join switch of each band: false, then the stored preference of the signed-in account
// ("band_live_auto_join:<user id or anon>:<band id>") once it is read. A new account reads its own.
class LiveAutoJoin {
 public:
  using UserId = std::function<std::optional<std::string>()>;
  using Store = std::function<core::Task<std::shared_ptr<core::PreferenceStore>>()>;
  static std::shared_ptr<LiveAutoJoin> create(core::Container& container);
  LiveAutoJoin(UserId userId, Store store);
  ~LiveAutoJoin();

  static std::string liveAutoJoinPrefKey(const std::optional<std::string>& userId, std::string_view bandId);
  core::Notifier<bool>& of(const std::string& bandId);
  // Stores the switch for the signed-in account and sets it.
  core::Task<void> set(std::string bandId, bool on);
  // The account changed: every band's switch is false again until its stored value is read.
  void reload();

 private:
  struct Entry {
    std::unique_ptr<core::Notifier<bool>> state;
    int loads = 0;  // the current load; an older one's answer is dropped
  };
  void load(const std::string& bandId, Entry& entry);

  UserId userId_;
  Store store_;
  std::map<std::string, Entry> entries_;
  sigc::connection userWatch_;
  core::Lifetime lifetime_;
};
core::Notifier<bool>& liveAutoJoinProvider(core::Container& container, const std::string& bandId);

}  // namespace qzv::live
