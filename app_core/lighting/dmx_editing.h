// What the lighting page and its editors do, without a display: the selected row, new rows with
// unique names and a free address, deletion, the fixture's address checks and channel-table
// edits, scene levels, chase step edits, and the connection test of the output panel.
//
// Every write of an editor builds on the latest document that editor wrote, as long as a write
// is still under way (`PendingDocument`): a second edit made before the first comes back from the
// database starts from the first, so no edit is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/container.h"
#include "core/notifier.h"
#include "core/task.h"
#include "lighting/dmx_dao.h"
#include "lighting/dmx_records.h"

namespace qzv::lighting {

class DmxEngine;
class DmxLibrary;

// ---- Selection ----

enum class DmxSelectionKind { fixture, scene, chase };

struct DmxSelection {
  DmxSelectionKind kind = DmxSelectionKind::fixture;
  std::string id;
  bool operator==(const DmxSelection&) const = default;
};

// The selected row of the lighting page (none at start; not stored).
class DmxSelectionNotifier : public core::Notifier<std::optional<DmxSelection>> {
 public:
  DmxSelectionNotifier() : Notifier(std::nullopt) {}
  static std::shared_ptr<DmxSelectionNotifier> create(core::Container&) {
    return std::make_shared<DmxSelectionNotifier>();
  }
};

DmxSelection selectDmxItem(DmxSelectionNotifier& selection, DmxSelectionKind kind, std::string id);
void clearDmxSelectionIf(DmxSelectionNotifier& selection, DmxSelectionKind kind, const std::string& id);

// ---- New rows ----

// The base name when no existing name equals it (ignoring case and surrounding blanks), else the
// base followed by " 2", " 3", ... (the first free one).
std::string uniqueDmxName(std::string_view base, const std::vector<std::string>& existing);

struct DmxAddress {
  std::int64_t universe = 1;
  std::int64_t baseAddress = 1;
  bool operator==(const DmxAddress&) const = default;
};

// The first gap of `channelCount` (clamped to 1..512) free addresses in universe 1, else in
// universe 2; none when neither has room.
std::optional<DmxAddress> findFreeAddress(const std::vector<DmxFixture>& fixtures, std::int64_t channelCount);
// The same among every fixture but this one, for its channel count.
std::optional<DmxAddress> findFreeAddressFor(const DmxFixture& fixture, const std::vector<DmxFixture>& fixtures);
// The name of the first other fixture on the same universe whose range overlaps this one's.
std::optional<std::string> findAddressConflict(const DmxFixture& fixture, const std::vector<DmxFixture>& fixtures);
// Base address + channel count − 1 runs past 512.
bool channelsOverflow(const DmxFixture& fixture);

// Inserts the row (a new UUID, a unique name of `baseName`; a fixture gets 3 channels at the first
// free address, or universe 1 address 1 when both universes are full) and selects it. Gives the id.
core::Task<std::string> createDmxRow(DmxLibrary& library, DmxSelectionNotifier& selection, DmxSelectionKind kind,
                                     std::string baseName);
// Soft-deletes the row; the selection is cleared when it was this row. False when no live row had
// the id.
core::Task<bool> deleteDmxRow(DmxLibrary& library, DmxSelectionNotifier& selection, DmxSelectionKind kind,
                              std::string id);

// ---- Pending documents ----

// The editor's latest written document, used in place of the record handed to the editor until
// a newer record comes back (or while writes are still under way); a failed write drops it.
// Records are compared by their stored document text.
template <class T>
class PendingDocument {
 public:
  const T& base(const T& stored, const std::string& storedText) {
    if (pending_ && (inFlight_ > 0 || storedText == basedOn_)) return *pending_;
    pending_.reset();
    return stored;
  }
  // Notes a write of `next` that starts now, made from the record with `storedText`.
  void begin(const std::string& storedText, T next) {
    if (!pending_) basedOn_ = storedText;
    pending_ = std::move(next);
    ++inFlight_;
  }
  void end(bool stored) {
    if (inFlight_ > 0) --inFlight_;
    if (!stored) reset();
  }
  void reset() {
    pending_.reset();
    inFlight_ = 0;
  }
  int inFlight() const { return inFlight_; }

 private:
  std::optional<T> pending_;
  std::string basedOn_;
  int inFlight_ = 0;
};

// ---- Fixture editor ----

// The channel shown for each offset 0..count−1 (the last stored one with that offset, else a new
// generic entry), and the other stored channels (outside that range, or sharing an offset with a
// later one), which the table writes back as they are.
struct ChannelTable {
  std::vector<DmxChannel> shown;
  std::vector<DmxChannel> hidden;
};
ChannelTable channelTable(const DmxFixture& fixture);
// The channel map after row `offset` became `changed`: the shown rows, then the hidden ones.
std::string channelMapWithRow(const DmxFixture& fixture, std::int64_t offset, const DmxChannel& changed);
// The update of a new channel count (clamped to 1..64): only channel_count when the map is
// unreadable; otherwise also the map without offsets new count..old count−1 and with new generic
// entries for missing offsets, sorted by offset.
DmxFixturesCompanion channelCountChange(const DmxFixture& fixture, std::int64_t count);

// An integer of the whole text (blanks around it allowed); none otherwise.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// ---- Scene editor ----

// The scene's values with (fixture, offset) at `level` (below 1: removed; a fixture left without
// levels: removed).
DmxScene withSceneLevel(const DmxScene& scene, const std::string& fixtureId, std::int64_t offset, int level);

// ---- Chase editor ----

// From position `from` to `to` as a list reports it (counted before the row is taken out).
std::vector<DmxChaseStep> reorderedSteps(std::vector<DmxChaseStep> steps, std::size_t from, std::size_t to);

// ---- Editor writes ----

// The writes of one editor: every update carries the shown record's id; documents are computed
// from the latest one this editor wrote while a write is under way.
class DmxRecordEdits {
 public:
  explicit DmxRecordEdits(DmxDao dao) : dao_(dao) {}

  // The tasks take their arguments by value: a task may start after the caller's temporaries are gone.
  core::Task<void> saveFixtureChange(std::string id, DmxFixturesCompanion values);
  core::Task<void> saveSceneChange(std::string id, DmxScenesCompanion values);
  core::Task<void> saveChaseChange(std::string id, DmxChasesCompanion values);

  // One level of the scene (nothing while its values are unreadable).
  core::Task<void> storeSceneLevel(DmxScene shown, std::string fixtureId, std::int64_t offset,
                                   int level);
  // The chase's steps after `edit` (nothing while its steps are unreadable).
  core::Task<void> storeChaseSteps(DmxChase shown,
                                   std::function<std::vector<DmxChaseStep>(std::vector<DmxChaseStep>)> edit);
  // One channel row of the fixture's table (nothing while its map is unreadable).
  core::Task<void> storeChannelRow(DmxFixture shown, std::int64_t offset,
                                   std::function<DmxChannel(DmxChannel)> edit);

 private:
  DmxDao dao_;
  // Shared with the writes under way, which may end after the editor is gone.
  std::shared_ptr<PendingDocument<DmxScene>> scene_ = std::make_shared<PendingDocument<DmxScene>>();
  std::shared_ptr<PendingDocument<std::vector<DmxChaseStep>>> steps_ =
      std::make_shared<PendingDocument<std::vector<DmxChaseStep>>>();
  std::shared_ptr<PendingDocument<DmxFixture>> fixture_ = std::make_shared<PendingDocument<DmxFixture>>();
  std::string sceneId_, chaseId_, fixtureId_;
};

// ---- Output panel layout ----

// The port column is max(60, the port label, "65535" at 12 pt + 4) wide; the address and port
// stand side by side when the width is unbounded or what is left for the address (available − 6 −
// port column) holds "255.255.255.255" at 12 pt + 4 and its label; else they are stacked.
struct ArtNetTargetLayout {
  bool stacked = false;
  double portColumnWidth = 60;
  bool operator==(const ArtNetTargetLayout&) const = default;
};
ArtNetTargetLayout artNetTargetLayout(std::optional<double> available, double portLabelWidth, double widestPortWidth,
                                      double fullAddressWidth, double addressLabelWidth);
// The address field's font size: 12 pt when the text fits the field width less 4; else from
// 12 × width ÷ text width (held to 7.2..12) down in 0.25 pt steps until it fits, never below 7.2.
// `widthAt` measures the text at a size.
double fittedAddressFontSize(const std::function<double(double)>& widthAt, double fieldWidth);

// ---- Connection test ----

// Stops the chase, lights channels 1–3 of both universes at full at once and sends them (also
// while the output is off), then blacks out after 1 s. A failed send ends the test with the error
// and schedules no blackout. Nothing on a disposed engine.
core::Task<void> runArtNetConnectionTest(std::shared_ptr<DmxEngine> engine);

}  // namespace qzv::lighting
