// Faults that tests arm in a gateway started with --allow-faults (POST /_faults with
// {"path": prefix, "kind": ..., "count": n}): the next n requests whose path begins with the
// prefix get the fault instead of their answer ("after": m lets the first m of them through first).
// DELETE /_faults drops every fault still armed.
//   "status"      answer with "status" (429, 500, 503 ...) and a short JSON body
//   "stall_body"  send the head and the first bytes of a body, then nothing more
//   "trickle_body" send a whole answer ("[   ]"), one byte every "delay_ms"
//   "drop"        close the connection without an answer
//   "delay"       hold realtime events for "delay_ms" before they are sent
#pragma once

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qzv::backend {

struct Fault {
  std::string path;
  std::string kind;
  int status = 503;
  int count = 1;
  int delayMs = 0;
  int after = 0;
  // When set, only a request whose body holds this text takes the fault (two calls to one path
  // told apart by what they send).
  std::string bodyContains;
};

struct FaultPlan {
  std::vector<Fault> armed;
};

// Adds the fault `spec` describes; an error text when it describes none.
std::optional<std::string> armFault(FaultPlan& plan, const nlohmann::json& spec);

// The fault armed for `path` of kind `kind` (any HTTP fault when empty) and a request with `body`,
// used up by one request.
std::optional<Fault> takeFault(FaultPlan& plan, std::string_view path, std::string_view kind = {},
                               std::string_view body = {});

// Answers `msg` with the HTTP fault armed for `path`, if any; true when it did.
bool applyFault(FaultPlan& plan, SoupServerMessage* msg, std::string_view path);

}  // namespace qzv::backend
