// A stream of a source's values that gives its latest value again whenever one of its trigger
// streams fires and a condition holds of that value (the set-list entries come again when band
// copies arrive while an entry still lacks its song).
#pragma once

#include <sigc++/sigc++.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/connections.h"
#include "core/required_parts.h"

namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::cloud {

// A stream as the combinator reads it: subscribing hands a slot over and gives the connection
// that ends the subscription.
template <class T>
using ValueStream = std::function<sigc::connection(std::function<void(const T&)>)>;
using EventStream = std::function<sigc::connection(std::function<void()>)>;
using ErrorStream = std::function<sigc::connection(std::function<void(std::exception_ptr)>)>;

// Single subscription: `listen` once. Destroying the object (or `cancel`) ends every inner
// subscription.
template <class T>
class ReemitOnChanges {
 public:
  struct Listener {
    std::function<void(const T&)> value;
    std::function<void(std::exception_ptr)> error;
  };

  ReemitOnChanges(ValueStream<T> source, std::vector<EventStream> triggers, std::function<bool(const T&)> condition,
                  ErrorStream sourceErrors = {})
      : source_(core::required("reemitOnChanges", "source", std::move(source))),
        triggers_(std::move(triggers)),
        condition_(core::required("reemitOnChanges", "condition", std::move(condition))),
        errors_(sourceErrors ? std::move(sourceErrors) : ErrorStream([](auto) { return sigc::connection(); })) {
    for (const auto& trigger : triggers_) core::requireParts("reemitOnChanges", {{"trigger", static_cast<bool>(trigger)}});
  }
  ReemitOnChanges(const ReemitOnChanges&) = delete;
  ReemitOnChanges& operator=(const ReemitOnChanges&) = delete;

  void listen(Listener listener) {
    if (listened_) throw std::logic_error("reemitOnChanges: the stream is listened to already");
    core::requireParts("reemitOnChanges", {{"value listener", static_cast<bool>(listener.value)}});
    listened_ = true;
    listener_ = std::move(listener);
    // A listener without an error handler lets the source's errors pass unheard.
    if (!listener_.error) listener_.error = [](std::exception_ptr) {};
    connections_.push_back(source_([this](const T& value) {
      latest_ = value;
      listener_.value(value);
    }));
    connections_.push_back(errors_([this](std::exception_ptr error) { listener_.error(error); }));
    for (auto& trigger : triggers_)
      connections_.push_back(trigger([this] {
        if (latest_ && condition_(*latest_)) listener_.value(*latest_);
      }));
  }
  void cancel() { connections_.clear(); }

 private:
  ValueStream<T> source_;
  std::vector<EventStream> triggers_;
  std::function<bool(const T&)> condition_;
  ErrorStream errors_;
  Listener listener_;
  std::optional<T> latest_;
  bool listened_ = false;
  core::Connections connections_;
};

template <class T>
std::unique_ptr<ReemitOnChanges<T>> reemitOnChanges(ValueStream<T> source, std::vector<EventStream> triggers,
                                                    std::function<bool(const T&)> condition,
                                                    ErrorStream sourceErrors = {}) {
  return std::make_unique<ReemitOnChanges<T>>(std::move(source), std::move(triggers), std::move(condition),
                                              std::move(sourceErrors));
}

// Fires after every committed write to band_songs (the subscription keeps the watch alive).
EventStream bandSongsTableChanges(database::LibraryDatabase& database);

}  // namespace qzv::cloud
