// The four ways a state holder is built, beside `Notifier`:
//   constant         the first value; nothing is loaded (a plain `Notifier`)
//   `LoadedHolder`   the first value, then a load started at once replaces it when it ends,
//                    unless a value was set meanwhile (the newer value wins) or the holder is gone
//   `ResetHolder`    goes back to none in a later turn of the loop whenever a watched value
//                    changes, if it is still alive and unchanged by then
//   `FollowHolder`   copies a process-wide notifier's value on each change until it is dropped
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {

template <class T>
class LoadedHolder : public Notifier<T> {
 public:
  LoadedHolder(T first, std::function<Task<T>()> load) : Notifier<T>(std::move(first)) {
    if (load) lifetime_.spawn(run(std::move(load)), "holder load", "ui");
  }
  // A value set here wins over a load still running.
  void setValue(T value) {
    ++version_;
    this->set(std::move(value));
  }
  bool loaded() const { return loaded_; }

 private:
  Task<void> run(std::function<Task<T>()> load) {
    const int startedAt = version_;
    T value = co_await load();
    loaded_ = true;
    if (version_ == startedAt) this->set(std::move(value));
  }
  int version_ = 0;
  bool loaded_ = false;
  Lifetime lifetime_;
};

template <class T>
class ResetHolder : public Notifier<std::optional<T>> {
 public:
  ResetHolder() : Notifier<std::optional<T>>(std::nullopt) {}
  ~ResetHolder() override { watch_.disconnect(); }
  template <class W>
  void resetOnChangeOf(Notifier<W>& watched) {
    watch_.disconnect();
    watch_ = watched.watch([this](const W&) { scheduleReset(); });
  }
  void setValue(std::optional<T> value) {
    ++version_;
    this->set(std::move(value));
  }

 private:
  void scheduleReset() {
    const int seen = version_;
    detail::postToMainLoop([alive = std::weak_ptr<const void>(alive_), this, seen] {
      if (alive.expired() || version_ != seen) return;
      this->set(std::nullopt);
    });
  }
  int version_ = 0;
  sigc::connection watch_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

template <class T>
class FollowHolder : public Notifier<T> {
 public:
  explicit FollowHolder(Notifier<T>& source) : Notifier<T>(source.state()) {
    watch_ = source.watch([this](const T& v) { this->set(v); });
  }
  ~FollowHolder() override { watch_.disconnect(); }

 private:
  sigc::connection watch_;
};

}  // namespace qzv::core
