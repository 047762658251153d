// The footswitch, MIDI and OSC mapping screens.
#include "controls/ui/mapping_screens.h"

#include "widgets/ui/container_children.h"
#include "widgets/ui/setting_fields.h"

#include <gtkmm/drawingarea.h>

#include <cmath>

#include "controls/mapping_texts.h"
#include "controls/ui/mapping_controls.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_mapping.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/mapping.h"
#include "l10n/messages/preferences.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::controls {

namespace {

// Dereferences the result of catalogOf without a check, so a caller must pass a widget that has a
// catalog. The reference is borrowed; nothing here owns or frees it.
const l10n::AppLocalizations& screensCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

// Managed, so the container that the box is packed into owns it. A caller must pack it somewhere.
Gtk::Box& hbox(int spacing = 6) { return *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing); }

// Stands between the cause and the effect in a row. The column headers keep its place with an
// untitled entry of width 14, so the titles after it stay over their fields.
Gtk::Label& arrow() { return *Gtk::make_managed<Gtk::Label>("→"); }

// A bordered row that scrolls sideways when the window is narrow.
Gtk::Widget& rowFrame(Gtk::Box& content) {
  // The frame is managed and returned bare; the caller still has to put it in a container.
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // With no vertical scrolling the frame takes the full height of its content, and the natural
  // height is passed on as well, so a row is not squeezed to a scrolled window's small default
  // height.
  scroll->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  scroll->set_propagate_natural_height(true);
  content.set_border_width(4);
  scroll->add(content);
  scroll->get_style_context()->add_class("qzv-mapping-row");
  scroll->set_shadow_type(Gtk::SHADOW_ETCHED_IN);
  return *scroll;
}

// Takes the event as a plain number so that the MIDI and OSC enums can share it. This rests on
// both enums giving 0, 1 and 2 the same meaning; 3 and any other number get the setlist label, so
// a fifth event needs a case of its own.
std::string eventLabel(const l10n::AppLocalizations& l10n, int event) {
  const l10n::ControlMappingMessages t(l10n);
  switch (event) {
    case 0: return std::string(t.songSelectedEvent());
    case 1: return std::string(t.playbackStartedEvent());
    case 2: return std::string(t.playbackStoppedEvent());
    default: return std::string(t.setlistEntryChangedEvent());
  }
}

// The four events by their labels (the MIDI and OSC event lists have the same order).
template <class E>
Gtk::ComboBoxText& eventChooser(const Gtk::Widget& context, std::optional<E> current, std::function<void(E)> chosen) {
  // The ids are the enum numbers as text, but the handler below converts the row number back to an
  // event. The two agree only while the members are numbered from 0 without gaps and in the order
  // of enumMembers: row 2 must be the member with value 2.
  auto* combo = Gtk::make_managed<Gtk::ComboBoxText>();
  const auto& l10n = screensCatalog(context);
  for (auto e : core::enumMembers<E>()) combo->append(std::to_string(static_cast<int>(e)), eventLabel(l10n, static_cast<int>(e)));
  // Set before the signal is connected, so showing the current event does not count as a choice.
  // Without a current event the box starts with nothing selected.
  if (current) combo->set_active_id(std::to_string(static_cast<int>(*current)));
  combo->set_size_request(200, -1);
  combo->set_tooltip_text(std::string(l10n::ControlRowsMessages(l10n).midiRowEventHelp()));
  widgets::setAccessible(*combo, std::string(l10n::ControlMappingMessages(l10n).eventLabel()));
  combo->signal_changed().connect([combo, chosen] {
    // The row number is -1 when nothing is selected, and that must not be cast to an event.
    if (combo->get_active_row_number() >= 0) chosen(static_cast<E>(combo->get_active_row_number()));
  });
  return *combo;
}

// The label of a row's first data byte by its message type: "note", "cc", "prog", "—" for the
// transport messages and "d1" for an unknown one.
std::string midiData1Label(const l10n::AppLocalizations& l10n, MidiMessageType type) {
  const l10n::MappingMessages m(l10n);
  switch (type) {
    case MidiMessageType::noteOn:
    case MidiMessageType::noteOff: return std::string(m.midiMappingNoteLabel());
    case MidiMessageType::controlChange: return "cc";
    case MidiMessageType::programChange: return std::string(m.midiMappingProgramLabel());
    case MidiMessageType::other: return "d1";
    // The transport messages land here, as their types have no case above. A new type that carries
    // a number needs its own case, or its field is labelled with the dash.
    default: return "—";
  }
}

// The learn button's icon: a mortarboard in the text colour, or, while the row waits for its
// message, a filled radio button in the accent colour.
class LearnIcon : public Gtk::DrawingArea {
 public:
  explicit LearnIcon(bool waiting) : waiting_(waiting) { set_size_request(16, 16); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    auto style = get_style_context();
    // Reads the colour for the widget's present state, so the icon follows the theme when it is
    // hovered or insensitive.
    Gdk::RGBA colour = style->get_color(style->get_state());
    if (waiting_) {
      Gdk::RGBA accent;
      // The accent is a named colour that a theme may not define; the fixed blue then takes its
      // place.
      if (style->lookup_color("theme_selected_bg_color", accent)) colour = accent;
      else colour.set_rgba(0.21, 0.52, 0.89);
    }
    cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha());
    // The shapes below are drawn in a 16 by 16 square. This moves that square to the middle of the
    // space received: at 24 by 16 it shifts by 4 across and 0 down.
    cr->translate((get_allocated_width() - 16) / 2.0, (get_allocated_height() - 16) / 2.0);
    if (waiting_) {
      // At radius 6.5 and line width 1.5 the ring reaches from 5.75 to 7.25 around the centre, so
      // it stays inside the square and leaves a gap to the dot of radius 3.5.
      cr->set_line_width(1.5);
      cr->arc(8, 8, 6.5, 0, 2 * M_PI);
      cr->stroke();
      cr->arc(8, 8, 3.5, 0, 2 * M_PI);
      cr->fill();
      // True ends the handling of the draw signal, and the mortarboard below is skipped.
      return true;
    }
    // The board, the cap under it and the tassel.
    cr->move_to(8, 2);
    cr->line_to(15.5, 5.5);
    cr->line_to(8, 9);
    cr->line_to(0.5, 5.5);
    cr->close_path();
    cr->fill();
    // The cap's upper edge runs about 0.6 below the board's lower edge (9.6 against 9 in the
    // middle), which leaves a thin gap so that the two fills do not merge into one blot.
    cr->move_to(3.8, 7.6);
    cr->line_to(3.8, 11);
    cr->curve_to(5.5, 13.2, 10.5, 13.2, 12.2, 11);
    cr->line_to(12.2, 7.6);
    cr->line_to(8, 9.6);
    cr->close_path();
    cr->fill();
    cr->set_line_width(1);
    cr->move_to(14.5, 5.8);
    cr->line_to(14.5, 11);
    cr->stroke();
    cr->rectangle(13.6, 10.5, 1.8, 2.5);
    cr->fill();
    return true;
  }

 private:
  // Fixed for the life of the icon. A row that starts or stops learning needs a new icon, which is
  // why the waiting flag is part of rowKey.
  bool waiting_;
};

// The learn button of a row: waiting while the row is the learn target.
Gtk::Button& learnButton(bool waiting, const std::string& learn, const std::string& wait, std::function<void()> pressed) {
  // The button keeps no learn state of its own: a click only runs the callback, and the new look
  // comes when the row is built again from the controller's state.
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->add(*Gtk::make_managed<LearnIcon>(waiting));
  b->set_relief(Gtk::RELIEF_NONE);
  // The button shows only a drawing, so this text has to serve both as its tooltip and as its
  // accessible name.
  const std::string& name = waiting ? wait : learn;
  b->set_tooltip_text(name);
  widgets::setAccessible(*b, name);
  b->signal_clicked().connect(pressed);
  return *b;
}

// What a row shows besides its mapping: its place, whether it learns, the devices offered.
std::string rowKey(const nlohmann::ordered_json& mapping, int index, bool waiting,
                   const std::vector<DeviceEntry>& devices = {}) {
  // A row's handlers hold the mapping and the index they were built with, so both belong in the
  // key: a row kept after either changed would act on old values. For a learning row at index 2
  // with one offline device "a" named "Pad", the key is the mapping's JSON followed by
  // "|2|learning|a=Pad~". Anything new that a row displays must be added here too.
  std::string key = mapping.dump() + "|" + std::to_string(index) + (waiting ? "|learning" : "|");
  for (const auto& d : devices) key += "|" + d.value.value_or("") + "=" + d.label + (d.offline ? "~" : "");
  return key;
}

// Sets the whole body inert (45 % opacity, no input) while the control is off.
void setEditable(Gtk::Widget& body, bool editable) {
  // Insensitivity passes down to the children, so one call covers the sections, the rows and the
  // footer. The line above the scrolled area is not inside the body and keeps its normal look.
  body.set_opacity(editable ? 1.0 : 0.45);
  body.set_sensitive(editable);
}

// Keeps the order of the ports and drops those whose id is not in the connected set. The entries
// are therefore marked as not offline; a mapping's device that is absent from the list is left to
// deviceChooser.
template <class Port>
std::vector<DeviceEntry> connectedEntries(const std::vector<Port>& ports, const std::set<std::string>& connected,
                                          bool stripKind) {
  std::vector<DeviceEntry> out;
  for (const auto& p : ports) {
    if (!connected.count(p.id)) continue;
    std::string value = p.id;
    // Cuts the text up to and including the first colon: "x:Pad:2" becomes "Pad:2". Without a
    // colon, find returns npos, adding 1 wraps to 0, and the value stays whole.
    if (stripKind) value = value.substr(value.find(':') + 1);
    // Only the branch for the given port type is instantiated, so a port type needs just the
    // member that its own branch reads, name or label.
    if constexpr (std::is_same_v<Port, MidiPort>) {
      out.push_back({value, p.name, false});
    } else {
      out.push_back({value, p.label, false});
    }
  }
  return out;
}

// A callback that hands `update` a copy of `mapping` with one field set to the chosen value, when
// that changes it.
template <class V, class Update, class M, class F>
std::function<void(V)> setField(Update update, M mapping, F M::*field) {
  // Captures by value, because the callback lives as long as the field in the row, well after the
  // build has ended. The copy starts from the mapping as it was when the row was built: for a
  // channel of 3, choosing 3 does nothing, while choosing 5 sends the whole mapping with only the
  // channel altered. A row must therefore be rebuilt after a change, or its next edit would bring
  // back the old values of the other fields.
  return [update, mapping, field](V value) {
    if (mapping.*field == value) return;
    M next = mapping;
    next.*field = value;
    update(next);
  };
}

// The row's duplicate and delete buttons.
void addRowEditButtons(Gtk::Box& row, const l10n::AppLocalizations& l10n, std::function<void()> duplicate,
                       std::function<void()> remove) {
  row.pack_start(iconButton("edit-copy-symbolic", std::string(l10n::ControlRowsMessages(l10n).duplicateAction()), duplicate),
                 false, false);
  row.pack_start(iconButton("user-trash-symbolic", std::string(l10n::CommonMessages(l10n).deleteAction()), remove), false,
                 false);
}

}  // namespace

// --- frame ------------------------------------------------------------------------------------

MappingScreenFrame::MappingScreenFrame(const std::string& title, std::string helpAnchor, int sections)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), helpAnchor_(std::move(helpAnchor)), line_(Gtk::ORIENTATION_VERTICAL), body_(Gtk::ORIENTATION_VERTICAL, 10) {
  // The banner and the line are packed outside the scrolled window, so they stay in place while
  // the sections and the footer scroll.
  pack_start(mappingBanner(title), false, false);
  pack_start(line_, false, false);
  body_.set_border_width(16);
  for (int i = 0; i < sections; ++i) {
    // Held by pointer so that a section keeps its address when the vector grows; the body goes on
    // referring to the widgets inside it.
    auto& section = *sections_.emplace_back(std::make_unique<MappingSection>());
    if (i > 0) section.top.set_margin_top(10);  // the gap between the sections
    body_.pack_start(section.top, false, false);
    body_.pack_start(section.rows, false, false);
  }
  body_.pack_start(footer_, false, false);
  scroll_.add(body_);
  // The page itself does not scroll sideways. Rows wider than the window do so on their own,
  // inside the frames made by rowFrame.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_vexpand(true);
  pack_start(scroll_, true, true);
}

MappingScreenFrame::~MappingScreenFrame() {
}

// Empties only what a rebuild packs afresh, the section tops and the footer. The rows are left
// alone because they are updated by id and key between begin and end, and the line is refreshed
// separately.
void MappingScreenFrame::clear() {
  for (auto& section : sections_) widgets::deleteChildren(section->top);
  widgets::deleteChildren(footer_);
}

// --- footswitch -------------------------------------------------------------------------------

FootswitchMappingsScreen::FootswitchMappingsScreen(FootswitchController& controller)
    : MappingScreenFrame(std::string(l10n::FormatPanelMessages(screensCatalog(*this)).footswitchSettingsTitle()), "manual.footswitchMappings", 1),
      controller_(controller) {
  lastInput_.set_xalign(0);
  lastInput_.set_margin_start(12);
  lastInput_.set_margin_top(6);
  lastInput_.set_margin_bottom(6);
  line().pack_start(lastInput_, false, false);
  // The rebuild is scheduled instead of run inside the notification. A change can start in a row's
  // own handler, such as the trigger box calling updateMapping, and replacing the rows there could
  // destroy the widget whose signal is still being delivered.
  watches_.push_back(controller_.watch([this](const FootswitchState&) { idle_.schedule([this] { rebuild(); }); }));
  // The first fill is done directly, without waiting for a change of state.
  rebuild();
}

void FootswitchMappingsScreen::rebuild() {
  const auto& s = controller_.state();
  const auto& l10n = screensCatalog(*this);
  const l10n::MappingMessages m(l10n);
  // Updated in place, as this label is a member that lives as long as the screen; clear does not
  // touch it.
  lastInput_.set_text(lastInputLine(l10n, s));
  clear();
  auto& section = this->section(0);
  auto& content = section.top;
  content.pack_start(mappingSectionHeader(*this, std::string(m.footswitchMappingsTitle()),
                                          [this] {
                                            // Reads the state at the moment of the click and not
                                            // the one this rebuild saw, so the new mapping takes
                                            // the latest key pressed. If there has been none, the
                                            // key fields keep their defaults and the mapping is
                                            // still added.
                                            const auto& key = controller_.state().lastKey;
                                            FootswitchMapping n;
                                            n.id = newMappingId("fs_");
                                            if (key) {
                                              n.physicalKeyId = key->physicalKeyId;
                                              n.logicalKeyLabel = key->label;
                                              n.ctrl = key->ctrl;
                                              n.shift = key->shift;
                                              n.alt = key->alt;
                                              n.meta = key->meta;
                                            }
                                            n.action = commands::CommandId::nextSong;
                                            controller_.addMapping(n);
                                          },
                                          true),
                     false, false);
  if (s.mappings.empty()) {
    content.pack_start(mappingHint(std::string(m.footswitchNoMappings())), false, false);
  } else {
    const std::string actionHint(l10n::CommonMessages(l10n).controlRowActionHint());
    // The widths repeat those of the cells built below: key 180, trigger 100, arrow 14, action
    // 180. Change a width in both places, or the titles drift away from their columns.
    content.pack_start(mappingColumnHeader({{std::string(m.footswitchColumnKey()), 180, {}},
                                            {std::string(m.footswitchColumnTrigger()), 100,
                                             std::string(l10n::ControlMappingMessages(l10n).pedalPressKindHint())},
                                            {"", 14, {}},
                                            {std::string(l10n::AccountModesMessages(l10n).actionLabel()), 180, actionHint}},
                                           120),
                       false, false);
  }
  // Rows are offered between begin and end, in display order, each under its mapping's id. The id
  // has to be unique, which is why a duplicated mapping gets a new one.
  section.rows.begin();
  for (int i = 0; i < static_cast<int>(s.mappings.size()); ++i) {
    const FootswitchMapping mapping = s.mappings[static_cast<std::size_t>(i)];
    // An empty learn target equals no id, so at rest no row is waiting.
    const bool waiting = s.learnTarget == mapping.id;
    // The builder captures this pass's locals by reference, so it may only run during the call.
    // The signal handlers made inside it outlive the pass and therefore capture copies.
    section.rows.row(mapping.id, rowKey(mapping.toJson(), i, waiting), [&]() -> Gtk::Widget& {
      auto& row = hbox();
      const std::string keyText = footswitchKeyText(l10n, mapping);
      // The handle carries the row's index as the source of a drag, under the same group name that
      // acceptRowDrops gets below. The two names must match for a drop to be taken.
      row.pack_start(*Gtk::make_managed<MappingDragHandle>("footswitch", i, keyText), false, false);
      auto* key = Gtk::make_managed<Gtk::Label>(keyText);
      key->set_size_request(180, -1);
      key->set_xalign(0);
      key->set_ellipsize(Pango::ELLIPSIZE_END);
      key->get_style_context()->add_class("monospace");
      row.pack_start(*key, false, false);
      auto* trigger = Gtk::make_managed<Gtk::ComboBoxText>();
      // The enum's name is the id and the translated label only the text, so reading the choice
      // back does not depend on the language.
      for (auto t : core::enumMembers<FootswitchTrigger>()) trigger->append(std::string(core::enumName(t)), triggerLabel(l10n, t));
      trigger->set_active_id(std::string(core::enumName(mapping.trigger)));
      trigger->set_size_request(100, -1);
      trigger->set_tooltip_text(std::string(l10n::ControlMappingMessages(l10n).pedalPressKindHint()));
      widgets::setAccessible(*trigger, std::string(m.footswitchColumnTrigger()) + " " + keyText);
      trigger->signal_changed().connect([this, trigger, mapping] {
        // Three cases end here without an update: nothing selected, an id that names no trigger,
        // and the trigger the mapping already has.
        if (auto t = core::enumFromName<FootswitchTrigger>(trigger->get_active_id().raw()); t && *t != mapping.trigger) {
          auto next = mapping;
          next.trigger = *t;
          controller_.updateMapping(next);
        }
      });
      row.pack_start(*trigger, false, false);
      row.pack_start(arrow(), false, false);
      row.pack_start(actionChooser(*this, mapping.action,
                                   setField<commands::CommandId>([this](FootswitchMapping next) { controller_.updateMapping(next); },
                                                       mapping, &FootswitchMapping::action)),
                     false, false);
      row.pack_start(learnButton(waiting, std::string(m.footswitchLearnFromNextKey()), std::string(m.footswitchWaitingForKey()),
                                 [this, waiting, id = mapping.id] {
                                   // A second press cancels: a waiting row clears the target, any
                                   // other row makes itself the target. Since there is one target,
                                   // starting to learn on one row takes it from another.
                                   controller_.setLearnTarget(waiting ? std::nullopt : std::optional<std::string>(id));
                                 }),
                     false, false);
      addRowEditButtons(
          row, l10n,
          [this, mapping] {
            // The copy differs from its source only in the id. With the same id, later updates and
            // removals could not tell the two apart.
            auto copy = mapping;
            copy.id = newMappingId("fs_");
            controller_.addMapping(copy);
          },
          [this, id = mapping.id] { controller_.removeMapping(id); });
      auto& frame = rowFrame(row);
      acceptRowDrops(frame, "footswitch", i, [this](int from, int to) { reorder(from, to); });
      return frame;
    });
  }
  section.rows.end();
  auto& pairing = mappingHint(std::string(m.footswitchPairingHint()));
  pairing.set_margin_top(24);
  footer().pack_start(pairing, false, false);
  // GTK 3 widgets start out hidden, and the ones packed by this rebuild came after the screen may
  // already have been shown.
  content.show_all();
  footer().show_all();
  line().show_all();
}

// --- MIDI and OSC -----------------------------------------------------------------------------

namespace {

// The texts and sizes of the MIDI and of the OSC screen, one row each: a text is the catalog
// message of the mapping (m) or control-mapping (cm) messages named here.
struct DirectionalScreenKind {
  using Text = std::string_view (l10n::MappingMessages::*)() const;
  using HintText = std::string_view (l10n::ControlMappingMessages::*)() const;
  // The two constants below fill this struct by position. The text members share one type, so two
  // of them in the wrong order would still compile and only show the wrong wording.
  const char* idPrefix;
  const char* dragKind;
  bool stripDeviceKind;
  // Must equal the width of the device column in the header that the screen's columns function
  // builds: 120 for MIDI, 140 for OSC.
  int deviceWidth;
  int footerMargin;
  Text anyDevice, noDevices;
  HintText inDeviceHint, outDeviceHint;
  Text inTitle, outTitle, inEmpty, learn, waiting, tip, enableInSidebar;
};

using MM = l10n::MappingMessages;
using CM = l10n::ControlMappingMessages;
// Holds pointers to the message functions and not their texts, since the language is known only
// once a screen asks its catalog. That also lets the table be constexpr.
constexpr DirectionalScreenKind kMidiScreen{
    "m_", "midi", true, 120, 24,
    &MM::midiMappingAnyDevice, &MM::midiMappingNoActiveDevices, &CM::midiInputHint, &CM::midiOutputHint,
    &MM::midiMappingInboundTitle, &MM::midiMappingOutboundTitle, &MM::midiMappingNoInbound, &MM::midiMappingLearnFromNext,
    &MM::midiMappingWaiting, &MM::midiMappingOutputsTip, &MM::midiMappingEnableInSidebar};
constexpr DirectionalScreenKind kOscScreen{
    "o_", "osc", false, 140, 40,
    &MM::oscMappingAnyPort, &MM::oscMappingNoActivePorts, &CM::oscListenPortHint, &CM::oscTargetHint,
    &MM::oscMappingInboundTitle, &MM::oscMappingOutboundTitle, &MM::oscMappingNoInbound, &MM::oscMappingLearnFromNext,
    &MM::oscMappingWaiting, &MM::oscMappingSetupTip, &MM::oscMappingEnableInSidebar};

// What tells the MIDI and OSC screens apart: both list inbound mappings (device, match, action, learn)
// and outbound ones (device, event, what is sent) in two sections.
template <class Mapping>
struct DirectionalScreen {
  using Update = std::function<void(Mapping)>;
  std::string idPrefix;   // of new mapping ids
  std::string dragKind;   // "midi" / "osc": rows are dragged within "<kind>-in" or "<kind>-out"
  bool stripDeviceKind = false;
  int deviceWidth = 120;
  std::string anyDevice, noDevices, inDeviceHint, outDeviceHint;
  std::string inTitle, outTitle, inEmpty, outEmpty, learn, waiting, tip, enableInSidebar;
  int footerMargin = 24;

  // Calls each message through its pointer and keeps the text as a string of its own. outEmpty has
  // no entry in the table because both screens use the same message for it.
  DirectionalScreen(const DirectionalScreenKind& kind, const l10n::MappingMessages& m, const l10n::ControlMappingMessages& cm)
      : idPrefix(kind.idPrefix),
        dragKind(kind.dragKind),
        stripDeviceKind(kind.stripDeviceKind),
        deviceWidth(kind.deviceWidth),
        anyDevice((m.*kind.anyDevice)()),
        noDevices((m.*kind.noDevices)()),
        inDeviceHint((cm.*kind.inDeviceHint)()),
        outDeviceHint((cm.*kind.outDeviceHint)()),
        inTitle((m.*kind.inTitle)()),
        outTitle((m.*kind.outTitle)()),
        inEmpty((m.*kind.inEmpty)()),
        outEmpty(cm.noOutboundMappingsYet()),
        learn((m.*kind.learn)()),
        waiting((m.*kind.waiting)()),
        tip((m.*kind.tip)()),
        enableInSidebar((m.*kind.enableInSidebar)()),
        footerMargin(kind.footerMargin) {}
  // These four functions must be set before buildDirectionalSections, as calling an empty
  // std::function throws. This one is copied into the add button's handler and runs long after the
  // rebuild has returned, so it must not capture the rebuild's locals by reference.
  std::function<Mapping(bool in)> newMapping;
  // Unlike newMapping, this function and the two below are called only while the sections are
  // being built, so they may refer to the rebuild's locals.
  std::function<Gtk::Widget&(bool in)> columns;
  std::function<std::string(const Mapping&)> dragLabel;
  // The fields between the device (inbound) or the event (outbound) and the action.
  std::function<void(Gtk::Box& row, const Mapping&, bool in, const Update&)> fields;
};

// Fills the screen's inbound and outbound sections with `state`'s mappings.
template <class Mapping, class Event, class State, class Selection, class Controller, class Reorder>
void buildDirectionalSections(MappingScreenFrame& screen, const State& s, const Selection& sel, Controller& controller,
                              const DirectionalScreen<Mapping>& d, Reorder reorder) {
  using Direction = decltype(Mapping::direction);
  const auto& l10n = screensCatalog(screen);
  const l10n::ControlMappingMessages cm(l10n);
  const bool editable = s.enabled;
  // Set on every rebuild and not only when switching off, because the same body must also become
  // usable again when the control is switched on.
  setEditable(screen.body(), editable);
  // Keeps a reference to the controller, and the handlers in the rows keep copies of this
  // function, so the controller must outlive the screen's widgets.
  const typename DirectionalScreen<Mapping>::Update update = [&controller](Mapping next) { controller.updateMapping(next); };
  for (auto direction : {Direction::inbound, Direction::outbound}) {
    const bool in = direction == Direction::inbound;
    // Needs a frame constructed with two sections: inbound goes to 0, outbound to 1.
    auto& section = screen.section(in ? 0 : 1);
    auto& content = section.top;
    // While the control is off, the header gets an empty function in place of an add action.
    content.pack_start(mappingSectionHeader(screen, in ? d.inTitle : d.outTitle,
                                            editable ? std::function<void()>([&controller, make = d.newMapping, in] {
                                              controller.addMapping(make(in));
                                            })
                                                     : std::function<void()>()),
                       false, false);
    // From here on an index counts within one direction. With mappings in, out, in, the third one
    // is row 1 of the inbound section, so the reorder callback must be given the direction along
    // with the indices.
    std::vector<Mapping> rows;
    for (const auto& mapping : s.mappings) {
      if (mapping.direction == direction) rows.push_back(mapping);
    }
    // The cast gives both branches the same type, and only the chosen widget is made: the hint for
    // an empty list, or the column titles.
    content.pack_start(rows.empty() ? static_cast<Gtk::Widget&>(mappingHint(in ? d.inEmpty : d.outEmpty)) : d.columns(in),
                       false, false);
    content.show_all();
    // Inbound rows choose among the connected inputs, outbound rows among the connected outputs.
    // The list is also part of the row key, so plugging in a device changes the key of the rows
    // that offer it.
    const auto devices = in ? connectedEntries(sel.inputs, sel.connectedInputIds, d.stripDeviceKind)
                            : connectedEntries(sel.outputs, sel.connectedOutputIds, d.stripDeviceKind);
    const std::string dragKind = d.dragKind + (in ? "-in" : "-out");
    section.rows.begin();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      const Mapping mapping = rows[static_cast<std::size_t>(i)];
      // Only inbound rows can wait, as outbound ones have no learn button.
      const bool waiting = in && s.learnTarget == mapping.id;
      section.rows.row(mapping.id, rowKey(mapping.toJson(), i, waiting, devices), [&]() -> Gtk::Widget& {
      auto& row = hbox();
      row.pack_start(*Gtk::make_managed<MappingDragHandle>(dragKind, i, d.dragLabel(mapping)), false, false);
      // The offline text callback borrows cm, which is local to this build, so it is valid only
      // until this function returns.
      row.pack_start(deviceChooser(devices, mapping.deviceId, d.anyDevice, d.noDevices,
                                   [&cm](const std::string& id) { return cm.deviceOffline(id); },
                                   in ? d.inDeviceHint : d.outDeviceHint, d.deviceWidth,
                                   setField<std::optional<std::string>>(update, mapping, &Mapping::deviceId)),
                     false, false);
      // The arrow sits between cause and effect, so its place depends on the direction: an
      // outbound row reads device, event, arrow, fields; an inbound one reads device, fields,
      // arrow, action.
      if (!in) {
        row.pack_start(eventChooser<Event>(screen, mapping.event, setField<Event>(update, mapping, &Mapping::event)), false,
                       false);
        row.pack_start(arrow(), false, false);
      }
      d.fields(row, mapping, in, update);
      if (in) {
        row.pack_start(arrow(), false, false);
        row.pack_start(actionChooser(screen, mapping.action, setField<commands::CommandId>(update, mapping, &Mapping::action)), false,
                       false);
        row.pack_start(learnButton(waiting, d.learn, d.waiting,
                                   [&controller, waiting, id = mapping.id] {
                                     controller.setLearnTarget(waiting ? std::nullopt : std::optional<std::string>(id));
                                   }),
                       false, false);
      }
      addRowEditButtons(
          row, l10n,
          [&controller, mapping, prefix = d.idPrefix] {
            auto copy = mapping;
            copy.id = newMappingId(prefix);
            controller.addMapping(copy);
          },
          [&controller, id = mapping.id] { controller.removeMapping(id); });
      auto& frame = rowFrame(row);
      // The group name includes the direction, so a row cannot be dropped in the other section,
      // where its index would point to a different mapping.
      acceptRowDrops(frame, dragKind, i, [reorder, direction](int from, int to) { reorder(direction, from, to); });
      return frame;
      });
    }
    section.rows.end();
  }
  // While the control is off, the tip gives way to the hint on where to enable it. The footer is
  // packed once, after both sections.
  auto& footer = mappingHint(editable ? d.tip : d.enableInSidebar);
  footer.set_margin_top(d.footerMargin);
  screen.footer().pack_start(footer, false, false);
  screen.footer().show_all();
}

}  // namespace

// --- MIDI -------------------------------------------------------------------------------------

MidiMappingsScreen::MidiMappingsScreen(MidiControlListener& listener, MidiPortSelectionNotifier& ports)
    : MappingScreenFrame(std::string(l10n::FormatPanelMessages(screensCatalog(*this)).midiSettingsTitle()), "manual.midiMappings", 2),
      listener_(listener),
      ports_(ports) {
  follow<MidiControlState>(listener_, ports_, shown_);
}

void MidiMappingsScreen::rebuildLine() {
  // The strip is made anew each time, so the old one has to go first or they would pile up.
  widgets::deleteChildren(line());
  const auto& s = listener_.state();
  const auto& l10n = screensCatalog(*this);
  std::optional<std::string> text;
  // The state may still hold a message while the control is off; it is then withheld, and so is
  // the action below.
  if (s.enabled && s.lastMessage) text = midiMessageText(l10n, *s.lastMessage);
  line().pack_start(lastInboundStrip(*this, text, s.enabled ? s.lastAction : std::nullopt), false, false);
  line().show_all();
}

void MidiMappingsScreen::rebuild() {
  // Works on a copy without the last message and action, which only rebuildLine displays. As
  // shown_ keeps this reduced state, two states that differ only in the latest message look the
  // same in it, and incoming traffic alone gives no reason to rebuild the rows.
  auto s = listener_.state();
  s.lastMessage.reset();
  s.lastAction.reset();
  shown_ = s;
  const auto& l10n = screensCatalog(*this);
  const l10n::MappingMessages m(l10n);
  const l10n::ControlMappingMessages cm(l10n);
  const l10n::ControlRowsMessages cr(l10n);
  DirectionalScreen<MidiMapping> d(kMidiScreen, m, cm);
  d.newMapping = [](bool in) {
    MidiMapping n;
    n.id = newMappingId("m_");
    n.direction = in ? MidiMappingDirection::inbound : MidiMappingDirection::outbound;
    // An inbound mapping starts as "other" with number 0, so midiData1Label gives its field the
    // label "d1". An outbound one starts as a control change with number 64, labelled "cc".
    n.messageType = in ? MidiMessageType::other : MidiMessageType::controlChange;
    n.data1 = in ? 0 : 64;
    // Only the field that belongs to the direction is set, an action for inbound or an event for
    // outbound; the other keeps its default.
    if (in) n.action = commands::CommandId::playPause;
    if (!in) n.event = MidiAppEvent::playbackStarted;
    return n;
  };
  d.columns = [&](bool in) -> Gtk::Widget& {
    if (in) {
      // The titles follow the order in which a row packs its cells, with the same widths for the
      // device (120) and the blank over the arrow (14). The value column is 120 here but 60 for
      // outbound, since an inbound row has a match chip and an outbound one a plain number.
      return mappingColumnHeader({{std::string(cr.deviceLabel()), 120, std::string(cm.midiInputHint())},
                                  {std::string(cm.typeLabel()), 92, {}},
                                  {std::string(cm.channelLabel()), 60, std::string(cr.midiRowChannelHelp())},
                                  {std::string(cm.noteOrCcLabel()), 60, std::string(cr.midiRowNumberHelp())},
                                  {std::string(cm.valueLabel()), 120, std::string(cm.midiMatchValueHint())},
                                  {"", 14, {}},
                                  {std::string(l10n::AccountModesMessages(l10n).actionLabel()), 180, {}}},
                                 96);
    }
    // The event column is 200 wide, the size that eventChooser requests. The arrow comes before
    // the type here, as the message is what gets sent.
    return mappingColumnHeader({{std::string(cr.deviceLabel()), 120, std::string(cm.midiOutputHint())},
                                {std::string(cm.eventLabel()), 200, std::string(cr.midiRowEventHelp())},
                                {"", 14, {}},
                                {std::string(cm.typeLabel()), 92, {}},
                                {std::string(cm.channelLabel()), 60, std::string(cr.midiRowChannelHelp())},
                                {std::string(cm.noteOrCcLabel()), 60, std::string(cr.midiRowNumberHelp())},
                                {std::string(cm.valueLabel()), 60, std::string(cm.midiSendValueHint())}},
                               64);
  };
  d.dragLabel = [&l10n](const MidiMapping& mapping) { return midiMessageTypeLabel(l10n, mapping.messageType); };
  d.fields = [&](Gtk::Box& row, const MidiMapping& mapping, bool in, const DirectionalScreen<MidiMapping>::Update& update) {
    row.pack_start(midiTypeChooser(*this, mapping.messageType, setField<MidiMessageType>(update, mapping, &MidiMapping::messageType)),
                   false, false);
    // Channels are stored and shown as 1 to 16, not as the 0 to 15 found in a MIDI status byte.
    row.pack_start(mappingNumberField(std::string(cm.channelFieldHint()), std::string(cr.midiRowChannelHelp()), mapping.channel, 1,
                                      16, setField<int>(update, mapping, &MidiMapping::channel)),
                   false, false);
    // A MIDI data byte has seven bits, hence 0 to 127. The label depends on the message type, so
    // it changes when the row is rebuilt with another type.
    row.pack_start(mappingNumberField(midiData1Label(l10n, mapping.messageType), std::string(cr.midiRowNumberHelp()), mapping.data1,
                                      0, 127, setField<int>(update, mapping, &MidiMapping::data1)),
                   false, false);
    // A program change has a single data byte, so the row gets no value field. The stored value is
    // not altered and shows again if the type is changed back.
    if (mapping.messageType == MidiMessageType::programChange) return;
    if (in) {
      // Inbound matching takes an optional number, so having no value is a state of its own,
      // distinct from matching 0. The outbound value below is a plain number, because something
      // must be sent.
      row.pack_start(*Gtk::make_managed<MidiValueMatchChip>(*this, std::string(cm.valueFieldHint()), mapping.data2Match,
                                                             setField<std::optional<int>>(update, mapping, &MidiMapping::data2Match),
                                                             std::string(cm.midiMatchValueHint())),
                     false, false);
    } else {
      row.pack_start(mappingNumberField(std::string(cm.valueFieldHint()), std::string(cm.midiSendValueHint()), mapping.data2Value, 0,
                                        127, setField<int>(update, mapping, &MidiMapping::data2Value)),
                     false, false);
    }
  };
  // Has to come before the sections are filled; otherwise the headers and the footer of the last
  // rebuild would remain beside the new ones.
  clear();
  // Until the port selection has its data, an empty one is used and the rows offer no connected
  // devices. The conditional yields a temporary, whose life the reference extends to the end of
  // this function.
  const auto& sel = ports_.state().phase == SelectionPhase::data ? ports_.selection() : MidiPortSelection{};
  buildDirectionalSections<MidiMapping, MidiAppEvent>(*this, s, sel, listener_, d,
                                                      [this](MidiMappingDirection dir, int from, int to) { reorder(dir, from, to); });
}

// --- OSC --------------------------------------------------------------------------------------

OscMappingsScreen::OscMappingsScreen(OscInputController& controller, OscPortSelectionNotifier& ports)
    : MappingScreenFrame(std::string(l10n::DmxSettingsMessages(screensCatalog(*this)).oscSettingsFeatureTitle()), "manual.oscSettings", 2),
      controller_(controller),
      ports_(ports) {
  follow<OscInputState>(controller_, ports_, shown_);
}

void OscMappingsScreen::rebuildLine() {
  widgets::deleteChildren(line());
  const auto& s = controller_.state();
  std::optional<std::string> text;
  // As on the MIDI screen, a message left over from before the control was switched off is not
  // displayed.
  if (s.enabled && s.lastMessage) text = oscMessageText(*s.lastMessage);
  line().pack_start(lastInboundStrip(*this, text, s.enabled ? s.lastAction : std::nullopt), false, false);
  line().show_all();
}

void OscMappingsScreen::rebuild() {
  // The copy loses the last message and action for the same reason as in the MIDI rebuild: they
  // belong to the line, and shown_ must not differ because of them.
  auto s = controller_.state();
  s.lastMessage.reset();
  s.lastAction.reset();
  shown_ = s;
  const auto& l10n = screensCatalog(*this);
  const l10n::MappingMessages m(l10n);
  const l10n::ControlMappingMessages cm(l10n);
  const l10n::ControlRowsMessages cr(l10n);
  DirectionalScreen<OscMapping> d(kOscScreen, m, cm);
  d.newMapping = [](bool in) {
    OscMapping n;
    n.id = newMappingId("o_");
    n.direction = in ? OscMappingDirection::inbound : OscMappingDirection::outbound;
    if (in) {
      n.action = commands::CommandId::playPause;
    } else {
      // An outbound mapping starts with an address and one argument already filled in; "i" is the
      // OSC type tag for a 32-bit integer.
      n.address = "/tamberlo/playback";
      n.outboundArgs = {{"i", "1"}};
      n.event = OscAppEvent::playbackStarted;
    }
    return n;
  };
  d.columns = [&](bool in) -> Gtk::Widget& {
    if (in) {
      // The widths match the cells: 140 is the device width in kOscScreen and 220 the address
      // field's. The argument column also passes a shorter form of its title, as it is only 90
      // wide.
      return mappingColumnHeader({{std::string(cr.deviceLabel()), 140, std::string(cm.oscListenPortHint())},
                                  {std::string(cm.addressLabel()), 220, std::string(cm.oscListenAddressHint())},
                                  {std::string(m.oscMappingArgMatch()), 90, std::string(cm.oscMatchArgumentHint()), std::string(m.oscMappingArgMatchShort())},
                                  {"", 14, {}},
                                  {std::string(l10n::AccountModesMessages(l10n).actionLabel()), 180, {}}},
                                 96);
    }
    return mappingColumnHeader({{std::string(cr.deviceLabel()), 140, std::string(cm.oscTargetHint())},
                                {std::string(cm.eventLabel()), 200, std::string(cr.midiRowEventHelp())},
                                {"", 14, {}},
                                {std::string(cm.addressLabel()), 220, std::string(cm.oscSendAddressHint())},
                                {std::string(m.oscMappingArgsHint()), 180, std::string(l10n::PreferencesMessages(l10n).oscArgumentsHint()),
                                 std::string(m.oscMappingArgsHintShort())}},
                               64);
  };
  // A mapping without an address is labelled with a dash, so the drag handle does not get an empty
  // name.
  d.dragLabel = [](const OscMapping& mapping) { return mapping.address.empty() ? std::string("—") : mapping.address; };
  d.fields = [&](Gtk::Box& row, const OscMapping& mapping, bool in, const DirectionalScreen<OscMapping>::Update& update) {
    auto* address = Gtk::make_managed<widgets::MonospaceSettingField>(
        std::string(cm.addressLabel()), std::string(in ? cm.oscListenAddressHint() : cm.oscSendAddressHint()), 220,
        [update, mapping](const std::string& text) {
          // Compares with the address the row was built with, so committing the field unchanged
          // sends no update.
          if (text == mapping.address) return;
          auto next = mapping;
          next.address = text;
          update(next);
        });
    address->set_text(mapping.address);
    address->set_placeholder_text(std::string(cm.addressFieldHint()));
    row.pack_start(*address, false, false);
    // An inbound row ends with the optional argument match; the argument list after this branch is
    // for outbound rows only.
    if (in) {
      row.pack_start(*Gtk::make_managed<ToggleValueField>(*this, std::string(m.oscMappingArgLabel()), mapping.argMatch,
                                                           setField<std::optional<std::string>>(update, mapping, &OscMapping::argMatch),
                                                           std::string(cm.oscMatchArgumentHint())),
                     false, false);
      return;
    }
    auto* args = Gtk::make_managed<widgets::MonospaceSettingField>(
        std::string(m.oscMappingArgumentsLabel()), std::string(l10n::PreferencesMessages(l10n).oscArgumentsHint()), 180,
        [update, mapping](const std::string& text) {
          auto next = mapping;
          next.outboundArgs = parseOscArgSpecs(text);
          // Compares the parsed arguments and not the text, so an edit that parses to the same
          // list causes no update.
          if (next.outboundArgs != mapping.outboundArgs) update(next);
        });
    // The text is formatted from the stored arguments, so after a rebuild the field shows this
    // form and not necessarily the one that was typed.
    args->set_text(oscArgSpecsText(mapping.outboundArgs));
    row.pack_start(*args, false, false);
  };
  clear();
  buildDirectionalSections<OscMapping, OscAppEvent>(*this, s, ports_.selection(), controller_, d,
                                                    [this](OscMappingDirection dir, int from, int to) { reorder(dir, from, to); });
}

}  // namespace qzv::controls
