// Wi-Fi sync in the running program.
#include "lan_sync/ui/lan_sync_program.h"

#include <gtkmm/cssprovider.h>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/ui/sync_notices.h"
#include "core/app_paused.h"
#include "core/container.h"
#include "core/wifi_file_sync.h"
#include "diagnostics/log.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/wifi_logging.h"
#include "l10n/providers.h"
#include "lan_sync/ui/lan_sync_card.h"
#include "song_view/sheet_viewer/sheet_rules.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::lan_sync::ui {

namespace {

// Links one LanSync to the rest of the program: the schedule, the offer banner and the slot other
// screens use. The schedule's start is the entry point; it installs the banner's functions, fills
// the slot, subscribes to cloud cycles and to pause and resume, and only then spawns the sync's
// own start. Banner buttons close the banner first and then spawn their work on LanSync, so a
// click does not wait for a run. The closures hold the container and LanSync by reference, so both
// must outlive them.
constexpr const char* kProgramChannel = "lan_sync";

}  // namespace

// Needs a loaded catalog, which it dereferences unchecked; showLanSyncOfferBanner makes sure of
// that. The texts are read once, so a banner already built keeps its language.
LanOfferBannerView::LanOfferBannerView(LanSync& lanSync, const LanPeer& peer, int pending)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), lan_(lanSync) {
  // The style rule below selects by this name, so the two must stay equal.
  set_name("lan-offer-banner");
  // A surface of its own over the content, with the selection colour's tint and a line below.
  auto css = Gtk::CssProvider::create();
  css->load_from_data(
      "#lan-offer-banner { background-color: mix(@theme_bg_color, @theme_selected_bg_color, 0.14);"
      " border-bottom: 1px solid @borders; padding: 6px 12px; }");
  // A provider added to one widget's style context applies to that widget alone, so the buttons
  // and label inside keep the theme's style.
  get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const auto catalog = l10n::appLocalizationsProvider().state();
  const l10n::WifiLoggingMessages wifi(*catalog);
  const std::string text = wifi.wifiSyncFilesWaitingPrompt(lanPeerDisplayName(peer.name), pending);
  text_.set_text(text);
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Sets the width the wrapping label asks for; fit() weighs its minimum against the buttons.
  text_.set_width_chars(26);
  pack_start(text_, true, true);
  never_.set_label(std::string(wifi.wifiSyncDontAskAgain()));
  notNow_.set_label(std::string(l10n::DiagramsNotesMessages(*catalog).wifiSyncBannerNotNow()));
  always_.set_label(std::string(wifi.wifiSyncAlwaysSync()));
  syncNow_.set_label(std::string(l10n::PrintShareMessages(*catalog).syncOverWifiNow()));
  for (Gtk::Button* b : {&never_, &notNow_, &always_, &syncNow_}) {
    b->set_relief(Gtk::RELIEF_NONE);
    b->set_valign(Gtk::ALIGN_CENTER);
    widgets::setAccessible(*b, b->get_label(), ATK_ROLE_PUSH_BUTTON);
    buttons_.pack_start(*b, false, false);
  }
  buttons_.set_halign(Gtk::ALIGN_END);
  pack_start(buttons_, false, false);
  // Each new width is checked again, so the layout follows the window as it is resized.
  signal_size_allocate().connect([this](Gtk::Allocation& a) { fit(a.get_width()); });
  syncNow_.get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*this, text, ATK_ROLE_NOTIFICATION);
  diagnostics::logUserVisible("lan_sync_banner", text);
  never_.signal_clicked().connect([this] {
    // The layer is looked up before close(), which takes the banner out of it. The notice and the
    // LanSync reference are also copied first, so nothing after close() reads the banner's
    // members.
    auto* layer = widgets::OverlayLayer::of(*this);
    const std::string notice(l10n::WifiLoggingMessages(*l10n::appLocalizationsProvider().state()).wifiSyncOffersOffNotice());
    LanSync& lan = lan_;
    close();
    core::spawn(lan.setLanSyncAutoMode(LanSyncAutoMode::never), "wifi sync never", kProgramChannel);
    if (layer) layer->showSnackBar({notice, std::chrono::seconds(7), std::nullopt, {}});
  });
  notNow_.signal_clicked().connect([this] { close(); });
  always_.signal_clicked().connect([this] {
    LanSync& lan = lan_;
    close();
    // Storing the mode and running the sync are two separate tasks; the run does not wait for the
    // mode.
    core::spawn(lan.setLanSyncAutoMode(LanSyncAutoMode::always), "wifi sync always", kProgramChannel);
    core::spawn(lan.syncNow(), "wifi sync (banner)", kProgramChannel);
  });
  // A single run: the stored mode stays as it is, so later offers are still possible.
  syncNow_.signal_clicked().connect([this] {
    LanSync& lan = lan_;
    close();
    core::spawn(lan.syncNow(), "wifi sync (banner)", kProgramChannel);
  });
  show_all_children();
}

// The idle callback captures `this`, so one still waiting must not run after the banner is gone.
LanOfferBannerView::~LanOfferBannerView() { refit_.disconnect(); }

// The buttons go below the text when the row cannot hold the text's minimum beside them, and back
// beside it when it can (the change is made after the allocation that asked for it).
void LanOfferBannerView::fit(int width) {
  int textMin = 0, textNatural = 0, buttonsMin = 0, buttonsNatural = 0;
  text_.get_preferred_width(textMin, textNatural);
  buttons_.get_preferred_width(buttonsMin, buttonsNatural);
  // With a text minimum of 200 and buttons of 300 the limit is 540: at 539 the buttons go below,
  // at 540 they stay beside the text.
  const bool below = width < textMin + buttonsNatural + 40;
  const auto wanted = below ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL;
  // At most one change waits at a time. Returning false from the callback removes it, which lets a
  // later allocation ask again.
  if (get_orientation() == wanted || refit_.connected()) return;
  refit_ = Glib::signal_idle().connect([this, wanted] {
    set_orientation(wanted);
    return false;
  });
}

void LanOfferBannerView::close() {
  // Hides only itself: if the layer already shows another banner, that one stays.
  if (auto* layer = widgets::OverlayLayer::of(*this); layer && layer->banner() == this) layer->hideBanner();
}

bool showLanSyncOfferBanner(widgets::OverlayLayer* layer, std::unique_ptr<LanOfferBannerView>& shown, LanSync& lanSync,
                            const LanPeer& peer, int pending) {
  if (!layer || !l10n::appLocalizationsProvider().state()) return false;
  // The old banner leaves the layer before the assignment below destroys it, so the layer is not
  // left with a dead widget.
  if (shown && layer->banner() == shown.get()) layer->hideBanner();
  shown = std::make_unique<LanOfferBannerView>(lanSync, peer, pending);
  layer->showBanner(*shown);
  return true;
}

LanOfferBanner rootOfferBanner(core::Container& services, LanSync& lanSync) {
  // The banner shown now; the layer holds it without owning it.
  auto shown = std::make_shared<std::unique_ptr<LanOfferBannerView>>();
  LanOfferBanner banner;
  banner.show = [&services, &lanSync, shown](const LanPeer& peer, int pending) {
    // The root layer is asked for at each call, so an offer made before a window exists simply
    // returns false.
    return showLanSyncOfferBanner(services.get<cloud::ui::SyncNoticeHub>().rootLayer(), *shown, lanSync, peer, pending);
  };
  banner.hide = [&services, shown] {
    if (!*shown) return;
    // Only takes the banner off the layer; the view itself is kept until the next offer replaces
    // it.
    if (auto* layer = services.get<cloud::ui::SyncNoticeHub>().rootLayer(); layer && layer->banner() == shown->get()) layer->hideBanner();
  };
  return banner;
}

void connectWifiFileSync(core::Container& container, LanSync& lan) {
  auto& slot = container.get<core::WifiFileSync>();
  slot.syncedAudioPathForSong = [&lan](const std::string& songId) { return lan.lanSyncedPathProvider(songId); };
  slot.syncAvailable = [&lan] { return lan.lanSyncActiveProvider.state() && !lan.lanPeersProvider.state().empty(); };
  // True only while sync is off and someone is signed in.
  slot.canSwitchOn = [&lan, &container] {
    return !lan.lanSyncEnabledProvider.state() && container.get<cloud::CurrentUserProvider>().state().has_value();
  };
  slot.syncRunning = [&lan] { return lan.lanSyncClient.state().phase == SyncPhase::running; };
  // Empty when there is no result, when the result has no error, or when no catalog is loaded.
  const auto failureText = [&lan]() -> std::optional<std::string> {
    const auto& state = lan.lanSyncClient.state();
    if (!state.result || !state.result->error) return std::nullopt;
    const auto catalog = l10n::appLocalizationsProvider().state();
    return catalog ? std::optional<std::string>(song_view::lanSyncFailureMessage(*catalog, state.result->error)) : std::nullopt;
  };
  // The captures live in the function stored in the slot, not in the coroutine, so that function
  // must stay in place until the task has ended. The failure is read after the run, not before.
  slot.syncMissingFiles = [&lan, failureText]() -> core::Task<std::optional<std::string>> {
    co_await lan.syncNow();
    co_return failureText();
  };
  slot.switchOnAndFindPeer = [&lan] { return lan.switchOnAndFindPeer(); };
  slot.job = [&lan] {
    const auto catalog = l10n::appLocalizationsProvider().state();
    return catalog ? lanSyncJob(*catalog, lan.lanSyncClient.state(), lan.lanBlobDivergences.state().size()) : core::WifiSyncJob{};
  };
  auto* changed = &slot.changed;
  // The slot has one signal for six sources. The counter goes up by one each time, so every change
  // yields a new number whatever value caused it.
  const auto raise = [changed](const auto&) { changed->set(changed->state() + 1); };
  lan.lanSyncActiveProvider.watch(raise);
  lan.lanSyncEnabledProvider.watch(raise);
  lan.lanPeersProvider.watch(raise);
  lan.lanSyncClient.watch(raise);
  lan.lanRefreshTickProvider.watch(raise);
  lan.lanBlobDivergences.watch(raise);
}

namespace {

class ProgramLanSyncSchedule final : public cloud::LanSyncSchedule {
 public:
  explicit ProgramLanSyncSchedule(core::Container& container) : container_(container) {}

  void start(core::Notifier<int>& completedCycles) override {
    // A second start would subscribe every watch again and spawn another start of the sync.
    if (started_) return;
    started_ = true;
    // LanSync is fetched here and not in the constructor, so making the schedule's part does not
    // yet ask for it.
    auto& lan = container_.get<LanSync>();
    lan.setOfferBanner(rootOfferBanner(container_, lan));
    connectWifiFileSync(container_, lan);
    watches_.push_back(completedCycles.watch([&lan](int) { lan.afterCloudCycle(); }));
    watches_.push_back(container_.get<core::AppPausedCount>().watch([&lan](int) { lan.onAppLifecycle(AppLifecycle::paused); }));
    watches_.push_back(container_.get<core::AppResumedCount>().watch([&lan](int) { lan.onAppLifecycle(AppLifecycle::resumed); }));
    // Comes last, so the banner, the slot and the watches are in place when the sync begins. It is
    // spawned, so this method returns without waiting for it.
    core::spawn(lan.start(), "wifi sync start", kProgramChannel);
  }

 private:
  core::Container& container_;
  bool started_ = false;
  core::Connections watches_;
};

}  // namespace

std::shared_ptr<cloud::LanSyncSchedule> lanSyncSchedulePart(core::Container& container) {
  return std::make_shared<ProgramLanSyncSchedule>(container);
}

Gtk::Widget* makeLanSyncCard(core::Container& container) {
  return Gtk::make_managed<LanSyncCard>(container.get<LanSync>());
}

}  // namespace qzv::lan_sync::ui
