// The band songs pane of the selected band, its remove dialog and relink.
#include "bands/ui/band_songs_panel.h"

#include <gtkmm/separator.h>

#include "bands/band_copy_access.h"
#include "bands/band_data.h"
#include "bands/band_keys.h"
#include "bands/band_publish.h"
#include "bands/band_service.h"
#include "chordpro/text_util.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "database/table_names.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/live_bands.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/ui/receive_only_notice.h"
#include "library/ui/song_picker.h"
#include "settings/stored_settings.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_parts.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/list_rows.h"

namespace qzv::bands::ui {

using namespace std::chrono_literals;

namespace {

// Handed to unpublish as the trigger when a song is removed through this pane.
constexpr const char* kPaneTrigger = "band_songs_pane";

// Stands in for a missing title in rows, dialog and notices. Only an empty string gives the dash;
// a title made of blanks is returned unchanged.
std::string titleOrDash(const std::string& title) { return title.empty() ? "\u2014" : title; }

// Both off values count as manual, since they differ in asking and not in syncing. Any other
// interval returns false, so the remove dialog then opens without its sync part.
bool manualSync(settings::SyncInterval interval) {
  return interval == settings::SyncInterval::off || interval == settings::SyncInterval::offNeverAsk;
}

}  // namespace

// Binds the pane's actions to the program's services. The lambdas hold the container by reference
// and keyRefresh points into the key service, so both have to outlive every copy of the links,
// including those that a running removal or relink keeps.
BandSongPaneLinks BandSongPaneLinks::of(core::Container& services) {
  BandSongPaneLinks links;
  links.openCopies = [](std::string bandId, std::vector<database::BandSong> copies) {
    return core::seams().get<BandCopyAccess>().openBandCopies(std::move(bandId), std::move(copies));
  };
  links.relink = [&services](std::string bandId, std::string oldSongId, std::string newSongId) {
    return services.get<BandPublisher>().relinkBandSong(std::move(bandId), std::move(oldSongId), std::move(newSongId));
  };
  links.unpublish = [&services](std::string bandId, std::string songId, std::string trigger) -> core::Task<void> {
    co_await services.get<BandPublisher>().unpublishFromBand(std::move(bandId), std::move(songId), std::move(trigger));
  };
  links.syncNow = [&services]() -> core::Task<void> {
    // Without a scheduler the task ends at once and nothing is synced; the caller gets no sign of
    // it.
    if (auto* scheduler = services.get<cloud::SyncScheduleLinks>().scheduler)
      co_await scheduler->trigger(cloud::SyncTrigger::manual());
  };
  // This and receiveOnly are functions, not stored values, so each call reads the setting as it is
  // at that moment.
  links.syncInterval = [&services] { return cloud::currentSyncState(services).interval; };
  links.receiveOnly = [&services] { return cloud::isLibraryLockedReceiveOnly(services); };
  links.keyRefresh = &services.get<BandKeyService>().bandKeyRefreshTick();
  return links;
}

// ---- the remove dialog

BandSongRemovalDialog::BandSongRemovalDialog(const Gtk::Widget& context, const std::string& songTitle,
                                           const std::string& bandName, bool syncWarning) {
  l10n::LiveBandsMessages text(*widgets::catalogOf(context));
  const std::string title(text.bandSongRemoveTitle());
  const std::string question = text.bandSongRemoveBody(titleOrDash(songTitle), bandName);
  set_title(title);
  set_resizable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_border_width(16);
  auto* label = Gtk::make_managed<Gtk::Label>(question);
  label->set_line_wrap(true);
  label->set_max_width_chars(50);
  label->set_xalign(0);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  // Without the warning, stopWarning_ and removeAndSync_ stay null, so code that uses their
  // accessors has to check for that.
  if (syncWarning) {
    auto* hint = Gtk::make_managed<Gtk::Label>(std::string(text.bandSongManualSyncHint()));
    hint->set_line_wrap(true);
    hint->set_max_width_chars(50);
    hint->set_xalign(0);
    hint->get_style_context()->add_class("qzv-muted");
    box->pack_start(*hint, Gtk::PACK_SHRINK);
    const std::string dontRemind(text.bandSongDontRemind());
    stopWarning_ = Gtk::make_managed<Gtk::CheckButton>(dontRemind);
    stopWarning_->set_active(false);
    widgets::setAccessible(*stopWarning_, dontRemind, ATK_ROLE_CHECK_BOX);
    box->pack_start(*stopWarning_, Gtk::PACK_SHRINK);
  }
  // The numbers 0, 1 and 2 given to the buttons are the response ids that the handler below turns
  // into a choice; change both together.
  cancel_ = add_button(std::string(l10n::CommonMessages(*widgets::catalogOf(context)).cancelAction()), 0);
  remove_ = add_button(std::string(text.bandSongRemove()), 1);
  remove_->get_style_context()->add_class("destructive-action");
  if (syncWarning) {
    removeAndSync_ = add_button(std::string(text.bandSongRemoveAndSync()), 2);
    removeAndSync_->get_style_context()->add_class("suggested-action");
  }
  widgets::setAccessible(*this, title, std::nullopt, question);
  // Any id other than 1 or 2 becomes cancel. That covers button 0 and also GTK's own negative ids,
  // such as the one sent when the window is closed. A dialog that has no route is left alone.
  signal_response().connect([this](int response) {
    if (!widgets::Navigator::routeOf(*this)) return;
    const auto choice = response == 1   ? BandSongRemoveChoice::remove
                        : response == 2 ? BandSongRemoveChoice::removeAndSync
                                        : BandSongRemoveChoice::cancel;
    // The null check comes first because the box exists only with the sync warning; without it the
    // answer carries false.
    widgets::popRouteSafely(*this, BandSongRemovalAnswer{choice, stopWarning_ && stopWarning_->get_active()});
  });
  show_all_children();
}

// ---- the pane's actions

core::Task<void> suppressBandRemoveSyncWarning(core::Container& services) {
  auto store = co_await core::PreferenceStore::obtain();
  // The stored value is written before the holder changes. If the write throws, the holder keeps
  // its old value and the warning goes on appearing in this run.
  co_await store->setBool(settings::kSuppressBandRemoveSyncWarningKey, true);
  services.get<settings::SuppressBandRemoveSyncWarning>().setValue(true);
}

// Band and song are taken by value because the coroutine outlives the click that started it, and
// the row may be rebuilt while the dialog is open. Links and notice are also taken before the
// first wait, so nothing after the dialog reads the pane.
core::Task<void> confirmRemoveFromBand(BandSongsPanel& pane, database::Band band, database::Song song) {
  core::Container& services = pane.services();
  const auto links = pane.links();
  const widgets::NoticeTarget notice(pane);
  const std::string title = titleOrDash(song.title);
  // With sync off and nothing suppressed this is true; with sync off but the warning suppressed,
  // or with a timed interval, it is false.
  const bool warning =
      manualSync(links.syncInterval()) && !services.get<settings::SuppressBandRemoveSyncWarning>().state();
  const std::any answer =
      co_await widgets::awaitDialog(pane, std::make_unique<BandSongRemovalDialog>(pane, title, band.name, warning));
  // The pointer form of any_cast gives null for an empty or foreign answer instead of throwing, so
  // a dialog closed without an answer ends here like a cancel.
  const auto* reply = std::any_cast<BandSongRemovalAnswer>(&answer);
  if (!reply || !reply->choice || *reply->choice == BandSongRemoveChoice::cancel) co_return;
  const auto choice = *reply->choice;
  // Reached only after a confirmed removal: a ticked box followed by cancel is not stored. It runs
  // before the removal, so the wish is kept even if unpublishing throws.
  if (warning && reply->stopWarning) co_await suppressBandRemoveSyncWarning(services);
  co_await links.unpublish(band.id, song.id, kPaneTrigger);
  // The sync waits for the removal to finish, so that it starts with the removal already made. If
  // unpublish throws, neither the sync nor the notice follows.
  if (choice == BandSongRemoveChoice::removeAndSync) co_await links.syncNow();
  notice.hide();
  notice.show(l10n::LiveBandsMessages(*notice.texts).bandSongRemoved(title, band.name), 3000ms);
}

core::Task<void> pickRelinkTarget(BandSongsPanel& pane, database::Band band, database::Song song) {
  core::Container& services = pane.services();
  const auto links = pane.links();
  const auto picker = pane.songPicker();
  const widgets::NoticeTarget notice(pane);
  // Taken before the first wait, because asking the pane itself for it later would already need a
  // living pane.
  const std::weak_ptr<int> alive = pane.aliveToken();
  const std::string bandId = band.id;
  // The job captures its own copy of the band id and leaves the pane alone, so it does not depend
  // on the pane while the query runs.
  auto candidates = co_await services.get<database::LibraryDatabase>().run(
      [bandId](database::Connection& db) { return relinkCandidatesOn(db, bandId); });
  // The pane may have gone or been hidden during the query. The token is tested first, since
  // get_mapped() may only be called on a pane that still exists.
  if (alive.expired() || !pane.get_mapped()) co_return;
  const auto picked = co_await picker(pane, std::move(candidates));
  // No pick means the user left the picker; nothing is changed and no notice appears.
  if (!picked) co_return;
  const bool relinked = co_await links.relink(band.id, song.id, picked->id);
  l10n::LiveBandsMessages text(*notice.texts);
  notice.hide();
  notice.show(relinked ? text.bandSongRelinked(titleOrDash(picked->title)) : std::string(text.bandSongRelinkFailed()),
              4000ms);
}

// ---- one row

BandSongRow::BandSongRow(BandSongsPanel& pane, database::Song song, BandSongRowLook look)
    : song_(std::move(song)),
      look_(look),
      line_(Gtk::ORIENTATION_HORIZONTAL, 4),
      texts_(Gtk::ORIENTATION_VERTICAL, 2),
      titleLine_(Gtk::ORIENTATION_HORIZONTAL, 6) {
  const auto& c = *widgets::catalogOf(pane);
  l10n::LiveBandsMessages text(c);
  const bool canManage = look_.canManage, receiveOnly = look_.receiveOnly, inLibrary = look_.inLibrary;
  const bool sourceInTrash = look_.sourceInTrash;
  title_.set_text(titleOrDash(song_.title));
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_lines(2);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  titleLine_.pack_start(title_, Gtk::PACK_SHRINK);
  // Viewers who cannot manage the band get no badge, even when the look says the source is in the
  // trash.
  if (canManage && sourceInTrash) {
    badge_ = Gtk::make_managed<Gtk::Label>(std::string(text.bandSongSourceInTrash()));
    widgets::styleWidget(*badge_, "label { color: #FF3B30; background-color: rgba(255, 59, 48, 0.12); font-weight: 600;"
                             " font-size: 11px; padding: 1px 6px; border-radius: 4px; }");
    badge_->set_tooltip_text(std::string(text.bandSongSourceInTrashBody()));
    badge_->set_valign(Gtk::ALIGN_CENTER);
    titleLine_.pack_start(*badge_, Gtk::PACK_SHRINK);
  }
  texts_.pack_start(titleLine_, Gtk::PACK_SHRINK);
  // An artist made only of blanks counts as none; the label is then not packed and the row keeps a
  // single line of text.
  const std::string artist = chordpro::trim(song_.artist);
  if (!artist.empty()) {
    artist_.set_text(artist);
    artist_.set_xalign(0);
    artist_.set_line_wrap(true);
    artist_.set_lines(2);
    artist_.set_ellipsize(Pango::ELLIPSIZE_END);
    artist_.get_style_context()->add_class("qzv-muted");
    artist_.get_style_context()->add_class("qzv-small-body");
    texts_.pack_start(artist_, Gtk::PACK_SHRINK);
  }
  line_.pack_start(texts_, true, true);
  const std::string lockText = library::ui::receiveOnlyLockMessage(cloud::ReceiveOnlyLock::band, c);
  // Builds and packs one action button. Under receive-only it stays visible but insensitive, and
  // its tip gives the reason for the lock instead of the action. Buttons appear in the order of
  // the calls, so relink stands before remove.
  auto button = [&](const std::string& icon, const std::string& tip, const std::string& style, const std::string& colour) {
    auto* b = widgets::rowIconButton(icon, receiveOnly ? lockText : tip, {.styleClass = style, .colour = colour, .compact = true});
    b->set_sensitive(!receiveOnly);
    b->set_valign(Gtk::ALIGN_CENTER);
    line_.pack_start(*b, Gtk::PACK_SHRINK);
    return b;
  };
  // A plain pointer is enough because the pane deletes its rows in its destructor, so a row does
  // not outlive its owner.
  BandSongsPanel* owner = &pane;
  // Relinking needs the song in the library, where a trashed one counts too. Removing, further
  // down, needs only the right to manage.
  if (canManage && inLibrary) {
    relink_ = button("insert-link-symbolic", std::string(l10n::BandStartMessages(c).relinkToLibrarySong()),
                     "qzv-band-song-relink", "#8E8E93");
    relink_->signal_clicked().connect([owner, this] {
      // The band can be cleared while the row is still on screen, and dereferencing the empty
      // optional would be undefined. The coroutine then gets copies of band and song.
      if (!owner->band()) return;
      core::spawn(pickRelinkTarget(*owner, *owner->band(), song_), "relink band song", "band_songs");
    });
  }
  if (canManage) {
    remove_ = button("list-remove-symbolic", std::string(text.bandSongRemoveFromBand()), "qzv-band-song-remove", "#FF3B30");
    remove_->signal_clicked().connect([owner, this] {
      if (!owner->band()) return;
      core::spawn(confirmRemoveFromBand(*owner, *owner->band(), song_), "remove band song", "band_songs");
    });
  }
  line_.set_margin_start(10);
  line_.set_margin_end(6);
  line_.set_margin_top(5);
  line_.set_margin_bottom(5);
  add(line_);
  widgets::setAccessible(*this, titleOrDash(song_.title), ATK_ROLE_LIST_ITEM);
  show_all_children();
}

// ---- the pane

BandSongsPanel::BandSongsPanel(core::Container& services) : BandSongsPanel(services, BandSongPaneLinks::of(services)) {}

BandSongsPanel::BandSongsPanel(core::Container& services, BandSongPaneLinks links)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services), links_(std::move(links)) {
  picker_ = [](Gtk::Widget& context, std::vector<database::Song> songs) {
    return library::ui::localSongPicker(context, std::move(songs));
  };
  header_.set_xalign(0);
  header_.set_margin_start(10);
  header_.set_margin_top(8);
  header_.set_margin_bottom(8);
  widgets::styleWidget(header_, "label { font-weight: bold; }");
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  for (auto* label : {&hint_, &empty_}) {
    label->get_style_context()->add_class("qzv-muted");
    label->set_line_wrap(true);
    label->set_max_width_chars(40);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_halign(Gtk::ALIGN_CENTER);
    label->set_valign(Gtk::ALIGN_CENTER);
  }
  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_valign(Gtk::ALIGN_CENTER);
  loading_.set_size_request(24, 24);
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  scroll_.add(list_);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // These names are what set_visible_child() and shownState() use. The hint is added first, so it
  // is the page the stack starts on when no band is selected.
  body_.add(hint_, "hint");
  body_.add(loading_, "loading");
  body_.add(empty_, "empty");
  body_.add(scroll_, "list");
  pack_start(body_, true, true);
  // Sets the texts that belong to the pane itself. It runs once here and again on each language
  // change, where a copy of the lambda is kept.
  const auto relabel = [this] {
    l10n::LiveBandsMessages text(*widgets::catalogOf(*this));
    const std::string title(text.bandSongListTitle());
    header_.set_text(title);
    widgets::setAccessible(list_, title, ATK_ROLE_LIST);
    hint_.set_text(std::string(text.bandSongSelectBandHint()));
    empty_.set_text(std::string(l10n::BandStartMessages(*widgets::catalogOf(*this)).noSongsSharedWithBand()));
  };
  relabel();
  widgets::followLanguage(*this, [this, relabel] {
    relabel();
    reopen();
  });
  // Only later changes of the selection need this watch; the band already selected is picked up by
  // the followBand() call at the end.
  watches_.push_back(services_.get<BandSelection>().selectedBandId.watch([this](const auto&) { followBand(); }));
  if (links_.keyRefresh) watches_.push_back(links_.keyRefresh->watch([this](const auto&) { reopen(); }));
  // Has to come before followBand(): a GTK stack switches only to a child that is itself visible.
  show_all_children();
  followBand();
}

// The query watch is cut first so that no result reaches a pane being torn down. The rows come
// from plain new and are not managed by the list, so they are deleted here by hand.
BandSongsPanel::~BandSongsPanel() {
  sourceWatch_.disconnect();
  widgets::deleteChildren(list_);
}

// Returns the rows in list order. The pointers are good only until the next show(), which may
// delete any row whose song or look changed.
std::vector<BandSongRow*> BandSongsPanel::rows() const {
  std::vector<BandSongRow*> out;
  for (auto* child : const_cast<Gtk::ListBox&>(list_).get_children())
    if (auto* row = dynamic_cast<BandSongRow*>(child)) out.push_back(row);
  return out;
}

// Moves the pane to the selected band: drops the old query and its data, then starts a watched
// query whose results lead through reopen() to show().
void BandSongsPanel::followBand() {
  const auto bandId = services_.get<BandSelection>().selectedBandId.state();
  // Skips a repeat for the same band while its query exists, so the list is not reloaded. With no
  // band before and none now it also returns, which leaves the stack on its first page.
  if (bandId == watchedBand_ && (source_ || !bandId)) return;
  watchedBand_ = bandId;
  sourceWatch_.disconnect();
  source_.reset();
  snapshot_.reset();
  band_.reset();
  // Makes loads still running for the former band outdated. A load started as number 4 finds 5
  // here and drops its songs instead of showing them under the new band.
  ++generation_;
  if (!bandId) {
    body_.set_visible_child("hint");
    // The value is just a counter: adding one gives watchers a new value each time, whatever the
    // pane shows.
    shownChanges_.set(shownChanges_.state() + 1);
    return;
  }
  body_.set_visible_child("loading");
  loading_.start();
  const auto user = signedInUserId(services_);
  namespace t = database::tables;
  using Result = std::optional<std::pair<database::Band, BandSongsSnapshot>>;
  // Band row and snapshot come from one run of the query, so role, copies and song ids belong
  // together. The lambda captures id and user by value and not the pane.
  source_ = services_.get<database::LibraryDatabase>().watch<Result>(
      {t::bands::kTable, t::band_songs::kTable, t::songs::kTable, t::band_account_memberships::kTable},
      [id = *bandId, user](database::Connection& db) -> Result {
        auto band = setlists::bandRowByIdOn(db, id);
        if (!band) return std::nullopt;
        return std::make_pair(std::move(*band), bandSongsSnapshotOn(db, id, user));
      });
  sourceWatch_ = source_->notifier().watch([this](const auto& result) {
    // Two levels of optional: an empty outer one means the query has no result yet, so the loading
    // page stays. An empty inner one means that the band's row does not exist.
    if (!result) return;
    if (!*result) {
      band_.reset();
      snapshot_.reset();
      body_.set_visible_child("hint");
      shownChanges_.set(shownChanges_.state() + 1);
      return;
    }
    band_ = (*result)->first;
    // Every result gets a new snapshot object. A load in progress shares ownership of the one it
    // began with, so replacing the pointer does not pull the copies from under it.
    snapshot_ = std::make_shared<BandSongsSnapshot>((*result)->second);
    reopen();
  });
}

// Opens the copies of the current snapshot again and shows them. Query results, key changes and
// language changes all come here; without a loaded band it does nothing.
void BandSongsPanel::reopen() {
  if (!band_ || !snapshot_) return;
  // Each call takes the next number, so when loads 7 and 8 overlap, only 8 reaches show(),
  // whichever finishes first.
  const int generation = ++generation_;
  // The lambda captures nothing and takes its data as parameters on purpose: parameters are copied
  // into the coroutine's frame, while captures would vanish with the temporary lambda at the first
  // wait.
  lifetime_.spawn(
      [](BandSongsPanel* self, int generation, std::string bandId,
         std::shared_ptr<BandSongsSnapshot> snapshot) -> core::Task<void> {
        std::vector<database::Song> songs;
        try {
          const auto opened = co_await self->links_.openCopies(bandId, snapshot->copies);
          songs = bandLibrarySongs(snapshot->copies, opened);
        } catch (...) {
          // A failed load shows the same text as a band without songs.
        }
        // Tested after the catch as well, so an outdated load that failed cannot replace a newer
        // list with the empty page.
        if (generation != self->generation_) co_return;
        self->show(songs);
      }(this, generation, band_->id, snapshot_),
      "open band songs", "band_songs");
}

void BandSongsPanel::show(const std::vector<database::Song>& songs) {
  loading_.stop();
  const auto role = snapshot_ ? snapshot_->role : std::nullopt;
  // Other roles, and no role at all, get rows without buttons or badge.
  const bool canManage = role == setlists::BandRole::owner || role == setlists::BandRole::admin;
  const bool receiveOnly = links_.receiveOnly();
  // The rows whose song and look stay are kept; the others are made again, and the list takes the
  // new order.
  std::map<std::string, BandSongRow*> shown;
  for (auto* row : rows()) shown[row->song().id] = row;
  std::vector<BandSongRow*> next;
  next.reserve(songs.size());
  for (const auto& song : songs) {
    const bool trashed = snapshot_->trashedSongIds.contains(song.id);
    // A trashed song counts as in the library. For a manager, a trashed id gives badge, relink and
    // remove; a live id gives relink and remove; an id in neither set gives remove alone.
    const BandSongRowLook look{canManage, receiveOnly, trashed || snapshot_->liveSongIds.contains(song.id), trashed};
    const auto kept = shown.find(song.id);
    if (kept != shown.end() && kept->second->song() == song && kept->second->look() == look) {
      next.push_back(kept->second);
      // Taking the kept row out of the map leaves there just the rows to delete. It also means
      // that a second song with the same id would get a row of its own, not the same row twice.
      shown.erase(kept);
    } else {
      next.push_back(new BandSongRow(*this, song, look));
    }
  }
  // What is left has no place in the new list or was replaced by a new row. list_.remove() only
  // detaches a row, so the delete is needed too.
  for (auto& [id, row] : shown) {
    list_.remove(*row);
    delete row;
  }
  // Works from the top, so positions before i are already final. With A, B, C shown and C, A, B
  // wanted, C is taken out and inserted at 0; A and B then already sit at 1 and 2 and are not
  // touched.
  for (std::size_t i = 0; i < next.size(); ++i) {
    BandSongRow* row = next[i];
    const int at = static_cast<int>(i);
    // A newly made row has no parent yet and goes straight to the insert; a kept row has to leave
    // the list before it can be inserted elsewhere.
    if (row->get_parent() == &list_) {
      if (row->get_index() == at) continue;
      list_.remove(*row);
    }
    list_.insert(*row, at);
    row->show();
  }
  body_.set_visible_child(songs.empty() ? "empty" : "list");
  // Raised last, so that a watcher reading rows() or shownState() finds the finished list and
  // page.
  shownChanges_.set(shownChanges_.state() + 1);
}

}  // namespace qzv::bands::ui
