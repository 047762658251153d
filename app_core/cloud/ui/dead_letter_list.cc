// The dead-letter list of the support page.
#include "cloud/ui/dead_letter_list.h"

#include <glibmm/main.h>

#include "cloud/ui/dead_letter_tile.h"
#include "cloud/ui/sync_notices.h"
#include "core/container.h"
#include "core/required_parts.h"
#include "database/library_database.h"
#include "database/writes.h"
#include "diagnostics/log.h"
#include "l10n/messages/sync_failures.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::cloud::ui {

namespace {

// The list lives in one cycle: reload spawns read, read fills letters_ and clears reading_, and
// render throws the old items away and builds new ones from the rows. Items and the bulk box
// report a change through reloadLater, which starts the cycle again from the main loop. Tiles and
// the bulk box are held by raw pointer and deleted in render or in the destructor. After a requeue
// a sync is requested; if nobody takes the request, that is only logged.
void requestSyncAfterRetry() {
  if (!requestManualSync()) diagnostics::logToChannel("dead_letter", "retry: no scheduler to ask for a sync");
}

}  // namespace

DeadLetterBulkActions::DeadLetterBulkActions(database::LibraryDatabase& database, std::function<void()> changed)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), database_(database), changed_(core::required("dead-letter bulk actions", "change listener", std::move(changed))) {
  const auto catalog = widgets::catalogOf(*this);
  const std::string label(l10n::SyncFailuresMessages(*catalog).retryAllFailedSyncs());
  retryAll_.set_label(label);
  retryAll_.set_image_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
  retryAll_.set_always_show_image(true);
  widgets::setAccessible(retryAll_, label);
  retryAll_.signal_clicked().connect([this] {
    // The button is handed over as the parameter self and not captured: parameters are copied into
    // the coroutine's frame, while the lambda object with its captures is gone once this statement
    // ends, long before the task resumes.
    lifetime_.spawn(
        [](DeadLetterBulkActions* self) -> core::Task<void> {
          // Blocks a second click while the requeue is awaited.
          self->retryAll_.set_sensitive(false);
          co_await retryAllDeadLetters(*self, self->database_,
                                       requestSyncAfterRetry);
          self->retryAll_.set_sensitive(true);
          // Runs after a failed retry too, since retryAllDeadLetters catches and reports its
          // errors itself.
          self->changed_();
        }(this),
        "retry all dead letters", "dead_letter");
  });
  pack_start(retryAll_, Gtk::PACK_SHRINK);
}

DeadLetterList::DeadLetterList(database::LibraryDatabase& database)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), database_(database) {
  set_name("deadLetterList");
  const auto catalog = widgets::catalogOf(*this);
  spinner_.set_size_request(14, 14);
  spinner_.set_margin_top(8);
  spinner_.set_margin_bottom(8);
  spinner_.set_halign(Gtk::ALIGN_START);
  empty_.set_markup("<span size='12288'>" +
                    Glib::Markup::escape_text(std::string(l10n::SyncFailuresMessages(*catalog).noFailedSyncItems())) +
                    "</span>");
  empty_.set_xalign(0);
  empty_.set_margin_top(4);
  empty_.set_margin_bottom(4);
  empty_.get_style_context()->add_class("qzv-muted");
  count_.set_xalign(0);
  count_.get_style_context()->add_class("qzv-muted");
  header_.pack_start(count_, Gtk::PACK_EXPAND_WIDGET);
  header_.set_margin_bottom(8);
  list_.pack_start(header_, Gtk::PACK_SHRINK);
  for (auto* part : std::vector<Gtk::Widget*>{&spinner_, &empty_, &list_}) {
    // Which of the three parts shows is decided by reload and render; a show_all from the page
    // must not reveal them all at once.
    part->set_no_show_all(true);
    pack_start(*part, Gtk::PACK_SHRINK);
  }
  // An outer show_all stops at list_ because of its flag, so the header and the count inside it
  // have to be shown here.
  header_.show_all();
  reload();
}

DeadLetterList::~DeadLetterList() {
  // Done in the body, while list_ and header_, the parents of these widgets, still exist.
  for (auto* tile : tiles_) delete tile;
  delete bulk_;
}

void DeadLetterList::on_map() {
  Gtk::Box::on_map();
  // The constructor has already started the first read, so mapping reloads only once that one has
  // ended, and never while another is running.
  if (readOnce_ && !reading_) reload();
}

void DeadLetterList::reload() {
  reading_ = true;
  // With rows from an earlier read on hand these stay visible during the new read; the spinner is
  // for an empty list only.
  spinner_.set_visible(letters_.empty());
  spinner_.property_active() = letters_.empty();
  empty_.set_visible(false);
  lifetime_.spawn(read(), "read dead letters", "dead_letter");
}

void DeadLetterList::reloadLater() {
  // Not while an item's own handler is on the stack: the items are made again.
  Glib::signal_idle().connect_once([alive = std::weak_ptr<int>(alive_), this] {
    // The weak pointer expires together with the list, so an idle call that fires after its
    // destruction does nothing.
    if (!alive.expired()) reload();
  });
}

core::Task<void> DeadLetterList::read() {
  try {
    letters_ = co_await database_.run([](database::Connection& db) {
      // The id breaks ties between entries moved at the same time, which keeps the order stable
      // from read to read.
      return database::select<database::SyncDeadLetterData>(db, {}, "moved_at DESC, id DESC");
    });
  } catch (...) {
    diagnostics::logToChannel("dead_letter", "dead letters could not be read", std::current_exception());
    letters_.clear();
  }
  // Cleared before render, which shows the empty text only when no read is running.
  reading_ = false;
  readOnce_ = true;
  render();
}

void DeadLetterList::render() {
  spinner_.set_visible(reading_ && letters_.empty());
  spinner_.property_active() = reading_ && letters_.empty();
  empty_.set_visible(!reading_ && letters_.empty());
  list_.set_visible(!letters_.empty());
  for (auto* tile : tiles_) {
    list_.remove(*tile);
    delete tile;
  }
  tiles_.clear();
  // The bulk box is made anew on each pass, as it exists only while there are at least two
  // letters.
  if (bulk_) {
    header_.remove(*bulk_);
    delete bulk_;
    bulk_ = nullptr;
  }
  if (letters_.empty()) return;
  const auto catalog = widgets::catalogOf(*this);
  const std::string count = l10n::SyncFailuresMessages(*catalog).changesNotUploaded(
      static_cast<std::int64_t>(letters_.size()));
  count_.set_markup("<span size='12288'>" + Glib::Markup::escape_text(count) + "</span>");
  if (letters_.size() > 1) {
    bulk_ = new DeadLetterBulkActions(database_, [this] { reloadLater(); });
    bulk_->set_valign(Gtk::ALIGN_CENTER);
    header_.pack_end(*bulk_, Gtk::PACK_SHRINK);
    bulk_->show_all();
  }
  auto& database = database_;
  for (const auto& letter : letters_) {
    // Both callbacks may hold what they need without a guard of their own: the list owns the tile,
    // and a change is only queued by reloadLater, so the tile is not deleted while it is still
    // calling.
    auto* tile = new DeadLetterTile(*catalog, database, letter, [this] { reloadLater(); }, requestSyncAfterRetry);
    tile->set_margin_bottom(6);
    list_.pack_start(*tile, Gtk::PACK_SHRINK);
    tiles_.push_back(tile);
  }
}

}  // namespace qzv::cloud::ui
