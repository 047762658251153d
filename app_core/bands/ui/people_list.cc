// The people list of the bands section and the section's panes by sub-tab.
#include "bands/ui/people_list.h"

#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "bands/ui/band_notice.h"
#include "bands/ui/band_page.h"
#include "bands/ui/incoming_shares_panel.h"
#include "bands/ui/safety_dialogs.h"
#include "bands/ui/sharing_actions.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/report.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/consent.h"
#include "l10n/messages/preferences.h"
#include "settings/navigation_state.h"
#include "song_view/neighbours/ui/safety_menu.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/toolbar_controls.h"

namespace qzv::bands::ui {

namespace {
std::string peopleText(std::string_view text) { return std::string(text); }
}  // namespace

PeopleList::PeopleList(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      services_(services),
      header_(Gtk::ORIENTATION_HORIZONTAL, 6),
      list_(Gtk::ORIENTATION_VERTICAL, 2) {
  const auto& catalog = *widgets::catalogOf(*this);
  const l10n::BandStartMessages texts(catalog);
  set_name("peopleList");
  set_border_width(8);
  title_.set_xalign(0);
  widgets::setBoldText(title_, peopleText(texts.peopleLabel()));
  iconOnlyFace(blocked_, "action-unavailable-symbolic", peopleText(l10n::ConsentMessages(catalog).blockedAccountsMenu()));
  blocked_.signal_clicked().connect([this] { openBlockedAccountsDialog(services_, *this); });
  header_.pack_start(title_, true, true);
  header_.pack_start(blocked_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);

  connect_.set_label(peopleText(texts.connectWithMusician()));
  connect_.set_image_from_icon_name("contact-new-symbolic", Gtk::ICON_SIZE_BUTTON);
  connect_.set_always_show_image(true);
  widgets::setAccessible(connect_, peopleText(texts.connectWithMusician()), ATK_ROLE_PUSH_BUTTON);
  connect_.signal_clicked().connect([this] { openDirectConnectDialog(services_, *this); });
  pack_start(connect_, Gtk::PACK_SHRINK);

  empty_.set_text(peopleText(l10n::PreferencesMessages(catalog).connectionsEmpty()));
  empty_.get_style_context()->add_class("qzv-muted");
  empty_.set_margin_top(12);
  body_.add(empty_, "empty");
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(list_);
  body_.add(scroll_, "list");
  pack_start(body_, true, true);
  show_all();
  watches_ += services_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { followUser(); });
  followUser();
}

PeopleList::~PeopleList() { sourceWatch_.disconnect(); }

std::vector<std::string> PeopleList::names() const {
  std::vector<std::string> out;
  for (const auto& a : shownAccounts_) out.push_back(a.name);
  return out;
}

void PeopleList::followUser() {
  const auto me = signedInAccount(services_);
  if (source_ && me == watchedUser_) return;
  watchedUser_ = me;
  sourceWatch_.disconnect();
  source_.reset();
  if (me) {
    source_ = watchConnections(services_.get<database::LibraryDatabase>(), *me);
    sourceWatch_ = source_->notifier().watch([this](const auto&) { rebuild(); });
  }
  rebuild();
}

void PeopleList::rebuild() {
  const auto snapshot = source_ ? source_->current() : nullptr;
  shownAccounts_ = snapshot ? *snapshot : std::vector<ConnectedAccount>{};
  for (auto* child : list_.get_children()) {
    list_.remove(*child);
    delete child;
  }
  for (const auto& account : shownAccounts_) {
    song_view::SafetySubject subject{.context = song_view::AbuseContext::connection,
                                     .accountId = account.userId,
                                     .displayName = account.name};
    auto* menu = Gtk::make_managed<song_view::SafetyActionsMenuButton>(subject, account.name, true,
                                                                      std::vector<song_view::SafetyMenuItem>{});
    auto* row = new widgets::PersonRow(account.name, menu);
    if (account.email) row->set_tooltip_text(*account.email);
    list_.pack_start(*row, Gtk::PACK_SHRINK);
  }
  list_.show_all();
  body_.set_visible_child(shownAccounts_.empty() ? "empty" : "list");
}

namespace {

// Shows the child of the bands section's current sub-tab.
class BySubTab : public Gtk::Stack {
 public:
  BySubTab(core::Container& services, Gtk::Widget* bands, Gtk::Widget* people) {
    add(*bands, "bands");
    add(*people, "people");
    show_all();
    auto& holder = services.get<settings::BandsSubTabHolder>();
    showTab(holder.state());
    watches_ += holder.watch([this](const settings::BandsSubTab& tab) { showTab(tab); });
  }

 private:
  void showTab(settings::BandsSubTab tab) { set_visible_child(tab == settings::BandsSubTab::people ? "people" : "bands"); }
  core::Connections watches_;
};

Gtk::Widget* bySubTab(core::Container& services, Gtk::Widget* bands, Gtk::Widget* people) {
  return Gtk::make_managed<BySubTab>(services, bands, people);
}

}  // namespace

Gtk::Widget* makeBandsSectionSidebar(core::Container& services, Gtk::Widget* bands) {
  return bySubTab(services, bands, Gtk::make_managed<PeopleList>(services));
}

Gtk::Widget* makeBandsSectionMain(core::Container& services, Gtk::Widget* bandPage) {
  // Beside the band page, the live sessions panel (the incoming shares take its place under
  // "people").
  Gtk::Widget* bands = bandPage;
  if (const auto& slots = services.get<BandLiveSlots>(); slots.makeLivePanel) {
    if (auto* panel = slots.makeLivePanel()) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
      row->pack_start(*bandPage, true, true);
      row->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
      panel->set_size_request(320, -1);
      row->pack_start(*panel, Gtk::PACK_SHRINK);
      bands = row;
    }
  }
  return bySubTab(services, bands, Gtk::make_managed<IncomingSharesPanel>(services));
}

}  // namespace qzv::bands::ui
