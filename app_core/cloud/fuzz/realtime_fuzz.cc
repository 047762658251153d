// libFuzzer target over what the realtime client reads from its socket: every text frame, the
// table change of a "postgres_changes" payload and the answer to a join.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/backend/realtime_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzv::cloud;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto frame = readRealtimeFrame(text);
  if (!frame) return 0;
  (void)readPostgresChange(frame->payload);
  (void)readJoinReply(frame->payload);
  if (const auto it = frame->payload.find("payload"); it != frame->payload.end()) (void)readPostgresChange(*it);
  return 0;
}
