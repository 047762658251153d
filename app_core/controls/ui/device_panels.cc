// The devices tab's sidebar panels.
#include "controls/ui/device_panels.h"

#include "controls/mapping_texts.h"
#include "core/task.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_mapping.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/lighting_help.h"
#include "l10n/messages/mapping.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"

namespace qzv::controls {

namespace {

// Builds the footswitch, MIDI and OSC sidebar panels and keeps them in step with their
// controllers. User input goes out to a controller or a port selection notifier, and the state
// change comes back through a watch to update(), which writes the view from the current state. The
// MIDI and OSC panels share one body for port lists, phases and the panic button, and they queue
// their updates through idle_, while the footswitch panel updates directly. Each panel also calls
// update() once while it is built, so it is filled before the first change arrives.
const l10n::AppLocalizations& panelsCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

void smallText(Gtk::Label& label) { label.get_style_context()->add_class("qzv-muted"); }

// The button shows no text, so the name has to serve both as tooltip and as accessible name.
void setIconButton(Gtk::Button& b, const char* icon, const std::string& name) {
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_tooltip_text(name);
  widgets::setAccessible(b, name);
}

}  // namespace

// --- PortListSection --------------------------------------------------------------------------

PortListSection::PortListSection(const std::string& title, const std::string& emptyText)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), title_(title), rows_(Gtk::ORIENTATION_VERTICAL, 2), emptyText_(emptyText) {
  title_.set_xalign(0);
  smallText(title_);
  pack_start(title_, false, false);
  pack_start(rows_, false, false);
}

// Rebuilds all rows. The old boxes are deleted first, and boxes_ is cleared with them so that it
// keeps no pointer to a deleted widget. With no items, one line of empty text takes their place;
// with enabled false, the boxes still show their ticks but cannot be clicked.
void PortListSection::show(const std::vector<Item>& items, const std::set<std::string>& connected, bool enabled,
                           std::function<void(const std::string&)> tick) {
  widgets::deleteChildren(rows_);
  boxes_.clear();
  if (items.empty()) {
    auto* empty = Gtk::make_managed<Gtk::Label>(emptyText_);
    empty->set_xalign(0);
    // The text is placed inside markup, where an unescaped ampersand or angle bracket would break
    // the parsing.
    empty->set_markup("<small><i>" + Glib::Markup::escape_text(emptyText_) + "</i></small>");
    rows_.pack_start(*empty, false, false);
  }
  for (const auto& item : items) {
    auto* box = Gtk::make_managed<Gtk::CheckButton>(item.label);
    box->set_active(connected.count(item.id) > 0);
    box->set_sensitive(enabled);
    // The button makes this label itself, so it has to be fetched as the child. The limit of two
    // lines needs the wrapping and the ellipsis set beside it to cut a long name.
    if (auto* label = dynamic_cast<Gtk::Label*>(box->get_child())) {
      label->set_line_wrap(true);
      label->set_lines(2);
      label->set_ellipsize(Pango::ELLIPSIZE_END);
    }
    // Connected after set_active above, so filling the list does not call tick. The lambda keeps
    // copies of the id and of tick because the parameters are gone by the time the user clicks.
    // The box pointer is the widget that owns this handler, so it is valid whenever the handler
    // runs.
    box->signal_toggled().connect([box, id = item.id, tick, connectedBefore = connected.count(item.id) > 0] {
      // The notifier decides the tick; the box shows its answer when the list is rebuilt.
      if (box->get_active() != connectedBefore && tick) tick(id);
    });
    rows_.pack_start(*box, false, false);
    boxes_.push_back(box);
  }
  rows_.show_all();
}

// --- PanelSwitchHeader ------------------------------------------------------------------------

PanelSwitchHeader::PanelSwitchHeader(const std::string& title, const std::string& tooltip,
                                     std::function<void(bool)> changed)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), title_(title) {
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_lines(3);
  widgets::setBoldText(title_, title);
  pack_start(title_, false, false);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  label_.set_text(std::string(l10n::AccountModesMessages(panelsCatalog(*this)).enabledLabel()));
  label_.set_xalign(0);
  row->pack_start(label_, true, true);
  switch_.set_tooltip_text(tooltip);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(switch_, title + " — " + label_.get_text(), std::nullopt, tooltip);
  switch_.property_active().signal_changed().connect([this, changed] {
    if (!updating_ && changed) changed(switch_.get_active());
  });
  row->pack_end(switch_, false, false);
  pack_start(*row, false, false);
}

// Shows a state that the controller already has. Without updating_, setting the switch would call
// changed and send the value back as though the user had chosen it. The property signal runs
// inside set_active, so the flag can be cleared right afterwards.
void PanelSwitchHeader::setActive(bool on) {
  updating_ = true;
  switch_.set_active(on);
  updating_ = false;
}

// --- FootswitchDevicePanel --------------------------------------------------------------------

FootswitchDevicePanel::FootswitchDevicePanel(FootswitchController& controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      controller_(controller),
      header_(std::string(l10n::FormatPanelMessages(panelsCatalog(*this)).footswitchSettingsTitle()),
              std::string(l10n::LightingHelpMessages(panelsCatalog(*this)).controlToggleFootswitchHint()),
              [this](bool on) { controller_.setEnabled(on); }) {
  set_border_width(12);
  hint_.set_text(std::string(l10n::MappingMessages(panelsCatalog(*this)).footswitchPairingHintPanel()));
  hint_.set_xalign(0);
  hint_.set_line_wrap(true);
  smallText(hint_);
  pack_start(header_, false, false);
  pack_start(hint_, false, false);
  for (auto* l : {&lastKey_, &lastAction_}) {
    l->set_xalign(0);
    l->set_selectable(false);
    pack_start(*l, false, false);
  }
  lastKey_.get_style_context()->add_class("monospace");
  watch_ = controller_.watch([this](const FootswitchState&) { update(); });
  update();
  show_all_children();
}

// The watch callback holds this panel's address, while the controller is only referenced and can
// live on. The watch therefore has to end before the labels are destroyed.
FootswitchDevicePanel::~FootswitchDevicePanel() { watch_.disconnect(); }

void FootswitchDevicePanel::update() {
  const auto& s = controller_.state();
  const auto& l10n = panelsCatalog(*this);
  header_.setActive(s.enabled);
  lastKey_.set_visible(s.lastKey.has_value());
  lastAction_.set_visible(s.lastKey && s.lastAction && s.lastTrigger);
  if (s.lastKey) lastKey_.set_text(l10n::MappingMessages(l10n).footswitchLastInputShort(lastKeyText(*s.lastKey)));
  // Both optionals are read below, so both must be set. If one is missing, the label keeps its
  // earlier text.
  if (s.lastAction && s.lastTrigger) {
    lastAction_.set_text(l10n::MappingMessages(l10n).footswitchLastDispatch(triggerLabel(l10n, *s.lastTrigger),
                                                                            commands::commandLabel(*s.lastAction, l10n)));
  }
}

// --- PortPanelBody ----------------------------------------------------------------------------

PortPanelBody::PortPanelBody(const std::string& refreshTooltip, const std::string& panicTooltip, std::string emptyText)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      portsHeader_(Gtk::ORIENTATION_HORIZONTAL, 6),
      list_(Gtk::ORIENTATION_VERTICAL, 12),
      extra_(Gtk::ORIENTATION_VERTICAL, 8) {
  const l10n::ControlMappingMessages t(panelsCatalog(*this));
  portsLabel_.set_text(std::string(t.portsLabel()));
  portsLabel_.set_xalign(0);
  portsHeader_.pack_start(portsLabel_, true, true);
  setIconButton(refresh_, "view-refresh-symbolic", refreshTooltip);
  portsHeader_.pack_end(refresh_, false, false);
  pack_start(portsHeader_, false, false);
  pack_start(spinner_, false, false);
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.get_style_context()->add_class("error");
  pack_start(error_, false, false);
  inputs_ = Gtk::make_managed<PortListSection>(std::string(t.inputsLabel()), emptyText);
  outputs_ = Gtk::make_managed<PortListSection>(std::string(t.outputsLabel()), emptyText);
  list_.pack_start(*inputs_, false, false);
  list_.pack_start(*outputs_, false, false);
  // The extra box scrolls with the lists and is hidden with them outside the data phase. The OSC
  // panel puts its settings card here, and its notifier sets only data states, so loading or
  // errors do not take the card away.
  list_.pack_start(extra_, false, false);
  scroll_.add(list_);
  // There is no sideways scrolling, so a long port name has to fit the width; the wrapping set in
  // PortListSection::show() provides for that.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_vexpand(true);
  pack_start(scroll_, true, true);
  pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  panic_.set_label(std::string(t.panicLabel()));
  panic_.set_image_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_BUTTON);
  panic_.set_always_show_image(true);
  panic_.set_tooltip_text(panicTooltip);
  pack_start(panic_, false, false);
  show_all_children();
  // The MIDI and OSC panels call show_all_children after their first update(). Without this flag
  // on both widgets, that call would bring back a spinner or error text that showPhase() had just
  // hidden. It is set after the call above so that the same call does not skip them.
  spinner_.set_no_show_all(true);
  error_.set_no_show_all(true);
}

// Makes one of three things visible: the spinner, the error text or the lists. The refresh and
// panic buttons stay outside this choice, so the user can list again after an error.
void PortPanelBody::showPhase(SelectionPhase phase, const std::string& error) {
  spinner_.set_visible(phase == SelectionPhase::loading);
  phase == SelectionPhase::loading ? spinner_.start() : spinner_.stop();
  error_.set_visible(phase == SelectionPhase::error);
  if (phase == SelectionPhase::error) error_.set_text(l10n::ControlMappingMessages(panelsCatalog(*this)).portError(error));
  scroll_.set_visible(phase == SelectionPhase::data);
}

// --- MidiDevicePanel --------------------------------------------------------------------------

MidiDevicePanel::MidiDevicePanel(MidiControlListener& listener, MidiPortSelectionNotifier& selection)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      listener_(listener),
      selection_(selection),
      header_(std::string(l10n::FormatPanelMessages(panelsCatalog(*this)).midiSettingsTitle()),
              std::string(l10n::LightingHelpMessages(panelsCatalog(*this)).controlToggleMidiHint()),
              [this](bool on) { listener_.setEnabled(on); }),
      body_(std::string(l10n::LibraryViewsMessages(panelsCatalog(*this)).rescanMidiPortsTooltip()),
            std::string(l10n::LightingHelpMessages(panelsCatalog(*this)).midiOutputPanicHint()),
            std::string(l10n::MappingMessages(panelsCatalog(*this)).midiMappingNoPortsDetected())) {
  set_border_width(12);
  pack_start(header_, false, false);
  pack_start(body_, true, true);
  body_.refresh().signal_clicked().connect([this] { lifetime_.spawn(selection_.refresh(), "MIDI refresh", "midi"); });
  body_.panic().signal_clicked().connect([this] { sendMidiPanicIfEnabled(listener_); });
  // update() deletes every check box, and a tick may change the selection while that box is still
  // inside its own toggled signal. Going through idle_ moves the rebuild out of the signal.
  watches_.push_back(listener_.watch([this](const MidiControlState&) { idle_.schedule([this] { update(); }); }));
  watches_.push_back(selection_.watch([this](const PortSelectionState<MidiPort>&) { idle_.schedule([this] { update(); }); }));
  update();
  show_all_children();
}

MidiDevicePanel::~MidiDevicePanel() {
}

// Draws from two sources: the listener says whether the control is on, the notifier gives phase,
// ports and ticks. Both are read anew here, so it does not matter which watch asked for the
// update.
void MidiDevicePanel::update() {
  const bool on = listener_.state().enabled;
  header_.setActive(on);
  body_.panic().set_sensitive(on);
  const auto& st = selection_.state();
  body_.showPhase(st.phase, st.error);
  const auto items = [](const std::vector<MidiPort>& ports) {
    std::vector<PortListSection::Item> out;
    for (const auto& p : ports) out.push_back({p.id, p.name});
    return out;
  };
  const auto& s = st.selection;
  body_.inputs().show(items(s.inputs), s.connectedInputIds, on, [this](const std::string& id) {
    // A row knows only its id, so the port is looked up in the selection as it is at the click. If
    // the port has gone since the rows were built, nothing matches and no toggle starts.
    for (const auto& p : selection_.selection().inputs) {
      if (p.id == id) lifetime_.spawn(selection_.toggleInput(p), "MIDI tick", "midi");
    }
  });
  body_.outputs().show(items(s.outputs), s.connectedOutputIds, on, [this](const std::string& id) {
    for (const auto& p : selection_.selection().outputs) {
      if (p.id == id) lifetime_.spawn(selection_.toggleOutput(p), "MIDI tick", "midi");
    }
  });
}

// --- OscDevicePanel ---------------------------------------------------------------------------

OscDevicePanel::OscDevicePanel(OscInputController& controller, OscPortSelectionNotifier& selection,
                               OscSettingsNotifier& settings)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      controller_(controller),
      selection_(selection),
      header_(std::string(l10n::DmxSettingsMessages(panelsCatalog(*this)).oscSettingsFeatureTitle()),
              std::string(l10n::LightingHelpMessages(panelsCatalog(*this)).controlToggleOscHint()),
              [this](bool on) { controller_.setEnabled(on); }),
      body_(std::string(l10n::DmxSettingsMessages(panelsCatalog(*this)).oscSettingsReapply()),
            std::string(l10n::LightingHelpMessages(panelsCatalog(*this)).oscTargetPanicHint()),
            std::string(l10n::MappingMessages(panelsCatalog(*this)).oscMappingNoPortsConfigured())),
      settingsCard_(settings) {
  set_border_width(12);
  pack_start(header_, false, false);
  body_.extra().pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
  body_.extra().pack_start(settingsCard_, false, false);
  pack_start(body_, true, true);
  // Refresh does more here than in the MIDI panel: it first starts applying the current settings
  // to the transport again, then lists the endpoints. If the transport finishes later and emits
  // endpointsChanged, the notifier lists once more.
  body_.refresh().signal_clicked().connect([this] {
    core::spawn(controller_.transport().applySettings(oscSettings().state()), "OSC reapply", "osc");
    lifetime_.spawn(selection_.refresh(), "OSC refresh", "osc");
  });
  body_.panic().signal_clicked().connect([this] { lifetime_.spawn(sendOscPanic(controller_), "OSC panic", "osc"); });
  watches_.push_back(controller_.watch([this](const OscInputState&) { idle_.schedule([this] { update(); }); }));
  watches_.push_back(selection_.watch([this](const PortSelectionState<OscEndpoint>&) { idle_.schedule([this] { update(); }); }));
  update();
  show_all_children();
}

OscDevicePanel::~OscDevicePanel() {
}

void OscDevicePanel::update() {
  const bool on = controller_.state().enabled;
  header_.setActive(on);
  body_.panic().set_sensitive(on);
  const auto& st = selection_.state();
  body_.showPhase(st.phase, st.error);
  // Endpoints carry a label where MIDI ports have a name; in both panels the id is what ties a row
  // to its tick.
  const auto items = [](const std::vector<OscEndpoint>& ports) {
    std::vector<PortListSection::Item> out;
    for (const auto& p : ports) out.push_back({p.id, p.label});
    return out;
  };
  const auto& s = st.selection;
  body_.inputs().show(items(s.inputs), s.connectedInputIds, on, [this](const std::string& id) {
    for (const auto& p : selection_.selection().inputs) {
      if (p.id == id) lifetime_.spawn(selection_.toggleInput(p), "OSC tick", "osc");
    }
  });
  // Outputs are looked up in their own list and set, so an id used in both directions still stands
  // for two separate ticks.
  body_.outputs().show(items(s.outputs), s.connectedOutputIds, on, [this](const std::string& id) {
    for (const auto& p : selection_.selection().outputs) {
      if (p.id == id) lifetime_.spawn(selection_.toggleOutput(p), "OSC tick", "osc");
    }
  });
}

}  // namespace qzv::controls
