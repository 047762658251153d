// The tag chips, the tag dialog, the bulk tagging dialog and the active tag filter row.
#include "library/ui/tag_dialogs.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <cstdio>

#include "core/container.h"
#include "diagnostics/log.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/common.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/preferences.h"
#include "l10n/messages/song_list.h"
#include "library/library_list.h"
#include "library/song_watchers.h"
#include "library/tag_filter.h"
#include "library/ui/song_commands.h"
#include "library/ui/tag_chips.h"
#include "settings/persisted_flag.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/delayed_tooltip.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"

namespace qzv::library::ui {

using settings::TagFilterMode;

namespace {

const l10n::AppLocalizations& tagCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }
// Returns the one notifier the scope shares. The dialog, the filter row and their chips all go
// through it, which is how a tap in one shows in the other.
TagFilterNotifier& tagFilterOf(core::Container& services, SongListScope scope) {
  return services.get<LibraryFilters>().filters(scope).tagFilter;
}
TagsDao tagsDao(core::Container& services) { return TagsDao(services.get<database::LibraryDatabase>()); }

// The dialog's add row: a field and its button, the field's Enter adding too.
void addRow(Gtk::Box& content, Gtk::Entry& field, Gtk::Button& add, const std::string& label, std::function<void()> run) {
  content.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  field.set_placeholder_text(label);
  widgets::setAccessible(field, label);
  add.set_label(label);
  add.set_image_from_icon_name("list-add-symbolic");
  add.set_always_show_image(true);
  // The callback is copied into both signals, so a click and Enter take the same path.
  add.signal_clicked().connect(run);
  field.signal_activate().connect(run);
  row->pack_start(field, true, true);
  row->pack_start(add, false, false);
  content.pack_start(*row, false, false);
}

// The height the dialog may take: the window it opens over, or the monitor's work area when that
// window is not on screen.
int availableHeight(const Gtk::Widget& context) {
  auto* top = const_cast<Gtk::Widget&>(context).get_toplevel();
  // GTK gives a widget that has not been laid out yet a height of 1, so such a value says nothing
  // about the window.
  if (top && top->get_mapped() && top->get_allocated_height() > 1) return top->get_allocated_height();
  auto display = Gdk::Display::get_default();
  if (!display) return 780;
  Glib::RefPtr<Gdk::Monitor> monitor;
  // Asking by window needs a realized toplevel. Otherwise the primary monitor is tried, which may
  // be missing too, as on Wayland; then the fixed 780 stands in.
  if (top && top->get_window()) monitor = display->get_monitor_at_window(top->get_window());
  if (!monitor) monitor = display->get_primary_monitor();
  if (!monitor) return 780;
  Gdk::Rectangle area;
  monitor->get_workarea(area);
  return area.get_height();
}

void setUpDialog(Gtk::Dialog& dialog, const Gtk::Widget& context, const std::string& title, Gtk::Label& hint,
                 const std::string& hintText, Gtk::ScrolledWindow& scroller, Gtk::FlowBox& chips) {
  dialog.set_title(title);
  dialog.set_modal(true);
  dialog.set_default_size(400, -1);
  widgets::setAccessible(dialog, title);
  hint.set_text(hintText);
  hint.set_line_wrap(true);
  hint.set_xalign(0);
  chips.set_selection_mode(Gtk::SELECTION_NONE);
  chips.set_row_spacing(4);
  chips.set_column_spacing(4);
  chips.set_homogeneous(false);
  // With no horizontal scrolling the flow box is held to the dialog's width and wraps its chips.
  scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller.set_min_content_height(96);
  // The maximum must not fall below the minimum set above, hence the std::max: a height of 780
  // allows 490, while 300 would leave 10 and is raised to 96.
  scroller.set_max_content_height(std::max(96, availableHeight(context) - 290));
  // Lets the list grow with its chips up to the maximum; beyond that it scrolls.
  scroller.set_propagate_natural_height(true);
  scroller.add(chips);
  auto* content = dialog.get_content_area();
  content->set_spacing(8);
  content->set_border_width(12);
  content->pack_start(hint, false, false);
  content->pack_start(scroller, true, true);
  // The button closes nothing by itself. It emits a response, which runTagDialog() turns into
  // popping the route.
  dialog.add_button(std::string(l10n::CommonMessages(tagCatalog(context)).closeAction()), Gtk::RESPONSE_CLOSE);
}

}  // namespace

// --- Chips ---------------------------------------------------------------------------------------

// --- Tag dialog ----------------------------------------------------------------------------------

TagDialog::TagDialog(core::Container& services,
                     const Gtk::Widget& context, std::optional<std::string> songId, SongListScope scope)
    : services_(services), songId_(std::move(songId)), scope_(scope) {
  // `songId_` picks one of two forms. With a song, the chips show and change that song's tags;
  // without one, they show and cycle the tag filter of `scope_`. The member is tested from here
  // on, as the parameter has been moved from.
  const auto& c = tagCatalog(context);
  l10n::BandMembersMessages m(c);
  setUpDialog(*this, context, std::string(songId_ ? l10n::CommonMessages(c).assignTags() : m.tagFilterTitle()), hint_,
              std::string(songId_ ? m.tagAssignHint() : l10n::PreferencesMessages(c).tagFilterTapHint()), scroller_, chips_);
  widgets::setFocusLabel(field_, widgets::focuslabels::kManageTagsNewTag);
  addRow(*get_content_area(), field_, add_, std::string(l10n::CommonMessages(c).addTagEllipsis()),
         [this] { addTagsFromText(); });
  // The song form leaves the filter out: its chips do not depend on it.
  if (!songId_) watches_.push_back(tagFilterOf(services_, scope_).watch([this](const auto&) { rebuild(); }));
  // The songs decide whether the audio and sheet chips are offered, so a change in the library
  // redraws the chips.
  watches_.push_back(services_.get<SongWatchers>().libraryWithBandCopies().watch([this](const auto&) { rebuild(); }));
  // A tag made, renamed or deleted elsewhere (or a link written by another screen) shows at once.
  tagsQuery_ = tagsDao(services_).watchLiveTags();
  // A null value is skipped, so `tags_` keeps its last list and the chips do not vanish.
  watches_.push_back(tagsQuery_->notifier().watch([this](const auto& tags) {
    if (!tags) return;
    tags_ = *tags;
    rebuild();
  }));
  if (songId_) {
    songTagsQuery_ = tagsDao(services_).watchSongTags(*songId_);
    watches_.push_back(songTagsQuery_->notifier().watch([this](const auto& tags) {
      if (!tags) return;
      // The set is replaced as a whole, so a link removed elsewhere disappears as well as a new
      // one appearing.
      songTags_.clear();
      for (const Tag& tag : *tags) songTags_.insert(tag.id);
      rebuild();
    }));
  }
  show_all_children();
  // Loads the same members directly, so the first chips do not depend on when the watched queries
  // deliver.
  reload();
}

TagDialog::~TagDialog() {
}

void TagDialog::reload() {
  // The coroutine lambda takes its values as parameters and captures nothing. Parameters live in
  // the coroutine's frame, while captures would live in the closure, a temporary that is gone
  // after this statement even though the coroutine may still be suspended. The other spawned
  // lambdas here follow the same rule.
  lifetime_.spawn(
      [](core::Container& services, TagDialog* self) -> core::Task<void> {
        auto dao = tagsDao(services);
        self->tags_ = co_await dao.liveTags();
        if (self->songId_) self->songTags_ = co_await dao.tagIdsOfSong(*self->songId_);
        self->rebuild();
      }(services_, this),
      "load the tags", "ui");
}

// Builds the chips anew from `tags_`, `songTags_` and the filter's current state, without touching
// the database or suspending. That lets each watcher call it directly after updating its member.
void TagDialog::rebuild() {
  widgets::deleteChildren(chips_);
  const auto& c = tagCatalog(*this);
  const std::string deleteLabel(l10n::CommonMessages(c).deleteAction());
  const auto filter = songId_ ? TagFilter{} : tagFilterOf(services_, scope_).state();
  // Maps both forms onto a chip's mode. For a song, a carried tag shows as include and any other
  // as no mode, so exclude does not occur there. For the filter, the stored mode is used, and a
  // key that is not in it has none.
  auto modeOf = [&](const std::string& key) -> std::optional<TagFilterMode> {
    if (songId_) return songTags_.contains(key) ? std::optional<TagFilterMode>(TagFilterMode::include) : std::nullopt;
    const auto it = filter.find(key);
    if (it == filter.end()) return std::nullopt;
    return it->second;
  };
  if (!songId_) {
    // Audio and sheet songs, offered while the library has any.
    const auto songs = services_.get<SongWatchers>().libraryWithBandCopies().state();
    // While the song list is null, neither kind is offered; the library watch rebuilds once it
    // changes.
    const bool anyAudio = songs && !audioSongIds(*songs).empty();
    const bool anySheet = songs && !sheetSongIds(*songs).empty();
    auto pseudo = [&](std::string_view key, const std::string& label, const char* icon) {
      // The tap handler outlives this call, so it keeps a string of its own and not the view.
      const std::string k(key);
      chips_.add(*Gtk::make_managed<PseudoTagFilterChip>(label, modeOf(k), [this, k] { tagFilterOf(services_, scope_).cycle(k); },
                                                         icon));
    };
    if (anyAudio) pseudo(audioPseudoTag, std::string(l10n::SongListMessages(c).songListAudioTag()), "audio-x-generic-symbolic");
    if (anySheet) pseudo(sheetPseudoTag, std::string(l10n::BandSongViewMessages(c).sheetLabel()), "x-office-document-symbolic");
  }
  for (const Tag& tag : tags_) {
    // Copied because the handlers below outlive `tag`, which refers into `tags_`, a list that each
    // reload replaces.
    const std::string id = tag.id, name = tag.name;
    auto tap = [this, id] {
      const auto scope = scope_;
      // Whether the song carries the tag is looked up at the press, not when the chip was built,
      // and is passed by value. A change of `songTags_` while the write is pending therefore does
      // not alter what this press does.
      lifetime_.spawn(
          [](core::Container& services, TagDialog* self, std::optional<std::string> songId, std::string tagId, bool carried,
             SongListScope scope) -> core::Task<void> {
            auto dao = tagsDao(services);
            co_await onTagChipPressed(dao, songId, tagId, carried,
                                      [&services, scope](const std::string& tag) { tagFilterOf(services, scope).cycle(tag); });
            // The filter form needs no reload: cycling the filter notifies the watch set up in the
            // constructor, which rebuilds the chips.
            if (songId) self->reload();
          }(services_, this, songId_, id, songId_ && songTags_.contains(id), scope),
          "press a tag chip", "ui");
    };
    auto remove = [this, id, name] {
      // This button is about the tag itself, not its link to the song, in both forms of the
      // dialog. The result of the confirmation is not looked at; the reload simply shows whatever
      // the database holds afterwards.
      lifetime_.spawn(
          [](core::Container& services, TagDialog* self, std::string tagId, std::string tagName) -> core::Task<void> {
            auto dao = tagsDao(services);
            co_await confirmDeleteTag(*self, dao, tagId, tagName);
            self->reload();
          }(services_, this, id, name),
          "delete a tag", "ui");
    };
    chips_.add(*Gtk::make_managed<TagFilterChip>(tag, modeOf(id), tap, remove, deleteLabel));
  }
  // Tests the chips and not `tags_`, because an audio or sheet chip may be there although no tag
  // exists.
  if (chips_.get_children().empty()) {
    auto* none = Gtk::make_managed<Gtk::Label>(std::string(l10n::PreferencesMessages(c).noTagsDefinedYet()));
    chips_.add(*none);
  }
  // New GTK 3 widgets start hidden, so each rebuild has to show them.
  chips_.show_all();
}

void TagDialog::addTagsFromText() {
  // The text is read before the field is cleared, and the field is cleared even when no name is
  // found in it.
  const auto names = splitTagList(field_.get_text().raw());
  field_.set_text("");
  if (names.empty()) return;
  lifetime_.spawn(
      [](core::Container& services, TagDialog* self, std::vector<std::string> names) -> core::Task<void> {
        auto dao = tagsDao(services);
        // For a song the names are added to that song. In the filter form the tags are just
        // created, one after the other, and the filter stays as it was.
        if (self->songId_) {
          co_await dao.addTagsByName(names, *self->songId_);
        } else {
          for (const auto& name : names) co_await dao.createTag(name);  // not put into the filter
        }
        // Returns the focus to the field so that the next tag can be typed at once, also after a
        // click on the button.
        self->field_.grab_focus();
        self->reload();
      }(services_, this, names),
      "add tags", "ui");
}

// --- Bulk tagging --------------------------------------------------------------------------------

BulkTagDialog::BulkTagDialog(core::Container& services, const Gtk::Widget& context, std::vector<std::string> songIds)
    : services_(services), songIds_(std::move(songIds)) {
  // The catalogue comes from `context`, the widget the dialog is opened from, as this dialog has
  // not been placed in a route yet.
  const auto& c = tagCatalog(context);
  auto* hint = Gtk::make_managed<Gtk::Label>();
  setUpDialog(*this, context, l10n::ExportTrashMessages(c).tagSongsTitle(static_cast<int>(songIds_.size())), *hint,
              std::string(l10n::ExportTrashMessages(c).bulkTagHint()), scroller_, chips_);
  widgets::setFocusLabel(field_, widgets::focuslabels::kBulkTagsNewTag);
  addRow(*get_content_area(), field_, add_, std::string(l10n::CommonMessages(c).addTagEllipsis()),
         [this] { addTagsToSelection(); });
  show_all_children();
  reload();
}

BulkTagDialog::~BulkTagDialog() = default;

// Fetches the tags and how many of the selected songs carry each, then redraws. Each write of this
// dialog ends here, so the chips show stored counts and not guesses made at the tap.
void BulkTagDialog::reload() {
  lifetime_.spawn(
      [](core::Container& services, BulkTagDialog* self) -> core::Task<void> {
        auto dao = tagsDao(services);
        self->tags_ = co_await dao.liveTags();
        self->counts_ = co_await dao.linkCountsOf(self->songIds_);
        // Releases the lock that tapTag() sets. Doing it after the new counts have arrived means
        // that the next tap decides from them and not from the counts before the last write.
        self->busy_ = false;
        self->rebuild();
      }(services_, this),
      "count the selection's tags", "ui");
}

void BulkTagDialog::rebuild() {
  widgets::deleteChildren(chips_);
  const int selected = static_cast<int>(songIds_.size());
  for (const Tag& tag : tags_) {
    const auto it = counts_.find(tag.id);
    // A tag missing from `counts_` is carried by none of the songs: with 5 songs selected it is
    // judged as 0 of 5.
    const auto coverage = tagCoverage(it == counts_.end() ? 0 : it->second, selected);
    const auto state = coverage == TagCoverage::all    ? BulkTagState::all
                       : coverage == TagCoverage::some ? BulkTagState::some
                                                       : BulkTagState::none;
    // The handler needs its own copy, as `tags_` is replaced by the next reload.
    const std::string id = tag.id;
    chips_.add(*Gtk::make_managed<BulkTagChip>(tag, state, [this, id] { tapTag(id); }));
  }
  // With no tag to show, the text of the add field stands in the list and points to the way to
  // make one.
  if (tags_.empty())
    chips_.add(*Gtk::make_managed<Gtk::Label>(std::string(l10n::CommonMessages(tagCatalog(*this)).addTagEllipsis())));
  chips_.show_all();
}

// A tap has two outcomes. A tag on all selected songs is removed from them; one on some or none is
// added to the whole selection. A partly used tag is thus completed by the first tap and taken off
// by the second.
void BulkTagDialog::tapTag(const std::string& tagId) {
  if (busy_) return;  // the last tap is still being written
  // Set before the coroutine is spawned, so a second click cannot get past the check above while
  // this write waits.
  busy_ = true;
  const auto it = counts_.find(tagId);
  const bool all = tagCoverage(it == counts_.end() ? 0 : it->second, static_cast<int>(songIds_.size())) == TagCoverage::all;
  // `tagId` is passed by value: the reference given to tapTag() points into the tapped chip's
  // handler, which goes away when rebuild() deletes the chip.
  lifetime_.spawn(
      [](core::Container& services, BulkTagDialog* self, std::string tagId, bool all) -> core::Task<void> {
        auto dao = tagsDao(services);
        if (all) {
          co_await dao.removeTagFromSongs(self->songIds_, tagId);
        } else {
          co_await dao.addTagToSongs(self->songIds_, tagId);
        }
        // Besides fetching the counts, this is what makes the chips react to taps again.
        self->reload();
      }(services_, this, tagId, all),
      "tag the selection", "ui");
}

void BulkTagDialog::addTagsToSelection() {
  const auto names = splitTagList(field_.get_text().raw());
  field_.set_text("");
  if (names.empty()) return;
  lifetime_.spawn(
      [](core::Container& services, BulkTagDialog* self, std::vector<std::string> names) -> core::Task<void> {
        auto dao = tagsDao(services);
        // The inner await comes first: createTag() yields the tag that addTagToSongs() then links
        // to the selection. Each name is finished before the next one starts.
        for (const auto& name : names) co_await dao.addTagToSongs(self->songIds_, co_await dao.createTag(name));
        self->field_.grab_focus();
        self->reload();
      }(services_, this, names),
      "add tags to the selection", "ui");
}

// --- Opening -------------------------------------------------------------------------------------

namespace {
// Owns the dialog until pushDialog() takes it over. Without a navigator for `context` the dialog
// is destroyed unseen and the task ends at once.
core::Task<void> runTagDialog(Gtk::Widget& context, std::unique_ptr<Gtk::Dialog> dialog) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return;
  // Taken before the move below, after which `dialog` is null.
  Gtk::Dialog* shown = dialog.get();
  shown->signal_response().connect([shown](int) {
    // A response that comes when the dialog has no route, for instance because it has already been
    // popped, is ignored.
    if (widgets::Navigator::routeOf(*shown)) widgets::popRouteSafely(*shown);
  });
  auto& route = navigator->pushDialog(std::move(dialog));
  // Keeps the caller suspended until the route has its result, so code after opening a dialog runs
  // once it is done.
  co_await route.result();
}
}  // namespace

core::Task<void> openTagDialog(core::Container& services, Gtk::Widget& context, std::optional<std::string> songId, SongListScope scope) {
  co_await runTagDialog(context, std::make_unique<TagDialog>(services, context, std::move(songId), scope));
}

core::Task<void> openBulkTagDialog(core::Container& services, Gtk::Widget& context, std::vector<std::string> songIds) {
  // With nothing selected no dialog opens, so one opened here has at least one song to count
  // against.
  if (songIds.empty()) co_return;
  co_await runTagDialog(context, std::make_unique<BulkTagDialog>(services, context, std::move(songIds)));
}

// --- Active tag filters --------------------------------------------------------------------------

FadingChipStrip::FadingChipStrip() : chips_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  // Scrolls sideways only. With no vertical scrolling the strip takes the height of its chips.
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  set_overlay_scrolling(true);
  set_propagate_natural_height(true);
  set_shadow_type(Gtk::SHADOW_NONE);
  add(chips_);
}

// Fades the chips out towards the right edge. The normal drawing goes into an off-screen group,
// which is then painted through a gradient, so whatever lies behind the strip shows through and no
// background colour has to be matched.
bool FadingChipStrip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width();
  // Without a width the gradient would have no length, so the strip is drawn plainly.
  if (width <= 0) return Gtk::ScrolledWindow::on_draw(cr);
  cr->push_group();
  Gtk::ScrolledWindow::on_draw(cr);
  // Straight to the source: the wrapper that pop_group() returns keeps a reference of its own to
  // the group, which then outlives the drawing.
  cr->pop_group_to_source();
  // A mask uses the alpha of its pattern, so the black does not show. The strip is fully opaque up
  // to `kFadeStart`, half transparent midway between there and the edge, and gone at the edge.
  auto fade = Cairo::LinearGradient::create(0, 0, width, 0);
  fade->add_color_stop_rgba(0, 0, 0, 0, 1);
  fade->add_color_stop_rgba(kFadeStart, 0, 0, 0, 1);
  fade->add_color_stop_rgba(1, 0, 0, 0, 0);
  cr->mask(fade);
  return true;
}

ActiveTagFilterBar::ActiveTagFilterBar(core::Container& services, SongListScope scope)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), services_(services), scope_(scope) {
  set_name("activeTagFilterBar");
  // A parent's show_all() must not reveal the bar; refresh() decides whether it is visible.
  set_no_show_all(true);
  set_border_width(2);
  const auto& c = tagCatalog(*this);
  pack_start(*Gtk::make_managed<RefreshChip>([this] { tagFilterOf(services_, scope_).clear(); },
                                             std::string(l10n::BandMembersMessages(c).tagClearFilters())),
             false, false);
  pack_start(*Gtk::make_managed<TagActionChip>(std::string(l10n::BandMembersMessages(c).tagTagsLabel()),
                                               [this] {
                                                 // No song is passed, so the dialog opens in its
                                                 // filter form for this bar's scope.
                                                 lifetime_.spawn(openTagDialog(services_, *this, std::nullopt, scope_),
                                                                 "open the tag filter", "ui");
                                               },
                                               std::string(l10n::BandMembersMessages(c).tagFilterTitle())),
             false, false);
  pack_start(strip_, true, true);
  // Keeps show_all_children() below from showing an empty strip.
  strip_.set_no_show_all(true);
  auto& flag = services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kTagsEnabled);
  // The last known value, so that the flag's watcher can tell a switch from on to off from other
  // notifications.
  tagsOn_ = flag.value();
  tagsQuery_ = tagsDao(services_).watchLiveTags();
  // The delivered list is ignored here, because refresh() asks the query for its current value.
  watches_.push_back(tagsQuery_->notifier().watch([this](const auto&) { refresh(); }));
  watches_.push_back(flag.watch([this](const bool& on) {
    // Hidden tags must not keep filtering.
    if (tagsOn_ && !on) tagFilterOf(services_, scope_).clear();
    // Stored before refresh(), which reads it to decide on the bar's visibility.
    tagsOn_ = on;
    refresh();
  }));
  watches_.push_back(tagFilterOf(services_, scope_).watch([this](const auto&) { refresh(); }));
  watches_.push_back(services_.get<SongWatchers>().libraryWithBandCopies().watch([this](const auto&) { refresh(); }));
  show_all_children();
  refresh();
}

ActiveTagFilterBar::~ActiveTagFilterBar() {
}

// Redraws the bar in a coroutine because the tags may have to be loaded first. All changes to the
// widgets come after that single await and run without a pause. Overlapping refreshes therefore
// each clear and refill the strip completely and cannot leave a chip in it twice.
void ActiveTagFilterBar::refresh() {
  lifetime_.spawn(
      [](core::Container& services, ActiveTagFilterBar* self) -> core::Task<void> {
        const auto known = self->tagsQuery_->current();
        // If the watched query has no value yet, the tags are loaded directly.
        self->tags_ = known ? *known : co_await tagsDao(services).liveTags();
        const auto songs = services.get<SongWatchers>().libraryWithBandCopies().state();
        const bool anyKind = songs && (!audioSongIds(*songs).empty() || !sheetSongIds(*songs).empty());
        // The bar shows when there is something to filter by, not just when a filter is active, as
        // it is also the way into the dialog. One audio song is enough even with no tag defined.
        self->set_visible(self->tagsOn_ && (!self->tags_.empty() || anyKind));
        widgets::deleteChildren(self->chips_);
        const auto& c = tagCatalog(*self);
        const std::string removeLabel(l10n::BandMembersMessages(c).tagClear());
        const auto filter = tagFilterOf(services, self->scope_).state();
        // Adds a chip if the key is in the filter and does nothing otherwise. The calls below thus
        // set the order: audio, sheet, then the tags as listed, whatever order they were chosen
        // in. A key that matches none of these gets no chip.
        auto chip = [&](const std::string& key, const std::string& label, std::optional<std::uint32_t> colour) {
          const auto it = filter.find(key);
          if (it == filter.end()) return;
          SongListScope scope = self->scope_;
          // The handler changes just the filter; the filter's watch then refreshes the bar, which
          // removes the chip.
          self->chips_.pack_start(*Gtk::make_managed<TagChip>(
                                      label, colour, [&services, scope, key] { tagFilterOf(services, scope).clearTagFilterEntry(key); },
                                      it->second, removeLabel),
                                  false, false);
        };
        chip(std::string(audioPseudoTag), std::string(l10n::SongListMessages(c).songListAudioTag()), std::nullopt);
        chip(std::string(sheetPseudoTag), std::string(l10n::BandSongViewMessages(c).sheetLabel()), std::nullopt);
        for (const Tag& tag : self->tags_) chip(tag.id, tag.name, parseHexColor(tag.color));
        self->chips_.show_all();
        // The strip takes the rest of the row only while anything filters.
        const bool any = !self->chips_.get_children().empty();
        self->strip_.set_visible(any);
        // show_all() skips a widget marked no-show-all, as the strip is, so its contents are shown
        // through this helper.
        if (any) widgets::showWithContents(self->strip_);
      }(services_, this),
      "show the active tag filters", "ui");
}

// --- Song tag strip ----------------------------------------------------------------------------

SongTagStrip::SongTagStrip(core::Container& services, std::string songId)
    : services_(services), songId_(std::move(songId)) {
  set_name("songTagStrip");
  set_selection_mode(Gtk::SELECTION_NONE);
  set_row_spacing(4);
  set_column_spacing(4);
  set_homogeneous(false);
  // Visibility follows the tags setting in rebuild(), so a parent's show_all() must not override
  // it.
  set_no_show_all(true);
  auto& flag = services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kTagsEnabled);
  watches_.push_back(flag.watch([this](const bool&) { rebuild(); }));
  watches_.push_back(services_.get<SongWatchers>().libraryWithBandCopies().watch([this](const auto&) { rebuild(); }));
  songTagsQuery_ = tagsDao(services_).watchSongTags(songId_);
  watches_.push_back(songTagsQuery_->notifier().watch([this](const auto&) { rebuild(); }));
  // rebuild() reads `songTagsQuery_`, so the query has to exist before this call.
  rebuild();
}

SongTagStrip::~SongTagStrip() {
}

void SongTagStrip::rebuild() {
  widgets::deleteChildren(*this);
  const bool on = services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kTagsEnabled).value();
  // Set before the early return: with tags switched off the strip is left both empty and hidden.
  set_visible(on);
  if (!on) return;
  const auto& c = tagCatalog(*this);
  // The automatic chips: what the song is, not what it was tagged with; a tap does nothing.
  bool audio = false, sheet = false;
  // Until the song list is there, both kinds count as absent; the library watch rebuilds the strip
  // when it changes.
  if (const auto songs = services_.get<SongWatchers>().libraryWithBandCopies().state()) {
    audio = audioSongIds(*songs).contains(songId_);
    sheet = sheetSongIds(*songs).contains(songId_);
  }
  // The automatic chips: what the song is, not what it was tagged with; they have no action.
  auto automatic = [&](const std::string& label, const std::string& explanation) {
    // The empty remove callback leaves out the close button. The include mode is used for its
    // look, a green plus, and has nothing to do with the filter.
    auto* chip = Gtk::make_managed<TagChip>(label, std::nullopt, nullptr, TagFilterMode::include);
    widgets::DelayedTooltip::attach(chip->body(), explanation, std::chrono::milliseconds(400));
    add(*chip);
  };
  l10n::BandMembersMessages m(c);
  if (audio) automatic(std::string(l10n::SongListMessages(c).songListAudioTag()), std::string(m.tagLinkedAudioAutomatic()));
  if (sheet) automatic(std::string(l10n::BandSongViewMessages(c).sheetLabel()), std::string(m.tagSheetMusicAutomatic()));
  const std::string removeLabel(l10n::LiveBandsMessages(c).bandSongRemove());
  // Before the query has a value, the strip shows the other chips alone and is rebuilt when the
  // tags arrive.
  if (const auto tags = songTagsQuery_->current()) {
    for (const Tag& tag : *tags) {
      // Copied for the handler, which is used after this list of tags is gone.
      const std::string tagId = tag.id;
      add(*Gtk::make_managed<TagChip>(
          tag.name, parseHexColor(tag.color),
          [this, tagId] {
            // Nothing is redrawn here; the watch on the song's tags does that once the change is
            // stored.
            lifetime_.spawn(removeTagFromSongAction(songId_, services_, tagId), "take a tag off a song", "ui");
          },
          std::nullopt, removeLabel));
    }
  }
  // Added last and without a condition, so a song with no tags still offers a way to assign some.
  // The scope names a filter, which the dialog's song form neither shows nor watches.
  add(*Gtk::make_managed<TagActionChip>(std::string(m.tagTagsLabel()),
                                        [this] {
                                          lifetime_.spawn(openTagDialog(services_, *this, songId_, SongListScope::library),
                                                          "open a song's tags", "ui");
                                        },
                                        std::string(l10n::CommonMessages(c).assignTags())));
  // Shows the new chips but not the strip itself, whose visibility was set above.
  show_all_children();
}

}  // namespace qzv::library::ui
