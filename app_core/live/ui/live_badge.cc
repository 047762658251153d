// The live badge of the status bar and the notices of the leader's playback.
#include "live/ui/live_badge.h"

#include <glibmm/main.h>
#include <gtkmm/settings.h>

#include <cmath>

#include "audio/playback_transport.h"
#include "bands/band_data.h"
#include "bands/band_screen_data.h"
#include "bands/band_service.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/utc_now.h"
#include "controls/control_actions.h"
#include "controls/control_seams.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/report.h"
#include "core/seams.h"
#include "database/table_names.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/live_bands.h"
#include "live/live_follow_state.h"
#include "live/live_follower.h"
#include "live/live_leader.h"
#include "live/live_log.h"
#include "live/live_operations.h"
#include "live/live_session_rows.h"
#include "settings/navigation_state.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::live::ui {

namespace {

// Shows in the status bar the live session that concerns this account, joins it on a click, and
// turns refused or suppressed playback into short notices. Changes of the band list, the engaged
// bands, language and animations, plus a one-second timer, lead to update(), which gathers the
// sessions, picks one engagement and derives text, colour and pulse from it. A stale row sets off
// a probe of the leader, whose verdict is kept and read by the next update(). onTap() works on the
// engagement that update() stored last.
constexpr std::int64_t kPulseHalfMicros = 1200000;  // one way of the pulse

}  // namespace

LiveBadge::LiveBadge(core::Container& services, LiveScreenSources sources)
    : services_(services),
      sources_(LiveScreenSources::program(services, std::move(sources))),
      box_(Gtk::ORIENTATION_HORIZONTAL, 4),
      bands_(services, {database::tables::bands::kTable, database::tables::band_account_memberships::kTable},
             [](database::Connection& db, const std::optional<std::string>& user) {
               // Runs as the query of bands_; deleted bands are left out, so their sessions are
               // never considered.
               std::vector<std::string> ids;
               for (const auto& e : bands::bandListOn(db, user))
                 if (!e.deleted()) ids.push_back(e.band.id);
               return ids;
             },
             [this] { update(); }) {
  set_name("statusBarLive");
  set_relief(Gtk::RELIEF_NONE);
  set_valign(Gtk::ALIGN_CENTER);
  icon_.set_from_icon_name("network-wireless-signal-excellent-symbolic", Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(15);
  box_.pack_start(icon_, Gtk::PACK_SHRINK);
  box_.pack_start(label_, Gtk::PACK_SHRINK);
  box_.set_margin_start(4);
  box_.set_margin_end(4);
  add(box_);
  show_all_children();
  // Set after the children are shown: a show_all() on a parent must not reveal the badge, whose
  // visibility is decided in update().
  set_no_show_all(true);
  textCss_ = Gtk::CssProvider::create();
  // Label and icon share one provider, so a single reload in applyTextColour() recolours both.
  label_.get_style_context()->add_provider(textCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  icon_.get_style_context()->add_provider(textCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  applyTextColour();
  signal_clicked().connect([this] { onTap(); });
  // Generic because the watched notifiers carry different types; the value is ignored and update()
  // reads them all again.
  auto changed = [this](const auto&) { update(); };
  auto& ids = services_.get<bands::LiveBandIds>();
  watches_ += ids.leadingBandId.watch(changed);
  watches_ += ids.followingBandId.watch(changed);
  watches_ += services_.get<LiveFollowSwitches>().unheardLeaderSession().watch(changed);
  watches_ += services_.get<LiveSessionFlags>().deviceId.watch(changed);
  watches_ += widgets::themeService().signalChanged().connect([this] {
    applyTextColour();
    queue_draw();
  });
  widgets::followLanguage(*this, [this] { update(); });
  if (auto settings = Gtk::Settings::get_default())
    watches_ += settings->property_gtk_enable_animations().signal_changed().connect([this] { update(); });
  // The stale rule is read again each second.
  clock_ = Glib::signal_timeout().connect_seconds(
      [this] {
        update();
        return true;
      },
      1);
  // Started last, so that an update() it causes finds the widgets and watches ready.
  bands_.start();
}

// The frame callback and the timer both hold a raw pointer to this object and must end with it.
LiveBadge::~LiveBadge() {
  stopPulse();
  clock_.disconnect();
}

void LiveBadge::applyTextColour() {
  textCss_->load_from_data("* { color: " + core::cssColor(widgets::accentColorOf(widgets::themeOf(*this))) + "; }");
}

void LiveBadge::update() {
  // Passed on each time, as the band list may have changed since the last update.
  bands_.watchSessions(bands_.rows());
  auto& sessions = services_.get<LiveSessions>();
  const auto user = bands::signedInUserId(services_);
  const auto device = services_.get<LiveSessionFlags>().deviceId.state();
  const auto following = services_.get<bands::LiveBandIds>().followingBandId.state();
  std::vector<LiveBandSession> live;
  for (const auto& id : bands_.rows()) {
    // The last field, userParticipates, starts false and turns true below when a participant row
    // of this account is found.
    LiveBandSession s{id, sessions.session(id).state(), false};
    if (s.row && user)
      for (const auto& p : bands_.participantsOf(id))
        if (p.userId == *user) s.userParticipates = true;
    live.push_back(std::move(s));
  }
  engagement_ = user ? activeLiveEngagement(live, user, device, following) : std::nullopt;
  // Told before the early return, so the leader controller also hears that there is no engagement.
  services_.get<LiveLeaderController>().onRecoveredLeadership(engagement_);
  set_visible(engagement_.has_value());
  if (!engagement_) {
    stopPulse();
    return;
  }
  const auto& e = *engagement_;
  LiveBadgeInputs in;
  in.isLeader = e.isLeader;
  in.engagedHere = e.engagedHere;
  in.following = e.following;
  in.engagedElsewhere = e.engagedElsewhere;
  in.rowStale = e.row.isStale(sources_.now());
  // Another session starts without a verdict: what a probe found about the previous leader says
  // nothing about this one.
  if (checkedSessionId_ != e.row.id) {
    checkedSessionId_ = e.row.id;
    confirmedStale_ = false;
    lastCheckAt_.reset();
  }
  in.confirmedStale = confirmedStale_;
  in.leaderUnheard = services_.get<LiveFollowSwitches>().unheardLeaderSession().state() == e.row.id;
  auto look = liveBadgeLook(in);
  // A row that is fresh again cancels the earlier verdict, and the alert then rests on
  // leaderUnheard alone.
  if (!look.stale) {
    confirmedStale_ = false;
    look.alert = look.leaderUnheard;
  }
  look_ = look;
  // Called on each update while the row is stale; the limits on probing are kept in there.
  if (look_.stale) scheduleStaleRefresh(e.bandId, e.row.id);
  const auto catalog = widgets::catalogOf(*this);
  std::string text;
  switch (look_.label) {
    case LiveBadgeLabel::unavailable: text = l10n::BandStartMessages(*catalog).offlineNoLiveConnectivity(); break;
    case LiveBadgeLabel::leader: text = l10n::LiveBandsMessages(*catalog).liveBadgeLeading(); break;
    case LiveBadgeLabel::join: text = l10n::CommonMessages(*catalog).joinSession(); break;
    case LiveBadgeLabel::notFollowing: text = l10n::ConflictsMessages(*catalog).liveSessionNotFollowing(); break;
    case LiveBadgeLabel::following:
      text = look_.leaderUnheard ? std::string(l10n::LiveBandsMessages(*catalog).liveLeadOffline())
                                 : std::string(l10n::LiveBandsMessages(*catalog).liveBadgeFollowing("LIVE"));
      break;
  }
  // update() runs at least once a second, so an unchanged text is not set again.
  if (label_.get_text() != text) label_.set_text(text);
  widgets::setAccessible(*this, text, ATK_ROLE_PUSH_BUTTON);
  // With reduced motion the badge keeps its resting colour.
  if (look_.pulse && !widgets::isReducedMotion()) startPulse();
  else stopPulse();
  queue_draw();
}

// Allows one probe at a time and at least 8 s between the starts of two probes of a session,
// however often update() asks.
void LiveBadge::scheduleStaleRefresh(const std::string& bandId, const std::string& sessionId) {
  if (checkInFlight_) return;
  if (checkedSessionId_ != sessionId) {
    checkedSessionId_ = sessionId;
    confirmedStale_ = false;
    lastCheckAt_.reset();
  }
  const auto now = sources_.now();
  // In microseconds: after a check at 20 s, calls up to just before 28 s return here, and the one
  // at 28 s goes on.
  if (lastCheckAt_ && now - *lastCheckAt_ < 8000000) return;
  // Marked now rather than in the coroutine, or an update before the next frame could queue a
  // second probe.
  checkInFlight_ = true;
  lastCheckAt_ = now;
  widgets::afterNextFrame(
      *this,
      [this, bandId] {
        lifetime_.spawn(
            [](LiveBadge* self, std::string band) -> core::Task<void> {
              const bool alive = co_await self->sources_.probeLeader(band);
              self->checkInFlight_ = false;
              self->confirmedStale_ = !alive;
              // Shows the verdict at once. This may lead back here while the row is stale, but the
              // 8 s limit still sets the pace.
              self->update();
            }(this, bandId),
            "live badge stale check", std::string(kLiveLogChannel));
      },
      lifetime_.token());
}

void LiveBadge::startPulse() {
  // update() calls this again and again; without the check each call would add another callback
  // and restart the pulse.
  if (tick_) return;
  // Zero means that the next frame sets the starting time.
  pulseStart_ = 0;
  tick_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(gobj()),
      [](GtkWidget*, GdkFrameClock* clock, gpointer self) -> gboolean {
        static_cast<LiveBadge*>(self)->pulseFrame(gdk_frame_clock_get_frame_time(clock));
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
}

void LiveBadge::stopPulse() {
  // Also reached from the destructor, hence the checks that the widget still exists.
  if (tick_ && gobj() && GTK_IS_WIDGET(gobj())) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
  tick_ = 0;
  animation_ = 0;
}

void LiveBadge::pulseFrame(std::int64_t frameMicros) {
  if (!pulseStart_) pulseStart_ = frameMicros;
  const auto phase = (frameMicros - pulseStart_) % (2 * kPulseHalfMicros);
  // Rises from 0 to 1 and falls back over 2.4 s: 600000 gives 0.5, 1200000 gives 2 - 1 = 1, and
  // 1800000 gives 2 - 1.5 = 0.5.
  animation_ = phase < kPulseHalfMicros ? static_cast<double>(phase) / kPulseHalfMicros
                                        : 2.0 - static_cast<double>(phase) / kPulseHalfMicros;
  queue_draw();
}

core::Argb LiveBadge::drawnColour() const {
  const auto& theme = widgets::themeOf(*this);
  return liveBadgeColor(look_, tick_ ? animation_ : 0.0, widgets::themePrimaryColor(theme), widgets::accentColorOf(theme),
                        widgets::accentTintOf(theme));
}

bool LiveBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto colour = drawnColour();
  // Half the height caps the radius, so the corner arcs of a low badge can't overlap: a height of
  // 12 gives 6.
  const double w = get_allocated_width(), h = get_allocated_height(), r = std::min(8.0, h / 2);
  cr->set_source_rgba(core::redOf(colour) / 255.0, core::greenOf(colour) / 255.0, core::blueOf(colour) / 255.0,
                      core::alphaOf(colour) / 255.0);
  cr->begin_new_sub_path();
  cr->arc(w - r, r, r, -M_PI / 2, 0);
  cr->arc(w - r, h - r, r, 0, M_PI / 2);
  cr->arc(r, h - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
  cr->fill();
  // The button draws after the fill, which puts icon and text on top of the colour.
  return Gtk::Button::on_draw(cr);
}

void LiveBadge::onTap() {
  if (!engagement_) return;
  // A copy, because the selections below notify watchers, and an update() set off by them may
  // replace engagement_.
  const auto e = *engagement_;
  services_.get<settings::MainTabHolder>().selectTab(settings::TabType::bands);
  services_.get<bands::BandSelection>().selectedBandId.set(e.bandId);
  // The leader and a device already engaged are just taken to the band.
  if (e.isLeader || e.engagedHere) return;
  // Not awaited: the selections below don't depend on the outcome, and a failed join is caught
  // inside the coroutine.
  lifetime_.spawn(
      [](LiveBadge* self, std::string bandId) -> core::Task<void> {
        try {
          co_await BandLiveActions(self->services_).join(bandId);
        } catch (...) {
          core::ignoreFailure(kLiveLogChannel, "join from the live badge", std::current_exception());
        }
      }(this, e.bandId),
      "live join from the badge", std::string(kLiveLogChannel));
  // A row that names no set list leaves the present one selected.
  if (e.row.currentSetlistId) services_.get<core::SelectedSetlistId>().set(*e.row.currentSetlistId);
  if (e.row.currentSetlistSongId) {
    // Caught here so that a failed selection doesn't keep the transport from being aligned.
    try {
      services_.get<core::Seams>().get<controls::SetlistStepping>().setActiveEntry(*e.row.currentSetlistSongId);
    } catch (...) {
      core::ignoreFailure(kLiveLogChannel, "badge entry selection", std::current_exception());
    }
  }
  alignTransport(e.bandId);
}

void LiveBadge::alignTransport(const std::string& bandId) {
  const auto row = services_.get<LiveSessions>().session(bandId).state();
  if (!row) return;
  auto& follower = services_.get<LiveFollowerController>();
  // The follower's snapshot counts only when it belongs to this very session; otherwise the
  // transport would jump to another session's position.
  const auto snapshot = follower.sessionId() == row->id ? follower.snapshot() : std::nullopt;
  if (!snapshot) return;
  auto& transport = audio::playbackTransport();
  // Small differences are left alone to spare a needless jump: 0.50 against 0.52 stays, 0.50
  // against 0.54 is moved.
  if (std::abs(transport.state().position - snapshot->position) >= 0.03) transport.setProgress(snapshot->position);
  alignTransportToPhase(snapshot->phase);
}

// A managed widget, which the container it is added to will destroy.
Gtk::Widget* makeStatusBarLiveBadge(core::Container& services) { return Gtk::make_managed<LiveBadge>(services); }

// ---- the notices

LeaderTransportNotice::LeaderTransportNotice(core::Container& services, widgets::OverlayLayer& layer)
    : services_(services), layer_(layer) {
  // A transport command refused while this device follows the leader says why, replacing the
  // notice shown.
  watches_ += services_.get<controls::RefusedTransportCommands>().watch([this](const int&) {
    // Hidden first, so that repeated refusals don't line up behind one another.
    layer_.hideSnackBar();
    layer_.showSnackBar(
        {std::string(l10n::LiveBandsMessages(*widgets::catalogOf(layer_)).liveLeadFollowingHint()), std::chrono::seconds(3)});
  });
  // The leader's song that the band cannot see is not sent: said after the frame, in every locale
  // the same.
  auto last = std::make_shared<int>(leaderPlaySuppressedCounterProvider(services_).state());
  watches_ += leaderPlaySuppressedCounterProvider(services_).watch([this, last](const int& next) {
    // Only a rise is reported: 2 to 3 shows the notice, 3 to 0 doesn't. The new value is stored in
    // both cases, so after such a drop the next 1 is a rise again.
    const int previous = *last;
    *last = next;
    if (previous >= next) return;
    // The lifetime token ties the delayed notice to this object, which the callback uses through
    // `this`.
    widgets::afterNextFrame(layer_, [this] {
      layer_.hideSnackBar();
      layer_.showSnackBar(
          {std::string(l10n::LiveBandsMessages(*widgets::catalogOf(layer_)).livePlaySuppressed()), std::chrono::seconds(4)});
    }, lifetime_.token());
  });
}

LeaderTransportNotice::~LeaderTransportNotice() = default;

}  // namespace qzv::live::ui
