// The fuzz target of the gateway's readers of outside input: REST query strings, bodies and the
// Prefer header (into SQL statements), and realtime frames and join payloads. The first byte
// picks the reader; the rest is its input. A sanitizer report fails the run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json/tolerant_json.h"
#include "realtime_protocol.h"
#include "rest_query.h"

namespace {

const qzv::backend::Schema kSchema = {{"songs", {"id", "title", "owner_id", "sync_rev", "band_id"}}};
const qzv::backend::Functions kFunctions = {{"f", {{{"p_a", "text"}, {"p_b", "text[]"}}, 1, false, false}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzv::backend;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto query = parseQueryString(input);
      (void)buildSelect(kSchema, "songs", query);
      (void)buildDelete(kSchema, "songs", query);
      (void)buildUpdate(kSchema, "songs", query, nlohmann::json{{"title", "x"}});
      break;
    }
    case 1: {
      const auto body = qzv::core::parseOutsidePlainJson(input);
      if (body.is_discarded()) break;
      (void)buildInsert(kSchema, "songs", {{"on_conflict", "id"}}, parsePrefer("resolution=merge-duplicates"), body);
      (void)buildUpdate(kSchema, "songs", {{"id", "eq.a"}}, body);
      (void)buildCall(kFunctions, "f", body);
      break;
    }
    case 2:
      if (const auto m = parsePhoenixMessage(input)) (void)encodePhoenixMessage(*m);
      if (const auto m = parseBinaryBroadcastPush(input)) (void)encodePhoenixMessage(*m);
      (void)parsePrefer(input);
      break;
    default: {
      const auto payload = qzv::core::parseOutsidePlainJson(input);
      int next = 1;
      if (!payload.is_discarded()) (void)readChangeBindings(payload, kSchema, next);
      break;
    }
  }
  return 0;
}
