// A collapsible section of the format sidebar.
#include "song_view/ui/format_sidebar/format_sidebar_section.h"

#include <gdkmm/cursor.h>

#include "core/task.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {

namespace {

core::TextStyle sectionTitleStyle() {
  core::TextStyle style;
  style.size = 12;
  style.weight = 500;
  return style;
}

}  // namespace

// Takes both fields from one state, so the open section and the pins belong together. The
// constructor and click() both start from it.
FormatSectionState currentFormatSectionState(const settings::PreferencesNotifier& prefs) {
  const auto& p = prefs.state();
  return {p.formatOpenSection, p.formatLockedSections};
}

// titleVariants must hold at least one title, since front() gives the label's text and the
// accessible name.
FormatSidebarSection::FormatSidebarSection(settings::PreferencesNotifier& prefs, std::string id,
                                           std::vector<std::string> titleVariants, Gtk::Widget& content)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      prefs_(prefs),
      id_(std::move(id)),
      headerRow_(Gtk::ORIENTATION_HORIZONTAL, 4),
      title_(titleVariants.front(), titleVariants, sectionTitleStyle(), 3),
      body_(Gtk::ORIENTATION_VERTICAL, 0) {
  // Reads id_, not id: the parameter has already been moved from in the initializer list.
  set_name("format-section-" + id_);
  arrow_.set_pixel_size(14);
  pin_.set_from_icon_name("view-pin-symbolic", Gtk::ICON_SIZE_MENU);
  pin_.set_pixel_size(12);
  pin_.set_margin_start(2);
  pin_.set_margin_end(2);
  // Keeps show_all_children() below from showing the pin; apply() decides whether it is visible.
  pin_.set_no_show_all(true);
  headerRow_.pack_start(arrow_, false, false);
  headerRow_.pack_start(title_, true, true);
  headerRow_.pack_start(pin_, false, false);
  headerRow_.set_size_request(-1, 22);
  header_.add(headerRow_);
  header_.set_can_focus(true);
  header_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
  header_.signal_button_press_event().connect([this](GdkEventButton* e) {
    // GTK reports a double click as two plain presses and then a GDK_2BUTTON_PRESS. The type test
    // drops that last event, so a double click counts as two clicks.
    if (e->type != GDK_BUTTON_PRESS || e->button != 1) return false;
    click();
    return true;
  });
  header_.signal_key_press_event().connect([this](GdkEventKey* e) {
    if (e->keyval != GDK_KEY_Return && e->keyval != GDK_KEY_space && e->keyval != GDK_KEY_KP_Enter) return false;
    click();
    return true;
  });
  // The cursor belongs to the header's window, which does not exist before the header is realized.
  header_.signal_realize().connect([this] {
    header_.get_window()->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  });
  widgets::setAccessible(header_, titleVariants.front(), ATK_ROLE_TOGGLE_BUTTON);
  pack_start(header_, false, false);

  body_.set_margin_start(8);
  body_.set_margin_end(8);
  body_.set_margin_top(4);
  body_.set_margin_bottom(2);
  body_.pack_start(content, false, false);
  revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  revealer_.set_transition_duration(150);
  revealer_.add(body_);
  pack_start(revealer_, false, false);
  set_margin_bottom(6);
  set_app_paintable(true);
  show_all_children();
  // A cross-fading revealer keeps its child's height while the child is faded out: a closed
  // section would leave an empty gap of its content's height. The revealer is hidden once the
  // fade-out has ended (at once while the section is not on screen) and shown when it opens.
  revealer_.set_no_show_all(true);
  // Both tests are needed: a section opened again during its fade-out has reveal_child true and
  // must stay visible.
  revealer_.property_child_revealed().signal_changed().connect([this] {
    if (!revealer_.get_reveal_child() && !revealer_.get_child_revealed()) revealer_.hide();
  });

  prefsWatch_ = prefs_.watch(
      settings::preferenceFields(&settings::AppPreferences::formatOpenSection, &settings::AppPreferences::formatLockedSections),
      [this](const settings::AppPreferences& p) { apply({p.formatOpenSection, p.formatLockedSections}); });
  apply(currentFormatSectionState(prefs_));
}

// A sigc::connection does not disconnect when it is destroyed, and the watch's lambda holds this.
// Without this call a later preference change would run apply() on a dead section.
FormatSidebarSection::~FormatSidebarSection() { prefsWatch_.disconnect(); }

void FormatSidebarSection::apply(const FormatSectionState& state) {
  pinned_ = state.pinned(id_);
  const bool open = state.expanded(id_);
  arrow_.set_from_icon_name(open ? "pan-down-symbolic" : "pan-end-symbolic", Gtk::ICON_SIZE_MENU);
  pin_.set_visible(pinned_);
  // Shown before the reveal starts, because a hidden revealer jumps to its end state without a
  // fade.
  if (open) revealer_.show();
  revealer_.set_reveal_child(open);
  // Covers a section that was already closed, as at construction: child_revealed does not change
  // then, so the handler in the constructor would not run. During a fade-out child_revealed is
  // still true and the handler does the hiding.
  if (!open && !revealer_.get_child_revealed()) revealer_.hide();
  // The header reads as a toggle: pressed while the section is open.
  if (auto accessible = header_.get_accessible()) {
    atk_object_notify_state_change(accessible->gobj(), ATK_STATE_EXPANDED, open);
    atk_object_notify_state_change(accessible->gobj(), ATK_STATE_CHECKED, open);
  }
  queue_draw();
}

// Changes nothing on the widget itself. The next state is worked out from the preferences and
// stored there, and the watch then brings it to apply() in each section, which is how opening one
// can close another.
void FormatSidebarSection::click() {
  const auto next = formatSectionClicked(currentFormatSectionState(prefs_), id_);
  core::spawn(prefs_.setFormatSections(next.open, next.locked), "format sidebar sections", "ui");
}

bool FormatSidebarSection::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A pin outweighs the open state: pinned gives 0.16, open without a pin 0.08, closed without a
  // pin no tint. expanded() reads the revealer's target, so the tint changes as the fade starts,
  // not when it ends.
  const double alpha = pinned_ ? 0.16 : (expanded() ? 0.08 : 0.0);
  if (alpha > 0) {
    widgets::roundedRectPath(cr, 0, 0, get_allocated_width(), get_allocated_height(), 4);
    widgets::setSourceColor(cr, core::withAlpha(widgets::themeOf(*this).scheme.primary, alpha));
    cr->fill();
  }
  // The box draws its children last, so the tint lies behind them.
  return Gtk::Box::on_draw(cr);
}

}  // namespace qzv::song_view
