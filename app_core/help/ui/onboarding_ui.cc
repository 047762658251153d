// The onboarding pieces on screen and their connection to the program.
#include "help/ui/onboarding_ui.h"

#include <gtkmm/cssprovider.h>

#include "commands/commands.h"
#include "core/app_state.h"
#include "core/container.h"
#include "database/library_database.h"
#include "help/ui/help_browser.h"
#include "help/ui/tour_overlay.h"
#include "import_export/ui/import_screens.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/first_steps.h"
#include "l10n/messages/onboarding.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/song_actions.h"
#include "library/song_selection.h"
#include "library/song_watchers.h"
#include "library/transpose_offset_source.h"
#include "library/ui/empty_library_demo.h"
#include "library/ui/receive_only_notice.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "settings/ui/help_links.h"
#include "setlists/setlist_dao.h"
#include "shell/startup_tasks.h"
#include "shell/ui/app_layout.h"
#include "shell/ui/app_root.h"
#include "widgets/tips.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/progress_ring.h"

namespace qzv::help {

namespace {

// Copies the text into an owned string, for the calls and concatenations below that work on
// `std::string`.
std::string str(std::string_view s) { return std::string(s); }

library::SongList librarySongs(core::Container& c) { return c.get<library::SongWatchers>().libraryWithBandCopies().state(); }
// A list that is still null counts as 0, so a library that has not been read yet looks the same as
// an empty one.
int songCount(core::Container& c) {
  const auto list = librarySongs(c);
  return list ? static_cast<int>(list->size()) : 0;
}

void selectSongsSection(core::Container& c) { shell::selectMainTab(c, settings::TabType::songs); }

// The songs section; with songs and none selected, the first song of the list.
void selectSongsSectionWithSong(core::Container& c) {
  selectSongsSection(c);
  auto& selection = c.get<library::SongSelection>();
  const auto list = librarySongs(c);
  // An existing selection is kept; the null and empty tests must come before `front()`.
  if (list && !list->empty() && !selection.selectedId()) selection.setSelectedSong(list->front().id);
}

void showSnack(Gtk::Widget& context, const std::string& text) {
  // Without an overlay layer around `context` the message is dropped.
  if (auto* layer = widgets::OverlayLayer::of(context)) layer->showSnackBar({text});
}

// The DAO lives only for this call; the caller keeps the query through the shared pointer and must
// hold on to it to go on watching.
std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> watchSetlists(core::Container& c) {
  return setlists::SetlistsDao(c.get<database::LibraryDatabase>()).watchSetlists();
}

// Both a null query and a query without a result yet give 0, so callers need no test of their own.
int setlistCountOf(const std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>>& q) {
  const auto current = q ? q->current() : nullptr;
  return current ? static_cast<int>(current->size()) : 0;
}

// The program's own watches of the onboarding state, as long as the services.
struct OnboardingWatches {
  // Filled by `connectOnboarding`, which takes this object from the container.
  core::Connections watches;
};

// Waits one frame, then another, before running `action`. The root is looked up again in between
// because it may have gone by then; with no root at either point the action is dropped.
void runOnRootAfterTwoFrames(std::function<void()> action) {
  auto* root = widgets::Navigator::root();
  if (!root) return;
  widgets::afterNextFrame(root->context(), [action = std::move(action)] {
    auto* r = widgets::Navigator::root();
    if (!r) return;
    widgets::afterNextFrame(r->context(), action);
  });
}

}  // namespace

// ---- The demo-song import ----

core::Task<std::optional<DemoImportResult>> importDemoSongs(core::Container& c, Gtk::Widget& context) {
  auto& demos = c.get<DemoSongsNotifier>();
  // The edit guard comes first, so a library that may not be edited ends the request before any
  // download starts.
  if (!library::ui::ensureLibraryEditable(&context, cloud::ReceiveOnlyLock::importSongs)) co_return std::nullopt;
  // A second request while a download runs: the running one reports its own result.
  if (demos.downloading()) co_return std::nullopt;
  // Must be made before the `co_await`: `context` may be destroyed during the download, and
  // afterwards only this flag tells whether the reference may still be used.
  const ShownFlag shown(context);
  const auto result = co_await demos.download();
  // A context that went meanwhile: the root screen says it.
  Gtk::Widget* target = shown ? &context : static_cast<Gtk::Widget*>(shell::AppRoot::shown());
  // With neither the context nor the root screen left there is nowhere to show a message, but the
  // caller still gets the result.
  if (!target) co_return result;
  const auto catalog = widgets::catalogOf(*target);
  const std::string failed = str(l10n::BandStartMessages(*catalog).songServerUnreachable());
  if (!result) {
    showSnack(*target, failed);
    co_return result;
  }
  // The section is switched before the song is selected, so the first new song is chosen in the
  // list the user now sees. When nothing new came in, section and selection stay as they were.
  if (result->firstNewSongId) {
    selectSongsSection(c);
    c.get<library::SongSelection>().selectSong(*result->firstNewSongId);
  }
  const l10n::OnboardingMessages m(*catalog);
  // New songs win over skipped ones: 3 imported and 2 skipped reports 3 added, 0 and 5 reports
  // that all are present, and 0 and 0 falls through to the failure text.
  if (result->imported >= 1) showSnack(*target, m.demoSongsAdded(result->imported));
  else if (result->skipped >= 1) showSnack(*target, str(m.demoSongsAllPresent()));
  else showSnack(*target, failed);
  co_return result;
}

// ---- Milestones ----

MilestoneWatchers::MilestoneWatchers(core::Container& c) {
  auto& checklist = c.get<GettingStartedNotifier>();
  // The starting count is both a milestone test and the baseline for the watch below. Songs that
  // are already in the library therefore tick the item without any change having to arrive.
  songs_ = songCount(c);
  if (songs_ > 0) checklist.markGettingStartedMilestone(GettingStartedMilestone::addSong);
  watches_ += c.get<library::SongWatchers>().libraryWithBandCopies().watch([this, &checklist](const library::SongList& list) {
    const int now = list ? static_cast<int>(list->size()) : 0;
    // Compares with the count of the previous change, so this has to run before `songs_` is
    // overwritten.
    if (countGrew(songs_, now)) checklist.markGettingStartedMilestone(GettingStartedMilestone::addSong);
    // Follows removals too: after going from 3 songs to 2, the next addition is judged as 2 to 3,
    // not as 3 to 3.
    songs_ = now;
  });
  // Kept in a member because the watch below hangs on this query's notifier.
  setlists_ = watchSetlists(c);
  setlistCount_ = setlistCountOf(setlists_);
  if (setlistCount_ > 0) checklist.markGettingStartedMilestone(GettingStartedMilestone::createSetlist);
  // Same scheme as for the songs: compare with the last count, then store the new one.
  watches_ += setlists_->notifier().watch([this, &checklist](const auto& list) {
    const int now = list ? static_cast<int>(list->size()) : 0;
    if (countGrew(setlistCount_, now)) checklist.markGettingStartedMilestone(GettingStartedMilestone::createSetlist);
    setlistCount_ = now;
  });
  watches_ += library::effectiveTranspose(c).watch([&checklist](const library::EffectiveTranspose& t) {
    // Steps up and down both count. A return to 0 marks nothing and does not take the milestone
    // back here.
    if (t.steps != 0) checklist.markGettingStartedMilestone(GettingStartedMilestone::transposeSong);
  });
  watches_ += c.get<DemoSongsNotifier>().watch([&checklist](const DemoDownloadState& s) {
    // The other download states pass without effect; only `finished` ticks the item, whichever
    // button started the download.
    if (s == DemoDownloadState::finished) checklist.markGettingStartedMilestone(GettingStartedMilestone::downloadDemos);
  });
}

MilestoneWatchers::~MilestoneWatchers() = default;

// The watch handlers capture the object's address, which stays fixed on the heap while the caller
// takes over ownership.
std::unique_ptr<MilestoneWatchers> watchGettingStartedMilestones(core::Container& services) {
  return std::make_unique<MilestoneWatchers>(services);
}

// ---- GettingStartedCard ----

GettingStartedCard::GettingStartedCard(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), services_(services) {
  // The CSS selector `box#gettingStartedCard` below matches this name, so the two must change
  // together.
  set_name("gettingStartedCard");
  get_style_context()->add_class("qzv-card");
  auto css = Gtk::CssProvider::create();
  css->load_from_data("box#gettingStartedCard { padding: 10px; margin: 6px; box-shadow: 0 1px 4px rgba(0,0,0,0.25); }"
                      " button { padding: 2px 4px; }");
  get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  title_.set_xalign(0);
  // The limit on lines works only together with wrapping and an ellipsis, so these settings belong
  // together.
  title_.set_line_wrap(true);
  title_.set_lines(2);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  close_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
  close_.set_relief(Gtk::RELIEF_NONE);
  // Nothing is hidden here: the card follows the notifier's state through its watch, which calls
  // `refresh`.
  close_.signal_clicked().connect([this] { services_.get<GettingStartedNotifier>().dismiss(); });
  header_.pack_start(title_, true, true);
  header_.pack_end(close_, false, false);
  pack_start(header_, false, false);
  for (auto milestone : core::enumMembers<GettingStartedMilestone>()) {
    // Each row is stored at the index of its enum value, and `refresh` finds it the same way, so
    // the values must stay within the bounds of `items_`. Labels and state icons are left blank
    // here and filled in by `refresh`.
    auto& item = items_[static_cast<std::size_t>(milestone)];
    item.button = Gtk::make_managed<Gtk::Button>();
    item.button->set_relief(Gtk::RELIEF_NONE);
    item.button->set_name(std::string("checklist_") + std::string(core::enumName(milestone)));
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    item.icon = Gtk::make_managed<Gtk::Image>();
    item.label = Gtk::make_managed<Gtk::Label>();
    item.label->set_xalign(0);
    item.label->set_line_wrap(true);
    item.label->set_lines(3);
    item.label->set_ellipsize(Pango::ELLIPSIZE_END);
    // Limits the natural width, so that a long translation wraps instead of widening the card.
    item.label->set_max_width_chars(28);
    item.chevron = Gtk::make_managed<Gtk::Image>();
    item.chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_MENU);
    row->pack_start(*item.icon, false, false);
    row->pack_start(*item.label, true, true);
    row->pack_end(*item.chevron, false, false);
    item.button->add(*row);
    item.button->signal_clicked().connect([this, milestone] {
      auto& c = services_;
      auto& checklist = c.get<GettingStartedNotifier>();
      const bool hasSongs = songCount(c) > 0;
      // The rows of done items stay clickable, so this test is what makes a click on them do
      // nothing. The state is read at the click, not when the row was built.
      if (checklistItemDone(checklist.state(), milestone, hasSongs, setlistCountOf(setlists_) > 0)) return;
      switch (milestone) {
        // This case and the next two only lead to the place where the step is done;
        // `MilestoneWatchers` ticks the item once the song, transposition or setlist is really
        // there.
        case GettingStartedMilestone::addSong: import_export::importSongsFromSource(c); break;
        case GettingStartedMilestone::transposeSong: selectSongsSectionWithSong(c); break;
        case GettingStartedMilestone::createSetlist:
          shell::selectMainTab(c, settings::TabType::setlists);
          break;
        case GettingStartedMilestone::openHelp:
          // No watcher observes the help browser, so this milestone is marked right at the click.
          checklist.markGettingStartedMilestone(GettingStartedMilestone::openHelp);
          core::spawn(openHelpBrowser(*this), "checklist: help", "help");
          break;
        case GettingStartedMilestone::downloadDemos:
          // The tick comes from the watcher of the download state, so a failed import leaves the
          // item open.
          lifetime_.spawn(importDemoSongs(c, *this), "checklist: demo songs", "help");
          break;
      }
    });
    pack_start(*item.button, false, false);
  }
  // Has to be set before the first `refresh`, which counts the setlists through it.
  setlists_ = watchSetlists(services_);
  auto& c = services_;
  // The handlers ignore the value they are given; `refresh` reads all states again, so it does not
  // matter which of them fires first.
  watches_ += c.get<GettingStartedNotifier>().watch([this](const GettingStartedState&) { refresh(); });
  watches_ += c.get<library::SongWatchers>().libraryWithBandCopies().watch([this](const library::SongList&) { refresh(); });
  watches_ += setlists_->notifier().watch([this](const auto&) { refresh(); });
  widgets::followLanguage(*this, [this] { refresh(); });
  // Must come before `refresh`: showing all children afterwards would bring back the chevrons
  // hidden on done items.
  show_all_children();
  refresh();
}

GettingStartedCard::~GettingStartedCard() = default;

void GettingStartedCard::refresh() {
  const auto& state = services_.get<GettingStartedNotifier>().state();
  const bool hasSongs = songCount(services_) > 0, hasSetlists = setlistCountOf(setlists_) > 0;
  const bool shown = checklistShown(state, hasSongs, hasSetlists);
  set_visible(shown);
  // Keeps a `show_all` on a parent from revealing the card while it is meant to be hidden.
  set_no_show_all(!shown);
  // A hidden card keeps its old texts and icons. That does no harm, as the change that shows it
  // again runs through the whole of this method.
  if (!shown) return;
  const auto catalog = widgets::catalogOf(*this);
  const l10n::FirstStepsMessages m(*catalog);
  const l10n::OnboardingMessages o(*catalog);
  widgets::setBoldText(title_, str(m.firstStepsChecklistTitle()));
  close_.set_tooltip_text(str(m.firstStepsChecklistDismiss()));
  widgets::setAccessible(close_, str(m.firstStepsChecklistDismiss()), ATK_ROLE_PUSH_BUTTON);
  for (auto milestone : core::enumMembers<GettingStartedMilestone>()) {
    auto& item = items_[static_cast<std::size_t>(milestone)];
    std::string label;
    switch (milestone) {
      case GettingStartedMilestone::addSong: label = str(m.firstStepsChecklistAddSong()); break;
      case GettingStartedMilestone::transposeSong: label = str(m.firstStepsChecklistTranspose()); break;
      case GettingStartedMilestone::createSetlist: label = str(m.firstStepsChecklistCreateSetlist()); break;
      case GettingStartedMilestone::openHelp: label = str(m.firstStepsChecklistExploreHelp()); break;
      case GettingStartedMilestone::downloadDemos: label = str(m.firstStepsChecklistDownloadDemos()); break;
    }
    const bool done = checklistItemDone(state, milestone, hasSongs, hasSetlists);
    item.icon->set_from_icon_name(done ? "emblem-ok-symbolic" : "radio-symbolic", Gtk::ICON_SIZE_MENU);
    // The opposite class is removed first because an item can turn from done back to open, for
    // instance after a reset, and would otherwise carry both.
    item.icon->get_style_context()->remove_class(done ? "qzv-muted" : "qzv-accent");
    item.icon->get_style_context()->add_class(done ? "qzv-accent" : "qzv-muted");
    // Escaped before the tags are added: a plain "&" in a translation would make the markup
    // invalid, while the `<s>` tags themselves must stay unescaped.
    const auto escaped = Glib::Markup::escape_text(label);
    item.label->set_markup(done ? "<s>" + escaped + "</s>" : escaped);
    item.chevron->set_visible(!done);
    // The strikethrough is only visual, so a done item gets its own wording for screen readers.
    widgets::setAccessible(*item.button, done ? o.checklistItemDone(label) : label, ATK_ROLE_PUSH_BUTTON);
    item.button->set_sensitive(true);
  }
}

// ---- ToursPanel ----

ToursPanel::ToursPanel(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), services_(services) {
  set_name("toursPanel");
  set_border_width(16);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::OnboardingMessages m(*catalog);
  title_.set_markup("<span size=\"large\" weight=\"600\">" + Glib::Markup::escape_text(str(m.tourGuidedToursHeading())) +
                    "</span>");
  title_.set_xalign(0);
  pack_start(title_, false, false);
  buttons_.set_selection_mode(Gtk::SELECTION_NONE);
  buttons_.set_column_spacing(8);
  buttons_.set_row_spacing(8);
  buttons_.set_max_children_per_line(3);
  pack_start(buttons_, false, false);
  widgets::setAccessible(*this, str(m.tourGuidedToursHeading()), ATK_ROLE_PANEL);
  // May fire before the statuses are loaded; `rebuild` then returns at once, and `reload` later
  // builds the buttons with the download state of that moment.
  watches_ += services_.get<DemoSongsNotifier>().watch([this](const DemoDownloadState&) { rebuild(); });
  // Until this task finishes the panel shows only its heading.
  lifetime_.spawn(reload(), "tours panel: statuses", "help");
  show_all_children();
}

ToursPanel::~ToursPanel() = default;

// Both statuses are read into locals and stored together after the last wait, so `rebuild` never
// sees one without the other. It runs once per panel; later rebuilds use the stored values.
core::Task<void> ToursPanel::reload() {
  auto beginner = co_await OnboardingStore::loadTourStatus(TourId::beginner);
  auto pro = co_await OnboardingStore::loadTourStatus(TourId::pro);
  beginner_ = beginner;
  pro_ = pro;
  loaded_ = true;
  rebuild();
}

void ToursPanel::runAfterClose(std::function<void()> action) {
  // Closing the route may destroy this panel. `action` is a by-value parameter for that reason, as
  // the copy in the button's handler can go with the panel, and nothing of `this` is used
  // afterwards.
  if (auto* route = widgets::Navigator::routeOf(*this)) route->navigator().remove(*route);
  runOnRootAfterTwoFrames(std::move(action));
}

// No stored status and `dismissed` give one start button, `inProgress` and `paused` give resume
// and restart, and what remains gives restart alone.
void ToursPanel::addTourButtons(TourId tour, std::optional<TourStatus> status) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::OnboardingMessages m(*catalog);
  const bool beginner = tour == TourId::beginner;
  const auto button = [&](const char* icon, const std::string& label, const std::string& name,
                          std::function<void()> action) {
    auto* b = Gtk::make_managed<Gtk::Button>(label);
    b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    b->set_always_show_image(true);
    b->set_name(name);
    widgets::setAccessible(*b, label, ATK_ROLE_PUSH_BUTTON);
    b->signal_clicked().connect([this, action = std::move(action)] { runAfterClose(action); });
    buttons_.add(*b);
  };
  const std::string prefix = std::string(core::enumName(tour));
  auto& tours = services_.get<TourController>();
  // These three capture the controller and the tour, not `this`, because `runAfterClose` runs them
  // when the panel may be gone.
  const auto start = [&tours, tour] { tours.startNow(tour, false); };
  // The second argument is what tells a restart from the plain start above.
  const auto restart = [&tours, tour] { tours.startNow(tour, true); };
  const auto resume = [&tours, tour] { tours.resumeNow(tour); };
  const std::string startLabel = str(beginner ? m.tourStart() : m.proTourStart());
  const std::string resumeLabel = str(beginner ? m.tourResume() : m.proTourResume());
  const std::string restartLabel = str(beginner ? m.tourRestart() : m.proTourRestart());
  if (!status || *status == TourStatus::dismissed) {
    button("media-playback-start-symbolic", startLabel, prefix + "TourStart", start);
  } else if (*status == TourStatus::inProgress || *status == TourStatus::paused) {
    button("media-playback-start-symbolic", resumeLabel, prefix + "TourResume", resume);
    button("view-refresh-symbolic", restartLabel, prefix + "TourRestart", restart);
  } else {
    button("view-refresh-symbolic", restartLabel, prefix + "TourRestart", restart);
  }
}

void ToursPanel::rebuild() {
  if (!loaded_) return;
  // The old buttons go first; otherwise each change of the download state would add a second set.
  widgets::deleteChildren(buttons_);
  addTourButtons(TourId::beginner, beginner_);
  addTourButtons(TourId::pro, pro_);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::OnboardingMessages m(*catalog);
  auto& demos = services_.get<DemoSongsNotifier>();
  auto* demo = Gtk::make_managed<Gtk::Button>();
  demo->set_name("demoSongs");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  std::string demoLabel;
  if (demos.downloading()) {
    row->pack_start(*Gtk::make_managed<widgets::ProgressRing>(16), false, false);
    demoLabel = str(l10n::BandStartMessages(*catalog).downloadingDemoSongs());
    // The label and ring show the running download, and the button takes no clicks until the state
    // watch rebuilds it.
    demo->set_sensitive(false);
  } else {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("folder-music-symbolic", Gtk::ICON_SIZE_BUTTON);
    row->pack_start(*icon, false, false);
    demoLabel = str(m.demoSongsDownload());
  }
  row->pack_start(*Gtk::make_managed<Gtk::Label>(demoLabel), false, false);
  demo->add(*row);
  widgets::setAccessible(*demo, demoLabel, ATK_ROLE_PUSH_BUTTON);
  // Unlike the other buttons this one leaves the panel open, so the progress shows here and the
  // panel serves as the context for the result message.
  demo->signal_clicked().connect([this] { lifetime_.spawn(importDemoSongs(services_, *this), "tours panel: demo songs", "help"); });
  buttons_.add(*demo);
  const auto action = [&](const char* icon, const std::string& label, const char* name, std::function<void()> fn) {
    auto* b = Gtk::make_managed<Gtk::Button>(label);
    b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    b->set_always_show_image(true);
    b->set_name(name);
    widgets::setAccessible(*b, label, ATK_ROLE_PUSH_BUTTON);
    b->signal_clicked().connect([this, fn = std::move(fn)] { runAfterClose(fn); });
    buttons_.add(*b);
  };
  auto& checklist = services_.get<GettingStartedNotifier>();
  // Captures the services rather than `this`, since it runs after the panel has closed. The songs
  // section is selected first because the checklist is shown there.
  action("view-list-symbolic", str(m.checklistShow()), "checklistShow", [&c = services_, &checklist] {
    selectSongsSection(c);
    checklist.showAgain();
  });
  action("view-refresh-symbolic", str(m.checklistReset()), "checklistReset", [&c = services_, &checklist] {
    selectSongsSection(c);
    checklist.resetGettingStarted();
  });
  // New widgets start hidden, and `rebuild` also runs long after the constructor's
  // `show_all_children`.
  buttons_.show_all();
}

void openToursPanel(core::Container& services) {
  auto* root = widgets::Navigator::root();
  if (!root) return;
  auto dialog = std::make_unique<Gtk::Dialog>();
  dialog->set_title(str(l10n::OnboardingMessages(*widgets::catalogOf(root->context())).tourGuidedToursHeading()));
  dialog->set_default_size(520, -1);
  // Managed, so the dialog's content area owns the panel once it is packed.
  auto* panel = Gtk::make_managed<ToursPanel>(services);
  dialog->get_content_area()->pack_start(*panel, true, true);
  // Showing the panel alone is enough, as its constructor and `rebuild` show what is inside.
  panel->show();
  // Hands the dialog over to the root navigator; the local pointer is empty afterwards.
  root->pushDialog(std::move(dialog));
}

// ---- Registration ----

void registerOnboardingCommands(core::Container& c, commands::CommandRegistry& registry) {
  using commands::CommandId;
  auto& tours = c.get<TourController>();
  auto& checklist = c.get<GettingStartedNotifier>();
  // The handlers hold references to services of the container, so the registry must not call them
  // once the container is gone.
  registry.setHandler(CommandId::beginnerTour, [&tours](std::string_view) { tours.startNow(TourId::beginner); });
  registry.setHandler(CommandId::advancedTour, [&tours](std::string_view) { tours.startNow(TourId::pro); });
  registry.setHandler(CommandId::gettingStarted, [&c, &checklist](std::string_view) {
    selectSongsSection(c);
    checklist.showAgain();
  });
}

void registerOnboarding(core::Container& c, commands::CommandRegistry& registry) {
  registerOnboardingCommands(c, registry);
  connectOnboarding(c);
}

// Fills in the callbacks that the empty-library card and the tours call, and queues one start-up
// step. It has to run before the steps after the first frame are carried out, or that step comes
// too late.
void connectOnboarding(core::Container& c) {
  // The empty-library card's demo button.
  auto& demos = c.get<library::ui::EmptyLibraryDemoSongs>();
  demos.download = [&c](Gtk::Widget& context) {
    core::spawn(importDemoSongs(c, context), "empty library: demo songs", "help");
  };
  // Mirrors the download state into the card's `running` value, so the card also follows downloads
  // started from the checklist or the tours panel.
  c.get<OnboardingWatches>().watches += c.get<DemoSongsNotifier>().watch([&demos](const DemoDownloadState& s) {
    demos.running.set(s == DemoDownloadState::downloading);
  });
  auto& host = c.get<TourHost>();
  // The work is done at once; it is a coroutine only because the host expects a task to await.
  host.showSongsSection = [&c]() -> core::Task<void> {
    selectSongsSection(c);
    co_return;
  };
  host.showSongsSectionWithSong = [&c]() -> core::Task<void> {
    selectSongsSectionWithSong(c);
    co_return;
  };
  // Answers from the list in memory, so it says false while that list is still null;
  // `libraryHoldsSongs` below asks the database instead.
  host.libraryHasSongs = [&c] { return songCount(c) > 0; };
  host.featureEnabled = [&c](std::string_view key) { return c.get<settings::PersistedFlags>().flag(key).value(); };
  host.userSignedIn = [] { return core::isRealAccountSignedIn(); };
  host.libraryHoldsSongs = [&c]() -> core::Task<bool> {
    auto& db = c.get<database::LibraryDatabase>();
    // One row is enough for the answer, hence the limit of 1. Songs with a `deleted_at` value do
    // not count, so a library holding only those gives false.
    co_return co_await db.run(
        [](database::Connection& conn) { return !conn.query("SELECT 1 FROM songs WHERE deleted_at IS NULL LIMIT 1").empty(); });
  };
  host.openHelpBrowser = [] {
    // Spawned and not awaited, so the tour goes on while the help browser is open.
    if (auto* root = shell::AppRoot::shown()) core::spawn(openHelpBrowser(*root), "tour: help browser", "help");
  };
  host.importDemoSongs = [&c]() -> core::Task<void> {
    // Awaited, in contrast to the help browser: the caller continues only when the import has
    // ended. Without a root screen it returns at once.
    if (auto* root = shell::AppRoot::shown()) co_await importDemoSongs(c, *root);
  };
  host.requestFrame = [] {
    // Asks for a redraw so that a frame comes even when nothing on screen has changed.
    if (auto* root = shell::AppRoot::shown()) root->queue_draw();
  };

  // After the first frame: the overlay host and the checklist in the window, then the first-run rule.
  c.get<shell::AfterFirstFrameSteps>().steps.push_back({"guided tours", [&c]() -> core::Task<void> {
    auto* root = shell::AppRoot::shown();
    // Without a root screen the whole step ends here, including the first-run tour.
    if (!root) co_return;
    if (auto* layer = widgets::OverlayLayer::of(*root)) {
      // Managed, so it belongs to the overlay layer it is added to.
      auto* overlayHost = Gtk::make_managed<TourOverlayHost>(c);
      layer->add_overlay(*overlayHost);
    }
    // The one getting-started checklist: above the songs pane, or inside the empty-library card
    // while that card shows.
    root->layout().sidebar().checklistSlot().setChecklist(std::make_unique<GettingStartedCard>(c));
    // Comes last, so that the overlay host and the checklist are already in the window when the
    // first-run tour begins.
    co_await runFirstRunTour(c);
  }});
}

}  // namespace qzv::help
