// The song actions' seams and the implementation of bands while they are absent.
#include "library/song_action_seams.h"

#include "core/container.h"
#include "library/band_song_prefs.h"
#include "library/library_list.h"
#include "library/song_actions.h"
#include "library/song_watchers.h"
#include "settings/navigation_state.h"
#include "library/song_list_seams.h"

namespace qzv::library {

std::optional<std::string> SignedOutBands::bandIdForSong(const std::string& songId) {
  return optionalSongValueWithBandOverride(container_.get<SongWatchers>(), std::nullopt, songId);
}

core::Task<void> SignedOutBands::storeBandSongTranspose(std::string, int) { co_return; }

core::Task<std::optional<std::string>> SignedOutBands::roleOfSignedInUser(std::string) { co_return std::nullopt; }

core::Task<void> SignedOutBands::unpublishFromBand(std::string, std::string, std::string) { co_return; }

void ListNavigation::showSongsSection() {
  core::Container::global().get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
}

void ListNavigation::showArchiveView() {
  auto& filters = core::Container::global().get<LibraryFilters>();
  auto& f = filters.filters(SongListScope::library);
  filters.setArchivedView(true);
  f.searchText.set("");
  f.minRating.set(0);
  f.workflowStatus.set(0);
  filters.setlistFilter().set(std::nullopt);
  filters.bandFilter().set(std::nullopt);
  f.tagFilter.clear();
}

std::vector<core::SeamKey> songListSeams() {
  return {core::seamKey<SongListImportExport>(), core::seamKey<SongListKeyClaims>(), core::seamKey<SongListEdits>(),
          core::seamKey<SongListSetlists>(),     core::seamKey<SongListBands>(),     core::seamKey<SongListLayouts>()};
}

std::vector<core::SeamKey> songActionSeams() {
  return {core::seamKey<LiveSessionEditLock>(), core::seamKey<SongDraftStore>(),  core::seamKey<LibraryNavigation>(),
          core::seamKey<ShownSongView>(),       core::seamKey<SetlistEntryTranspose>(), core::seamKey<SongDisplayRules>(),
          core::seamKey<SongBands>()};
}

}  // namespace qzv::library
