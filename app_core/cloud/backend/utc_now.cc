// Now on the injected clock.
#include "cloud/backend/utc_now.h"

#include <chrono>

#include "core/clock.h"
#include "database/time_text.h"

namespace qzv::cloud {

// Takes the injected clock's wall time as whole microseconds since its epoch; the text form is
// made from that same count.
std::int64_t utcNowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(core::clock().wallNow().time_since_epoch()).count();
}

std::string utcNowText() { return database::isoTimeText(utcNowMicros(), true); }

}  // namespace qzv::cloud
