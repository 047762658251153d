// The lighting page, the output panel and the stalled warnings.
#include "lighting/ui/dmx_page.h"

#include <gtkmm/image.h>

#include <charconv>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include "core/container.h"
#include "diagnostics/log.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_actions.h"
#include "l10n/messages/control_mapping.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/dmx_rig.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/first_steps.h"
#include "l10n/messages/lighting_help.h"
#include "l10n/messages/song_list.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::lighting {

namespace {

const l10n::AppLocalizations& pageCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

// The text goes in as Pango markup to get the small size, so it is escaped first: a name such as
// "Front & Back" would otherwise be invalid markup and the label would not show it.
void smallMuted(Gtk::Label& label, const std::string& text) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_markup("<small>" + Glib::Markup::escape_text(text) + "</small>");
  label.get_style_context()->add_class("qzv-muted");
}

// An icon alone tells a screen reader nothing, so the same name serves as tooltip and accessible
// name. Callers that want a shorter tooltip set it again afterwards, which leaves the accessible
// name as it is.
void iconButton(Gtk::Button& b, const char* icon, const std::string& name) {
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_tooltip_text(name);
  widgets::setAccessible(b, name);
}

// Fixed English words for the log entries of failed creates and deletes, independent of the
// language of the page. A value outside the three kinds falls through the switch and gives an
// empty string.
const char* kindName(DmxSelectionKind kind) {
  switch (kind) {
    case DmxSelectionKind::fixture: return "fixture";
    case DmxSelectionKind::scene: return "scene";
    case DmxSelectionKind::chase: return "chase";
  }
  return "";
}

}  // namespace

// Makes the flag that hides the banner and ties it to the stall: when the output is reported as no
// longer stalled the flag goes back to false, so a later stall brings the banner up again even if
// the last one was closed.
std::shared_ptr<DmxStallBannerDismissed> DmxStallBannerDismissed::create(core::Container& c) {
  auto made = std::make_shared<DmxStallBannerDismissed>();
  // The handler holds a raw pointer because the watch is kept inside the object itself. A captured
  // shared pointer would let the object keep itself alive for as long as its own watch is
  // connected.
  made->watch_ = c.get<DmxOutputStalled>().watch([raw = made.get()](bool stalled) {
    if (!stalled) raw->set(false);
  });
  return made;
}

// The brace list is positional, so its order has to follow the members of the struct.
DmxPageServices DmxPageServices::of(core::Container& c) {
  return {c.get<DmxLibrary>(),     c.get<DmxEngineProvider>(),        c.get<DmxSelectionNotifier>(),
          c.get<settings::ArtNetOutputSettingsHolder>(), c.get<DmxOutputStalled>(), c.get<DmxStallBannerDismissed>()};
}

// ---- Stalled warnings ----

DmxOutputStalledWarning::DmxOutputStalledWarning(settings::ArtNetOutputSettingsHolder& settings,
                                                 DmxOutputStalled& stalled, DmxStallBannerDismissed& dismissed,
                                                 Form form)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      settings_(settings),
      stalled_(stalled),
      dismissed_(dismissed),
      form_(form) {
  // Both forms show the same message. The banner sets it in bold with a button to turn the output
  // off and one to close it; the notice sets it in small type with neither.
  const std::string message(l10n::ControlRowsMessages(pageCatalog(*this)).dmxOutputRefusedBySystem());
  set_border_width(form == Form::banner ? 8 : 6);
  get_style_context()->add_class("warning");
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("network-wireless-offline-symbolic", Gtk::ICON_SIZE_BUTTON);
  pack_start(*icon, false, false);
  if (form == Form::banner) widgets::setBoldText(text_, message);
  else text_.set_markup("<small>" + Glib::Markup::escape_text(message) + "</small>");
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  // The line limit takes effect because the label both wraps and ellipsizes: a long translation
  // runs to four lines and then ends in an ellipsis.
  text_.set_lines(4);
  text_.set_ellipsize(Pango::ELLIPSIZE_END);
  pack_start(text_, true, true);
  if (form == Form::banner) {
    const std::string turnOff(l10n::DmxRigMessages(pageCatalog(*this)).dmxRigTurnOffOutput());
    turnOff_.set_label(turnOff);
    widgets::setAccessible(turnOff_, turnOff);
    turnOff_.signal_clicked().connect([this] {
      // The settings are stored as one record, so the current state is copied and one field
      // changed. The other fields, such as address and port, go back as they were.
      auto next = settings_.state();
      next.outputEnabled = false;
      lifetime_.spawn(settings_.update(next), "turn off lighting output", "dmx");
    });
    pack_start(turnOff_, false, false);
    iconButton(close_, "window-close-symbolic",
               std::string(l10n::FirstStepsMessages(pageCatalog(*this)).firstStepsChecklistDismiss()));
    close_.signal_clicked().connect([this] { dismissed_.set(true); });
    pack_start(close_, false, false);
  }
  // Visibility depends on three values that change independently, so each has its own watch and
  // they all lead to update().
  watches_.push_back(stalled_.watch([this](bool) { update(); }));
  watches_.push_back(settings_.watch([this](const auto&) { update(); }));
  watches_.push_back(dismissed_.watch([this](bool) { update(); }));
  show_all_children();
  // Keeps a show_all() on a parent from revealing this widget. The sidebar calls
  // show_all_children() after packing its notice, which would otherwise show the warning with no
  // stall. The children are shown just before, so set_visible() in update() is enough later.
  set_no_show_all(true);
  update();
}

DmxOutputStalledWarning::~DmxOutputStalledWarning() {
}

// A stall matters only while output is switched on. Closing affects the banner alone: with a
// stall, output on and the flag set, the banner is hidden while the sidebar's notice stays.
void DmxOutputStalledWarning::update() {
  bool visible = stalled_.state() && settings_.state().outputEnabled;
  if (form_ == Form::banner) visible = visible && !dismissed_.state();
  set_visible(visible);
}

// ---- Output panel ----

ArtNetOutputPanel::ArtNetOutputPanel(DmxPageServices services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), services_(services) {
  const l10n::DmxSettingsMessages t(pageCatalog(*this));
  title_.set_xalign(0);
  widgets::setBoldText(title_, std::string(t.dmxSettingsTitle()));
  pack_start(title_, false, false);

  auto* outputRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  outputLabel_.set_text(std::string(t.dmxSettingsOutput()));
  outputLabel_.set_xalign(0);
  outputRow->pack_start(outputLabel_, true, true);
  widgets::setAccessible(output_, std::string(t.dmxSettingsOutput()));
  output_.set_valign(Gtk::ALIGN_CENTER);
  output_.property_active().signal_changed().connect([this] {
    // update() sets this switch from the stored settings, and that also raises the signal. Without
    // the check each refresh would be written back as if the user had made it. The text fields
    // below use the same guard.
    if (updating_) return;
    auto next = services_.settings.state();
    next.outputEnabled = output_.get_active();
    store(next);
  });
  outputRow->pack_end(output_, false, false);
  pack_start(*outputRow, false, false);

  target_.set_spacing(6);
  addressColumn_.set_orientation(Gtk::ORIENTATION_VERTICAL);
  addressColumn_.set_spacing(2);
  smallMuted(addressLabel_, std::string(t.dmxSettingsArtNetIp()));
  address_.set_placeholder_text("255.255.255.255");
  address_.set_width_chars(4);
  widgets::setAccessible(address_, std::string(t.dmxSettingsArtNetIp()));
  addressColumn_.pack_start(addressLabel_, false, false);
  addressColumn_.pack_start(address_, false, false);
  addressColumn_.set_valign(Gtk::ALIGN_END);
  target_.pack_start(addressColumn_, true, true);
  portColumn_.set_orientation(Gtk::ORIENTATION_VERTICAL);
  portColumn_.set_spacing(2);
  smallMuted(portLabel_, std::string(t.dmxSettingsArtNetPort()));
  port_.set_placeholder_text("6454");
  port_.set_width_chars(4);
  port_.set_alignment(0.5);
  port_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  widgets::setAccessible(port_, std::string(t.dmxSettingsArtNetPort()));
  portColumn_.pack_start(portLabel_, false, false);
  portColumn_.pack_start(port_, false, false);
  portColumn_.set_valign(Gtk::ALIGN_END);
  target_.pack_start(portColumn_, false, false);
  pack_start(target_, false, false);
  addressCss_ = Gtk::CssProvider::create();
  address_.get_style_context()->add_provider(addressCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The font size depends on both the width of the field and its text, so it is fitted again on a
  // new allocation as well as on each change of the text.
  address_.signal_size_allocate().connect([this](Gtk::Allocation&) { fitAddressFont(); });
  address_.signal_changed().connect([this] {
    // Runs before the guard, because text that update() puts in needs fitting too.
    fitAddressFont();
    if (updating_) return;
    const std::string text = address_.get_text().raw();
    const auto a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return;  // an empty address changes nothing
    auto next = services_.settings.state();
    // Spaces and tabs at both ends are cut off. For " ab " the first kept position is 1 and the
    // last is 2, so the length is 2 - 1 + 1 = 2.
    next.destinationIp = text.substr(a, text.find_last_not_of(" \t") - a + 1);
    store(next);
  });
  port_.signal_changed().connect([this] {
    if (updating_) return;
    const auto value = parseWholeNumber(port_.get_text().raw());
    // Text that does not parse as a whole number, such as a field cleared for retyping, leaves the
    // stored port alone.
    if (!value) return;
    auto next = services_.settings.state();
    // The number is clamped as a 64-bit value before the cast, so a long entry cannot overflow
    // int. An entry of 0 is stored as 1 and 70000 as 65535; when the settings change, update()
    // puts the stored number back into the field.
    next.port = static_cast<int>(std::clamp<std::int64_t>(*value, 1, 65535));
    store(next);
  });

  smallMuted(note_, std::string(t.dmxSettingsBroadcastHint()));
  pack_start(note_, false, false);

  auto* fadeRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  fadeLabel_.set_text(std::string(t.dmxSettingsDefaultFade()));
  fadeLabel_.set_xalign(0);
  fadeLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  fadeRow->pack_start(fadeLabel_, true, true);
  fade_.set_width_chars(6);
  fade_.set_alignment(1.0);
  fade_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  widgets::setAccessible(fade_, std::string(t.dmxSettingsDefaultFade()));
  fade_.signal_changed().connect([this] {
    if (updating_) return;
    const auto value = parseWholeNumber(fade_.get_text().raw());
    if (!value) return;
    auto next = services_.settings.state();
    // Zero is allowed here, unlike for the port. An entry of 90000 is stored as 60000.
    next.defaultFadeMs = static_cast<int>(std::clamp<std::int64_t>(*value, 0, 60000));
    store(next);
  });
  fadeRow->pack_start(fade_, false, false);
  fadeRow->pack_start(*Gtk::make_managed<Gtk::Label>("ms"), false, false);
  pack_start(*fadeRow, false, false);

  test_.set_label(std::string(t.dmxSettingsTestConnection()));
  test_.set_image_from_icon_name("network-transmit-receive-symbolic", Gtk::ICON_SIZE_BUTTON);
  test_.set_always_show_image(true);
  widgets::setAccessible(test_, std::string(t.dmxSettingsTestConnection()));
  test_.signal_clicked().connect([this] {
    // The engine is looked up at the click and not kept by the panel, since it can be replaced or
    // go away while the page is open.
    auto engine = services_.engines.engine().state();
    if (!engine) return;
    // Started with core::spawn and not through lifetime_, so the test is not bound to the life of
    // this panel. It is handed the engine pointer and nothing of the panel.
    core::spawn(runArtNetConnectionTest(engine), "lighting connection test", "dmx");
    if (auto* layer = widgets::OverlayLayer::of(*this))
      layer->showSnackBar({std::string(l10n::DmxSettingsMessages(pageCatalog(*this)).dmxSettingsTestSending()),
                           std::chrono::milliseconds(2000), std::nullopt, {}});
  });
  blackout_.set_label(std::string(t.dmxSettingsBlackout()));
  blackout_.set_image_from_icon_name("weather-clear-night-symbolic", Gtk::ICON_SIZE_BUTTON);
  blackout_.set_always_show_image(true);
  widgets::setAccessible(blackout_, std::string(t.dmxSettingsBlackout()));
  blackout_.signal_clicked().connect([this] {
    auto engine = services_.engines.engine().state();
    // An engine that is already disposed is passed over just like a missing one, and the click
    // then does nothing.
    if (engine && !engine->disposed()) core::spawn(engine->blackout(), "lighting blackout", "dmx");
  });
  for (auto* b : {&test_, &blackout_}) {
    b->set_relief(Gtk::RELIEF_NONE);
    b->set_halign(Gtk::ALIGN_START);
    pack_start(*b, false, false);
  }

  watches_.push_back(services_.settings.watch([this](const auto&) { update(); }));
  // The two buttons follow the engine and the fields follow the settings, so both are watched. The
  // update() at the end of the constructor fills in the first values.
  watches_.push_back(services_.engines.engine().watch([this](const auto&) { update(); }));
  show_all_children();
  update();
}

ArtNetOutputPanel::~ArtNetOutputPanel() {
  // A pending idle callback holds a pointer to this panel and must not run once the panel is gone.
  relayout_.disconnect();
}

// Measures text in pixels in the panel's own font at the given point size, without drawing it.
// Pango counts sizes in units of 1/PANGO_SCALE point, so 12 points become 12 * 1024 = 12288.
double ArtNetOutputPanel::textWidth(const std::string& text, double pt) {
  auto layout = create_pango_layout(text);
  Pango::FontDescription font = get_style_context()->get_font();
  font.set_size(static_cast<int>(pt * PANGO_SCALE));
  layout->set_font_description(font);
  int width = 0, height = 0;
  layout->get_pixel_size(width, height);
  return width;
}

// Decides from the width just given whether address and port stand side by side or stacked. It
// measures the captions at 10 points and the longest port and address at 12, so the choice follows
// the font and the language, not what is typed at the moment.
void ArtNetOutputPanel::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const auto layout = artNetTargetLayout(allocation.get_width(), textWidth(portLabel_.get_text(), 10),
                                         textWidth("65535", 12), textWidth("255.255.255.255", 12),
                                         textWidth(addressLabel_.get_text(), 10));
  // The width request is capped at the panel's own width, so the port column cannot ask for more
  // room than there is.
  portColumn_.set_size_request(static_cast<int>(std::min<double>(layout.portColumnWidth, allocation.get_width())), -1);
  const auto wanted = layout.stacked ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL;
  // At most one change is pending at a time. If the width changes again meanwhile, the new
  // orientation causes another allocation, and that one compares afresh.
  if (target_.get_orientation() == wanted || relayout_.connected()) return;
  // Not while allocating: the row changes its orientation on the next turn of the loop.
  relayout_ = Glib::signal_idle().connect([this, wanted] {
    target_.set_orientation(wanted);
    target_.set_spacing(wanted == Gtk::ORIENTATION_VERTICAL ? 4 : 6);
    // Stacked, the port column keeps to its requested width at the start edge and does not stretch
    // across the panel. Side by side it fills its place in the row.
    portColumn_.set_halign(wanted == Gtk::ORIENTATION_VERTICAL ? Gtk::ALIGN_START : Gtk::ALIGN_FILL);
    return false;
  });
}

// Picks a font size at which the address fits the field and applies it through the field's own
// style provider. fittedAddressFontSize() gets a function that measures the text at any size it
// wants to try, and the width to fit.
void ArtNetOutputPanel::fitAddressFont() {
  const int width = address_.get_allocated_width();
  // GTK reports a width of 1 until the field has been allocated. There is nothing to fit to yet,
  // and the first real allocation calls this again.
  if (width <= 1) return;
  std::string text = address_.get_text().raw();
  // An empty field shows its placeholder, so that is the text that has to fit.
  if (text.empty()) text = "255.255.255.255";
  const double size = fittedAddressFontSize([&](double pt) { return textWidth(text, pt); }, width - 12);
  // Loading a style sheet can lead to another allocation, which calls this method again. Stopping
  // at an unchanged size ends that circle.
  if (size == addressFont_) return;
  addressFont_ = size;
  char number[32];
  // to_chars writes a decimal point in any locale. Formatting by the locale could give "9,50",
  // which CSS does not accept as a number; this gives "9.50".
  const auto end = std::to_chars(number, number + sizeof number, size, std::chars_format::fixed, 2).ptr;
  addressCss_->load_from_data("entry { font-size: " + std::string(number, end) + "pt; }");
}

void ArtNetOutputPanel::store(settings::ArtNetOutputSettings next) {
  lifetime_.spawn(services_.settings.update(std::move(next)), "store lighting output settings", "dmx");
}

// Brings the stored settings and the state of the engine into the controls. It runs after the
// panel's own writes as well as after changes made elsewhere, such as the banner's button that
// turns the output off.
void ArtNetOutputPanel::update() {
  const auto& s = services_.settings.state();
  const bool engine = services_.engines.current() != nullptr;
  test_.set_sensitive(engine);
  blackout_.set_sensitive(engine);
  // The buttons are set before this return because an engine can come or go with the settings
  // unchanged. The return then leaves the fields alone, so text being typed, such as an emptied
  // field, survives an engine change.
  if (remembered_ == s) return;
  remembered_ = s;
  updating_ = true;
  output_.set_active(s.outputEnabled);
  auto bring = [](Gtk::Entry& field, const std::string& text) {
    // While the user types, the stored value usually comes back equal to the text. Setting it
    // again would move the cursor, so equal text is left alone. Different text, such as a clamped
    // number, replaces the entry with the cursor at its end.
    if (field.get_text().raw() == text) return;
    field.set_text(text);
    field.set_position(-1);
  };
  bring(address_, s.destinationIp);
  bring(port_, std::to_string(s.port));
  bring(fade_, std::to_string(s.defaultFadeMs));
  updating_ = false;
}

// ---- Sidebar ----

DmxSidebar::DmxSidebar(DmxPageServices services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      services_(services),
      notice_(services.settings, services.stalled, services.dismissed, DmxOutputStalledWarning::Form::notice),
      list_(Gtk::ORIENTATION_VERTICAL, 4),
      panel_(services) {
  const l10n::DmxRigMessages r(pageCatalog(*this));
  const l10n::DmxSettingsMessages s(pageCatalog(*this));
  set_border_width(12);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_lines(3);
  widgets::setBoldText(title_, std::string(r.featureToggleDmxTitle()));
  title_.get_style_context()->add_class("qzv-muted");
  pack_start(title_, false, false);
  pack_start(notice_, false, false);

  const std::string titles[3] = {std::string(r.dmxRigFixtures()),
                                 std::string(l10n::BandStartMessages(pageCatalog(*this)).scenesLabel()),
                                 std::string(l10n::BandStartMessages(pageCatalog(*this)).chasesLabel())};
  // The loop index doubles as the selection kind, so the titles, headers_, add_, sections_ and
  // rows_ must all keep the order of the enum: fixture 0, scene 1, chase 2.
  for (int i = 0; i < 3; ++i) {
    const auto kind = static_cast<DmxSelectionKind>(i);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    headers_[i].set_xalign(0);
    widgets::setBoldText(headers_[i], titles[i]);
    header->pack_start(headers_[i], true, true);
    iconButton(add_[i], "list-add-symbolic", std::string(r.dmxRigAddTooltip()) + " — " + titles[i]);
    // The accessible name keeps the section title, since three buttons with one and the same name
    // could not be told apart by ear. The tooltip is cut back to the plain action, as the header
    // beside it is visible.
    add_[i].set_tooltip_text(std::string(r.dmxRigAddTooltip()));
    add_[i].signal_clicked().connect([this, kind] { create(kind); });
    header->pack_end(add_[i], false, false);
    if (i > 0) list_.pack_start(*Gtk::make_managed<Gtk::Box>(), false, false, 4);
    list_.pack_start(*header, false, false);
    sections_[i].set_orientation(Gtk::ORIENTATION_VERTICAL);
    list_.pack_start(sections_[i], false, false);
  }
  list_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false, 8);
  list_.pack_start(panel_, false, false);
  // With no horizontal scrolling the content has to fit the width of the sidebar, which is why the
  // labels inside wrap or ellipsize.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_vexpand(true);
  scroll_.add(list_);
  pack_start(scroll_, true, true);

  watches_.push_back(services_.library.fixtures().watch([this](const auto&) { rebuild(DmxSelectionKind::fixture); }));
  watches_.push_back(services_.library.scenes().watch([this](const auto&) { rebuild(DmxSelectionKind::scene); }));
  watches_.push_back(services_.library.chases().watch([this](const auto&) { rebuild(DmxSelectionKind::chase); }));
  const auto rebuildAll = [this] {
    for (int i = 0; i < 3; ++i) rebuild(static_cast<DmxSelectionKind>(i));
  };
  // The highlight can leave one section and appear in another, so a new selection rebuilds all
  // three. A change in one library list rebuilds just its own section.
  watches_.push_back(services_.selection.watch([rebuildAll](const auto&) { rebuildAll(); }));
  // The colour of the selected row is written into its style sheet as a fixed value, so a new
  // theme needs new rows.
  watches_.push_back(widgets::themeService().signalChanged().connect(rebuildAll));
  show_all_children();
  for (int i = 0; i < 3; ++i) rebuild(static_cast<DmxSelectionKind>(i));
}

DmxSidebar::~DmxSidebar() {
}

// Makes one section anew from the library: a spinner while the list has not arrived, a hint when
// it is empty, otherwise one row for each record.
void DmxSidebar::rebuild(DmxSelectionKind kind) {
  const int k = static_cast<int>(kind);
  const l10n::DmxRigMessages r(pageCatalog(*this));
  const l10n::ControlActionsMessages a(pageCatalog(*this));
  const l10n::LightingHelpMessages h(pageCatalog(*this));
  const l10n::ControlMappingMessages m(pageCatalog(*this));
  const l10n::CommonMessages common(pageCatalog(*this));
  auto& box = sections_[k];
  widgets::deleteChildren(box);
  // The entries point at buttons that were deleted with the old rows, so they have to go at the
  // same time.
  rows_[k].clear();

  struct Item {
    std::string id, title, subtitle;
  };
  // No value means that the library has no list yet; an empty vector means that it has one without
  // records. The two cases look different below.
  std::optional<std::vector<Item>> items;
  std::string empty;
  switch (kind) {
    case DmxSelectionKind::fixture:
      empty = std::string(r.dmxRigNoFixtures());
      if (auto list = services_.library.fixtures().state()) {
        items.emplace();
        // The last channel is the base address plus the count less one: a fixture at 10 with 4
        // channels covers 10 to 13. An empty name is replaced by the "unnamed" text for display
        // only.
        for (const auto& f : *list)
          items->push_back({f.id, f.name.empty() ? std::string(a.dmxListUnnamedFixture()) : f.name,
                            m.universeChannelRange(f.universe, f.baseAddress, f.baseAddress + f.channelCount - 1)});
      }
      break;
    case DmxSelectionKind::scene:
      empty = std::string(r.dmxRigNoScenes());
      if (auto list = services_.library.scenes().state()) {
        items.emplace();
        // A scene without a fade-in time of its own gets an empty subtitle, and its row then has
        // just the title.
        for (const auto& s : *list)
          items->push_back({s.id, s.name.empty() ? std::string(a.dmxListUnnamedScene()) : s.name,
                            s.fadeInMs ? h.dmxListSceneFade(*s.fadeInMs) : std::string()});
      }
      break;
    case DmxSelectionKind::chase:
      empty = std::string(r.dmxRigNoChases());
      if (auto list = services_.library.chases().state()) {
        items.emplace();
        // A chase without steps gets a text of its own in place of a summary with a count of zero.
        for (const auto& c : *list)
          items->push_back({c.id, c.name.empty() ? std::string(a.dmxListUnnamedChase()) : c.name,
                            c.steps.empty() ? std::string(a.dmxListChaseEmpty())
                                            : a.dmxListChaseSummary(static_cast<std::int64_t>(c.steps.size()), c.stepTimeMs)});
      }
      break;
  }
  if (!items) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    box.pack_start(*spinner, false, false);
  } else if (items->empty()) {
    auto* hint = Gtk::make_managed<Gtk::Label>();
    hint->set_xalign(0);
    hint->set_line_wrap(true);
    hint->set_markup("<small><i>" + Glib::Markup::escape_text(empty) + "</i></small>");
    hint->get_style_context()->add_class("qzv-muted");
    box.pack_start(*hint, false, false);
  }
  const auto selected = services_.selection.state();
  for (const auto& item : items.value_or(std::vector<Item>{})) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
    auto* select = Gtk::make_managed<Gtk::Button>();
    select->set_relief(Gtk::RELIEF_NONE);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto* title = Gtk::make_managed<Gtk::Label>(item.title);
    title->set_xalign(0);
    title->set_line_wrap(true);
    title->set_lines(2);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*title, false, false);
    if (!item.subtitle.empty()) {
      auto* subtitle = Gtk::make_managed<Gtk::Label>();
      smallMuted(*subtitle, item.subtitle);
      subtitle->set_lines(2);
      subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
      texts->pack_start(*subtitle, false, false);
    }
    select->add(*texts);
    // The kind is compared as well as the id, because the selection names a record by both and
    // this method runs for all three lists.
    const bool isSelected = selected && selected->kind == kind && selected->id == item.id;
    if (isSelected) {
      // The primary colour at 12 % behind the selected row.
      row->get_style_context()->add_class("selected");
      // A provider added to one style context applies to that widget alone and not to its
      // children, so the "box" selector colours this row without touching the box of texts inside
      // it.
      auto css = Gtk::CssProvider::create();
      css->load_from_data("box { background-color: " +
                          core::cssColor(core::withAlpha(widgets::themeService().current().scheme.primary, 0.12)) +
                          "; border-radius: 4px; }");
      row->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    select->set_hexpand(true);
    // Title and subtitle are two labels inside one button; joined with a comma they are read out
    // as a single name.
    widgets::setAccessible(*select, item.subtitle.empty() ? item.title : item.title + ", " + item.subtitle);
    select->signal_clicked().connect([this, kind, id = item.id] { selectDmxItem(services_.selection, kind, id); });
    row->pack_start(*select, true, true);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    iconButton(*remove, "user-trash-symbolic", std::string(common.deleteAction()) + " " + item.title);
    remove->set_tooltip_text(std::string(common.deleteAction()));
    remove->signal_clicked().connect([this, kind, id = item.id] { this->remove(kind, id); });
    row->pack_end(*remove, false, false);
    box.pack_start(*row, false, false);
    // Records what the row shows along with its two buttons. The pointers hold until the next
    // rebuild() of this section.
    rows_[k].push_back({item.title, item.subtitle, select, remove, isSelected});
  }
  box.show_all();
}

// Shared by create() and remove(). Without an overlay layer around the sidebar the message is left
// out; the callers have written their log entry by then.
void DmxSidebar::notifyFailure() {
  if (auto* layer = widgets::OverlayLayer::of(*this))
    layer->showSnackBar({std::string(l10n::SongListMessages(pageCatalog(*this)).songListActionFailed()),
                         std::chrono::milliseconds(4000), std::nullopt, {}});
}

// Starts the creation of a record under a localized default name. On success nothing is drawn
// here: the watches on the library and the selection rebuild the sections.
void DmxSidebar::create(DmxSelectionKind kind) {
  const l10n::DmxRigMessages r(pageCatalog(*this));
  const std::string base = kind == DmxSelectionKind::fixture ? std::string(r.dmxRigNewFixtureName())
                           : kind == DmxSelectionKind::scene ? std::string(r.dmxRigNewSceneName())
                                                             : std::string(r.dmxRigNewChaseName());
  // The lambda captures nothing and takes what it needs as parameters. Parameters are copied into
  // the coroutine's frame, while captures would be lost with the lambda object when this method
  // returns.
  auto run = [](DmxSidebar* self, DmxSelectionKind k, std::string name) -> core::Task<void> {
    try {
      co_await createDmxRow(self->services_.library, self->services_.selection, k, name);
    } catch (...) {
      diagnostics::logBasic("dmx", "create failed", {{"kind", kindName(k)}});
      self->notifyFailure();
    }
  };
  lifetime_.spawn(run(this, kind, base), "create a lighting row", "dmx");
}

// The id is taken by value because the click handler that holds the original belongs to a button
// of the row being deleted, and a rebuild destroys that button.
void DmxSidebar::remove(DmxSelectionKind kind, std::string id) {
  auto run = [](DmxSidebar* self, DmxSelectionKind k, std::string rowId) -> core::Task<void> {
    try {
      co_await deleteDmxRow(self->services_.library, self->services_.selection, k, rowId);
    } catch (...) {
      diagnostics::logBasic("dmx", "delete failed", {{"kind", kindName(k)}});
      self->notifyFailure();
    }
  };
  lifetime_.spawn(run(this, kind, std::move(id)), "delete a lighting row", "dmx");
}

// ---- Editor area ----

DmxEditorArea::DmxEditorArea(DmxPageServices services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), services_(services) {
  // The area depends on the selection and on the record it names, so it watches all three lists
  // too. A record changed or deleted elsewhere reaches the open editor this way.
  watches_.push_back(services_.selection.watch([this](const auto&) { update(); }));
  watches_.push_back(services_.library.fixtures().watch([this](const auto&) { update(); }));
  watches_.push_back(services_.library.scenes().watch([this](const auto&) { update(); }));
  watches_.push_back(services_.library.chases().watch([this](const auto&) { update(); }));
  update();
}

DmxEditorArea::~DmxEditorArea() {
}

std::string DmxEditorArea::placeholderText() const { return placeholder_ ? placeholder_->get_text().raw() : ""; }

// Empties the area. The editor and placeholder pointers refer to the widget in shown_ or to
// something inside it, so they are all reset together; one left behind would point at a deleted
// widget.
void DmxEditorArea::clear() {
  if (shown_) widgets::deleteChild(*this, *shown_);
  shown_ = nullptr;
  placeholder_ = nullptr;
  fixture_ = nullptr;
  scene_ = nullptr;
  chase_ = nullptr;
}

void DmxEditorArea::showPlaceholder(const std::string& title, const std::string& text, bool spinner) {
  // Changes in the lists call update() often, and an unchanged message is left standing. A spinner
  // request is built anew each time, as its text is empty and says nothing about what is shown.
  if (placeholder_ && placeholderText() == text && !spinner) return;
  clear();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->set_valign(Gtk::ALIGN_CENTER);
  box->set_halign(Gtk::ALIGN_CENTER);
  if (spinner) {
    auto* s = Gtk::make_managed<Gtk::Spinner>();
    s->start();
    box->pack_start(*s, false, false);
  }
  // A title marks the welcome shown without a selection, which gets the bulb, a heading and muted
  // text. The messages for a missing record come without one and show plain text.
  if (!title.empty()) {
    auto* icon = Gtk::make_managed<LightBulbIcon>(48);
    icon->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*icon, false, false);
    auto* heading = Gtk::make_managed<Gtk::Label>();
    heading->set_markup("<big><b>" + Glib::Markup::escape_text(title) + "</b></big>");
    box->pack_start(*heading, false, false);
  }
  placeholder_ = Gtk::make_managed<Gtk::Label>(text);
  placeholder_->set_justify(Gtk::JUSTIFY_CENTER);
  placeholder_->set_line_wrap(true);
  if (!title.empty()) placeholder_->get_style_context()->add_class("qzv-muted");
  box->pack_start(*placeholder_, false, false);
  pack_start(*box, true, true);
  shown_ = box;
  show_all();
}

// Chooses what the area shows: the welcome without a selection, a spinner until the list of the
// selected kind has arrived, a message if the record is not in it, and otherwise the editor for
// that kind.
void DmxEditorArea::update() {
  const l10n::DmxRigMessages r(pageCatalog(*this));
  const auto selection = services_.selection.state();
  if (!selection) {
    showPlaceholder(std::string(r.dmxRigEmptyEditorTitle()), std::string(r.dmxRigEmptyEditorHint()));
    return;
  }
  DmxEditorContext context{services_.library, services_.engines};
  // Clearing first resets the three editor pointers, so the callers below set theirs after this
  // call and not before; otherwise it would be lost and the next update() would build a second
  // editor.
  auto place = [this](Gtk::Widget* editor) {
    clear();
    pack_start(*editor, true, true);
    shown_ = editor;
    // Only the editor itself is shown, not its children, so parts that it keeps hidden stay
    // hidden.
    editor->show();
  };
  switch (selection->kind) {
    case DmxSelectionKind::fixture: {
      const auto list = services_.library.fixtures().state();
      // Tested before the lookup, so that a list still loading shows a spinner and not the message
      // that the record was not found.
      if (!list) return showPlaceholder({}, {}, true);
      const auto record = dmxFixtureById(services_.library, selection->id);
      if (!record) return showPlaceholder({}, std::string(r.dmxRigFixtureNotFound()));
      // An editor of the same kind is kept and given the new record. Going from one fixture to
      // another, or storing an edit, therefore does not rebuild the widgets; going to a scene
      // does.
      if (!fixture_) {
        auto* made = Gtk::make_managed<DmxFixtureEditor>(context);
        place(made);
        fixture_ = made;
      }
      fixture_->show(*record);
      return;
    }
    case DmxSelectionKind::scene: {
      const auto list = services_.library.scenes().state();
      if (!list) return showPlaceholder({}, {}, true);
      const auto record = dmxSceneById(services_.library, selection->id);
      if (!record) return showPlaceholder({}, std::string(r.dmxRigSceneNotFound()));
      if (!scene_) {
        auto* made = Gtk::make_managed<DmxSceneEditor>(context);
        place(made);
        scene_ = made;
      }
      scene_->show(*record);
      return;
    }
    case DmxSelectionKind::chase: {
      const auto list = services_.library.chases().state();
      if (!list) return showPlaceholder({}, {}, true);
      const auto record = dmxChaseById(services_.library, selection->id);
      if (!record) return showPlaceholder({}, std::string(r.dmxRigChaseNotFound()));
      if (!chase_) {
        auto* made = Gtk::make_managed<DmxChaseEditor>(context);
        place(made);
        chase_ = made;
      }
      chase_->show(*record);
      return;
    }
  }
}

// The widget is managed, so the container it is added to takes ownership of it.
Gtk::Widget* makeDmxSidebar(core::Container& services) {
  return Gtk::make_managed<DmxSidebar>(DmxPageServices::of(services));
}
Gtk::Widget* makeDmxEditorArea(core::Container& services) {
  return Gtk::make_managed<LightingEditorPane>(DmxPageServices::of(services));
}
// The banner takes the same dismissed flag from the container that the sidebar's services hold, so
// the close button and the reset at the end of a stall work on one shared value.
Gtk::Widget* makeDmxOutputStalledBanner(core::Container& c) {
  return Gtk::make_managed<DmxOutputStalledWarning>(c.get<settings::ArtNetOutputSettingsHolder>(),
                                                    c.get<DmxOutputStalled>(), c.get<DmxStallBannerDismissed>(),
                                                    DmxOutputStalledWarning::Form::banner);
}

}  // namespace qzv::lighting
