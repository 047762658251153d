// The engine's binary messenger: named channels carrying byte messages between the application
// logic and the native side (launcher and plug-ins), both of which live in this process. Each side
// holds its own end: what one end sends on a channel reaches the handler that the other end
// installed for that channel, so both sides can handle calls on the same channel name.
//
// Everything runs on the main thread. A message sent on a channel reaches that channel's handler,
// and its reply reaches the sender, from the default main context, never from inside the call
// that sent or answered it; so code that turns the default context by hand (the launcher's
// session-end wait) receives replies while it waits.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qzv::engine {

using Bytes = std::vector<std::uint8_t>;

// The text with which calls fail that are still waiting when the messenger closes.
inline constexpr const char* kChannelClosedMessage = "Channel was closed before receiving a response";

// What came back for a sent message: the reply bytes (empty when no handler answered), or a
// transport failure with its message.
struct MessengerReply {
  std::optional<Bytes> bytes;
  std::string failure;
  bool ok() const { return bytes.has_value(); }
};

using ReplyHandler = std::function<void(MessengerReply)>;

namespace detail {
struct MessengerState;
}

// The one-shot answer to a received message. Copies share the answer; when the last copy goes
// away unanswered, the sender gets an empty reply (nothing implemented), so a caller never waits
// for a handler that dropped its call.
class Responder {
 public:
  Responder() = default;
  // Sends the reply; later calls do nothing.
  void send(Bytes reply) const;
  bool answered() const;

 private:
  friend class BinaryMessenger;
  struct Slot;
  explicit Responder(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

using MessageHandler = std::function<void(const Bytes& message, Responder responder)>;

// Told about an exception that escaped a channel handler or a reply callback, with the channel's
// name; answers whether it handled (reported) it. Unhandled errors are logged as warnings.
using ErrorHook = std::function<bool(std::exception_ptr error, const std::string& channel)>;

// One end of the messenger.
class BinaryMessenger {
 public:
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // Sends `message` on `channel` to the other end. `onReply` (optional) is called exactly once,
  // from the main context.
  void send(const std::string& channel, Bytes message, ReplyHandler onReply = {});

  // Installs (or, with an empty handler, removes) this end's handler of `channel`.
  void setMessageHandler(const std::string& channel, MessageHandler handler);

  // Ends messaging for both ends: handlers are dropped, later sends fail, and calls still waiting
  // for a reply fail with kChannelClosedMessage.
  void close();
  bool isClosed() const;

  // The hook is shared by both ends.
  void setErrorHook(ErrorHook hook);
  // Passes an error that escaped a handler or callback to the hook (or logs it).
  void reportError(std::exception_ptr error, const std::string& channel) const;

 private:
  friend class MessengerPair;
  BinaryMessenger(std::shared_ptr<detail::MessengerState> state, int side);

  std::shared_ptr<detail::MessengerState> state_;
  int side_;
};

// The two connected ends; closes the messenger when it goes.
class MessengerPair {
 public:
  MessengerPair();
  ~MessengerPair();
  MessengerPair(const MessengerPair&) = delete;
  MessengerPair& operator=(const MessengerPair&) = delete;

  BinaryMessenger& application() { return application_; }
  BinaryMessenger& native() { return native_; }

 private:
  BinaryMessenger application_;
  BinaryMessenger native_;
};

}  // namespace qzv::engine
