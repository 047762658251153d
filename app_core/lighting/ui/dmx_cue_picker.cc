// The cue picker.
#include "lighting/ui/dmx_cue_picker.h"

#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "core/container.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/dmx_settings.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "setlists/setlist_seams.h"
#include "widgets/ui/navigator.h"

namespace qzv::lighting {

namespace {
const l10n::AppLocalizations& pickerCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }
constexpr int kCancel = 1;
}  // namespace

std::string dmxCueLabel(const Gtk::Widget& context, DmxLibrary& library, const std::optional<std::string>& stored) {
  const l10n::DmxSettingsMessages t(pickerCatalog(context));
  if (!stored || stored->empty()) return std::string(t.dmxCueNone());
  const auto cue = parseDmxCueRef(stored);
  if (!cue) return std::string(t.dmxCueMissing());
  const std::string untitled(l10n::AccountModesMessages(pickerCatalog(context)).unnamedPlaceholder());
  if (cue->kind == DmxCueKind::scene) {
    if (auto scene = dmxSceneById(library, cue->id)) return t.dmxCueScene(scene->name.empty() ? untitled : scene->name);
  } else if (auto chase = dmxChaseById(library, cue->id)) {
    return t.dmxCueChase(chase->name.empty() ? untitled : chase->name);
  }
  return std::string(t.dmxCueMissing());
}

DmxCuePicker::DmxCuePicker(DmxLibrary& library, std::optional<DmxCueRef> current)
    : library_(library), current_(std::move(current)), content_(Gtk::ORIENTATION_VERTICAL, 2) {
  const l10n::DmxSettingsMessages t(pickerCatalog(*this));
  set_title(std::string(t.dmxCueBindTitle()));
  set_modal(true);
  set_default_size(380, 440);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_size_request(360, 360);
  content_.set_border_width(8);
  scroll_.add(content_);
  get_content_area()->pack_start(scroll_, true, true);
  cancel_ = add_button(std::string(l10n::CommonMessages(pickerCatalog(*this)).cancelAction()), kCancel);
  widgets::setAccessible(*cancel_, std::string(l10n::CommonMessages(pickerCatalog(*this)).cancelAction()));
  watches_.push_back(library_.scenes().watch([this](const auto&) { rebuild(); }));
  watches_.push_back(library_.chases().watch([this](const auto&) { rebuild(); }));
  rebuild();
  get_content_area()->show_all();
}

DmxCuePicker::~DmxCuePicker() {
}

void DmxCuePicker::choose(DmxCuePick pick) {
  picked_ = pick;
  if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, pick);
}

void DmxCuePicker::rebuild() {
  const l10n::DmxSettingsMessages t(pickerCatalog(*this));
  const l10n::BandStartMessages b(pickerCatalog(*this));
  const std::string untitled(l10n::AccountModesMessages(pickerCatalog(*this)).unnamedPlaceholder());
  widgets::deleteChildren(content_);
  rows_.clear();

  auto addRow = [&](const char* icon, const std::string& label, bool selected, DmxCuePick pick) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    row->pack_start(*image, false, false);
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    text->set_xalign(0);
    text->set_line_wrap(true);
    text->set_lines(2);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    row->pack_start(*text, true, true);
    if (selected) {
      auto* tick = Gtk::make_managed<Gtk::Image>();
      tick->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
      row->pack_end(*tick, false, false);
      button->get_style_context()->add_class("suggested-action");
    }
    button->add(*row);
    widgets::setAccessible(*button, label, ATK_ROLE_PUSH_BUTTON, selected ? std::string("selected") : std::string());
    button->signal_clicked().connect([this, pick] { choose(pick); });
    content_.pack_start(*button, false, false);
    rows_.push_back({label, selected, button});
  };
  auto header = [&](const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_markup("<small><b>" + Glib::Markup::escape_text(text) + "</b></small>");
    label->get_style_context()->add_class("qzv-muted");
    content_.pack_start(*label, false, false, 4);
  };
  auto hint = [&](const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_markup("<small><i>" + Glib::Markup::escape_text(text) + "</i></small>");
    label->get_style_context()->add_class("qzv-muted");
    content_.pack_start(*label, false, false);
  };

  addRow("action-unavailable-symbolic", std::string(t.dmxCueHoldPrevious()), !current_, DmxCuePick{true, std::nullopt});
  content_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false, 4);
  header(std::string(b.scenesLabel()));
  const auto scenes = library_.scenes().state();
  if (!scenes || scenes->empty()) hint(std::string(t.dmxCueNoScenes()));
  if (scenes)
    for (const auto& s : *scenes) {
      const DmxCueRef cue{DmxCueKind::scene, s.id};
      addRow("weather-clear-symbolic", s.name.empty() ? untitled : s.name, current_ == cue, DmxCuePick{false, cue});
    }
  content_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false, 4);
  header(std::string(b.chasesLabel()));
  const auto chases = library_.chases().state();
  if (!chases || chases->empty()) hint(std::string(t.dmxCueNoChases()));
  if (chases)
    for (const auto& c : *chases) {
      const DmxCueRef cue{DmxCueKind::chase, c.id};
      addRow("media-playlist-consecutive-symbolic", c.name.empty() ? untitled : c.name, current_ == cue,
             DmxCuePick{false, cue});
    }
  content_.show_all();
}

core::Task<std::optional<DmxCuePick>> DmxCuePicker::pick(Gtk::Widget& context, DmxLibrary& library,
                                                        std::optional<DmxCueRef> current) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return std::nullopt;
  auto dialog = std::make_unique<DmxCuePicker>(library, std::move(current));
  DmxCuePicker* raw = dialog.get();
  raw->signal_response().connect([raw](int) {
    if (widgets::Navigator::routeOf(*raw)) widgets::popRouteSafely(*raw);
  });
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  if (const auto* pick = std::any_cast<DmxCuePick>(&answer)) co_return *pick;
  co_return std::nullopt;
}

namespace {

class EntryCues final : public setlists::SetlistEntryCues {
 public:
  explicit EntryCues(core::Container& services) : services_(services) {}
  std::string cueLabel(Gtk::Widget& context, const std::optional<std::string>& cueRef) override {
    return dmxCueLabel(context, services_.get<DmxLibrary>(), cueRef);
  }
  core::Task<std::optional<std::optional<std::string>>> pickCue(Gtk::Widget& context,
                                                               std::optional<std::string> cueRef) override {
    const auto pick = co_await DmxCuePicker::pick(context, services_.get<DmxLibrary>(), parseDmxCueRef(cueRef));
    if (!pick) co_return std::nullopt;
    co_return std::optional<std::optional<std::string>>(pick->cue ? std::optional(pick->cue->storageText())
                                                                  : std::nullopt);
  }

 private:
  core::Container& services_;
};

}  // namespace

std::shared_ptr<setlists::SetlistEntryCues> setlistEntryCuesPart(core::Container& services) {
  return std::make_shared<EntryCues>(services);
}

}  // namespace qzv::lighting
