// libFuzzer target over what a live session's devices read from each other: the broadcast
// payloads of every event (and the presence), the order envelope, the session row, and a channel
// receiving whole messages through its size bound, order filter and readers. The first byte picks
// the event; the rest is the received JSON text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json/tolerant_json.h"
#include "live/live_channel.h"
#include "live/live_messages.h"

namespace {

using namespace qzv::live;

constexpr std::string_view kEvents[] = {events::uiState, events::transpose,          events::phase,
                                        events::scroll,  events::setlistStart,       events::presence,
                                        events::metronomeTransport, events::ping};

void readEvent(std::string_view event, const Json& payload) {
  if (event == events::uiState) {
    if (const auto p = LiveUiState::parse(payload)) (void)LiveUiState::parse(p.value->toJson());
  } else if (event == events::transpose) {
    if (const auto p = LiveTranspose::parse(payload)) (void)LiveTranspose::parse(p.value->toJson());
  } else if (event == events::phase) {
    if (const auto p = LivePhaseUpdate::parse(payload, 1)) (void)LivePhaseUpdate::parse(p.value->toJson(), 1);
  } else if (event == events::scroll) {
    (void)LiveScroll::parse(payload);
  } else if (event == events::setlistStart) {
    if (const auto p = LiveSetlistStart::parse(payload)) (void)LiveSetlistStart::parse(p.value->toJson());
  } else if (event == events::presence) {
    if (const auto p = LivePresence::parse(payload, 1)) (void)LivePresence::parse(p.value->toJson(), 1);
  } else if (event == events::metronomeTransport) {
    if (const auto p = LiveMetronomeTransport::parse(payload)) (void)LiveMetronomeTransport::parse(p.value->toJson());
  } else {
    (void)LivePing::parse(payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto message = qzv::core::parseOutsidePlainJson(text);
  const auto pick = data[0] % 10;
  if (pick < 8) {
    readEvent(kEvents[pick], payloadOf(message));
  } else if (pick == 8) {
    try {
      (void)BandLiveSessionRow::fromJson(message);
    } catch (const LiveSessionRowException&) {
    }
    LiveSeqTracker tracker;
    const auto& p = payloadOf(message);
    if (p.is_object()) {
      (void)checkLiveSeq(tracker, p.value("epoch", Json()), p.value("seq", Json()), 1'767'225'600'000);
      (void)checkLiveSeq(tracker, p.value("epoch", Json()), p.value("seq", Json()), 1'767'225'600'000);
    }
  } else {
    // A channel of its own: the message as each event, twice (the second one meets the order the
    // first left).
    static BandLiveChannel channel(nullptr, "b", "s");
    static const bool subscribed = [] {
      channel.subscribe({.onUiState = [](const LiveUiState&) {},
                         .onTranspose = [](const LiveTranspose&) {},
                         .onPhase = [](const LivePhaseUpdate&) {},
                         .onScroll = [](double) {},
                         .onPresence = [](const LivePresence&) {},
                         .onSetlistStart = [](const LiveSetlistStart&) {},
                         .onMetronomeTransport = [](const LiveMetronomeTransport&) {}});
      return true;
    }();
    (void)subscribed;
    for (const auto event : kEvents) {
      channel.receive(event, message);
      channel.receive(event, message);
    }
    channel.resetOrder();
  }
  return 0;
}
