// The OSC settings card and its pieces.
#include "controls/ui/osc_settings_card.h"

#include <algorithm>
#include <cmath>

#include "chordpro/text_util.h"
#include "controls/mapping_texts.h"
#include "l10n/messages/common.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/lighting_help.h"
#include "l10n/messages/mapping.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/setting_fields.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/container_children.h"

namespace qzv::controls {

namespace {

// Dereferences the lookup's result, so a catalog must be found for the widget. The row and the
// card call this from their constructors, before they have a parent.
const l10n::AppLocalizations& cardCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

constexpr int kArrowSize = 12;
constexpr int kArrowGap = 6;
// With the arrow and its gap, this puts 12 + 6 + 8 = 26 pixels around the label. The 38 reserved
// below therefore leave at least 12 for the rule when the label is cut to fit.
constexpr int kLineGap = 8;
// The label never takes the last 38 pixels of the line: room for the arrow and the rule.
constexpr int kLabelReserve = 38;

// Sets the text only when it differs, so that a field already showing it keeps its cursor and
// selection.
void keepInStep(Gtk::Entry& entry, const std::string& text) {
  if (entry.get_text() != text) entry.set_text(text);
}

core::TextStyle headerStyle(const Gtk::Widget& w) {
  core::TextStyle s;
  s.size = 10;
  s.weight = 700;
  s.letterSpacing = 0.4;
  s.color = widgets::mutedSchemeColor(widgets::themeOf(w));
  return s;
}

core::TextStyle switchLabelStyle(const Gtk::Widget& w) {
  core::TextStyle s;
  s.size = 11;
  s.color = widgets::themeOnSurfaceColor(widgets::themeOf(w));
  return s;
}

}  // namespace

// --- OscGroupHeader ---------------------------------------------------------------------------

OscGroupHeader::OscGroupHeader(Arrow arrow, const std::string& label)
    : arrow_(Gtk::make_managed<Gtk::DrawingArea>()),
      line_(Gtk::make_managed<Gtk::DrawingArea>()),
      label_(Gtk::make_managed<widgets::WrappingLabel>(label, std::vector<std::string>{}, std::nullopt, 3)) {
  set_name("osc-group-header");
  // Changes a copy of the label's text and hands it back whole, so what the constructor gave
  // besides the style is kept.
  auto t = label_->text();
  t.style = headerStyle(*this);
  label_->setText(t);
  arrow_->set_size_request(kArrowSize, kArrowSize);
  arrow_->signal_draw().connect([this, arrow](const Cairo::RefPtr<Cairo::Context>& cr) {
    // The colour is looked up at each draw, so a redraw takes it from the theme in force at that
    // moment.
    widgets::setSourceColor(cr, widgets::mutedSchemeColor(widgets::themeOf(*arrow_)));
    cr->set_line_width(1.5);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    // The shaft from one corner to the other, the head at its end.
    const double lo = 2.5, hi = kArrowSize - 2.5;
    // Cairo's y grows downwards: southEast runs from (2.5, 2.5) to (9.5, 9.5), northEast from
    // (2.5, 9.5) to (9.5, 2.5). The inset of 2.5 keeps the 1.5-pixel stroke and its round caps
    // inside the area.
    const double endY = arrow == Arrow::southEast ? hi : lo;
    const double startY = arrow == Arrow::southEast ? lo : hi;
    cr->move_to(lo, startY);
    cr->line_to(hi, endY);
    // The head is one path through the tip with two arms of 5 pixels, one back along x and one
    // back along y, so the vertical arm goes up for southEast and down for northEast.
    cr->move_to(hi - 5, endY);
    cr->line_to(hi, endY);
    cr->line_to(hi, arrow == Arrow::southEast ? endY - 5 : endY + 5);
    cr->stroke();
    return true;
  });
  line_->set_size_request(-1, 1);
  line_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    widgets::setSourceColor(cr, widgets::themeMutedForeground(widgets::themeOf(*line_)));
    cr->rectangle(0, 0, line_->get_allocated_width(), 1);
    cr->fill();
    return true;
  });
  add(*arrow_);
  add(*label_);
  add(*line_);
  widgets::setAccessible(*this, label, ATK_ROLE_HEADING);
  show_all_children();
}

// The one place that decides the label's width; measuring and allocating both use it, so the
// height asked for fits the width given. With a natural width of 80, a line of 100 gives 62 and a
// line of 200 gives 80; a line of 38 or less gives 0.
int OscGroupHeader::labelWidthAt(int width) const {
  int minimum = 0, natural = 0;
  label_->get_preferred_width(minimum, natural);
  const int most = std::max(0, width - kLabelReserve);
  return std::min(natural, most);
}

// The minimum leaves the label out, so a long text can't force the panel wider; the label wraps or
// disappears instead. The natural width is the label's plus 56, enough to show it unwrapped.
void OscGroupHeader::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int labelMin = 0, labelNatural = 0;
  label_->get_preferred_width(labelMin, labelNatural);
  minimum = kLabelReserve;
  natural = kArrowSize + kArrowGap + labelNatural + kLabelReserve;
}

// A label of width 0 is not measured and the header falls back to the arrow's height. Minimum and
// natural are the same, so a parent is never told that the wrapped text could do with less.
void OscGroupHeader::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  const int w = labelWidthAt(width);
  int labelMin = 0, labelNatural = 0;
  if (w > 0) label_->get_preferred_height_for_width(w, labelMin, labelNatural);
  minimum = natural = std::max(kArrowSize, labelNatural);
}

void OscGroupHeader::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int width = allocation.get_width();
  // Kept for labelWidth(), and used for everything placed below.
  labelWidth_ = labelWidthAt(width);
  int labelMin = 0, labelHeight = 0;
  if (labelWidth_ > 0) label_->get_preferred_height_for_width(labelWidth_, labelMin, labelHeight);
  const int height = std::max({kArrowSize, labelHeight, allocation.get_height()});
  // Arrow and line sit by the label's first line: its height on one line.
  int natural = 0, oneLine = 0, ignored = 0;
  label_->get_preferred_width(ignored, natural);
  // Measured at the natural width, where the text does not wrap, whatever width the label really
  // gets.
  if (natural > 0) label_->get_preferred_height_for_width(natural, ignored, oneLine);
  const int firstLine = std::min(height, std::max(kArrowSize, oneLine));
  // Centres the arrow on the first line: if that is 16 pixels high, the arrow starts at 2 and the
  // rule lies at 8, even when the label wraps to three lines.
  const double top = (firstLine - kArrowSize) / 2.0;
  place(*arrow_, allocation, {0, top, kArrowSize, kArrowSize});
  const double labelX = kArrowSize + kArrowGap;
  // Keeps a label without room off the screen but leaves its own visible flag alone, so it comes
  // back at the next allocation that has a width for it.
  label_->set_child_visible(labelWidth_ > 0);
  place(*label_, allocation, {labelX, 0, static_cast<double>(labelWidth_), static_cast<double>(labelHeight)});
  // For a line of 100 with a label of 62, the rule starts at 12 + 6 + 62 + 8 = 88 and is 12 wide.
  // On very narrow lines the start can pass the end, hence the floor of 0 for the width.
  const double lineX = labelX + labelWidth_ + kLineGap;
  place(*line_, allocation, {lineX, std::floor(firstLine / 2.0), std::max(0.0, width - lineX), 1});
}

// --- CompactSwitchRow -------------------------------------------------------------------------

CompactSwitchRow::CompactSwitchRow(const std::string& label, std::function<void(bool)> changed)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      label_(widgets::FittingText{{label}, std::nullopt, 2, std::nullopt, false}),
      changed_(std::move(changed)) {
  auto t = label_.text();
  t.style = switchLabelStyle(*this);
  label_.setText(t);
  set_margin_top(2);
  set_margin_bottom(2);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(switch_, label);
  pack_start(label_, true, true);
  pack_end(switch_, false, false);
  // This signal fires for the user's switching and for set_active() alike; updating_ tells them
  // apart, so setValue() is not reported to the owner.
  switch_.property_active().signal_changed().connect([this] {
    if (updating_ || !changed_) return;
    changed_(switch_.get_active());
  });
  show_all_children();
}

void CompactSwitchRow::setValue(bool value) {
  if (switch_.get_active() == value) return;
  // The signal runs inside set_active(), so the flag needs to be up just for that call.
  updating_ = true;
  switch_.set_active(value);
  updating_ = false;
}

// --- OscTargetRow -----------------------------------------------------------------------------

OscTargetRow::OscTargetRow(const OscTarget& target, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      actions_(std::move(actions)),
      top_(Gtk::ORIENTATION_HORIZONTAL, 6),
      bottom_(Gtk::ORIENTATION_HORIZONTAL, 6),
      portAndProtocol_(Gtk::ORIENTATION_HORIZONTAL, 6),
      protocols_(Gtk::ORIENTATION_HORIZONTAL, 0),
      udp_("UDP"),
      tcp_("TCP") {
  const auto& l10n = cardCatalog(*this);
  const l10n::MappingMessages m(l10n);
  const l10n::LightingHelpMessages h(l10n);
  // Grouped before the protocol is set below, so that activating one button releases the other.
  tcp_.join_group(udp_);
  // Without the radio indicator the two are drawn as plain buttons, which the "linked" class joins
  // into one selector.
  udp_.set_mode(false);
  tcp_.set_mode(false);
  protocols_.get_style_context()->add_class("linked");
  protocols_.pack_start(udp_, false, false);
  protocols_.pack_start(tcp_, false, false);
  // Filled from the target when the row is made.
  name_.set_text(target.name);
  host_.set_text(target.host);
  port_.set_text(std::to_string(target.port));
  (target.protocol == OscProtocol::tcp ? tcp_ : udp_).set_active(true);
  port_.set_width_chars(6);
  port_.set_alignment(0.5);
  port_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  name_.set_width_chars(8);
  host_.set_width_chars(8);
  name_.set_tooltip_text(std::string(h.oscTargetNameHint()));
  host_.set_tooltip_text(std::string(h.oscTargetHostHint()));
  port_.set_tooltip_text(std::string(h.oscTargetPortHint()));
  widgets::setAccessible(name_, std::string(m.oscMappingTargetNameLabel()));
  widgets::setAccessible(host_, std::string(m.oscMappingTargetHostLabel()));
  widgets::setAccessible(port_, std::string(m.oscMappingTargetPortLabel()));
  const std::string deleteName(l10n::CommonMessages(l10n).deleteAction());
  remove_.set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
  remove_.set_relief(Gtk::RELIEF_NONE);
  remove_.set_tooltip_text(deleteName);
  widgets::setAccessible(remove_, deleteName);
  top_.pack_start(name_, true, true);
  top_.pack_end(remove_, false, false);
  bottom_.pack_start(host_, true, true);
  portAndProtocol_.pack_start(port_, false, false);
  portAndProtocol_.pack_start(protocols_, false, false);
  bottom_.pack_start(portAndProtocol_, false, false);
  pack_start(top_, false, false);
  pack_start(bottom_, false, false);
  // A narrow panel gives the host a line of its own, with the port and the selector below it
  // (changed on the next turn of the loop, not while allocating).
  signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    constexpr int kHostMinWidth = 180;
    int minimum = 0, natural = 0;
    portAndProtocol_.get_preferred_width(minimum, natural);
    // The 6 is the spacing of bottom_. If port and selector want 150 pixels, a row under 336 is
    // stacked and one of 336 or more stays on one line. Neither side of the comparison looks at
    // the present orientation.
    const auto wanted = allocation.get_width() < natural + 6 + kHostMinWidth ? Gtk::ORIENTATION_VERTICAL
                                                                              : Gtk::ORIENTATION_HORIZONTAL;
    // Ends the cycle: the new orientation causes another allocation, which then finds nothing to
    // change.
    if (bottom_.get_orientation() == wanted) return;
    // track_obj ties the callback to the row, so it is dropped if the row is deleted before the
    // loop gets to it.
    Glib::signal_idle().connect(sigc::track_obj(
        [this, wanted] {
          bottom_.set_orientation(wanted);
          portAndProtocol_.set_halign(wanted == Gtk::ORIENTATION_VERTICAL ? Gtk::ALIGN_START : Gtk::ALIGN_FILL);
          return false;
        },
        *this));
  });
  // Enter in one field sends all three texts, so edits waiting in the other two are committed
  // along with it. The texts go out raw; the card's callback checks them.
  for (auto* e : {&name_, &host_, &port_}) {
    e->signal_activate().connect([this] {
      if (actions_.commit) actions_.commit(name_.get_text(), host_.get_text(), port_.get_text());
    });
  }
  // Connected after the constructor has set the protocol, so filling the row reports nothing. Both
  // buttons of the group toggle on a change, so listening to one reports it once.
  tcp_.signal_toggled().connect([this] {
    if (updating_ || !actions_.protocol) return;
    actions_.protocol(tcp_.get_active() ? OscProtocol::tcp : OscProtocol::udp);
  });
  remove_.signal_clicked().connect([this] {
    if (actions_.remove) actions_.remove();
  });
  show_all_children();
}

void OscTargetRow::setTarget(const OscTarget& target) {
  keepInStep(name_, target.name);
  keepInStep(host_, target.host);
  keepInStep(port_, std::to_string(target.port));
  auto& wanted = target.protocol == OscProtocol::tcp ? tcp_ : udp_;
  if (!wanted.get_active()) {
    // Activating either button toggles tcp_ too; the flag keeps a protocol that came from the
    // settings from being sent back as the user's choice.
    updating_ = true;
    wanted.set_active(true);
    updating_ = false;
  }
}

// --- OscSettingsCard --------------------------------------------------------------------------

OscSettingsCard::OscSettingsCard(OscSettingsNotifier& settings)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      settings_(settings),
      inbound_(OscGroupHeader::Arrow::southEast, std::string(l10n::DmxSettingsMessages(cardCatalog(*this)).oscSettingsInbound())),
      outbound_(OscGroupHeader::Arrow::northEast, std::string(l10n::DmxSettingsMessages(cardCatalog(*this)).oscSettingsOutbound())),
      tcpListener_(std::string(l10n::DmxSettingsMessages(cardCatalog(*this)).oscSettingsTcpSlipListener()),
                   [this](bool on) {
                     // Each change starts from a fresh copy of the stored settings and saves the
                     // whole of it, so the other values stay as they are stored.
                     OscSettings s = settings_.state();
                     s.tcpListenEnabled = on;
                     save(std::move(s));
                   }),
      outputEnabled_(std::string(l10n::DmxSettingsMessages(cardCatalog(*this)).oscSettingsOutputEnabled()),
                     [this](bool on) {
                       OscSettings s = settings_.state();
                       s.outputEnabled = on;
                       save(std::move(s));
                     }),
      tcpPortRow_(Gtk::ORIENTATION_HORIZONTAL, 8),
      targets_(Gtk::ORIENTATION_VERTICAL, 10) {
  const l10n::DmxSettingsMessages t(cardCatalog(*this));
  widgets::setBoldText(title_, std::string(t.oscSettingsTitle()));
  udpLabel_.set_text(std::string(t.oscSettingsUdpListenPort()));
  tcpPortLabel_.set_text(std::string(t.oscSettingsTcpListenPort()));
  for (auto* l : {&title_, &udpLabel_, &tcpPortLabel_}) l->set_xalign(0);
  udpPort_.set_placeholder_text("8000");
  tcpPort_.set_placeholder_text("8001");
  // The labels have their texts by now, which matters because the entries take their accessible
  // names from them.
  for (auto [entry, label] : {std::pair{&udpPort_, &udpLabel_}, std::pair{&tcpPort_, &tcpPortLabel_}}) {
    entry->set_width_chars(6);
    entry->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    widgets::setAccessible(*entry, label->get_text());
  }
  auto* udpRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  udpRow->pack_start(udpLabel_, true, true);
  udpRow->pack_end(udpPort_, false, false);
  tcpPortRow_.pack_start(tcpPortLabel_, true, true);
  tcpPortRow_.pack_end(tcpPort_, false, false);
  pack_start(title_, false, false);
  pack_start(inbound_, false, false);
  pack_start(*udpRow, false, false);
  pack_start(tcpListener_, false, false);
  pack_start(tcpPortRow_, false, false);
  pack_start(outbound_, false, false);
  pack_start(outputEnabled_, false, false);
  pack_start(targets_, false, false);
  addTarget_.set_label(std::string(t.oscSettingsAddTarget()));
  addTarget_.set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
  addTarget_.set_always_show_image(true);
  pack_start(addTarget_, false, false);

  // A port is taken on Enter when the text is a whole number (clamped to 0..65535); other text
  // is left as typed and nothing is stored.
  const auto portField = [this](Gtk::Entry& entry, bool udp) {
    entry.signal_activate().connect([this, &entry, udp] {
      const auto v = widgets::committedInteger(entry.get_text().raw(), 0, 65535);
      if (!v) return;
      OscSettings s = settings_.state();
      (udp ? s.listenPort : s.tcpListenPort) = *v;
      // Corrects the text here because update() may not: with 65535 stored, typing 70000 is
      // clamped to the same value, the settings stay equal and update() returns early. It must
      // also come before save(), which is given s by move.
      keepInStep(entry, std::to_string(udp ? s.listenPort : s.tcpListenPort));
      save(std::move(s));
    });
  };
  portField(udpPort_, true);
  portField(tcpPort_, false);
  addTarget_.signal_clicked().connect([this] {
    OscSettings s = settings_.state();
    // The id is what ties a target to its row, so a new target needs one of its own. The row
    // itself is made later by update(), once the stored list has changed.
    s.targets.push_back({newMappingId("osc_"),
                         std::string(l10n::MappingMessages(cardCatalog(*this)).oscMappingNewTargetName()), "127.0.0.1",
                         9000, OscProtocol::udp});
    save(std::move(s));
  });
  // Updating waits for the idle loop because update() can delete a row, and the change may have
  // come from that row's own button, whose handler is still running.
  watch_ = settings_.watch([this](const OscSettings&) { idle_.schedule([this] { update(); }); });
  show_all_children();
  // Set after show_all_children(), which has shown the row's contents. From here on a show_all()
  // from outside can't reveal the port while the listener is off; update() decides.
  tcpPortRow_.set_no_show_all(true);
  // shown_ is still empty, so this first call can't return early and fills every field.
  update();
}

// A sigc::connection does not disconnect itself when destroyed, and the callback holds this card.
OscSettingsCard::~OscSettingsCard() { watch_.disconnect(); }

// Touches no widget: the fields follow through the watch when the settings change.
void OscSettingsCard::save(OscSettings s) { lifetime_.spawn(settings_.save(std::move(s)), "save OSC settings", "osc"); }

OscTargetRow* OscSettingsCard::rowOf(const std::string& targetId) {
  const auto it = rows_.find(targetId);
  return it == rows_.end() ? nullptr : it->second;
}

// Works on the settings as stored now, not as they were when the row was made. Every target with
// this id is changed; if none is left, the list is saved unchanged.
void OscSettingsCard::changeTarget(const std::string& id, const std::function<void(OscTarget&)>& change) {
  OscSettings next = settings_.state();
  for (auto& t : next.targets) {
    if (t.id == id) change(t);
  }
  save(std::move(next));
}

void OscSettingsCard::update() {
  const OscSettings s = settings_.state();
  if (shown_ == s) return;
  shown_ = s;
  // Every field is compared with the stored value; only one that differs is written.
  keepInStep(udpPort_, std::to_string(s.listenPort));
  keepInStep(tcpPort_, std::to_string(s.tcpListenPort));
  tcpListener_.setValue(s.tcpListenEnabled);
  outputEnabled_.setValue(s.outputEnabled);
  tcpPortRow_.set_visible(s.tcpListenEnabled);
  if (tcpPortRow_.get_visible()) widgets::showWithContents(tcpPortRow_);

  // One row per target, kept by id: a row that gets its target again keeps its own fields.
  std::map<std::string, OscTargetRow*> kept;
  int position = 0;
  for (const auto& target : s.targets) {
    if (kept.count(target.id)) continue;  // a second target of one id edits the same row
    OscTargetRow* row = rowOf(target.id);
    if (row) {
      row->setTarget(target);
    } else {
      // The callbacks outlive this call, while target refers into the local s, so they capture a
      // copy of the id.
      const std::string id = target.id;
      row = Gtk::make_managed<OscTargetRow>(
          target, OscTargetRow::Actions{
                      [this, id](const std::string& name, const std::string& host, const std::string& port) {
                        changeTarget(id, [&](OscTarget& t) {
                          // Text that is no whole number keeps the stored port, so "abc" leaves
                          // 9000 in place. A blank name or host keeps its stored value in the same
                          // way.
                          t.port = widgets::committedInteger(port, 1, 65535).value_or(t.port);
                          if (auto n = chordpro::trimView(name); !n.empty()) t.name = n;
                          if (auto h = chordpro::trimView(host); !h.empty()) t.host = h;
                        });
                      },
                      [this, id](OscProtocol protocol) { changeTarget(id, [&](OscTarget& t) { t.protocol = protocol; }); },
                      [this, id] {
                        OscSettings next = settings_.state();
                        // Removes every target with this id, since targets sharing an id share
                        // this row.
                        std::erase_if(next.targets, [&](const OscTarget& t) { return t.id == id; });
                        save(std::move(next));
                      }});
      targets_.pack_start(*row, false, false);
      // The card's own show_all_children() ran in its constructor, so a row added later has to be
      // shown here.
      row->show();
    }
    // The position counts rows, not targets: ids a, b, a give a at 0 and b at 1. With rows a and b
    // and new targets c, a, row c goes to 0, a moves to 1 and b is deleted below.
    targets_.reorder_child(*row, position++);
    kept[target.id] = row;
  }
  for (auto& [id, row] : rows_) {
    if (!kept.count(id)) delete row;  // deleted, not removed: a managed row taken out stays alive
  }
  // Replaced last, because rowOf() and the deletion above read the old map. Afterwards it holds no
  // pointer to a deleted row.
  rows_ = std::move(kept);
}

}  // namespace qzv::controls
