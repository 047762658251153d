// The settings panel: title bar, tab strip and the tabs' pages in one modal dialog.
#include "settings/ui/settings_panel.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/settings.h>

#include <algorithm>
#include <cmath>

#include "chords/ui/custom_tuning_dialog.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "l10n/messages/common.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/preferences.h"
#include "l10n/providers.h"
#include "settings/chord_selection.h"
#include "settings/ui/features_page.h"
#include "settings/ui/general_settings_page.h"
#include "settings/ui/settings_ui_text.h"
#include "widgets/ui/compact_rows.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"

#include "settings/ui/help_links.h"
#include "settings/ui/import_export_links.h"
#include "settings/ui/settings_parts.h"

namespace qzv::settings {

namespace {

// The tabs whose pages are part of the program; the synchronisation tab holds the account page.
std::vector<SettingsTab> availableTabs() {
  // The order is that of the tab strip, and a position in this list doubles as the notebook's page
  // index in build(), selectTab() and the page switch handler. General has to stay first, as
  // relocalize() looks for its page at index 0.
  return {SettingsTab::general, SettingsTab::sync, SettingsTab::features, SettingsTab::maintenance, SettingsTab::about};
}


}  // namespace

// Finds the tab to open when the requested one may not be shown: the highest shown tab whose index
// is not above the wanted one. With indexes 0, 1 and 3 shown, a request for 2 gives 1. The order
// of the list does not matter, and general is the answer when nothing qualifies, even for an empty
// list.
SettingsTab shownSettingsTab(int requested, const std::vector<SettingsTab>& shown) {
  const SettingsTab wanted = clampSettingsTab(requested);
  SettingsTab best = SettingsTab::general;
  for (SettingsTab t : shown) {
    if (core::enumIndex(t) <= core::enumIndex(wanted)) best = std::max(best, t);
  }
  return best;
}

// ---- SettingsTitleBar ----

std::vector<core::SeamKey> settingsPanelSeams() {
  // The interfaces through which other subsystems supply their parts. The title bar asks for the
  // status indicator and build() for the maintenance, about and account pages.
  // SettingsPartFakes::install() provides the same eight, so a key added here needs a fake there.
  return {core::seamKey<SettingsStatusIndicator>(), core::seamKey<SettingsAboutPage>(), core::seamKey<SettingsAccountPage>(),
          core::seamKey<SettingsStyleSections>(), core::seamKey<ReceiveOnlyNoticeOpener>(),
          core::seamKey<SettingsMaintenancePage>(), core::seamKey<HelpEntries>(), core::seamKey<LibraryArchiveExport>()};
}

// Keeps a reference to the container, which must outlive the bar.
SettingsTitleBar::SettingsTitleBar(core::Container& services, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), services_(services), onClose_(std::move(onClose)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages prefs(*catalog);
  set_border_width(10);
  // Both lines take their colours from the style sheet, which follows a change of theme.
  title_.set_markup(ui_text::pangoSpan(std::string(prefs.settingsTitle()), 13, 600));
  account_.get_style_context()->add_class("qzv-muted");
  account_.set_xalign(0);
  account_.set_lines(2);
  account_.set_line_wrap(true);
  account_.set_ellipsize(Pango::ELLIPSIZE_END);
  // Fills the line at once; the watch below then keeps it in step with signing in and out.
  showAccount();
  user_ = cloud::currentUserProvider().watch([this](const std::optional<cloud::AuthUser>&) { showAccount(); });
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  close_.add(*icon);
  close_.set_relief(Gtk::RELIEF_NONE);
  const std::string closeLabel(l10n::CommonMessages(*catalog).closeAction());
  // The bar does not handle Esc itself; SettingsPanel::on_key_press_event() does, and both ways
  // end in SettingsPanel::close().
  close_.set_tooltip_text(closeLabel + " (Esc)");
  widgets::setAccessible(close_, closeLabel, ATK_ROLE_PUSH_BUTTON, closeLabel + " (Esc)");
  close_.signal_clicked().connect([this] {
    if (onClose_) onClose_();
  });
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(account_, Gtk::PACK_EXPAND_WIDGET);
  // pack_end() fills from the right edge inwards, so the close button goes in first to stay
  // outermost and the indicator lands to its left.
  pack_end(close_, Gtk::PACK_SHRINK);
  // A null indicator is a normal answer and leaves the place empty.
  if (Gtk::Widget* indicator = services_.get<core::Seams>().get<SettingsStatusIndicator>().makeIndicator()) {
    indicator->set_margin_end(2);  // with the box's spacing of 8: 10 before the close button
    pack_end(*indicator, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

// The watch captures this, so it must end before the labels it writes to are gone.
SettingsTitleBar::~SettingsTitleBar() { user_.disconnect(); }

void SettingsTitleBar::showAccount() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages prefs(*catalog);
  const auto& user = cloud::currentUserProvider().state();
  std::string email = user ? user->email : std::string();
  const auto first = email.find_first_not_of(" \t\r\n");
  // Trims both ends. For " ab " first is 1 and the last match is 2, so 2 - 1 + 1 = 2 characters
  // are kept. Text of blanks alone gives npos and is handled apart, because substr() would throw
  // on that position.
  email = first == std::string::npos ? std::string() : email.substr(first, email.find_last_not_of(" \t\r\n") - first + 1);
  // A signed-in user whose address is empty or blank gets the same line as nobody signed in.
  const std::string line = email.empty() ? std::string(prefs.accountNotSignedIn()) : prefs.accountOnline(email);
  account_.set_markup(ui_text::pangoSpan(line, 12, 400));
}

// ---- SettingsPanel ----

std::pair<int, int> settingsPanelSize(int windowWidth, int windowHeight) {
  // The margin is taken off on both sides. The width is held between kWidth and kMaxWidth, while
  // the height has only a lower limit, so a tall window gives a tall panel. Below the minimum the
  // panel keeps kWidth by kHeight, even if the window behind is smaller.
  const int room = 2 * SettingsPanel::kWindowMargin;
  return {std::clamp(windowWidth - room, SettingsPanel::kWidth, SettingsPanel::kMaxWidth),
          std::max(windowHeight - room, SettingsPanel::kHeight)};
}

// current_ is computed from shownTabs_, and members are initialised in the order of their
// declaration, so shownTabs_ has to be declared first in the class.
SettingsPanel::SettingsPanel(core::Container& services, int initialTab, std::optional<int> initialSection)
    : services_(services),
      shownTabs_(availableTabs()), current_(shownSettingsTab(initialTab, shownTabs_)), initialSection_(initialSection) {
  set_name(kSettingsPanelAnchor);
  set_default_size(kWidth, kHeight);
  set_decorated(false);
  // No window manager frames an undecorated panel: its own edge parts it from the song behind.
  if (auto* frame = get_child()) frame->get_style_context()->add_class("qzv-floating-panel");
  set_modal(true);
  const auto catalog = widgets::catalogOf(*this);
  set_title(std::string(l10n::PreferencesMessages(*catalog).settingsTitle()));
  widgets::setAccessible(*this, get_title(), ATK_ROLE_DIALOG);
  // build() can run more than once for the same panel. What must survive a rebuild is therefore
  // held in members: the tab in current_, the open section in initialSection_ and the margin in
  // insets_.
  setBuilder([this](Gtk::Box& content, const widgets::DialogFitMetrics& metrics) { build(content, metrics); });
  signal_show().connect([this] { grab_focus(); });
  // The panel is a window of its own, outside the localized screen tree: it follows the catalog.
  localeWatch_ = l10n::appLocalizationsProvider().watch(
      [this](const std::shared_ptr<const l10n::AppLocalizations>&) { relocalize(); });
}

SettingsPanel::~SettingsPanel() {
  localeWatch_.disconnect();
  // The notebook goes with the dialog, after this panel's members: its pages leaving must not reach
  // the list of shown tabs.
  switchPage_.disconnect();
}

void SettingsPanel::on_show() {
  // Sized over the window it opens on before it is placed, so that it is centred at that size.
  if (Gtk::Window* window = get_transient_for()) {
    int windowWidth = 0, windowHeight = 0;
    window->get_size(windowWidth, windowHeight);
    const auto [width, height] = settingsPanelSize(windowWidth, windowHeight);
    // The default size counts only for a window not yet shown, and resize() covers one that is
    // shown again. Without a parent window the size from the constructor stands.
    set_default_size(width, height);
    resize(width, height);
  }
  widgets::KeyboardFitDialog::on_show();
}

// Sets the title and the builder again in the new language. The open section is read from the old
// page first, because the rebuild makes a new page that knows only initialSection_.
void SettingsPanel::relocalize() {
  if (notebook_) {
    // Page 0 is the general page by the order of availableTabs(). Should the cast fail,
    // initialSection_ keeps its earlier value.
    if (auto* general = dynamic_cast<GeneralSettingsPage*>(notebook_->get_nth_page(0))) {
      initialSection_ = general->openSection() == kNoOpenSection ? std::nullopt
                                                                 : std::optional<int>(general->openSection());
    }
  }
  set_title(std::string(l10n::PreferencesMessages(*widgets::catalogOf(*this)).settingsTitle()));
  setBuilder([this](Gtk::Box& content, const widgets::DialogFitMetrics& metrics) { build(content, metrics); });
}

void SettingsPanel::build(Gtk::Box& content, const widgets::DialogFitMetrics& metrics) {
  ++builds_;
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages prefs(*catalog);
  // Compact: 40 left and right, nothing above and below; a change moves over 100 ms.
  if (!insets_) {
    // Made once and kept over rebuilds, so a later change starts from the current inset. It holds
    // a reference to the content box of the first build and relies on that box staying in use.
    insets_ = std::make_unique<widgets::Tween>([&content](double inset) {
      content.set_margin_start(static_cast<int>(std::lround(inset)));
      content.set_margin_end(static_cast<int>(std::lround(inset)));
    });
    // The first build has nothing to move from, so the inset is set without animation.
    insets_->jumpTo(metrics.compact ? 40 : 0);
  } else {
    auto settings = Gtk::Settings::get_default();
    // Follows the desktop's animation setting; if GTK has no settings object, animations count as
    // on.
    const bool animations = !settings || settings->property_gtk_enable_animations().get_value();
    insets_->animateTo(metrics.compact ? 40 : 0, std::chrono::milliseconds(100), widgets::decelerateCurve, animations);
  }
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_size_request(-1, kMinContentHeight);
  // The bar is made anew with each build, which is how its texts change language.
  column->pack_start(*Gtk::make_managed<SettingsTitleBar>(services_, [this] { close(); }), Gtk::PACK_SHRINK);

  notebook_ = Gtk::make_managed<Gtk::Notebook>();
  notebook_->set_scrollable(true);
  notebook_->set_show_border(false);
  widgets::quietPageRemoval(*notebook_);
  for (SettingsTab tab : shownTabs_) {
    // Each tab in the list needs a case that sets page, since append_page() dereferences it. The
    // makers behind the seams must return a widget here, unlike makeIndicator(), whose null is
    // checked.
    Gtk::Widget* page = nullptr;
    std::string label, icon;
    switch (tab) {
      case SettingsTab::general:
        page = Gtk::make_managed<GeneralSettingsPage>(services_, initialSection_);
        label = std::string(prefs.generalTab());
        icon = "preferences-system-symbolic";
        break;
      case SettingsTab::features:
        page = Gtk::make_managed<FeaturesPage>(services_);
        label = std::string(l10n::FeatureAudioMessages(*catalog).featuresSectionTitle());
        icon = "applications-engineering-symbolic";
        break;
      case SettingsTab::maintenance:
        page = services_.get<core::Seams>().get<SettingsMaintenancePage>().makeMaintenancePage();
        label = std::string(prefs.maintenanceTab());
        icon = "applications-utilities-symbolic";
        break;
      case SettingsTab::about:
        page = services_.get<core::Seams>().get<SettingsAboutPage>().makeAboutPage();
        label = std::string(prefs.aboutTab());
        icon = "help-about-symbolic";
        break;
      case SettingsTab::sync:
        page = services_.get<core::Seams>().get<SettingsAccountPage>().makeAccountPage();
        label = std::string(prefs.syncTab());
        icon = "emblem-synchronizing-symbolic";
        break;
    }
    auto* tabBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
    image->set_pixel_size(13);
    tabBox->pack_start(*image, Gtk::PACK_SHRINK);
    tabBox->pack_start(*Gtk::make_managed<Gtk::Label>(label), Gtk::PACK_SHRINK);
    tabBox->set_margin_start(12);
    tabBox->set_margin_end(12);
    tabBox->show_all();
    notebook_->append_page(*page, *tabBox);
    // The tab is a box with an icon and not a plain label, so GTK cannot take the text for its
    // page menu from it.
    notebook_->set_menu_label_text(*page, label);
    widgets::setAccessible(*tabBox, label);
  }
  const auto it = std::find(shownTabs_.begin(), shownTabs_.end(), current_);
  // Has to come before the page is chosen: GtkNotebook refuses to switch to a page whose child is
  // not visible.
  notebook_->show_all();
  notebook_->set_current_page(static_cast<int>(it - shownTabs_.begin()));
  // Drops the handler of the previous notebook. The new one is connected only after the page is
  // set, so the build's own choice is not taken for the user's.
  switchPage_.disconnect();
  switchPage_ = notebook_->signal_switch_page().connect([this](Gtk::Widget*, guint index) {
    // Only the user's switches on the notebook shown; a notebook being built or taken down moves
    // its pages by itself.
    if (notebook_->get_mapped() && index < shownTabs_.size()) current_ = shownTabs_[index];
  });
  column->pack_start(*notebook_, Gtk::PACK_EXPAND_WIDGET);
  content.pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
}

// Does nothing for a tab that is not shown or before the first build.
void SettingsPanel::selectTab(SettingsTab tab) {
  const auto it = std::find(shownTabs_.begin(), shownTabs_.end(), tab);
  if (it == shownTabs_.end() || !notebook_) return;
  // Set here as well, because the switch handler ignores changes while the notebook is not mapped;
  // a later rebuild would otherwise return to the old tab.
  current_ = tab;
  notebook_->set_current_page(static_cast<int>(it - shownTabs_.begin()));
}

// A panel opened through showSettingsDialog() has a route and must leave by way of the navigator,
// which tracks it. One shown without a route is just hidden.
void SettingsPanel::close() {
  if (widgets::Navigator::routeOf(*this)) {
    widgets::popRouteSafely(*this);
  } else {
    hide();
  }
}

bool SettingsPanel::on_key_press_event(GdkEventKey* event) {
  // Handled before the base class sees the key; returning true stops it from going further.
  if (event->keyval == GDK_KEY_Escape) {
    close();
    return true;
  }
  return KeyboardFitDialog::on_key_press_event(event);
}

core::Task<void> showSettingsDialog(core::Container& services, Gtk::Widget& context, int initialTab,
                                    std::optional<int> initialSection) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  // A context outside any navigator ends the task quietly, with no panel made.
  if (!navigator) co_return;
  auto panel = std::make_unique<SettingsPanel>(services, initialTab, initialSection);
  panel->show_all_children();
  widgets::Route& route = navigator->pushDialog(std::move(panel));
  // The result is held in the coroutine's own frame before the wait, as route is only a reference
  // to something the navigator manages.
  auto result = route.result();
  co_await std::move(result);
}

core::Task<void> openCustomTuningEditor(core::Container& services, Gtk::Widget& context) {
  // A copy, so changing the selection while the editor is open does not alter the instrument being
  // edited. For piano the task ends without a dialog.
  const auto instrument = services.get<ChordSelectionNotifier>().state().instrument;
  if (instrument == chordpro::ChordInstrument::piano) co_return;
  co_await chords::showCustomTuningEditor(services, context, instrument, std::nullopt);
}

namespace {

class SettingsPanelOpener final : public widgets::PreferencesDialogOpener {
 public:
  explicit SettingsPanelOpener(core::Container& services) : services_(services) {}
  void openPreferencesDialog(Gtk::Widget& context, int tab, std::optional<int> section) override {
    // Returns without waiting for the dialog to close. The task goes on with references to the
    // container, which must therefore outlive the panel.
    core::spawn(showSettingsDialog(services_, context, tab, section), "preferences dialog", "ui");
  }

 private:
  core::Container& services_;
};

}  // namespace

// The shared pointer owns the opener only; it does not prolong the life of the container.
std::shared_ptr<widgets::PreferencesDialogOpener> preferencesDialogPart(core::Container& services) {
  return std::make_shared<SettingsPanelOpener>(services);
}

}  // namespace qzv::settings
