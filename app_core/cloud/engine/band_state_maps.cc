// The per-band state maps of band sharing and sync.
#include "cloud/engine/band_state_maps.h"

#include <memory>

#include "cloud/engine/reemit_on_changes.h"
#include "database/library_database.h"

namespace qzv::cloud {

namespace {
// Decides when recovery work on a band may run and remembers that work in maps keyed by id. The
// methods take the current time from the caller, so their answers depend just on that argument and
// the stored entries. A change to a notifier-held map goes through a changed copy and one `set`,
// so the held map is not edited in place. The retry register for band keys is a plain member
// without a notifier.
template <class V>
std::map<std::string, V> with(std::map<std::string, V> map, const std::string& key, V value) {
  map[key] = std::move(value);
  return map;
}
template <class V>
std::map<std::string, V> without(std::map<std::string, V> map, const std::string& key) {
  map.erase(key);
  return map;
}
}  // namespace

// A refused call leaves the stored time alone, so the spacing counts from the last permitted try:
// permitted at 0, refused at 19 s, permitted again at 20 s.
bool BandStateMaps::allowBandKeyRetry(const std::string& retryKey, std::int64_t now) {
  constexpr std::int64_t kSpacing = 20'000'000;
  constexpr std::int64_t kKeptFor = 600'000'000;
  constexpr std::size_t kBound = 600;
  if (auto it = bandKeyRetries_.find(retryKey); it != bandKeyRetries_.end() && now - it->second < kSpacing) return false;
  bandKeyRetries_[retryKey] = now;
  // Pruning runs after the insert, and the new entry has age 0, so it survives. The bound starts a
  // prune but does not cap the size: 605 recent entries all stay.
  if (bandKeyRetries_.size() > kBound)
    std::erase_if(bandKeyRetries_, [now](const auto& entry) { return now - entry.second > kKeptFor; });
  return true;
}

// The stored value is the end of the wait, not its start: a call at 0 stores 8,000,000, so
// 7,999,999 is refused and 8,000,000 passes.
bool BandStateMaps::allowBandRetry(const std::string& bandId, std::int64_t now) {
  const auto& state = retryBackoff_.state();
  if (auto it = state.find(bandId); it != state.end() && it->second > now) return false;
  retryBackoff_.set(with(state, bandId, now + 8'000'000));
  return true;
}

// A stored token blocks further requests for the id until `endMissingBandSongRequest` or
// `resetBand` erases it; no time limit applies here.
std::optional<std::string> BandStateMaps::beginMissingBandSongRequest(const std::string& id, std::int64_t now) {
  const auto& state = recoveryCycles_.state();
  if (state.count(id)) return std::nullopt;
  std::string token = std::to_string(now / 1000) + "-" + id;
  recoveryCycles_.set(with(state, id, token));
  return token;
}

void BandStateMaps::endMissingBandSongRequest(const std::string& id) {
  recoveryCycles_.set(without(recoveryCycles_.state(), id));
}

// In whole microseconds, `<= 59'999'999` means less than 60 s, so a call exactly one minute later
// is recorded.
bool BandStateMaps::markManualRefreshIfDue(const std::string& id, std::int64_t now) {
  const auto& state = manualRefreshTimes_.state();
  if (auto it = state.find(id); it != state.end() && now - it->second <= 59'999'999) return false;
  manualRefreshTimes_.set(with(state, id, now));
  return true;
}

bool BandStateMaps::hasFailureMarkWithin(const std::string& bandId, std::int64_t now, std::int64_t age) const {
  const auto& state = manualRefreshTimes_.state();
  const auto it = state.find(bandId);
  return it != state.end() && now - it->second < age;
}

void BandStateMaps::clearBandRetry(const std::string& bandId) {
  if (retryBackoff_.state().count(bandId)) retryBackoff_.set(without(retryBackoff_.state(), bandId));
}

bool BandStateMaps::markConverging(const std::string& bandId) {
  if (convergeMarks_.state().count(bandId)) return false;
  auto next = convergeMarks_.state();
  next.insert(bandId);
  convergeMarks_.set(std::move(next));
  return true;
}

void BandStateMaps::clearConverging(const std::string& bandId) {
  if (!convergeMarks_.state().count(bandId)) return;
  auto next = convergeMarks_.state();
  next.erase(bandId);
  convergeMarks_.set(std::move(next));
}

// The band key retries stay, since their keys name band songs and not bands.
void BandStateMaps::resetBand(const std::string& bandId) {
  retryBackoff_.set(without(retryBackoff_.state(), bandId));
  recoveryCycles_.set(without(recoveryCycles_.state(), bandId));
  manualRefreshTimes_.set(without(manualRefreshTimes_.state(), bandId));
  clearConverging(bandId);
}

}  // namespace qzv::cloud

namespace qzv::cloud {

EventStream bandSongsTableChanges(database::LibraryDatabase& database) {
  return [&database](std::function<void()> fired) -> sigc::connection {
    // Each run of the watch gives a new number; the first run is the subscription itself.
    auto runs = std::make_shared<std::int64_t>(0);
    // The returned query result is only a run counter; the table list decides when it runs again.
    // Each subscription has its own counter.
    auto watch = database.watch<std::int64_t>({"band_songs"}, [runs](database::Connection&) { return ++*runs; });
    // The slot holds `watch`, which keeps the watch alive as long as the slot exists.
    return watch->notifier().watch([watch, fired = std::move(fired)](const auto& value) {
      if (value && *value > 1) fired();
    });
  };
}

}  // namespace qzv::cloud
