// What the set lists need of the features around them, as small interfaces those features
// implement and the composition root registers (core/seams.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace Gtk {
class Widget;
}

namespace qzv::setlists {

// Who writes a set list: the signed-in account (the owner stamped on new rows, the band editor
// check) and whether this device is receive-only.
class SetlistWriter {
 public:
  static constexpr std::string_view kSeamName = "setlists::SetlistWriter";
  virtual ~SetlistWriter() = default;
  virtual std::optional<std::string> signedInUserId() = 0;
  virtual bool receiveOnly() = 0;
};

// The account's user (the backend client's current user) and the library's receive-only lock.
class AccountSetlistWriter : public SetlistWriter {
 public:
  explicit AccountSetlistWriter(core::Container& container) : container_(container) {}
  std::optional<std::string> signedInUserId() override;
  bool receiveOnly() override;

 private:
  core::Container& container_;
};

// Songs added to a band's set list are published to the band (the bands feature implements it).
class BandSongPublishing {
 public:
  static constexpr std::string_view kSeamName = "setlists::BandSongPublishing";
  virtual ~BandSongPublishing() = default;
  virtual core::Task<void> publishSongsForBand(std::string bandId, std::vector<std::string> songIds,
                                               std::string reason) = 0;
};

// An entry of a band's set list whose band song the library lacks (the bands feature implements
// it): whether the band's copies are being fetched again, and the user's request to fetch them.
class MissingBandSongs {
 public:
  static constexpr std::string_view kSeamName = "setlists::MissingBandSongs";
  virtual ~MissingBandSongs() = default;
  virtual bool isRecovering(const std::string& bandId) = 0;
  // This device holds the band's key.
  virtual bool hasBandKey(const std::string& bandId) = 0;
  // Completes once the fetch has started.
  virtual core::Task<void> refreshMissingBandSong(std::string bandId) = 0;
};

// Tells the followers of the live session this device leads which set list and song started (the
// live sessions implement it).
class SetlistStartAnnouncement {
 public:
  static constexpr std::string_view kSeamName = "setlists::SetlistStartAnnouncement";
  virtual ~SetlistStartAnnouncement() = default;
  virtual void announceSetlistStart(const std::string& setlistId, const std::string& songId) = 0;
};

// Sending a set list to connected accounts (the sharing feature implements it): offered only
// while it can be sent; `shareSetlist` opens the sharing sheet for it.
class SetlistSharing {
 public:
  static constexpr std::string_view kSeamName = "setlists::SetlistSharing";
  virtual ~SetlistSharing() = default;
  virtual bool offersSharing() = 0;
  virtual void shareSetlist(const std::string& setlistId) = 0;
};

// A set-list entry's lighting cue, which the set list's screen shows and changes while the lighting
// feature is on (the lighting feature implements it). `cueRef` is the entry's stored cue text.
class SetlistEntryCues {
 public:
  static constexpr std::string_view kSeamName = "setlists::SetlistEntryCues";
  virtual ~SetlistEntryCues() = default;
  // What the entry's cue button says, in the language of `context`.
  virtual std::string cueLabel(Gtk::Widget& context, const std::optional<std::string>& cueRef) = 0;
  // Asks for a cue over `context`: none when cancelled, else the cue text to store (none for no
  // cue).
  virtual core::Task<std::optional<std::optional<std::string>>> pickCue(Gtk::Widget& context,
                                                                       std::optional<std::string> cueRef) = 0;
};

// The sticky notes of a set list and of its entries, which the set list's screen shows while the
// sticky-notes feature is on (the song view's sticky notes implement it).
class SetlistStickyNotes {
 public:
  static constexpr std::string_view kSeamName = "setlists::SetlistStickyNotes";
  virtual ~SetlistStickyNotes() = default;
  // The set list's panel of notes, owned by the caller.
  virtual std::unique_ptr<Gtk::Widget> makeSetlistPanel(core::Container& services, const std::string& setlistId) = 0;
  // An entry's count of notes, its add button and a dot per note (managed: its container owns it).
  virtual Gtk::Widget* makeEntryStrip(core::Container& services, const std::string& setlistId,
                                      const std::string& entryId) = 0;
};

// Every seam of the set lists, for the start-up check.
std::vector<core::SeamKey> setlistSeams();

}  // namespace qzv::setlists
