// The live session's broadcast channel, its status log and the presence rosters.
#include "live/live_channel.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <typeinfo>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/realtime_client.h"
#include "cloud/backend/utc_now.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/report.h"

namespace qzv::live {

using diagnostics::LogData;
using diagnostics::LogValue;

namespace {

// Each run of digits becomes a single "#", whatever its length, so "a1b22" gives "a#b#". inDigits
// remembers whether the previous character was a digit, which keeps the second "2" from adding
// another "#".
std::string digitsAsHash(std::string_view text) {
  std::string out;
  bool inDigits = false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !inDigits) out += '#';
    if (!digit) out += c;
    inDigits = digit;
  }
  return out;
}

// The error's type by its own name, without its namespaces ("RealtimeTimeout").
std::string typeNameOf(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, so the pointer must free it with std::free and not
  // with delete.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  // When demangling fails, the raw type name is used, so the result is still a usable key.
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

}  // namespace

// Rethrowing is the way to look inside an exception_ptr. The catch by reference keeps the dynamic
// type, so typeid names the derived error and not std::exception. Anything thrown that is not a
// std::exception is reported as "unknown".
std::optional<LiveChannelStatusError> statusErrorOf(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return LiveChannelStatusError{typeNameOf(typeid(e)), e.what()};
  } catch (...) {
    return LiveChannelStatusError{"unknown", "unknown error"};
  }
}

namespace {

}  // namespace

// ---- status log

LiveStatusLogThrottle::LiveStatusLogThrottle(std::string label, BaseData base, core::Clock& clock, Sink sink)
    : label_(std::move(label)), base_(std::move(base)), clock_(clock), sink_(std::move(sink)) {
  if (!sink_) sink_ = [](const std::string& m, const LogData& d) { logLive(m, d); };
}

// Two failures of one status count as the same kind when type and text match apart from their
// digits. Without that, a text carrying an attempt number or a duration would make a new kind, and
// so a new log line, each time.
std::string LiveStatusLogThrottle::statusKindKey(std::string_view status,
                                                 const std::optional<LiveChannelStatusError>& error) {
  if (!error) return std::string(status);
  return std::string(status) + "|" + error->type + "|" + digitsAsHash(error->text);
}

// Reads the open window without closing it, so callers must take the summary before clearWindow().
// The seconds are cut to whole ones (4.9 s gives 4), and are 0 when no window is open.
LogData LiveStatusLogThrottle::summary() const {
  LogData after;
  for (const auto& [status, count] : counts_) after.emplace_back(status, count);
  const auto seconds =
      windowStart_ ? std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - *windowStart_).count() : 0;
  return {{"after", LogValue(std::move(after))}, {"after_s", seconds}};
}

// The base fields are built anew for each line and come first, followed by the fields of this one
// event.
void LiveStatusLogThrottle::log(const std::string& message, LogData extra) const {
  LogData data = base_ ? base_() : LogData{};
  for (auto& e : extra) data.push_back(std::move(e));
  sink_(message, data);
}

void LiveStatusLogThrottle::clearWindow() {
  windowStart_.reset();
  counts_.clear();
  seenKinds_.clear();
}

// A window opens at the first status other than "subscribed" and closes at the next "subscribed"
// or flush(). Inside it every status is counted, but a line is written just for a kind not seen
// yet in this window.
void LiveStatusLogThrottle::onStatus(std::string_view status, const std::optional<LiveChannelStatusError>& error) {
  if (status == "subscribed") {
    // Repeated "subscribed" reports are silent once one was announced. A flush() after a problem
    // closes the window but leaves announced_ false, so the next "subscribed" is still logged,
    // then without a summary.
    if (!announced_ || windowStart_) {
      LogData extra = {{"status", "subscribed"}};
      if (windowStart_)
        for (auto& e : summary()) extra.push_back(std::move(e));
      log(label_, std::move(extra));
    }
    clearWindow();
    announced_ = true;
    return;
  }
  announced_ = false;
  // Later problems do not move the start, so after_s measures from the first one.
  if (!windowStart_) windowStart_ = clock_.now();
  ++counts_[std::string(status)];
  const auto kind = statusKindKey(status, error);
  // insert() reports whether the kind was new. The logged text below is the original one with its
  // digits; the "#" form serves just for comparing.
  if (seenKinds_.insert(kind).second) {
    LogData extra = {{"status", std::string(status)}};
    if (error) extra.emplace_back("error", error->text);
    log(label_, std::move(extra));
  }
}

void LiveStatusLogThrottle::flush() {
  if (windowStart_) {
    int total = 0;
    for (const auto& [status, count] : counts_) total += count;
    // A summary is worth a line when something was counted without being logged. Two failures of
    // one kind give 2 > 1 and a summary; a single failure gives 1 > 1, which is false, as its own
    // line told everything.
    if (total > static_cast<int>(seenKinds_.size())) log(label_ + " (ended)", summary());
  }
  clearWindow();
}

// ---- presence rosters

core::Notifier<LivePresenceMap>& LivePresenceRosters::of(const std::string& sessionId) {
  // Creates an empty roster on first use, also when asked by prune(). The returned reference stays
  // valid until release() erases the session.
  auto& slot = rosters_[sessionId];
  if (!slot) slot = std::make_unique<core::Notifier<LivePresenceMap>>();
  return *slot;
}

// Works on a copy and hands it over with set(), so watchers are given the finished roster and not
// one between the insert and the clean-up.
void LivePresenceRosters::merge(const std::string& sessionId, const LivePresence& presence, std::int64_t nowMicros) {
  auto& roster = of(sessionId);
  auto copy = roster.state();
  copy[presence.userId] = {presence.following, presence.isLeader, presence.sentAtMicros};
  // An entry exactly 12 s old stays; one microsecond more and it goes. The entry just put in is
  // checked too, so a presence that arrives too old is removed again in the same call.
  std::erase_if(copy, [nowMicros](const auto& e) { return nowMicros - e.second.sentAtMicros > kFreshMicros; });
  roster.set(std::move(copy));
}

void LivePresenceRosters::prune(const std::string& sessionId, std::int64_t nowMicros) {
  auto& roster = of(sessionId);
  auto copy = roster.state();
  // erase_if returns the number of removed entries. With 0 the copy is thrown away, so a regular
  // prune does not wake the watchers for nothing.
  if (std::erase_if(copy, [nowMicros](const auto& e) { return nowMicros - e.second.sentAtMicros > kFreshMicros; }))
    roster.set(std::move(copy));
}

LivePresenceRosters& livePresenceRosterProvider(core::Container& container) {
  return container.get<LivePresenceRosters>();
}

// ---- the channel

BandLiveChannel::BandLiveChannel(cloud::RealtimeClient* realtime, std::string bandId, std::string sessionId,
                                 core::Clock& clock)
    : realtime_(realtime), bandId_(std::move(bandId)), sessionId_(std::move(sessionId)), clock_(clock) {}

// An earlier explicit dispose() makes this one return at once.
BandLiveChannel::~BandLiveChannel() { dispose(); }

void BandLiveChannel::subscribe(LiveChannelCallbacks callbacks) {
  // Happens before the check below, so a second call still swaps the callbacks although it opens
  // nothing.
  callbacks_ = std::move(callbacks);
  // A channel object subscribes once; the realtime client joins it again after a loss.
  if (disposed_ || realtimeChannel_ || opened_) return;
  opened_ = true;
  seq_ = 0;
  // Microseconds to milliseconds: epochs count in milliseconds of UTC time.
  epoch_ = cloud::utcNowMicros() / 1000;
  order_ = {};
  droppedStaleTotal_ = 0;
  // Without a realtime client the envelope and the receive order are ready all the same: stamp()
  // and receive() work, while send() logs that it was skipped. opened_ stays set, so a later
  // subscribe() does not try again.
  if (!realtime_) return;
  realtimeChannel_ = realtime_->channel(topic(), {.isPrivate = true, .broadcastSelf = false, .broadcastAck = false});
  // The realtime channel may outlive this object until its leave is answered.
  const std::weak_ptr<int> alive = alive_;
  // All handlers, and the status handler further down, are attached before the join is started, so
  // nothing that the join brings can arrive unheard. Each handler tests the weak token before it
  // touches this object.
  for (const auto event : {events::uiState, events::transpose, events::phase, events::scroll, events::ping,
                           events::presence, events::setlistStart, events::metronomeTransport}) {
    realtimeChannel_->onBroadcast(std::string(event), [this, alive, event](const Json& message) {
      if (alive.lock()) receive(event, message);
    });
  }
  if (statusLog_) statusLog_->flush();
  // The base data holds its own copies of the session id and topic, so the log does not refer back
  // to this object.
  statusLog_.emplace("broadcast subscribe status",
                     [session = sessionId_, topic = topic()] {
                       return LogData{{"session_id", session}, {"topic", topic}};
                     },
                     clock_);
  realtimeChannel_->onStatus([this, alive](cloud::ChannelStatus status, std::exception_ptr error) {
    if (alive.lock()) onStatus(status, error);
  });
  // The channel is passed as a parameter because parameters are moved into the coroutine's frame.
  // A capture would live in the temporary lambda, which is gone after this statement while the
  // join may still be suspended.
  lifetime_.spawn(
      [](std::shared_ptr<cloud::RealtimeChannel> channel) -> core::Task<void> {
        try {
          co_await channel->subscribe();
        } catch (...) {
          // Reported through the status, and joined again by the client.
        }
      }(realtimeChannel_),
      "live channel join", std::string(kLiveLogChannel));
}

void BandLiveChannel::onStatus(cloud::ChannelStatus status, std::exception_ptr error) {
  if (disposed_) return;
  // Any status but "subscribed" clears the flag, so it follows losses and rejoins alike.
  subscribed_ = status == cloud::ChannelStatus::subscribed;
  if (statusLog_) statusLog_->onStatus(cloud::channelStatusName(status), statusErrorOf(error));
}

void BandLiveChannel::openEpoch() {
  const auto previous = epoch_;
  auto next = cloud::utcNowMicros() / 1000;
  // Two epochs opened in one millisecond, or a clock set back, must still give a larger number:
  // with epoch_ at 1000 and the clock at 1000 or at 900, the next one is 1001.
  if (epoch_ >= next) next = epoch_ + 1;
  epoch_ = next;
  seq_ = 0;
  logLive("broadcast leader epoch opened", {{"session_id", sessionId_}, {"epoch", epoch_}, {"previous_epoch", previous}});
}

// The counter goes up first, so the first message of an epoch carries seq 1. The epoch is noted as
// this device's own here and not in openEpoch(); earlier epochs stay in the set, so late echoes of
// them are recognised too.
Json BandLiveChannel::stamp(Json payload) {
  ++seq_;
  ownEpochs_.insert(epoch_);
  payload["seq"] = seq_;
  payload["epoch"] = epoch_;
  return payload;
}

// The event name and payload are taken by value because the coroutine still needs them after it
// has suspended.
core::Task<void> BandLiveChannel::send(std::string event, Json payload) {
  if (!realtimeChannel_ || disposed_) {
    logLive("broadcast send skipped: no channel", {{"session_id", sessionId_}, {"event", event}});
    co_return;
  }
  // This is just noted; the message is handed to the realtime channel anyway.
  if (!subscribed_) logLive("broadcast send before subscribed", {{"session_id", sessionId_}, {"event", event}});
  auto channel = realtimeChannel_;
  try {
    co_await channel->sendBroadcast(event, std::move(payload));
  } catch (...) {
    diagnostics::logToChannel(kLiveLogChannel, "broadcast send failed", std::current_exception(),
                              {{"session_id", sessionId_}, {"event", event}});
  }
}

bool BandLiveChannel::onBroadcast(std::string_view event, const Json& payload) {
  const auto epochValue = payload.is_object() ? payload.value("epoch", Json()) : Json();
  const auto seqValue = payload.is_object() ? payload.value("seq", Json()) : Json();
  // Comes before checkLiveSeq() so that an echo of this device neither moves order_ nor counts as
  // a stale drop. A missing or unusable epoch gives no integer and goes on to the check.
  if (const auto epoch = integerOf(epochValue); epoch && ownEpochs_.contains(*epoch)) return false;
  // Both values are kept from before the check, which may change order_; the lines below compare
  // old with new.
  const auto followed = order_.epoch;
  const auto lastSeen = order_.lastSeq;
  switch (checkLiveSeq(order_, epochValue, seqValue, cloud::utcNowMicros() / 1000)) {
    case BandLiveSeqVerdict::accept:
      // An ordinary accept keeps the epoch and does not lower the sequence. If either happened,
      // the order was taken up again from another point: from 50 down to 3, for instance, logs seq
      // 3 and dropped_seq 50.
      if (order_.epoch != followed || order_.lastSeq < lastSeen)
        logLive("broadcast leader order recovered", {{"session_id", sessionId_},
                                                     {"event", event},
                                                     {"epoch", order_.epoch ? LogValue(*order_.epoch) : LogValue()},
                                                     {"seq", order_.lastSeq},
                                                     {"dropped_seq", lastSeen}});
      return true;
    case BandLiveSeqVerdict::farAhead:
      ++droppedStaleTotal_;
      logLive("broadcast drop far ahead", {{"session_id", sessionId_},
                                           {"event", event},
                                           {"seq", integerOf(seqValue).value_or(0)},
                                           {"epoch", integerOf(epochValue).value_or(0)},
                                           {"last_seen", lastSeen},
                                           {"dropped_stale_total", droppedStaleTotal_}});
      return false;
    case BandLiveSeqVerdict::acceptNewEpoch:
      // The first epoch ever followed is taken without a line, as there is no previous one to
      // name.
      if (followed)
        logLive("broadcast leader epoch changed", {{"session_id", sessionId_},
                                                   {"event", event},
                                                   {"epoch", *order_.epoch},
                                                   {"previous_epoch", *followed},
                                                   {"seq", order_.lastSeq}});
      return true;
    case BandLiveSeqVerdict::staleEpoch:
      ++droppedStaleTotal_;
      logLive("broadcast drop stale epoch", {{"session_id", sessionId_},
                                             {"event", event},
                                             {"seq", integerOf(seqValue).value_or(0)},
                                             {"epoch", integerOf(epochValue).value_or(0)},
                                             {"following_epoch", followed ? LogValue(*followed) : LogValue()},
                                             {"dropped_stale_total", droppedStaleTotal_}});
      return false;
    case BandLiveSeqVerdict::staleSeq:
      ++droppedStaleTotal_;
      logLive("broadcast drop stale seq", {{"session_id", sessionId_},
                                           {"event", event},
                                           {"seq", integerOf(seqValue).value_or(0)},
                                           {"last_seen", lastSeen},
                                           {"dropped_stale_total", droppedStaleTotal_}});
      return false;
  }
  // Reached just for a verdict outside the listed ones; such a message is refused.
  return false;
}

// Own epochs, seq_ and epoch_ are kept, so this device's messages are still recognised after the
// reset and its sending goes on unchanged.
void BandLiveChannel::resetOrder() {
  order_ = {};
  droppedStaleTotal_ = 0;
}

void BandLiveChannel::receive(std::string_view event, const Json& message) {
  if (disposed_) return;
  // Nothing the leader or a follower sends comes near this size: a larger message is dropped unread.
  if (const auto size = message.dump().size(); size > kMaxLivePayloadBytes) {
    logLive("broadcast drop oversized", {{"session_id", sessionId_}, {"event", event}, {"bytes", static_cast<std::int64_t>(size)}});
    return;
  }
  const Json& payload = payloadOf(message);
  // The order check runs before the payload is parsed, so a stamped message with a bad payload
  // still uses up its seq. Events that are not stamped skip the check.
  if (isStampedEvent(event) && !onBroadcast(event, payload)) return;
  dispatch(event, payload);
}

void BandLiveChannel::logBadPayload(std::string_view event, const Json& message) {
  // Just the key names are logged, not the values. A message that is no object gives an empty
  // list.
  LogValue::List keys;
  if (message.is_object())
    for (const auto& [key, value] : message.items()) keys.emplace_back(key);
  logLive("broadcast bad payload", {{"session_id", sessionId_}, {"event", event}, {"keys", LogValue(std::move(keys))}});
}

void BandLiveChannel::dispatch(std::string_view event, const Json& payload) {
  const auto now = cloud::utcNowMicros();
  // Reads the record; a bad payload is logged, an unusable one dropped.
  auto take = [&](const auto& parsed) -> bool {
    if (parsed) return true;
    if (parsed.badPayload) logBadPayload(event, payload);
    return false;
  };
  if (event == events::uiState) {
    const auto p = LiveUiState::parse(payload);
    if (!take(p)) return;
    // The second argument is the key by which logReceived() recognises a repeat: the same tab and
    // theater state again is a repeat. The callback below runs either way.
    logReceived(event, p.value->tab + "|" + (p.value->theater ? "true" : "false"),
                {{"tab", p.value->tab}, {"theater", p.value->theater}});
    if (callbacks_.onUiState) callbacks_.onUiState(*p.value);
  } else if (event == events::transpose) {
    const auto p = LiveTranspose::parse(payload);
    if (!take(p)) return;
    logReceived(event, std::to_string(p.value->steps) + "|" + p.value->songId.value_or(""),
                {{"steps", p.value->steps}, {"song_id", p.value->songId ? LogValue(*p.value->songId) : LogValue()}});
    if (callbacks_.onTranspose) callbacks_.onTranspose(*p.value);
  } else if (event == events::phase) {
    const auto p = LivePhaseUpdate::parse(payload, now);
    if (!take(p)) return;
    const std::string phase(core::enumName(p.value->phase));
    // The key is the phase alone. The elapsed time changes from message to message and would
    // defeat the suppression.
    logReceived(event, phase, {{"phase", phase}, {"elapsed", threeDecimals(p.value->elapsed)}});
    if (callbacks_.onPhase) callbacks_.onPhase(*p.value);
  } else if (event == events::scroll) {
    const auto p = LiveScroll::parse(payload);
    // Scroll, like presence below, writes no receive line; just a bad payload is logged.
    if (take(p) && callbacks_.onScroll) callbacks_.onScroll(p.value->elapsed);
  } else if (event == events::setlistStart) {
    const auto p = LiveSetlistStart::parse(payload);
    if (!take(p)) return;
    const auto song = p.value->songId.value_or("");
    logReceived(event, p.value->setlistId + "|" + song,
                {{"setlist_id", p.value->setlistId}, {"song_id", p.value->songId ? LogValue(song) : LogValue()}});
    if (callbacks_.onSetlistStart) callbacks_.onSetlistStart(*p.value);
  } else if (event == events::presence) {
    const auto p = LivePresence::parse(payload, now);
    if (take(p) && callbacks_.onPresence) callbacks_.onPresence(*p.value);
  } else if (event == events::metronomeTransport) {
    const auto p = LiveMetronomeTransport::parse(payload);
    if (!take(p)) return;
    const std::string action(core::enumName(p.value->action));
    // Start time and bpm are not in the key, so a repeat that differs in those alone is left out
    // of the log but still reaches the callback.
    logReceived(event, action + "|" + std::to_string(p.value->sessionSeq),
                {{"action", action},
                 {"session_seq", p.value->sessionSeq},
                 {"start_at_server_ms", p.value->startAtServerMs},
                 {"bpm", p.value->bpm}});
    if (callbacks_.onMetronomeTransport) callbacks_.onMetronomeTransport(*p.value);
  } else if (event == events::ping) {
    // Parsed so that a bad ping is logged; nothing is told to the owner.
    take(LivePing::parse(payload));
  }
}

void BandLiveChannel::logReceived(std::string_view event, const std::string& key, LogData data) {
  const auto now = clock_.now();
  auto it = receiveLog_.find(event);
  // A repeat does not renew `at`, so a message repeated without pause still gets a line about
  // every 30 s. One entry is held per event, so a changed key logs at once and A, B, A gives three
  // lines.
  if (it != receiveLog_.end() && it->second.key == key && now - it->second.at < kReceiveLogWindow) {
    ++it->second.suppressed;
    return;
  }
  LogData line = {{"session_id", sessionId_}, {"event", event}};
  for (auto& d : data) line.push_back(std::move(d));
  // The count belongs to the previous line's key, also when this line has a new one. It must be
  // read before the entry is replaced below.
  if (it != receiveLog_.end() && it->second.suppressed > 0) line.emplace_back("suppressed_since_last", it->second.suppressed);
  logLive("broadcast recv", line);
  receiveLog_[std::string(event)] = {key, now, 0};
}

void BandLiveChannel::dispose() {
  if (disposed_) return;
  // Set first, so that statuses and messages arriving from here on return early.
  disposed_ = true;
  subscribed_ = false;
  // The flush writes the closing summary, so it has to come before the reset.
  if (statusLog_) statusLog_->flush();
  statusLog_.reset();
  callbacks_ = {};
  // The move leaves realtimeChannel_ null, so hasRealtimeChannel() is false from here on and
  // send() skips.
  if (auto channel = std::move(realtimeChannel_)) {
    // The leave outlives this object, and the realtime client may be gone already (a new backend
    // client): the channel removes itself from the client it has, if any. A failure is only noted.
    core::spawn(
        [](std::shared_ptr<cloud::RealtimeChannel> ch) -> core::Task<void> {
          try {
            co_await ch->remove();
          } catch (...) {
            core::ignoreFailure(kLiveLogChannel, "live channel leave", std::current_exception());
          }
        }(std::move(channel)),
        "live channel leave", std::string(kLiveLogChannel));
  }
}

// ---- the provider

std::shared_ptr<BandLiveChannel> LiveChannels::acquire(const std::string& bandId, const std::string& sessionId) {
  // A new pair makes an empty slot, and an expired one reads the same through lock(): both lead to
  // a new channel.
  auto& slot = channels_[{bandId, sessionId}];
  if (auto held = slot.lock()) return held;
  cloud::RealtimeClient* realtime = nullptr;
  auto& bootstrap = container_.get<cloud::BackendBootstrap>();
  // The client is asked for just when the bootstrap is done. Otherwise the channel is made with a
  // null realtime client, which it keeps for its whole life.
  if (bootstrap.initialized()) realtime = &bootstrap.requireClient()->realtime();
  auto created = std::make_shared<BandLiveChannel>(realtime, bandId, sessionId);
  // The slot holds a weak reference, so the map does not keep the channel alive and the last
  // holder's release runs its destructor.
  slot = created;
  return created;
}

}  // namespace qzv::live
