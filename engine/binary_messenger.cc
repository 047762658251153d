// The engine's binary messenger: named channels carrying byte messages between the application
// logic and the native side (launcher and plug-ins), both of which live in this process.
#include "engine/binary_messenger.h"

#include "engine/main_loop.h"

#include <glib.h>

#include <map>
#include <utility>

namespace qzv::engine {

void postToMainLoop(const char* name, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_static_name(source, name);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

namespace detail {

struct MessengerState : std::enable_shared_from_this<MessengerState> {
  bool closed = false;
  std::map<std::string, MessageHandler> handlers[2];  // by side
  std::uint64_t nextId = 1;
  struct Pending {
    std::string channel;
    ReplyHandler onReply;
  };
  std::map<std::uint64_t, Pending> pending;
  ErrorHook errorHook;

  void reportError(std::exception_ptr error, const std::string& channel) const {
    if (errorHook) {
      try {
        if (errorHook(error, channel)) return;
      } catch (...) {
      }
    }
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    g_warning("unhandled error on channel %s: %s", channel.c_str(), what.c_str());
  }

  // Delivers the reply of call `id` from the main context, unless it was delivered already.
  void complete(std::uint64_t id, MessengerReply reply);
};

void MessengerState::complete(std::uint64_t id, MessengerReply reply) {
  // Holds the state until delivered, so that calls failed by closing still hear about it when the
  // messenger itself is gone by then.
  postToMainLoop("messenger reply", [self = shared_from_this(), id, reply = std::move(reply)]() mutable {
    auto it = self->pending.find(id);
    if (it == self->pending.end()) return;
    auto entry = std::move(it->second);
    self->pending.erase(it);
    try {
      entry.onReply(std::move(reply));
    } catch (...) {
      self->reportError(std::current_exception(), entry.channel);
    }
  });
}

}  // namespace detail

struct Responder::Slot {
  std::weak_ptr<detail::MessengerState> state;
  std::uint64_t id = 0;  // 0: the sender wants no reply
  bool answered = false;

  void answer(Bytes reply) {
    if (answered) return;
    answered = true;
    if (id == 0) return;
    if (auto s = state.lock()) s->complete(id, MessengerReply{std::move(reply), {}});
  }
  ~Slot() { answer({}); }
};

void Responder::send(Bytes reply) const {
  if (slot_) slot_->answer(std::move(reply));
}

bool Responder::answered() const { return slot_ && slot_->answered; }

BinaryMessenger::BinaryMessenger(std::shared_ptr<detail::MessengerState> state, int side)
    : state_(std::move(state)), side_(side) {}

MessengerPair::MessengerPair()
    : application_(std::make_shared<detail::MessengerState>(), 0), native_(application_.state_, 1) {}

MessengerPair::~MessengerPair() { application_.close(); }

void BinaryMessenger::send(const std::string& channel, Bytes message, ReplyHandler onReply) {
  std::uint64_t id = 0;
  if (onReply) {
    id = state_->nextId++;
    state_->pending.emplace(id, detail::MessengerState::Pending{channel, std::move(onReply)});
  }
  if (state_->closed) {
    if (id != 0) state_->complete(id, MessengerReply{std::nullopt, kChannelClosedMessage});
    return;
  }
  int receiver = 1 - side_;
  postToMainLoop("messenger delivery", [weak = std::weak_ptr(state_), receiver, channel, message = std::move(message), id]() {
    auto state = weak.lock();
    if (!state || state->closed) return;  // close() failed the call already
    auto slot = std::make_shared<Responder::Slot>();
    slot->state = state;
    slot->id = id;
    auto& handlers = state->handlers[receiver];
    auto it = handlers.find(channel);
    if (it == handlers.end()) return;  // the slot answers empty as it goes
    MessageHandler handler = it->second;  // the handler may replace itself
    try {
      handler(message, Responder(slot));
    } catch (...) {
      state->reportError(std::current_exception(), channel);
    }
  });
}

void BinaryMessenger::setMessageHandler(const std::string& channel, MessageHandler handler) {
  if (state_->closed) return;
  if (handler) {
    state_->handlers[side_][channel] = std::move(handler);
  } else {
    state_->handlers[side_].erase(channel);
  }
}

void BinaryMessenger::close() {
  if (state_->closed) return;
  state_->closed = true;
  state_->handlers[0].clear();
  state_->handlers[1].clear();
  // Fail every waiting call now, in the order they were sent; the replies arrive from the main
  // context like any other.
  for (const auto& [id, pending] : state_->pending) {
    state_->complete(id, MessengerReply{std::nullopt, kChannelClosedMessage});
  }
}

bool BinaryMessenger::isClosed() const { return state_->closed; }

void BinaryMessenger::setErrorHook(ErrorHook hook) { state_->errorHook = std::move(hook); }

void BinaryMessenger::reportError(std::exception_ptr error, const std::string& channel) const {
  state_->reportError(std::move(error), channel);
}

}  // namespace qzv::engine
