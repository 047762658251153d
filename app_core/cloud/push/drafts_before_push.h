// The work of a sync cycle right before its push: the editor's unsaved drafts are written, so that
// they reach the outbox, after the songs with unsaved text (and their bands' copies) were pulled,
// so that a draft is saved against the freshest rows and a conflict shows now rather than after
// the pull.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"

namespace qzv::cloud {

// What the step needs of the editor, which sits above the sync engine; the composition root
// registers it.
class DraftsBeforePush {
 public:
  static constexpr std::string_view kSeamName = "cloud::DraftsBeforePush";
  virtual ~DraftsBeforePush() = default;
  // The synced table whose rows the drafts are.
  virtual std::string_view draftTable() const = 0;
  // Songs whose draft holds unsaved text.
  virtual std::vector<std::string> unsavedTextSongIds() = 0;
  // Songs whose draft holds unsaved text, display settings or playback settings, in map order.
  virtual std::vector<std::string> unsavedSongIds() = 0;
  // The open song screen's save (trimmed, conflicts deferred); false when no screen registered one.
  virtual core::Task<bool> boundarySave() = 0;
  virtual core::Task<void> flushDraft(std::string songId) = 0;
};

// The bands whose copies the drafted songs are, and the immediate pull of one band's rows (the band
// service's).
class BandPullBeforeDrafts {
 public:
  static constexpr std::string_view kSeamName = "cloud::BandPullBeforeDrafts";
  virtual ~BandPullBeforeDrafts() = default;
  // The bands of the songs' live band copies (read on the database).
  virtual core::Task<std::set<std::string>> bandsOfSongs(std::vector<std::string> songIds) = 0;
  virtual core::Task<void> pullBandImmediate(std::string bandId) = 0;
};

}  // namespace qzv::cloud
