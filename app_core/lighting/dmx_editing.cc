// The lighting page's and editors' rules.
#include "lighting/dmx_editing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "core/clock.h"
#include "core/uuid.h"
#include "diagnostics/log.h"
#include "lighting/dmx_engine.h"
#include "lighting/dmx_library.h"

namespace qzv::lighting {

namespace {

// Holds the rules behind the lighting page: naming and placing new rows, editing channel maps,
// scene levels and chase steps, and sizing the output panel. Most functions are pure and return a
// new value or a companion with only the changed columns; the coroutines then write through the
// data access object. The three store functions of DmxRecordEdits share one pattern: take the
// pending document as base if there is one, apply the edit, register the result as pending, then
// write. That way an edit made before the previous one has come back builds on it. The connection
// test at the end drives the engine directly.
std::string trimmed(std::string_view text) {
  auto begin = text.begin(), end = text.end();
  while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end != begin && std::isspace(static_cast<unsigned char>(*(end - 1)))) --end;
  return std::string(begin, end);
}

std::string lowered(std::string text) {
  // The cast is needed because std::tolower is undefined for negative char values. It works byte
  // by byte, for comparing names only; the names themselves keep their case.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

template <class T>
std::vector<std::string> namesOf(const DmxList<T>& list) {
  std::vector<std::string> out;
  // A list that has not loaded yet gives no names, so uniqueDmxName then takes the base name as
  // free.
  if (list)
    for (const auto& r : *list) out.push_back(r.name);
  return out;
}

}  // namespace

// ---- Selection ----

DmxSelection selectDmxItem(DmxSelectionNotifier& selection, DmxSelectionKind kind, std::string id) {
  DmxSelection next{kind, std::move(id)};
  selection.set(next);
  return next;
}

void clearDmxSelectionIf(DmxSelectionNotifier& selection, DmxSelectionKind kind, const std::string& id) {
  // Kind and id must both match, so removing one row does not drop the selection of another.
  if (selection.state() == DmxSelection{kind, id}) selection.set(std::nullopt);
}

// ---- New rows ----

std::string uniqueDmxName(std::string_view base, const std::vector<std::string>& existing) {
  // Names are compared without case and outer spaces. With "wash" and "Wash 2 " taken, "Wash"
  // gives "Wash 3". Numbering starts at 2, and the loop ends because the taken names are finite.
  const std::string name = trimmed(base);
  std::set<std::string> taken;
  for (const auto& n : existing) taken.insert(lowered(trimmed(n)));
  if (!taken.count(lowered(name))) return name;
  for (std::int64_t n = 2;; ++n) {
    std::string candidate = name + " " + std::to_string(n);
    if (!taken.count(lowered(candidate))) return candidate;
  }
}

std::optional<DmxAddress> findFreeAddress(const std::vector<DmxFixture>& fixtures, std::int64_t channelCount) {
  // First fit over universe 1, then 2. With fixtures on 1-3 and 6-8, two channels fit the gap at
  // 4, while three do not and go to 9.
  const std::int64_t n = std::clamp<std::int64_t>(channelCount, 1, 512);
  for (std::int64_t universe = 1; universe <= 2; ++universe) {
    std::vector<const DmxFixture*> here;
    for (const auto& f : fixtures)
      if (f.universe == universe) here.push_back(&f);
    std::stable_sort(here.begin(), here.end(),
                     [](const DmxFixture* a, const DmxFixture* b) { return a->baseAddress < b->baseAddress; });
    std::int64_t candidate = 1;
    for (const auto* f : here) {
      const std::int64_t end = f->baseAddress + f->channelCount - 1;
      // This fixture lies wholly inside a range already passed. With 1-10 before 3-4 the candidate
      // is 11, and going on would pull it back to 5.
      if (end < candidate) continue;
      // The gap before this fixture is large enough. The sort by address makes it the first such
      // gap.
      if (f->baseAddress - candidate >= n) break;
      candidate = f->baseAddress + f->channelCount;
    }
    // The last channel may be 512 itself: three channels fit at 510 but not at 511.
    if (candidate + n - 1 <= 512) return DmxAddress{universe, candidate};
  }
  diagnostics::logBasic("dmx", "no free address range", {{"channels", n}});
  return std::nullopt;
}

std::optional<DmxAddress> findFreeAddressFor(const DmxFixture& fixture, const std::vector<DmxFixture>& fixtures) {
  // The fixture's own range counts as free, so the result can be the address it already has.
  std::vector<DmxFixture> others;
  for (const auto& f : fixtures)
    if (f.id != fixture.id) others.push_back(f);
  return findFreeAddress(others, fixture.channelCount);
}

std::optional<std::string> findAddressConflict(const DmxFixture& fixture, const std::vector<DmxFixture>& fixtures) {
  const std::int64_t b1 = fixture.baseAddress, e1 = fixture.baseAddress + fixture.channelCount - 1;
  for (const auto& f : fixtures) {
    if (f.id == fixture.id || f.universe != fixture.universe) continue;
    const std::int64_t b2 = f.baseAddress, e2 = f.baseAddress + f.channelCount - 1;
    // Both ends are inclusive: 1-3 and 3-5 collide on channel 3, while 1-3 and 4-6 do not. The
    // first colliding fixture in list order is named.
    if (e1 >= b2 && e2 >= b1) return f.name;
  }
  return std::nullopt;
}

bool channelsOverflow(const DmxFixture& fixture) { return fixture.baseAddress + fixture.channelCount - 1 > 512; }

core::Task<std::string> createDmxRow(DmxLibrary& library, DmxSelectionNotifier& selection, DmxSelectionKind kind,
                                     std::string baseName) {
  const std::string id = core::newUuid();
  const auto now = database::DateTime::now();
  switch (kind) {
    case DmxSelectionKind::fixture: {
      const auto fixtures = library.fixtures().state();
      // Three channels are searched for because the row below is created with three; the two
      // numbers must stay equal. When nothing is free the fixture is still created, at universe 1,
      // address 1, where it may overlap others.
      const auto address =
          findFreeAddress(fixtures ? *fixtures : std::vector<DmxFixture>{}, 3).value_or(DmxAddress{1, 1});
      DmxFixturesCompanion v;
      v.id = id;
      v.name = uniqueDmxName(baseName, namesOf(fixtures));
      v.createdAt = now;
      v.updatedAt = now;
      v.universe = address.universe;
      v.baseAddress = address.baseAddress;
      v.channelCount = std::int64_t{3};
      // Starts with no entries; channelTable() supplies a default row for each channel without
      // one.
      v.channelMapJson = encodeChannelMap({}, {});
      co_await library.dao().insertFixtureRow(v);
      break;
    }
    case DmxSelectionKind::scene: {
      DmxScenesCompanion v;
      v.id = id;
      v.name = uniqueDmxName(baseName, namesOf(library.scenes().state()));
      v.createdAt = now;
      v.updatedAt = now;
      v.valuesJson = encodeSceneValues(DmxScene{});
      co_await library.dao().insertSceneRow(v);
      break;
    }
    case DmxSelectionKind::chase: {
      DmxChasesCompanion v;
      v.id = id;
      v.name = uniqueDmxName(baseName, namesOf(library.chases().state()));
      v.createdAt = now;
      v.updatedAt = now;
      v.stepTimeMs = std::int64_t{500};
      v.stepsJson = encodeChaseSteps({}, {});
      co_await library.dao().insertChaseRow(v);
      break;
    }
  }
  // Reached only after the insert has succeeded. If it throws, the earlier selection stays.
  selectDmxItem(selection, kind, id);
  co_return id;
}

core::Task<bool> deleteDmxRow(DmxLibrary& library, DmxSelectionNotifier& selection, DmxSelectionKind kind,
                              std::string id) {
  bool deleted = false;
  switch (kind) {
    case DmxSelectionKind::fixture: deleted = co_await library.dao().deleteFixture(id); break;
    case DmxSelectionKind::scene: deleted = co_await library.dao().deleteScene(id); break;
    case DmxSelectionKind::chase: deleted = co_await library.dao().deleteChase(id); break;
  }
  // Runs also when nothing was deleted, so a selection of a row that is already gone is cleared
  // too.
  clearDmxSelectionIf(selection, kind, id);
  co_return deleted;
}

// ---- Fixture editor ----

ChannelTable channelTable(const DmxFixture& fixture) {
  // Splits the entries into one row per channel and the rest. With three channels and entries at
  // offsets 0, 5 and 0, the second 0 is shown, the first 0 and the 5 are hidden, and offsets 1 and
  // 2 get default rows.
  ChannelTable out;
  std::map<std::int64_t, DmxChannel> byOffset;
  for (const auto& c : fixture.channels) {
    if (c.offset >= 0 && c.offset < fixture.channelCount) {
      // The last entry of an offset is shown; an earlier one is kept with the hidden entries.
      if (auto it = byOffset.find(c.offset); it != byOffset.end()) out.hidden.push_back(it->second);
      byOffset.insert_or_assign(c.offset, c);
    } else {
      out.hidden.push_back(c);
    }
  }
  for (std::int64_t o = 0; o < fixture.channelCount; ++o) {
    auto it = byOffset.find(o);
    if (it != byOffset.end()) {
      out.shown.push_back(it->second);
    } else {
      DmxChannel c;
      c.offset = o;
      out.shown.push_back(c);
    }
  }
  return out;
}

// Hidden entries and unreadable items are written back with the shown rows, so editing one channel
// does not lose them. An offset outside the shown rows replaces nothing.
std::string channelMapWithRow(const DmxFixture& fixture, std::int64_t offset, const DmxChannel& changed) {
  auto table = channelTable(fixture);
  std::vector<DmxChannel> all;
  for (auto& c : table.shown) all.push_back(c.offset == offset ? changed : c);
  for (auto& c : table.hidden) all.push_back(c);
  return encodeChannelMap(all, fixture.unreadableChannelItems);
}

DmxFixturesCompanion channelCountChange(const DmxFixture& fixture, std::int64_t count) {
  count = std::clamp<std::int64_t>(count, 1, 64);
  DmxFixturesCompanion v;
  v.channelCount = count;
  // With an unreadable map only the count is written. The map column stays absent from the
  // companion, so its stored text is left as it is.
  if (fixture.channelMapUnreadable) return v;
  std::vector<DmxChannel> kept;
  // Drops just the rows that the smaller count cuts off. Going from 5 to 3 removes offsets 3 and 4
  // but keeps one at 7, which was hidden before and stays so.
  for (const auto& c : fixture.channels)
    if (c.offset < count || c.offset < 0 || c.offset >= fixture.channelCount) kept.push_back(c);
  for (std::int64_t o = 0; o < count; ++o) {
    const bool has = std::any_of(kept.begin(), kept.end(), [o](const DmxChannel& c) { return c.offset == o; });
    if (!has) {
      DmxChannel c;
      c.offset = o;
      kept.push_back(c);
    }
  }
  // The sort must be stable: of two entries with the same offset the later one is shown, so their
  // order has meaning.
  std::stable_sort(kept.begin(), kept.end(), [](const DmxChannel& a, const DmxChannel& b) { return a.offset < b.offset; });
  v.channelMapJson = encodeChannelMap(kept, fixture.unreadableChannelItems);
  return v;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  const std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* first = t.data();
  // std::from_chars does not accept a leading plus sign.
  if (*first == '+') ++first;
  auto [end, error] = std::from_chars(first, t.data() + t.size(), value);
  // The number must use up the whole text, so "12a" and "1.5" give nothing, as does a value too
  // large for 64 bits.
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// ---- Scene editor ----

DmxScene withSceneLevel(const DmxScene& scene, const std::string& fixtureId, std::int64_t offset, int level) {
  DmxScene next = scene;
  // Levels of 0 or less are stored as absence, and a fixture left without levels is removed from
  // the scene. A level of 300 is stored as 255. The scene passed in is not changed.
  auto levels = next.values.count(fixtureId) ? next.values[fixtureId] : std::map<std::int64_t, int>{};
  if (level < 1)
    levels.erase(offset);
  else
    levels[offset] = std::min(level, 255);
  if (levels.empty())
    next.values.erase(fixtureId);
  else
    next.values[fixtureId] = std::move(levels);
  return next;
}

// ---- Chase editor ----

std::vector<DmxChaseStep> reorderedSteps(std::vector<DmxChaseStep> steps, std::size_t from, std::size_t to) {
  if (from >= steps.size()) return steps;
  DmxChaseStep moved = std::move(steps[from]);
  steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(from));
  // The target is a position in the list before the removal, so it moves down by one when the step
  // came from ahead of it. In A B C D, moving 0 to 2 gives B A C D, and moving 3 to 1 gives A D B
  // C.
  std::size_t at = from < to ? to - 1 : to;
  at = std::min(at, steps.size());
  steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
  return steps;
}

// ---- Editor writes ----

core::Task<void> DmxRecordEdits::saveFixtureChange(std::string id, DmxFixturesCompanion values) {
  // Replaces any id already in the values, as the update finds its row by this one.
  values.id = id;
  co_await dao_.updateFixtureRow(std::move(values));
}

core::Task<void> DmxRecordEdits::saveSceneChange(std::string id, DmxScenesCompanion values) {
  values.id = id;
  co_await dao_.updateSceneRow(std::move(values));
}

core::Task<void> DmxRecordEdits::saveChaseChange(std::string id, DmxChasesCompanion values) {
  values.id = id;
  co_await dao_.updateChaseRow(std::move(values));
}

namespace {
// Ends the pending write when the update ends, also by failure or cancellation.
template <class T>
struct PendingWrite {
  // Shared, so the document still exists when the destructor runs, even if its other owner has
  // gone.
  std::shared_ptr<PendingDocument<T>> doc;
  // Set to true only after the awaited update returns, so an exception or a destroyed coroutine
  // reports false.
  bool stored = false;
  ~PendingWrite() { doc->end(stored); }
};
}  // namespace

core::Task<void> DmxRecordEdits::storeSceneLevel(DmxScene shown, std::string fixtureId,
                                                 std::int64_t offset, int level) {
  // Unreadable text is left alone, since a write would replace it with nothing but the levels that
  // could be shown.
  if (shown.valuesUnreadable) co_return;
  // The pending document belongs to one scene. Without the reset, levels of the previous scene
  // could become the base for this one.
  if (sceneId_ != shown.id) {
    scene_->reset();
    sceneId_ = shown.id;
  }
  const std::string storedText = encodeSceneValues(shown);
  DmxScene next = withSceneLevel(scene_->base(shown, storedText), fixtureId, offset, level);
  DmxScenesCompanion v;
  v.valuesJson = encodeSceneValues(next);
  // Must come before the co_await, so that an edit made while this write runs finds the new
  // levels. The JSON is encoded above because next is moved from here.
  scene_->begin(storedText, std::move(next));
  PendingWrite<DmxScene> done{scene_};
  co_await saveSceneChange(shown.id, std::move(v));
  done.stored = true;
}

core::Task<void> DmxRecordEdits::storeChaseSteps(
    DmxChase shown, std::function<std::vector<DmxChaseStep>(std::vector<DmxChaseStep>)> edit) {
  if (shown.stepsUnreadable) co_return;
  if (chaseId_ != shown.id) {
    steps_->reset();
    chaseId_ = shown.id;
  }
  const std::string storedText = encodeChaseSteps(shown.steps, shown.unreadableStepItems);
  // The edit gets the pending steps if there are some, so its indexes apply to the latest list and
  // not to an outdated one.
  std::vector<DmxChaseStep> next = edit(steps_->base(shown.steps, storedText));
  DmxChasesCompanion v;
  v.stepsJson = encodeChaseSteps(next, shown.unreadableStepItems);
  steps_->begin(storedText, std::move(next));
  PendingWrite<std::vector<DmxChaseStep>> done{steps_};
  co_await saveChaseChange(shown.id, std::move(v));
  done.stored = true;
}

core::Task<void> DmxRecordEdits::storeChannelRow(DmxFixture shown, std::int64_t offset,
                                                 std::function<DmxChannel(DmxChannel)> edit) {
  if (shown.channelMapUnreadable) co_return;
  if (fixtureId_ != shown.id) {
    fixture_->reset();
    fixtureId_ = shown.id;
  }
  const std::string storedText = encodeChannelMap(shown.channels, shown.unreadableChannelItems);
  DmxFixture base = fixture_->base(shown, storedText);
  // The kept copy can be older than a change of the channel count, and the count decides which
  // entries are shown and which are hidden.
  base.channelCount = shown.channelCount;
  const auto table = channelTable(base);
  DmxChannel row;
  row.offset = offset;
  for (const auto& c : table.shown)
    if (c.offset == offset) row = c;
  // Called once, with the result used for both the written text and the pending copy, so the two
  // agree.
  const DmxChannel changed = edit(row);
  DmxFixturesCompanion v;
  v.channelMapJson = channelMapWithRow(base, offset, changed);
  // What this write stores, for the next edit before it comes back.
  DmxFixture next = base;
  // Builds the same sequence as channelMapWithRow(), shown rows first and hidden entries after
  // them.
  next.channels.clear();
  for (const auto& c : table.shown) next.channels.push_back(c.offset == offset ? changed : c);
  for (const auto& c : table.hidden) next.channels.push_back(c);
  fixture_->begin(storedText, std::move(next));
  PendingWrite<DmxFixture> done{fixture_};
  co_await saveFixtureChange(shown.id, std::move(v));
  done.stored = true;
}

// ---- Output panel layout ----

ArtNetTargetLayout artNetTargetLayout(std::optional<double> available, double portLabelWidth, double widestPortWidth,
                                      double fullAddressWidth, double addressLabelWidth) {
  ArtNetTargetLayout out;
  out.portColumnWidth = std::max({60.0, portLabelWidth, widestPortWidth + 4});
  // Without a known width, stacked keeps its default.
  if (!available) return out;
  // With a port column of 60 and 200 available, 134 is left: an address 120 wide needs 124 and
  // fits beside the port. With 185 available only 119 is left, so the fields are stacked.
  const double left = *available - 6 - out.portColumnWidth;
  out.stacked = !(left >= fullAddressWidth + 4 && left >= addressLabelWidth);
  return out;
}

double fittedAddressFontSize(const std::function<double(double)>& widthAt, double fieldWidth) {
  const double room = fieldWidth - 4;
  const double atFull = widthAt(12);
  if (atFull <= room) return 12;
  // Starts from a proportional estimate, then steps down by 0.25. If the text is 120 wide at 12
  // and the field is 100, the start is 10, and with widths in proportion 9.5 is the first size
  // within 96. The result does not go below 7.2, even if the text is still too wide.
  double size = atFull > 0 ? std::clamp(12 * fieldWidth / atFull, 7.2, 12.0) : 12.0;
  while (size > 7.2 && widthAt(size) > room) size = std::max(7.2, size - 0.25);
  return size;
}

// ---- Connection test ----

core::Task<void> runArtNetConnectionTest(std::shared_ptr<DmxEngine> engine) {
  if (!engine || engine->disposed()) co_return;
  diagnostics::logBasic("dmx", "connection test fired");
  engine->stopChase();
  DmxFrame lit{};
  lit[0] = lit[1] = lit[2] = 255;
  std::array<DmxFrame, DmxEngine::kUniverseCount> output{};
  // Universes count from 1, while the array and the sender count from 0. Both loops rely on this
  // shift.
  for (int u = 1; u <= DmxEngine::kUniverseCount; ++u) output[static_cast<std::size_t>(u - 1)] = engine->snapTo(u, lit);
  for (int u = 1; u <= DmxEngine::kUniverseCount; ++u) {
    // A failure ends the test here.
    co_await engine->sender().send(output[static_cast<std::size_t>(u - 1)], u - 1);
    // Marked only after its send has returned, so a universe whose send failed stays unmarked.
    engine->markSent(u);
  }
  co_await core::sleepFor(std::chrono::milliseconds(1000), engine->clock());
  // Checked again because the engine can be disposed during the wait; the shared pointer keeps the
  // object alive but does not prevent that.
  if (!engine->disposed()) co_await engine->blackout();
}

}  // namespace qzv::lighting
