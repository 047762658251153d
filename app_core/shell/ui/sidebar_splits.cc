// The adjustable splits of the sidebar and the getting-started slot.
#include "shell/ui/sidebar_splits.h"


#include <algorithm>
#include <cmath>

#include "core/container.h"
#include "l10n/messages/root_shell.h"
#include "library/song_list_state.h"
#include "library/ui/empty_library_demo.h"
#include "settings/preferences_notifier.h"
#include "shell/guarded_zone.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::shell {

namespace {

// A hidden widget counts as 0 high. The width is raised to at least 1, so a column allocated no
// width still makes a valid height query.
int naturalHeight(Gtk::Widget& w, int width) {
  if (!w.get_visible()) return 0;
  int m = 0, n = 0;
  w.get_preferred_height_for_width(std::max(1, width), m, n);
  return n;
}

}  // namespace

// The children lie one above the other, so the column needs the widest, not the sum. Both maxima
// are taken separately: children asking (80, 200) and (120, 150) give 120 and 200. Hidden children
// count as 0, and an empty list gives 0 and 0.
void widestChild(const std::vector<Gtk::Widget*>& children, int& minimum, int& natural) {
  minimum = natural = 0;
  for (auto* c : children) {
    int m = 0, n = 0;
    if (c->get_visible()) c->get_preferred_width(m, n);
    minimum = std::max(minimum, m);
    natural = std::max(natural, n);
  }
}

// The divider doesn't move itself: it emits vertical pointer deltas through dragged_, and the
// split that owns it changes its fraction and lays out again. The name is a function because it is
// asked again when the language changes.
SplitDivider::SplitDivider(std::function<std::string()> name) {
  set_size_request(-1, 1);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  get_style_context()->add_class("qzv-split-divider");
  const auto relabel = [this, name = std::move(name)] {
    const std::string text = name();
    set_tooltip_text(text);
    widgets::setAccessible(*this, text, ATK_ROLE_SEPARATOR);
  };
  relabel();
  widgets::followLanguage(*this, relabel);
  // The cursor belongs to the GdkWindow, which exists only once the widget is realized.
  signal_realize().connect([this] { get_window()->set_cursor(Gdk::Cursor::create(get_display(), "row-resize")); });
  signal_button_press_event().connect([this](GdkEventButton* e) {
    if (e->button != 1) return false;
    dragging_ = true;
    // Root coordinates, because the divider moves under the pointer while it is dragged; a
    // position relative to the widget would shift with it and distort the deltas.
    lastY_ = e->y_root;
    return true;
  });
  signal_motion_notify_event().connect([this](GdkEventMotion* e) {
    if (!dragging_) return false;
    // The delta counts from the previous event, not from the press: a press at 500 followed by
    // motions to 510 and 507 emits 10 and then -3.
    const double dy = e->y_root - lastY_;
    lastY_ = e->y_root;
    if (dy != 0) dragged_.emit(dy);
    return true;
  });
  signal_button_release_event().connect([this](GdkEventButton*) {
    dragging_ = false;
    return true;
  });
}

// --- Songs split ------------------------------------------------------------------------------

SongsSplit::SongsSplit(core::Container& services, Gtk::Widget& list, Gtk::Widget& settings)
    : prefsNotifier_(services.get<settings::PreferencesNotifier>()),
      list_(list),
      settings_(settings),
      divider_([&list] { return std::string(l10n::RootShellMessages(*widgets::catalogOf(list)).songSplitDividerName()); }),
      fraction_(prefsNotifier_.state().sidebarDividerFraction) {
  add(list_);
  add(divider_);
  add(settings_);
  divider_.signalDragged().connect([this](double dy) { dragDivider(dy); });
  // The stored fraction arrives with the preferences after the first frame; a drag wins.
  prefs_ = prefsNotifier_.watch(&settings::AppPreferences::sidebarDividerFraction, [this](const settings::AppPreferences& p) {
    // Once the user has dragged, userDragged_ keeps later preference changes, the echo of this
    // split's own save among them, from moving the divider.
    if (userDragged_ || p.sidebarDividerFraction == fraction_) return;
    fraction_ = p.sidebarDividerFraction;
    queue_resize();
  });
}

// The watcher captures this, so it is cut off before the members go.
SongsSplit::~SongsSplit() { prefs_.disconnect(); }

// The mode changes before the signal, so that listeners reading it see the new one.
void SongsSplit::cycleMode() {
  mode_ = nextSplitMode(mode_);
  modeChanged_.emit();
  queue_resize();
}

void SongsSplit::maximiseSettings() {
  if (mode_ == SidebarSplitMax::settings) return;
  mode_ = SidebarSplitMax::settings;
  modeChanged_.emit();
  queue_resize();
}

// The signal goes out although mode_ stays as it is, so its listeners also hear of the pane coming
// and going. Mode and fraction survive while the pane is hidden and apply again when it returns.
void SongsSplit::setSettingsShown(bool shown) {
  if (shown == settingsShown_) return;
  settingsShown_ = shown;
  modeChanged_.emit();
  queue_resize();
}

void SongsSplit::setListTextFocus(bool focus) {
  if (focus == textFocus_) return;
  textFocus_ = focus;
  queue_resize();
}

void SongsSplit::dragDivider(double dy) {
  const double height = get_allocated_height();
  fraction_ = songsSplitFractionAfterDrag(fraction_, dy, height);
  // A drag ends a maximised mode. The test keeps the signal to the first motion instead of every
  // one.
  if (mode_ != SidebarSplitMax::balanced) {
    mode_ = SidebarSplitMax::balanced;
    modeChanged_.emit();
  }
  userDragged_ = true;
  queue_resize();
  // The write waits 400 ms and reads fraction_ when it runs, so it stores the position reached by
  // then, not the one at this call.
  save_.start(std::chrono::milliseconds(400), [this] {
    runGuardedTask("save sidebar divider", prefsNotifier_.set(&settings::AppPreferences::sidebarDividerFraction, fraction_), "ui");
  });
}

void SongsSplit::get_preferred_width_vfunc(int& minimum, int& natural) const { widestChild(children_, minimum, natural); }

// The request is fixed and ignores the children; their real heights are worked out from the
// allocation.
void SongsSplit::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = 32;
  natural = 200;
}

void SongsSplit::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const double w = allocation.get_width();
  // Without the settings pane the list takes the full height. last_ is still filled in, since the
  // placement reads its listHeight.
  if (!settingsShown_) {
    list_.set_child_visible(true);
    divider_.set_child_visible(false);
    settings_.set_child_visible(false);
    last_ = {static_cast<double>(allocation.get_height()), 0, true, false};
    place(list_, allocation, {0, 0, w, last_.listHeight});
    return;
  }
  divider_.set_child_visible(true);
  last_ = songsSplitLayout(allocation.get_height(), fraction_, mode_, textFocus_, widgets::uiScaleOf(*this));
  // A list given no height is not shown: laid out at its own minimum it would lie under the
  // settings pane and take its clicks.
  list_.set_child_visible(last_.listHeight > 0);
  place(list_, allocation, {0, 0, w, last_.listHeight});
  divider_.set_child_visible(last_.dividerShown);
  settings_.set_child_visible(!last_.settingsCollapsed);
  // The divider takes one pixel between the panes: with a list 300 high the settings start at 301,
  // or at 300 when no divider is shown.
  const double dividerHeight = last_.dividerShown ? 1 : 0;
  if (last_.dividerShown) place(divider_, allocation, {0, last_.listHeight, w, 1});
  place(settings_, allocation, {0, last_.listHeight + dividerHeight, w, last_.settingsHeight});
}

// --- Bands split ------------------------------------------------------------------------------

BandsSplit::BandsSplit(Gtk::Widget& bands, Gtk::Widget& members)
    : bands_(bands),
      members_(members),
      divider_([&bands] { return std::string(l10n::RootShellMessages(*widgets::catalogOf(bands)).bandSplitDividerName()); }) {
  add(bands_);
  add(divider_);
  add(members_);
  divider_.signalDragged().connect([this](double dy) { dragDivider(dy); });
}

// The state flips first, since the new fraction is computed from it and from the current height.
void BandsSplit::toggleMemberPane() {
  expanded_ = !expanded_;
  fraction_ = bandsSplitFractionAfterToggle(expanded_, get_allocated_height(), widgets::uiScaleOf(*this));
  queue_resize();
}

void BandsSplit::dragDivider(double dy) {
  fraction_ = bandsSplitFractionAfterDrag(fraction_, dy, get_allocated_height());
  // After a drag the pane no longer counts as expanded, so the next toggle expands it.
  expanded_ = false;
  queue_resize();
}

void BandsSplit::get_preferred_width_vfunc(int& minimum, int& natural) const { widestChild(children_, minimum, natural); }

void BandsSplit::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = 60;
  natural = 300;
}

void BandsSplit::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const double w = allocation.get_width();
  const auto r = bandsSplitLayout(allocation.get_height(), fraction_);
  place(bands_, allocation, {0, 0, w, r.listHeight});
  place(divider_, allocation, {0, r.listHeight, w, 1});
  place(members_, allocation, {0, r.listHeight + 1, w, r.memberPaneHeight});
}

// --- Checklist slot ---------------------------------------------------------------------------

ChecklistSlot::ChecklistSlot(core::Container& services, Gtk::Widget& pane)
    : place_(services.get<library::ui::EmptyLibraryDemoSongs>()),
      pane_(pane), viewport_(Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>()) {
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Its natural height is the checklist's, so that the slot gives it what it needs (up to H / 2).
  scroll_.set_propagate_natural_height(true);
  viewport_.set_shadow_type(Gtk::SHADOW_NONE);
  // The viewport is added explicitly because holdsChecklist() recognises the checklist by having
  // viewport_ as its parent.
  scroll_.add(viewport_);
  add(scroll_);
  add(pane_);
  scroll_.show_all();
  watch_ = place_.checklistInMainArea.watch(
      [this](const bool&) { placeChecklist(); });
}

ChecklistSlot::~ChecklistSlot() {
  // Disconnected first, so that no change can call placeChecklist() while the checklist is being
  // destroyed.
  watch_.disconnect();
  checklist_.reset();
}

// The slot owns the checklist wherever it is shown. A new one destroys the old; null leaves the
// slot without one.
void ChecklistSlot::setChecklist(std::unique_ptr<Gtk::Widget> checklist) {
  checklist_ = std::move(checklist);
  placeChecklist();
}

bool ChecklistSlot::holdsChecklist() const { return checklist_ && checklist_->get_parent() == &viewport_; }

void ChecklistSlot::placeChecklist() {
  const auto& place = place_;
  // Both the flag and a place to put it are needed; otherwise the checklist falls back to the
  // slot's own viewport.
  inMainArea_ = place.checklistInMainArea.state() && place.checklistPlace;
  if (checklist_) {
    Gtk::Container& target = inMainArea_ ? static_cast<Gtk::Container&>(*place.checklistPlace) : viewport_;
    // A GTK widget has one parent at most, so it must leave the old one before it is added to the
    // new. One already in the right place is left alone.
    if (auto* parent = checklist_->get_parent(); parent != &target) {
      if (parent) parent->remove(*checklist_);
      target.add(*checklist_);
    }
  }
  queue_resize();
}

void ChecklistSlot::get_preferred_width_vfunc(int& minimum, int& natural) const { widestChild(children_, minimum, natural); }

// Only the pane is measured: the checklist never raises the slot's request but takes its room out
// of the height allocated.
void ChecklistSlot::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  int m = 0;
  pane_.get_preferred_height_for_width(std::max(1, width), m, natural);
  minimum = m;
}

void ChecklistSlot::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const double w = allocation.get_width();
  const double h = allocation.get_height();
  // The songs pane keeps its header and a few songs in view below the checklist.
  const double scale = widgets::uiScaleOf(*this);
  int paneMinimum = 0, paneNatural = 0;
  pane_.get_preferred_height_for_width(std::max(1, static_cast<int>(w)), paneMinimum, paneNatural);
  const double paneKeeps = paneMinimum + kSongsKeptUnderChecklist * library::kSongRowExtent;
  // A limit exists only while the slot holds the checklist, so testing it below also guards the
  // use of checklist_.
  const auto limit = holdsChecklist() ? checklistSlotHeight(h, scale, inMainArea_, paneKeeps) : std::nullopt;
  // A hidden checklist (dismissed or done) takes no room; one that the room cannot hold all but a
  // sliver of steps aside (a strip of it, its title and an item, read as a card cut off above the
  // songs).
  const double natural = limit && checklist_->get_visible() ? naturalHeight(scroll_, static_cast<int>(w)) : 0.0;
  // With a natural height of 200 and a limit of 300 the checklist gets 200 and the pane starts
  // there; with too low a limit it gets 0 and the pane takes everything.
  const double top = limit && *limit >= kChecklistShownWhole * natural ? std::min(*limit, natural) : 0.0;
  // Child visibility is used rather than hide(), because naturalHeight() returns 0 for a hidden
  // widget and the checklist could then never come back when the room grows.
  scroll_.set_child_visible(top > 0);
  if (top > 0) place(scroll_, allocation, {0, 0, w, top});
  place(pane_, allocation, {0, top, w, std::max(h - top, 0.0)});
}

}  // namespace qzv::shell
