// The songs the selected band shares (its band copies, opened), one row each; an owner or admin
// removes a song from the band (a dialog that, while sync is manual, offers to sync at once and to
// stop warning) or points a band song at another song of the library (the library's song picker).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bands/band_copy_access.h"
#include "bands/band_screen_data.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands::ui {

// What the pane does through the program (the band copies' service, the sync scheduler).
struct BandSongPaneLinks {
  std::function<core::Task<OpenedCopies>(std::string bandId, std::vector<database::BandSong>)>
      openCopies;
  std::function<core::Task<bool>(std::string bandId, std::string oldSongId, std::string newSongId)> relink;
  std::function<core::Task<void>(std::string bandId, std::string songId, std::string trigger)> unpublish;
  // A manual sync, awaited.
  std::function<core::Task<void>()> syncNow;
  std::function<settings::SyncInterval()> syncInterval;
  std::function<bool()> receiveOnly;
  // Raised when band keys arrive or change: the copies are opened again.
  core::Notifier<std::int64_t>* keyRefresh = nullptr;
  static BandSongPaneLinks of(core::Container& services);
};

// `BandSongRemoveChoice`: the answer of the remove dialog.
enum class BandSongRemoveChoice { cancel, remove, removeAndSync };

// The remove dialog: the question naming the song and the band; with the sync warning also the
// hint, the box that stops the warning and the remove-and-sync button.
class BandSongRemovalDialog : public Gtk::Dialog {
 public:
  BandSongRemovalDialog(const Gtk::Widget& context, const std::string& songTitle, const std::string& bandName,
                       bool syncWarning);
  Gtk::CheckButton* stopWarning() { return stopWarning_; }
  Gtk::Button& removeButton() { return *remove_; }
  Gtk::Button* removeAndSyncButton() { return removeAndSync_; }
  Gtk::Button& cancelButton() { return *cancel_; }

 private:
  Gtk::CheckButton* stopWarning_ = nullptr;
  Gtk::Button* remove_ = nullptr;
  Gtk::Button* removeAndSync_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
};

// What the remove dialog answered: the choice (none when it was closed) and whether the warning
// was shown with its box ticked.
struct BandSongRemovalAnswer {
  std::optional<BandSongRemoveChoice> choice;
  bool stopWarning = false;
};

class BandSongsPanel;

// What a row shows of its song besides the song: the viewer's rights and the library's state.
struct BandSongRowLook {
  bool canManage = false;
  bool receiveOnly = false;
  bool inLibrary = false;
  bool sourceInTrash = false;
  bool operator==(const BandSongRowLook&) const = default;
};

class BandSongRow : public Gtk::ListBoxRow {
 public:
  BandSongRow(BandSongsPanel& pane, database::Song song, BandSongRowLook look);
  const database::Song& song() const { return song_; }
  const BandSongRowLook& look() const { return look_; }
  Gtk::Label& titleLabel() { return title_; }
  Gtk::Button* relinkButton() { return relink_; }
  Gtk::Button* removeButton() { return remove_; }
  Gtk::Label* badge() { return badge_; }

 private:
  database::Song song_;
  BandSongRowLook look_;
  Gtk::Box line_, texts_, titleLine_;
  Gtk::Label title_, artist_;
  Gtk::Label* badge_ = nullptr;
  Gtk::Button* relink_ = nullptr;
  Gtk::Button* remove_ = nullptr;
};

class BandSongsPanel : public Gtk::Box {
 public:
  explicit BandSongsPanel(core::Container& services);
  BandSongsPanel(core::Container& services, BandSongPaneLinks links);
  ~BandSongsPanel() override;

  core::Container& services() { return services_; }
  const BandSongPaneLinks& links() const { return links_; }
  // The band shown (none: the hint to select one).
  const std::optional<database::Band>& band() const { return band_; }
  std::vector<BandSongRow*> rows() const;
  // "hint", "loading", "empty" or "list".
  std::string shownState() const { return body_.get_visible_child_name(); }
  // Raised after every change of the shown rows. A row whose song and look stay is kept as it is.
  core::Notifier<int>& shownChanges() { return shownChanges_; }
  // The relink candidates and the picker are the program's; a test hands in its own picker.
  using SongPicker =
      std::function<core::Task<std::optional<database::Song>>(Gtk::Widget&, std::vector<database::Song>)>;
  void setSongPicker(SongPicker picker) { picker_ = std::move(picker); }
  const SongPicker& songPicker() const { return picker_; }
  // Expires when the pane goes.
  std::weak_ptr<int> aliveToken() const { return alive_; }

 private:
  void followBand();
  void reopen();
  void show(const std::vector<database::Song>& songs);
  core::Container& services_;
  BandSongPaneLinks links_;
  SongPicker picker_;
  std::optional<database::Band> band_;
  std::optional<std::string> watchedBand_;
  std::shared_ptr<BandSongsSnapshot> snapshot_;
  int generation_ = 0;
  Gtk::Label header_;
  Gtk::Stack body_;
  Gtk::Label hint_, empty_;
  Gtk::Spinner loading_;
  Gtk::ScrolledWindow scroll_;
  Gtk::ListBox list_;
  std::shared_ptr<database::WatchedQuery<std::optional<std::pair<database::Band, BandSongsSnapshot>>>> source_;
  sigc::connection sourceWatch_;
  core::Notifier<int> shownChanges_{0};
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

// `confirmRemoveFromBand`: the remove dialog (with the sync warning while sync is manual and the
// warning is not suppressed), then the removal with the trigger "band_songs_pane", the sync for
// remove-and-sync, and a 3 s notice naming the song and the band.
core::Task<void> confirmRemoveFromBand(BandSongsPanel& pane, database::Band band, database::Song song);
// `suppressBandRemoveSyncWarning`: stores "suppress_band_remove_sync_warning_v1" true and tells
// its holder.
core::Task<void> suppressBandRemoveSyncWarning(core::Container& services);
// `pickRelinkTarget`: the library's live songs without a copy in the band, by title, in the song
// picker; the relink of the picked one and a 4 s notice of the outcome.
core::Task<void> pickRelinkTarget(BandSongsPanel& pane, database::Band band, database::Song song);

}  // namespace qzv::bands::ui
