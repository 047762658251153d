// Fakes of the song actions' seams for tests, registered through the program's own call
// (`core::Seams::provide`). Each does what the program does while the feature is absent until a
// test gives it a function; the calls are recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/seams.h"
#include "library/song_action_seams.h"
#include "core/container.h"
#include "library/library_list.h"
#include "library/song_actions.h"
#include "library/song_list_seams.h"

namespace qzv::library::fakes {

// No live session: nothing is blocked.
struct NoLiveSessionEditLock : LiveSessionEditLock {
  bool blocksEdits() override { return false; }
};

struct FakeLiveSession : LiveSessionEditLock {
  std::function<bool()> blocks;
  bool blocksEdits() override { return blocks && blocks(); }
};

struct FakeDrafts : SongDraftStore {
  std::function<void(const std::vector<std::string>&)> discard;
  std::function<core::Task<bool>(std::string)> flush;
  std::function<core::Task<bool>(std::string, std::string)> keep;
  void discardDrafts(const std::vector<std::string>& ids) override {
    if (discard) discard(ids);
  }
  core::Task<bool> flushDraft(std::string id) override {
    if (!flush) co_return false;
    co_return co_await flush(std::move(id));
  }
  core::Task<bool> keepPlaybackSettingsInDraft(std::string id, std::string json) override {
    if (!keep) co_return false;
    co_return co_await keep(std::move(id), std::move(json));
  }
};

struct FakeNavigation : LibraryNavigation {
  int songsSectionShown = 0;
  int archiveViewShown = 0;
  void showSongsSection() override { ++songsSectionShown; }
  void showArchiveView() override { ++archiveViewShown; }
};

struct FakeShownSong : ShownSongView {
  int displayOverridesCleared = 0;
  std::function<EffectiveTranspose()> inEffect;
  EffectiveTranspose transposeInEffect() override { return inEffect ? inEffect() : EffectiveTranspose{}; }
  void clearDisplayOverride() override { ++displayOverridesCleared; }
};

struct FakeSetlistEntryTranspose : SetlistEntryTranspose {
  std::vector<std::pair<std::string, int>> stored;
  core::Task<void> storeEntryTranspose(std::string entryId, int steps) override {
    stored.emplace_back(std::move(entryId), steps);
    co_return;
  }
};

struct FakeDisplayRules : SongDisplayRules {
  std::function<void(chordpro::DisplaySettings&, int)> shift;
  std::function<std::optional<std::string>(const std::optional<std::string>&, const std::string&, int,
                                           const std::string&)>
      instrument;
  std::function<std::string(const chordpro::DisplaySettings&, int, const std::optional<std::string>&)> defaults;
  void shiftFingeringAssignments(chordpro::DisplaySettings& settings, int steps) override {
    if (shift) shift(settings, steps);
  }
  std::optional<std::string> withSongInstrument(const std::optional<std::string>& stored, const std::string& name,
                                                int steps, const std::string& tuning) override {
    return instrument ? instrument(stored, name, steps, tuning) : std::nullopt;
  }
  std::string applyInstrumentDefaults(const chordpro::DisplaySettings& layout, int c,
                                      const std::optional<std::string>& stored) override {
    return defaults ? defaults(layout, c, stored) : chordpro::encodeDisplaySettings(layout);
  }
};

struct FakeBands : SongBands {
  std::function<std::optional<std::string>()> account;
  std::function<std::map<std::string, std::string>(const std::set<std::string>&)> overlay;
  std::function<std::optional<std::string>(const std::string&)> bandOf;
  std::function<core::Task<std::optional<std::string>>(std::string)> role;
  std::function<core::Task<void>(std::string, std::string, std::string)> unpublish;
  std::vector<std::pair<std::string, int>> storedTranspose;
  bool inUse() override { return static_cast<bool>(role); }
  std::optional<std::string> signedInAccount() override { return account ? account() : std::nullopt; }
  std::map<std::string, std::string> bandOverlay(const std::set<std::string>& ids) override {
    return overlay ? overlay(ids) : std::map<std::string, std::string>{};
  }
  std::optional<std::string> bandIdForSong(const std::string& id) override { return bandOf ? bandOf(id) : std::nullopt; }
  core::Task<void> storeBandSongTranspose(std::string id, int steps) override {
    storedTranspose.emplace_back(std::move(id), steps);
    co_return;
  }
  core::Task<std::optional<std::string>> roleOfSignedInUser(std::string band) override {
    if (!role) co_return std::nullopt;
    co_return co_await role(std::move(band));
  }
  core::Task<void> unpublishFromBand(std::string band, std::string song, std::string trigger) override {
    if (unpublish) co_await unpublish(std::move(band), std::move(song), std::move(trigger));
  }
  std::vector<std::string> createdBands;
  core::Task<std::optional<std::string>> createBand(std::string name) override {
    createdBands.push_back(name);
    co_return "band-" + std::to_string(createdBands.size());
  }
  // The one band copy of every song the library lacks: its text, and the fields the band-copy save
  // writes into (none: no copy to write).
  std::optional<std::string> copyText;
  std::optional<core::Json> copyFields;
  core::Task<std::optional<std::string>> bandCopyText(std::string) override { co_return copyText; }
  core::Task<bool> editBandSongPayload(BandCopyChange change, std::string) override {
    if (!copyFields) co_return false;
    const core::Json changes = change(*copyFields);
    for (const auto& [key, value] : changes.items()) (*copyFields)[key] = value;
    co_return true;
  }
  std::vector<std::string> published;
  void publishForSong(std::string id) override { published.push_back(std::move(id)); }
};

// Every fake above, registered in the test's container when made.
struct SongActionFakes {
  std::shared_ptr<FakeLiveSession> liveSession = std::make_shared<FakeLiveSession>();
  std::shared_ptr<FakeDrafts> drafts = std::make_shared<FakeDrafts>();
  std::shared_ptr<FakeNavigation> navigation = std::make_shared<FakeNavigation>();
  std::shared_ptr<FakeShownSong> shown = std::make_shared<FakeShownSong>();
  std::shared_ptr<FakeSetlistEntryTranspose> setlistEntry = std::make_shared<FakeSetlistEntryTranspose>();
  std::shared_ptr<FakeDisplayRules> rules = std::make_shared<FakeDisplayRules>();
  std::shared_ptr<FakeBands> bands = std::make_shared<FakeBands>();
  SongActionFakes() {
    auto& s = core::seams();
    s.provide<LiveSessionEditLock>(liveSession);
    s.provide<SongDraftStore>(drafts);
    s.provide<LibraryNavigation>(navigation);
    s.provide<ShownSongView>(shown);
    s.provide<SetlistEntryTranspose>(setlistEntry);
    s.provide<SongDisplayRules>(rules);
    s.provide<SongBands>(bands);
  }
};

// The song list's seams: each call goes to its function when a test gives one; unset, the list
// list sees no import, no claimed key, nothing unsaved, no set lists, no bands, no saved layouts.
struct SongListFakes : SongListImportExport, SongListKeyClaims, SongListEdits, SongListSetlists, SongListBands,
                       SongListLayouts {
  std::function<void()> import;
  std::function<void(std::vector<std::string>)> dropped;
  std::function<void(std::vector<std::string>)> exported;
  core::Notifier<bool> running{false};
  std::function<bool(std::uint16_t, bool, bool, bool, bool)> claims;
  core::Notifier<std::set<std::string>> unsaved{std::set<std::string>{}};
  std::function<void(const std::string&)> save;
  std::function<std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>>()> setlists;
  std::function<void(const std::string&)> start;
  std::function<void()> stop;
  std::function<bool()> following;
  std::function<std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>>()> layouts;
  database::LibraryDatabase* database = nullptr;  // for the empty watched lists

  void importSongs() override {
    if (import) import();
  }
  void importDropped(std::vector<std::string> paths) override {
    if (dropped) dropped(std::move(paths));
  }
  void exportSongs(std::vector<std::string> ids) override {
    if (exported) exported(std::move(ids));
  }
  core::Notifier<bool>* importRunning() override { return &running; }
  bool claimsKey(std::uint16_t k, bool c, bool s, bool a, bool m) override { return claims && claims(k, c, s, a, m); }
  core::Notifier<std::set<std::string>>& unsavedSongIds() override { return unsaved; }
  void savePendingEdits(const std::string& id) override {
    if (save) save(id);
  }
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> watchSetlists() override {
    if (setlists) return setlists();
    return database->watch<std::vector<database::Setlist>>({}, [](database::Connection&) {
      return std::vector<database::Setlist>{};
    });
  }
  // Unset, a start only filters the list to the set list and a stop clears the filter.
  void startSetlist(const std::string& id) override {
    if (start) return start(id);
    core::Container::global().get<LibraryFilters>().setlistFilter().set(id);
  }
  void stopSetlist() override {
    if (stop) return stop();
    core::Container::global().get<LibraryFilters>().setlistFilter().set(std::nullopt);
  }
  bool followsLiveSession() override { return following && following(); }
  std::optional<std::string> bandName(const std::string&) override { return std::nullopt; }
  bool managesBand(const std::string&) override { return false; }
  bool offersSharing() override { return false; }
  void shareSong(const std::string&) override {}
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> watchLayouts() override {
    if (layouts) return layouts();
    return database->watch<std::vector<database::DisplayLayout>>({}, [](database::Connection&) {
      return std::vector<database::DisplayLayout>{};
    });
  }
  // Registered in the test's container, over `database` (the list's own library).
  static std::shared_ptr<SongListFakes> install(database::LibraryDatabase& database) {
    auto fakes = std::make_shared<SongListFakes>();
    fakes->database = &database;
    auto& s = core::seams();
    s.provide<SongListImportExport>(fakes);
    s.provide<SongListKeyClaims>(fakes);
    s.provide<SongListEdits>(fakes);
    s.provide<SongListSetlists>(fakes);
    s.provide<SongListBands>(fakes);
    s.provide<SongListLayouts>(fakes);
    return fakes;
  }
};

}  // namespace qzv::library::fakes
