// The band's live-session card.
#include "live/ui/live_session_card.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include <map>

#include "bands/band_data.h"
#include "bands/band_service.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/utc_now.h"
#include "core/container.h"
#include "database/table_names.h"
#include "l10n/messages/band_player.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/print_toolbar.h"
#include "live/live_channel.h"
#include "live/live_log.h"
#include "live/live_follow_state.h"
#include "live/live_operations.h"
#include "live/live_session_rows.h"
#include "live/participant_names.h"
#include "live/ui/live_flows.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/layouts.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::live::ui {

namespace {

using A = LiveCardAction;

// The menu icon size is just the lookup size here: in GTK a pixel size that is set wins over it,
// so the icon is drawn at `size`. The image is managed, so the container it is packed into owns
// it.
Gtk::Image* icon(const std::string& name, int size) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_MENU);
  image->set_pixel_size(size);
  return image;
}

// The 8 × 8 circle of the status line.
class StatusDot : public Gtk::DrawingArea {
 public:
  // The dot asks for exactly the 8 × 8 pixels that on_draw fills. Its colour has no setter, so a
  // new colour means a new dot, which comes with a rebuild of the session body.
  explicit StatusDot(core::Argb colour) : colour_(colour) { set_size_request(8, 8); set_valign(Gtk::ALIGN_CENTER); }
  core::Argb colour() const { return colour_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Cairo wants each channel between 0 and 1, while the packed colour holds 0 to 255: a channel
    // of 51 becomes 0.2.
    cr->set_source_rgba(core::redOf(colour_) / 255.0, core::greenOf(colour_) / 255.0, core::blueOf(colour_) / 255.0,
                        core::alphaOf(colour_) / 255.0);
    // Centre (4, 4) with radius 4 touches all four edges of the requested 8 × 8 area.
    cr->arc(4, 4, 4, 0, 2 * G_PI);
    cr->fill();
    return true;
  }

 private:
  core::Argb colour_;
};

Gtk::Separator* divider() { return Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL); }

std::int64_t wallNow() { return cloud::utcNowMicros(); }

}  // namespace

// Fills in just the sources the caller left empty, so a caller may hand over its own clock or
// leader probe and keep the program's own for the other one.
LiveScreenSources LiveScreenSources::program(core::Container& services, LiveScreenSources given) {
  if (!given.now) given.now = wallNow;
  if (!given.probeLeader) {
    // The closure keeps the container by address and looks the session up on each call, so it
    // reaches the family of sessions current at that moment. The container has to outlive the card
    // that stores this function.
    auto* c = &services;
    given.probeLeader = [c](std::string bandId) -> core::Task<bool> {
      co_return co_await c->get<LiveSessions>().session(bandId).probeLeader();
    };
  }
  return given;
}

// Builds the frame that stays for the card's whole life (header, title and a stack of three
// pages), then the watches, and last the first reading of the data. What depends on the session
// goes into body_ and is made again by rebuild.
LiveSessionCard::LiveSessionCard(core::Container& services, std::string bandId, LiveScreenSources sources)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      services_(services),
      bandId_(std::move(bandId)),
      sources_(LiveScreenSources::program(services, std::move(sources))),
      header_(Gtk::ORIENTATION_HORIZONTAL, 6),
      loading_(Gtk::ORIENTATION_VERTICAL),
      body_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("liveSessionCard");
  set_margin_start(12);
  set_margin_end(12);
  set_margin_top(8);
  set_margin_bottom(8);
  header_.pack_start(*icon("network-wireless-signal-excellent-symbolic", 14), Gtk::PACK_SHRINK);
  title_.set_xalign(0);
  liveStyled(title_, "qzv-live-title");
  header_.pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_size_request(14, 14);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  loading_.set_size_request(-1, 24);
  loading_.pack_start(*spinner, true, true);
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  liveStyled(error_, "qzv-live-alert");
  // update picks one of these three pages by name: "loading" until the session is built, "error"
  // when the band's data failed and none was read before, "session" otherwise.
  stack_.add(loading_, "loading");
  stack_.add(error_, "error");
  stack_.add(body_, "session");
  // A homogeneous stack would take the height of its tallest page; without it the card shrinks to
  // the page on show.
  stack_.set_homogeneous(false);
  pack_start(stack_, Gtk::PACK_SHRINK);
  show_all_children();
  title_.set_text(std::string(l10n::BandSongViewMessages(*widgets::catalogOf(*this)).liveSessionTitle()));
  widgets::followLanguage(*this, [this] {
    title_.set_text(std::string(l10n::BandSongViewMessages(*widgets::catalogOf(*this)).liveSessionTitle()));
    // The key holds no translated text, so a new language alone would not alter it. Emptying it
    // makes the following update rebuild the body with the new words.
    shownKey_.clear();
    update();
  });
  auto& ids = services_.get<bands::LiveBandIds>();
  auto& switches = services_.get<LiveFollowSwitches>();
  auto& flags = services_.get<LiveSessionFlags>();
  // One generic lambda serves watches of different value types. The value passed in is ignored,
  // because update gathers every input afresh.
  auto changed = [this](const auto&) { update(); };
  // These watches stay for the life of the card. Those tied to one account's sessions are kept
  // apart in sessionWatches_, which attach empties and fills again.
  watches_ += ids.leadingBandId.watch(changed);
  watches_ += ids.followingBandId.watch(changed);
  watches_ += switches.declinedPrompts().watch(changed);
  watches_ += switches.joinRequestedAt(bandId_).watch(changed);
  watches_ += switches.switched().connect([this] { update(); });
  watches_ += switches.unheardLeaderSession().watch(changed);
  watches_ += flags.deviceId.watch(changed);
  watches_ += flags.participantsTableAvailable.watch(changed);
  watches_ += widgets::themeService().signalChanged().connect([this] {
    // Theme colours are baked into the status dot when it is made and are not part of the key, so
    // the key is dropped to force a rebuild.
    shownKey_.clear();
    update();
  });
  // The family of sessions first: it is made again for a new account before this looks again.
  services_.get<LiveSessions>();
  // The family of sessions is built again for a new account: watched again after it.
  watches_ += services_.get<cloud::CurrentUserProvider>().watch([this](const auto&) {
    // Both halves depend on the account: attach takes the session objects anew, and followBandData
    // makes its query again with the new user id.
    attach();
    followBandData();
  });
  // The time rules (a silent leader, a join just asked for, offline participants) are read again
  // each second; the card changes only when what it shows does.
  tick_ = Glib::signal_timeout().connect_seconds(
      [this] {
        update();
        // Returning true keeps the Glib timer running; false would end it after the first tick.
        return true;
      },
      1);
  // attach ends with an update, at which point source_ is not set yet. That is why update tests
  // source_ before asking it for a failure.
  attach();
  followBandData();
}

// The timer's lambda holds a plain `this`, and a lambda is not disconnected by itself when the
// object it points to dies. Without this the next tick would call update on a destroyed card.
LiveSessionCard::~LiveSessionCard() {
  tick_.disconnect();
  sourceWatch_.disconnect();
}

// Binds the card to the current account's session objects for this band. It may run again at any
// time: the old watches go first, so an earlier account's session can no longer reach the card.
void LiveSessionCard::attach() {
  sessionWatches_.clear();
  auto& sessions = services_.get<LiveSessions>();
  auto& session = sessions.session(bandId_);
  // Taken before the watch is made, so that a session already live now counts as the previous row,
  // and its end is noticed even if no other change comes in between.
  lastRow_ = session.state();
  auto changed = [this](const auto&) { update(); };
  // The end of a session is the step from a row to no row. A card that never had a row, or one
  // whose row merely changes, skips the block and just updates. The declined prompt is stored
  // under the id of the old row, since the new value no longer has one.
  sessionWatches_ += session.watch([this](const std::optional<BandLiveSessionRow>& row) {
    // A session gone: its join offer is not made again, and the band is followed no more.
    if (lastRow_ && !row) {
      services_.get<LiveFollowSwitches>().addDeclinedLivePrompt(lastRow_->id);
      stopFollowingBand(services_, bandId_);
    }
    lastRow_ = row;
    update();
  });
  sessionWatches_ += sessions.participants(bandId_).watch(changed);
  // Presence is told only while the row and the participant list load.
  sessionWatches_ += session.loadFailed().watch(changed);
  sessionWatches_ += sessions.participants(bandId_).loadFailed().watch(changed);
  sessionWatches_ += sessions.leadRequests(bandId_).watch(changed);
  // The coroutine lambda captures nothing and gets its pointers as parameters. Parameters are kept
  // in the coroutine's frame, while captures live in the lambda object, which is gone at the end
  // of this statement, before the wait is over.
  lifetime_.spawn(
      [](LiveSessionCard* self, LiveSessionNotifier* n) -> core::Task<void> {
        co_await n->whenBuilt();
        self->update();
      }(this, &session),
      "live card build", std::string(kLiveLogChannel));
  update();
}

// Makes the watched query for the band's page data again and keeps its latest result in band_. The
// role, the line-up and the band's name used by the rest of the card come from there.
void LiveSessionCard::followBandData() {
  // The old watch is cut before the new source is made, so a late result of the earlier query
  // cannot overwrite band_.
  sourceWatch_.disconnect();
  namespace t = database::tables;
  // The id is read once and copied into the query, so the query stays bound to this user until
  // followBandData runs again.
  const auto user = bands::signedInUserId(services_);
  source_ = services_.get<database::LibraryDatabase>().watch<std::optional<bands::BandPageSnapshot>>(
      {t::bands::kTable, t::band_members::kTable, t::band_account_memberships::kTable},
      [band = bandId_, user](database::Connection& db) { return bands::bandPageSnapshotOn(db, band, user); });
  sourceWatch_ = source_->notifier().watch([this](const auto& snapshot) {
    // Two layers of optional are flattened here: no result and a result without a band both leave
    // band_ empty.
    band_ = snapshot ? *snapshot : std::nullopt;
    update();
  });
  // When a result is already there it is used at once. When there is none, band_ keeps its value
  // until the watch brings one.
  if (auto current = source_->current()) band_ = *current;
  update();
}

// Collects everything the card depends on into one value, without changing anything, so that
// liveCardModel and the builders work from the same moment. It is called by update after the
// session is known to be built.
LiveCardInputs LiveSessionCard::gather() const {
  auto& sessions = services_.get<LiveSessions>();
  auto& session = sessions.session(bandId_);
  const auto& ids = services_.get<bands::LiveBandIds>();
  const auto& flags = services_.get<LiveSessionFlags>();
  auto& switches = services_.get<LiveFollowSwitches>();
  LiveCardInputs in;
  in.row = session.state();
  in.userId = bands::signedInUserId(services_);
  in.deviceId = flags.deviceId.state();
  const auto role = band_ ? band_->role : std::nullopt;
  // While the role is unknown, because the band's data has not come yet, canLead, roleIsViewer and
  // managesBand are all false. An unknown role therefore neither allows leading nor shows the
  // viewer's note.
  in.canLead = role && *role != setlists::BandRole::viewer;
  in.roleIsViewer = role == setlists::BandRole::viewer;
  in.managesBand = role == setlists::BandRole::owner || role == setlists::BandRole::admin;
  in.participants = sessions.participants(bandId_).state();
  in.participantsLoaded = session.built();
  in.participantsTableAvailable = flags.participantsTableAvailable.state();
  in.leadRequests = sessions.leadRequests(bandId_).state();
  in.presenceUsable = services_.get<LiveEngagement>().presenceHealth(bandId_).usable;
  in.declinedPrompts = switches.declinedPrompts().state();
  // Read once and used for the time rules that follow, so that one pass judges them all against
  // the same instant. refreshParticipantLines uses the same stored value later.
  in.nowMicros = sources_.now();
  in.joinJustRequested = joinJustRequested(switches.joinRequestedAt(bandId_).state(), in.nowMicros);
  in.leaderOfflineConfirmed = leaderOfflineConfirmed_;
  // The unheard mark carries a session id, so a mark left by an earlier session does not count
  // against the present row.
  in.leaderUnheard = in.row && switches.unheardLeaderSession().state() == in.row->id;
  // Both must hold: the device follows this band, and its follow switch is on. With the switch off
  // the band may still be the followed one, yet this is false.
  in.following = ids.followingBandId.state() == bandId_ && switches.following(bandId_);
  const bool participates = in.userId && std::any_of(in.participants.begin(), in.participants.end(),
                                                     [&](const LiveParticipant& p) { return p.userId == *in.userId; });
  // Engaged here means one of three things: the row refers to this user and device, the user is in
  // the participants, or the device follows. Without a row it is false whatever the others say.
  in.engagedHere = in.row && (isLiveSessionRef(*in.row, in.userId, in.deviceId) || participates || in.following);
  // The followed band goes before the led one. buildEmpty and the goToEngagedBand action choose in
  // the same order, so the name shown and the band opened agree.
  const auto& other = ids.followingBandId.state() ? ids.followingBandId.state() : ids.leadingBandId.state();
  in.engagedInOtherBand = other && *other != bandId_;
  return in;
}

// The single entry for every change and for the one-second tick. It gathers the inputs, derives
// the model, and then does the least work that brings the widgets up to date: a full rebuild, a
// reshaping of the participants' lines, new marks and names, or nothing.
void LiveSessionCard::update() {
  auto& session = services_.get<LiveSessions>().session(bandId_);
  // This returns before the keys are touched, so the body and the key describing it still match
  // when the session page comes back.
  if (!session.built()) {
    stack_.set_visible_child("loading");
    return;
  }
  // A failure takes over the card only while no band data is held. Once band_ has a value, a later
  // failure leaves the card working from it.
  if (source_ && source_->failure().state() && !band_) {
    try {
      // The failure is kept as an exception pointer, and its text can be read only by throwing it
      // again and catching it.
      std::rethrow_exception(source_->failure().state());
    } catch (const std::exception& e) {
      error_.set_text(e.what());
    } catch (...) {
      error_.set_text("?");
    }
    stack_.set_visible_child("error");
    return;
  }
  const auto previous = shownInputs_.row;
  auto in = gather();
  auto model = liveCardModel(in);
  // What the card shows, as one text: rebuilt only when it changed.
  std::string key = std::to_string(static_cast<int>(model.actions.size())) + (in.canLead ? "L" : "-") +
                    (in.roleIsViewer ? "V" : "-");
  for (auto a : model.actions) key += "," + std::to_string(static_cast<int>(a));
  key += in.row ? "|" + in.row->id + in.row->leaderUserId + std::string(core::enumName(in.row->state)) : "|none";
  key += "|" + std::to_string(model.stale) + std::to_string(model.leaderOffline) + std::to_string(model.leaderUnheard) +
         std::to_string(model.anyOnline) +
         std::to_string(in.following) + std::to_string(in.engagedHere) + std::to_string(in.presenceUsable);
  // The participants' offline and follow states change only their lines' marks and names.
  // Who takes part changes only the participants' lines, their offline and follow states only the
  // lines' marks and names.
  std::string who, lines;
  // Whether there are participants at all belongs to the full key, because participantsBox_ is
  // made only for a list that is not empty. A step from nobody to somebody must go through
  // rebuild; reshapeParticipantLines would find no box.
  key += in.participants.empty() ? "|nobody" : "|some";
  for (const auto& p : in.participants) {
    who += "|" + p.userId;
    // One digit per participant, 1 for offline. With two participants, the second of them offline,
    // `who` is "|u1|u2" and this part of `lines` is "01".
    lines += std::to_string(isParticipantOffline(p, in.nowMicros));
  }
  // The ids are enough here: a request that arrives or goes changes the key, and its row of
  // buttons is made or dropped by a rebuild.
  for (const auto& r : in.leadRequests) key += "|r" + r.id;
  if (in.row) {
    for (const auto& [user, entry] : livePresenceRosterProvider(services_).of(in.row->id).state())
      lines += "|p" + user + std::to_string(entry.following);
  }
  // Names from the line-up appear in the status line and in the lead requests, so a renamed or
  // newly linked member needs the full rebuild.
  if (band_) for (const auto& m : band_->lineUp) key += "|m" + m.name + m.userId.value_or("");
  // Stored before any of the three branches, since rebuild, reshapeParticipantLines and
  // refreshParticipantLines read model_ and shownInputs_ and take no arguments.
  model_ = model;
  shownInputs_ = in;
  stack_.set_visible_child("session");
  if (key != shownKey_) {
    shownKey_ = key;
    // A rebuild draws the participants' lines too, so their two keys are recorded with it.
    // Otherwise the next tick would take them for changed and do the same work again.
    shownWho_ = who;
    shownLines_ = lines;
    rebuild();
  } else if (who != shownWho_) {
    shownWho_ = who;
    shownLines_ = lines;
    reshapeParticipantLines();
  } else if (lines != shownLines_) {
    shownLines_ = lines;
    refreshParticipantLines();
  }
  // Runs after every update, also when nothing was redrawn, so at least once a second while a
  // session is shown. The steps inside therefore guard themselves against being repeated.
  afterBuild(previous);
}

// The side effects that follow from the model, as opposed to drawing: naming the led band,
// clearing an outdated offline verdict, probing a silent leader and ending the following of a
// dropped device.
void LiveSessionCard::afterBuild(const std::optional<BandLiveSessionRow>&) {
  const auto& in = shownInputs_;
  if (!in.row) return;
  const auto row = *in.row;
  // The leader's device names its band as led.
  if (model_.amLeader && services_.get<bands::LiveBandIds>().leadingBandId.state() != bandId_) {
    // Put off to after the next frame because leadingBandId is watched by this card, and changing
    // it leads back into update, which is still running here. Once it is set, the condition above
    // is false and the step is not repeated.
    widgets::afterNextFrame(*this, [this] { services_.get<bands::LiveBandIds>().leadingBandId.set(bandId_); },
                            lifetime_.token());
  }
  // The session is fresh again, so the probe's verdict no longer applies. The emptied key makes
  // the next update, at the latest the coming tick, draw the card without it.
  if (!model_.stale && leaderOfflineConfirmed_) {
    leaderOfflineConfirmed_ = false;
    shownKey_.clear();
  }
  if (model_.stale) probeLeaderIfStale(row);
  // A device dropped from the participants stops following.
  if (model_.dropFollower && !dropScheduled_) {
    // Several updates can come before the next frame; the flag keeps them from queueing the same
    // stop more than once.
    dropScheduled_ = true;
    widgets::afterNextFrame(
        *this,
        [this] {
          dropScheduled_ = false;
          logLive("dropped from the participants; following stops", {{"band_id", bandId_}});
          stopFollowingBand(services_, bandId_);
        },
        lifetime_.token());
  }
}

// Asks whether the leader of a stale session is still there, with one probe at a time and a pause
// between probes. The answer goes into leaderOfflineConfirmed_, which gather hands to the model on
// the next update.
void LiveSessionCard::probeLeaderIfStale(const BandLiveSessionRow& row) {
  if (probeRunning_) return;
  // The verdict and the pause belong to one session. For another id both are reset, so a new
  // session starts unconfirmed and may be probed at once.
  if (probedSessionId_ != row.id) {
    probedSessionId_ = row.id;
    leaderOfflineConfirmed_ = false;
    lastProbeAt_.reset();
  }
  const auto now = sources_.now();
  // At least 8 seconds, in microseconds, lie between the starts of two probes. With a probe at
  // 10,000,000, a call at 17,000,000 returns here (7,000,000 is less), while one at 18,000,000
  // goes on.
  if (lastProbeAt_ && now - *lastProbeAt_ < 8000000) return;
  // Set now and not when the probe starts after the next frame, so that updates in between do not
  // schedule a second one.
  probeRunning_ = true;
  lastProbeAt_ = now;
  widgets::afterNextFrame(
      *this,
      [this] {
        // As in attach, the card comes in as a parameter and not as a capture, since the lambda
        // object does not live until the probe answers.
        lifetime_.spawn(
            [](LiveSessionCard* self) -> core::Task<void> {
              const bool alive = co_await self->sources_.probeLeader(self->bandId_);
              self->probeRunning_ = false;
              self->leaderOfflineConfirmed_ = !alive;
              // The verdict is not itself part of the key, so the key is emptied to have the card
              // drawn again after every answer.
              self->shownKey_.clear();
              self->update();
            }(this),
            "live leader probe", std::string(kLiveLogChannel));
      },
      lifetime_.token());
}

// Null when the present model does not offer the action. The pointer is good until the next
// rebuild, which deletes the buttons and clears the list.
Gtk::Button* LiveSessionCard::actionButton(LiveCardAction action) const {
  for (const auto& [a, button] : actions_)
    if (a == action) return button;
  return nullptr;
}

// Makes one action's button, adds it to the given container and records it in actions_, where
// actionButton finds it. An empty icon name gives a flat, text-only button.
Gtk::Button* LiveSessionCard::addAction(Gtk::Container& row, LiveCardAction action, const std::string& iconName,
                                        const std::string& label, const std::string& hint) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  if (!iconName.empty()) box->pack_start(*icon(iconName, 16), Gtk::PACK_SHRINK);
  box->pack_start(*Gtk::make_managed<Gtk::Label>(label), Gtk::PACK_SHRINK);
  button->add(*box);
  if (iconName.empty()) button->set_relief(Gtk::RELIEF_NONE);
  button->set_tooltip_text(hint);
  // The button's content is a box with an icon and a label, not a plain label, so its accessible
  // name is given explicitly.
  widgets::setAccessible(*button, label, ATK_ROLE_PUSH_BUTTON, hint);
  // The click carries just the action. run reads the row and the model at that time, so a button
  // that outlived several updates still acts on current data.
  button->signal_clicked().connect([this, action] { run(action); });
  row.add(*button);
  actions_.emplace_back(action, button);
  return button;
}

// Throws the body away and builds it from shownInputs_ and model_. The stored pointers lead to
// widgets inside body_, so they are cleared before the children are deleted and nothing can reach
// a dead widget through them.
void LiveSessionCard::rebuild() {
  actions_.clear();
  kicks_.clear();
  requests_.clear();
  participantLabels_.clear();
  participantLines_.clear();
  participantsBox_ = nullptr;
  participantCount_ = nullptr;
  // The switch's handler tests this pointer, so from here on a signal from the old switch changes
  // nothing.
  follow_ = nullptr;
  status_ = nullptr;
  widgets::deleteChildren(body_);
  auto* content = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
  if (shownInputs_.row) buildSession(*content);
  else buildEmpty(*content);
  body_.pack_start(*content, Gtk::PACK_SHRINK);
  // GTK 3 widgets are created hidden, so the new content has to be shown explicitly.
  body_.show_all();
}

// One participant's line: its mark, its name and, on the leader's card, a remove button.
LiveSessionCard::ParticipantLine LiveSessionCard::makeParticipantLine(const std::string& userId) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  // The mark starts with a neutral icon and the name empty; refreshParticipantLines sets both. The
  // remove button stays null unless the condition below adds one.
  ParticipantLine shown{userId, line, icon("radio-symbolic", 14), Gtk::make_managed<Gtk::Label>(), nullptr};
  line->pack_start(*shown.mark, Gtk::PACK_SHRINK);
  shown.name->set_xalign(0);
  shown.name->set_ellipsize(Pango::ELLIPSIZE_END);
  liveStyled(*shown.name, "qzv-live-body");
  line->pack_start(*shown.name, true, true);
  // The user's own line gets no remove button.
  if (model_.kickButtons && shownInputs_.userId != userId) {
    const l10n::ConflictsMessages states(*widgets::catalogOf(*this));
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_image(*icon("list-remove-symbolic", 16));
    remove->set_relief(Gtk::RELIEF_NONE);
    remove->set_tooltip_text(std::string(states.liveSessionRemoveMember()));
    // The user id is copied into the handler, because a line is kept and moved when others join or
    // leave, and its position would not identify the participant.
    remove->signal_clicked().connect([this, userId] { lifetime_.spawn(kick(userId), "live kick", "band_live"); });
    line->pack_start(*remove, Gtk::PACK_SHRINK);
    shown.kick = remove;
  }
  // A line may be added to a box already on screen, with no show_all after it, so it is shown
  // here.
  line->show_all();
  return shown;
}

// The participants' lines in the order of the list: a line kept while its participant stays, made
// for one who joined, dropped for one who left.
void LiveSessionCard::reshapeParticipantLines() {
  const auto& in = shownInputs_;
  // There is no box when the last rebuild had no participants, and then there is nothing to
  // reshape.
  if (!participantsBox_) return;
  // Starts with every present line, indexed by user id. Lines still needed are taken out in the
  // loop, so what is left at the end belongs to those who left.
  std::map<std::string, ParticipantLine> kept;
  for (const auto& line : participantLines_) kept.emplace(line.userId, line);
  participantLines_.clear();
  // Filled again in the loop, so the remove buttons follow the order of the list and none is kept
  // for a participant who left.
  kicks_.clear();
  int position = 0;
  for (const auto& p : in.participants) {
    ParticipantLine line;
    if (auto it = kept.find(p.userId); it != kept.end()) {
      line = it->second;
      kept.erase(it);
    } else {
      line = makeParticipantLine(p.userId);
      participantsBox_->pack_start(*line.line, Gtk::PACK_SHRINK);
    }
    // A new line is packed at the end and then moved into place. From A, B, C to C, A, D: C moves
    // to 0, A stays at 1, D is added and moved to 2, which pushes B behind them, and B is then
    // removed.
    participantsBox_->reorder_child(*line.line, position++);
    if (line.kick) kicks_.emplace_back(p.userId, line.kick);
    participantLines_.push_back(line);
  }
  for (auto& [user, gone] : kept) {
    participantsBox_->remove(*gone.line);
    delete gone.line;  // a managed widget taken out of its box is no one's to delete
  }
  participantCount_->set_text(std::string(l10n::LiveBandsMessages(*widgets::catalogOf(*this)).liveSessionParticipants()) +
                              ": " + std::to_string(in.participants.size()));
  // Needed in every case: new lines have no mark or name yet, and the two lists of labels and
  // marks must follow the new order.
  refreshParticipantLines();
}

// The participants' marks and names (an offline suffix, a follow state): set in place, the lines
// stay.
void LiveSessionCard::refreshParticipantLines() {
  const auto& in = shownInputs_;
  participantLabels_.clear();
  participantMarks_.clear();
  // The loop below pairs line i with participant i, so it needs lists of equal length. On an early
  // return the labels and marks stay empty.
  if (!in.row || participantLines_.size() != in.participants.size()) return;
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LiveBandsMessages live(*catalog);
  const l10n::ConflictsMessages states(*catalog);
  const std::vector<database::BandMember> lineUp = band_ ? band_->lineUp : std::vector<database::BandMember>{};
  const auto& roster = livePresenceRosterProvider(services_).of(in.row->id).state();
  for (std::size_t i = 0; i < participantLines_.size(); ++i) {
    const auto& p = in.participants[i];
    const auto& shown = participantLines_[i];
    const auto found = roster.find(p.userId);
    // Someone missing from the roster gets no value, which is not the same as false: the mark then
    // says the status is unknown instead of "not following".
    auto following = found == roster.end() ? std::nullopt : std::optional(found->second.following);
    // This account's own line: this device's follow switch (its own presence never comes back to it).
    if (in.userId == p.userId && !model_.amLeader && in.engagedHere) following = in.following;
    // The mark is chosen from the user id, the session row and the three-way follow state: yes, no
    // or not known.
    const auto mark = liveParticipantMark(p.userId, *in.row, following);
    std::string iconName, tip;
    switch (mark) {
      case LiveParticipantMark::leader: iconName = "emoji-flags-symbolic"; tip = states.liveSessionLeader(); break;
      case LiveParticipantMark::following: iconName = "radio-checked-symbolic"; tip = states.liveSessionFollowingLeader(); break;
      case LiveParticipantMark::notFollowing: iconName = "radio-symbolic"; tip = states.liveSessionNotFollowing(); break;
      // Same icon as for someone not following; the tooltip and the accessible name are what tell
      // the two apart.
      case LiveParticipantMark::noPresence: iconName = "radio-symbolic"; tip = states.liveSessionStatusUnknown(); break;
    }
    shown.mark->set_from_icon_name(iconName, Gtk::ICON_SIZE_MENU);
    shown.mark->set_pixel_size(14);
    shown.mark->set_tooltip_text(tip);
    participantMarks_.push_back(tip);
    widgets::setAccessible(*shown.mark, tip, ATK_ROLE_ICON);
    std::string label = participantListLabel(p.userId, lineUp, in.userId == p.userId, std::string(live.liveSessionSelf()));
    // The offline suffix is added only while presence can be used. Without it an old time stamp is
    // not shown as a participant being offline.
    if (in.presenceUsable && isParticipantOffline(p, in.nowMicros)) label += std::string(live.liveSessionOfflineSuffix());
    participantLabels_.push_back(label);
    if (shown.name->get_text() != label) shown.name->set_text(label);
    // The accessible name includes the participant's label, so that a screen reader can tell one
    // remove button from the next.
    if (shown.kick)
      widgets::setAccessible(*shown.kick, std::string(states.liveSessionRemoveMember()) + " " + label, ATK_ROLE_PUSH_BUTTON);
  }
}

// The card without a session: a note, a line about another band's session if the device is engaged
// there, and the start or go-to-band button when the model offers it.
void LiveSessionCard::buildEmpty(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LiveBandsMessages live(*catalog);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  // Only a viewer is told so: a role not known yet (the band's rows still on their way) is not one.
  emptyNote_ = std::string(shownInputs_.roleIsViewer ? live.liveSessionObserverOnly() : live.liveSessionNone());
  auto* note = Gtk::make_managed<Gtk::Label>(emptyNote_);
  note->set_xalign(0);
  note->set_line_wrap(true);
  liveStyled(*note, "qzv-live-body");
  texts->pack_start(*note, Gtk::PACK_SHRINK);
  const auto& ids = services_.get<bands::LiveBandIds>();
  const auto other = ids.followingBandId.state() ? ids.followingBandId.state() : ids.leadingBandId.state();
  // The flag is from the stored inputs while the ids are read now, so both are tested before
  // `other` is used.
  if (shownInputs_.engagedInOtherBand && other) {
    // Stays empty when no session row is known for the other band; the line is still shown.
    std::string leader;
    if (const auto otherRow = services_.get<LiveSessions>().session(*other).state()) leader = shortUserId(otherRow->leaderUserId);
    auto* line = Gtk::make_managed<Gtk::Label>(std::string(l10n::BandStartMessages(*catalog).sessionLeaderName(leader)));
    line->set_xalign(0);
    line->get_style_context()->add_class("qzv-muted");
    texts->pack_start(*line, Gtk::PACK_SHRINK);
  }
  row->pack_start(*texts, true, true);
  // Just two actions have a button here. The remaining ones need a session and are drawn by
  // buildSession.
  for (auto action : model_.actions) {
    if (action == A::goToEngagedBand)
      addAction(*row, action, "network-wireless-signal-excellent-symbolic",
                std::string(l10n::CommonMessages(*catalog).joinSession()),
                std::string(l10n::ControlRowsMessages(*catalog).joinLeaderLiveSessionHint()));
    if (action == A::start)
      addAction(*row, action, "media-playback-start-symbolic", std::string(live.liveSessionStart()),
                std::string(l10n::BandPlayerMessages(*catalog).startLiveSessionTooltip()));
  }
  body.pack_start(*row, Gtk::PACK_SHRINK);
}

// Builds the card of a live session from top to bottom: status, follow switch, participants, lead
// requests, actions. It relies on shownInputs_.row being set, which rebuild has checked.
void LiveSessionCard::buildSession(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LiveBandsMessages live(*catalog);
  const l10n::ConflictsMessages states(*catalog);
  const l10n::BandPlayerMessages hints(*catalog);
  const auto& theme = widgets::themeOf(*this);
  const auto& in = shownInputs_;
  const auto& row = *in.row;
  const std::vector<database::BandMember> lineUp = band_ ? band_->lineUp : std::vector<database::BandMember>{};
  const auto bodyColour = widgets::themeBodyTextColor(theme);
  const auto primary = widgets::themePrimaryColor(theme);

  // The status line.
  auto* statusRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  const bool leaderAway = model_.leaderOffline || model_.leaderUnheard;
  // An absent leader outranks the phase: a running session whose leader is offline or unheard
  // shows red. Otherwise running takes the primary colour, and the other phases the body text's
  // colour.
  const core::Argb dot = leaderAway ? kLiveAlertRed
                         : row.state == BandLiveSessionPhase::running ? primary
                                                                      : bodyColour;
  statusRow->pack_start(*Gtk::make_managed<StatusDot>(dot), Gtk::PACK_SHRINK);
  std::string text = model_.amLeader ? std::string(live.liveSessionYouLead())
                                     : std::string(l10n::BandStartMessages(*catalog).sessionLeaderName(
                                           participantDisplayName(row.leaderUserId, lineUp)));
  if (leaderAway) text += "  ·  " + std::string(live.liveLeadOffline());
  text += "  ·  ";
  // Without usable presence the text says the status is unknown, as "nobody online" would claim
  // something the card cannot know.
  if (in.presenceUsable)
    text += model_.anyOnline ? std::string(live.liveSessionPeersVisible()) : std::string(live.liveSessionNoPeersVisible());
  else
    text += std::string(states.liveSessionStatusUnknown());
  status_ = Gtk::make_managed<Gtk::Label>(text);
  status_->set_xalign(0);
  status_->set_line_wrap(true);
  status_->set_lines(2);
  status_->set_ellipsize(Pango::ELLIPSIZE_END);
  liveStyled(*status_, "qzv-live-body");
  statusRow->pack_start(*status_, true, true);
  std::string phase;
  switch (row.state) {
    case BandLiveSessionPhase::idle: phase = live.liveSessionStandby(); break;
    case BandLiveSessionPhase::running: phase = live.liveSessionPlaying(); break;
    case BandLiveSessionPhase::paused: phase = live.liveSessionPaused(); break;
    // An ended session leaves the phase empty, and the label below is then left out.
    case BandLiveSessionPhase::ended: break;
  }
  if (!phase.empty()) {
    auto* label = Gtk::make_managed<Gtk::Label>(phase);
    label->set_margin_start(8);
    label->get_style_context()->add_class("qzv-muted");
    statusRow->pack_start(*label, Gtk::PACK_SHRINK);
  }
  body.pack_start(*statusRow, Gtk::PACK_SHRINK);
  statusRow->set_margin_bottom(6);

  // The follow switch.
  if (model_.followSwitch) {
    auto* followRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    follow_ = Gtk::make_managed<Gtk::Switch>();
    // Set before the handler is connected, so showing the present state does not count as the user
    // turning the switch.
    follow_->set_active(in.following);
    follow_->set_valign(Gtk::ALIGN_CENTER);
    widgets::setAccessible(*follow_, std::string(live.liveSessionFollowLeader()));
    follow_->property_active().signal_changed().connect([this] {
      if (follow_) setLiveFollowing(services_, bandId_, follow_->get_active());
    });
    followRow->pack_start(*follow_, Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<widgets::FittingLabel>(
        widgets::FittingText{{std::string(live.liveSessionFollowLeader()), std::string(live.liveSessionFollow())}});
    followRow->pack_start(*label, true, true);
    followRow->set_margin_bottom(6);
    body.pack_start(*followRow, Gtk::PACK_SHRINK);
  }

  // The participants.
  if (!in.participants.empty()) {
    body.pack_start(*divider(), Gtk::PACK_SHRINK);
    participantCount_ = Gtk::make_managed<Gtk::Label>();
    participantCount_->set_xalign(0);
    participantCount_->set_margin_top(6);
    participantCount_->set_margin_bottom(4);
    body.pack_start(*participantCount_, Gtk::PACK_SHRINK);
    participantsBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    body.pack_start(*participantsBox_, Gtk::PACK_SHRINK);
    // The first filling uses the same path as later changes. rebuild has emptied
    // participantLines_, so every line is made new here; the count label and the box must already
    // exist.
    reshapeParticipantLines();
    // An empty box with a padding of 3 leaves a small gap between the last line and the divider.
    body.pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_SHRINK, 3);
    body.pack_start(*divider(), Gtk::PACK_SHRINK);
  }

  // The leader's pending lead requests.
  if (model_.leadRequests) {
    for (const auto& request : in.leadRequests) {
      auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      line->set_margin_top(6);
      auto* what = Gtk::make_managed<Gtk::Label>(
          std::string(live.liveLeadRequested(participantDisplayName(request.requesterUserId, lineUp))));
      what->set_line_wrap(true);
      what->set_lines(3);
      what->set_ellipsize(Pango::ELLIPSIZE_END);
      what->set_xalign(0);
      liveStyled(*what, "qzv-live-body");
      line->pack_start(*what, true, true);
      RequestButtons buttons{request.id};
      // The two passes make the approve button first, then the reject button, and put each in its
      // own field of the pair.
      for (bool approve : {true, false}) {
        auto* button = Gtk::make_managed<Gtk::Button>(std::string(approve ? live.liveLeadApprove() : live.liveLeadReject()));
        button->set_relief(Gtk::RELIEF_NONE);
        widgets::setAccessible(*button, button->get_label(), ATK_ROLE_PUSH_BUTTON);
        // The id is copied, because `request` refers into shownInputs_, which the next update
        // replaces while the button stays.
        button->signal_clicked().connect([this, id = request.id, approve] {
          lifetime_.spawn(answerRequest(id, approve), "live lead answer", "band_live");
        });
        line->pack_start(*button, Gtk::PACK_SHRINK);
        (approve ? buttons.approve : buttons.reject) = button;
      }
      requests_.push_back(buttons);
      body.pack_start(*line, Gtk::PACK_SHRINK);
    }
    body.pack_start(*divider(), Gtk::PACK_SHRINK, 6);
  }

  // The actions.
  auto* actions = Gtk::make_managed<widgets::EndAlignedFlowBox>();
  actions->set_selection_mode(Gtk::SELECTION_NONE);
  actions->set_column_spacing(4);
  actions->set_row_spacing(4);
  actions->set_margin_top(6);
  const l10n::BandStartMessages start(*catalog);
  const std::string join = std::string(l10n::CommonMessages(*catalog).joinSession());
  const std::string joinHint = std::string(l10n::ControlRowsMessages(*catalog).joinLeaderLiveSessionHint());
  const std::string leave = std::string(start.leaveSessionAction());
  const std::string leaveHint = std::string(l10n::PrintToolbarMessages(*catalog).liveLeaveSessionTooltip());
  for (auto action : model_.actions) {
    switch (action) {
      case A::join: addAction(*actions, action, "go-next-symbolic", join, joinHint); break;
      // Declining the offer uses the same words as leaving, but has no icon and so becomes a flat
      // button. run treats the two alike except for remembering the declined prompt.
      case A::notNow: addAction(*actions, action, "", leave, leaveHint); break;
      case A::leave: addAction(*actions, action, "system-log-out-symbolic", leave, leaveHint); break;
      case A::requestLead:
        addAction(*actions, action, "go-up-symbolic", std::string(live.liveLeadRequest()), std::string(hints.requestLeadershipTooltip()));
        break;
      // The waiting note and its cancel button share a box, so the flow box keeps them together as
      // one item when it wraps.
      case A::cancelRequest: {
        auto* pending = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        pending->set_margin_top(2);
        auto* note = Gtk::make_managed<Gtk::Label>(std::string(live.liveLeadWaiting()));
        note->get_style_context()->add_class("qzv-muted");
        note->set_line_wrap(true);
        pending->pack_start(*note, Gtk::PACK_SHRINK);
        addAction(*pending, action, "", std::string(live.liveLeadCancelRequest()), std::string(live.liveLeadCancelRequest()));
        actions->add(*pending);
        break;
      }
      case A::followAgain:
        addAction(*actions, action, "find-location-symbolic", std::string(live.liveSessionFollowLeader()), joinHint);
        break;
      case A::takeOver:
        addAction(*actions, action, "system-switch-user-symbolic", std::string(live.liveLeadTakeOver()),
                  std::string(hints.takeOverLeadershipTooltip()));
        break;
      case A::end:
        addAction(*actions, action, "media-playback-stop-symbolic", std::string(live.liveSessionEnd()),
                  std::string(hints.endLiveSessionTooltip()));
        break;
      // These two belong to the card without a session. Listing them keeps the switch complete
      // over the actions.
      case A::start:
      case A::goToEngagedBand: break;
    }
  }
  body.pack_start(*actions, Gtk::PACK_SHRINK);
}

// Carries out a clicked action. Quick steps are done directly; those that wait for an answer are
// spawned on lifetime_, with failures reported from inside the coroutine so that the click handler
// itself never waits.
void LiveSessionCard::run(LiveCardAction action) {
  // A copy, since the steps below may trigger an update that replaces shownInputs_.
  const auto row = shownInputs_.row;
  auto* self = this;
  switch (action) {
    case A::start: {
      // The name is passed along only if the band's data has been read; starting does not depend
      // on it.
      std::optional<std::string> name = band_ ? std::optional(band_->band.name) : std::nullopt;
      lifetime_.spawn(startLiveSession(*this, services_, bandId_, name), "live start", "band_live");
      return;
    }
    case A::goToEngagedBand: {
      const auto& ids = services_.get<bands::LiveBandIds>();
      const auto other = ids.followingBandId.state() ? ids.followingBandId.state() : ids.leadingBandId.state();
      if (other) services_.get<bands::BandSelection>().selectedBandId.set(*other);
      return;
    }
    case A::join:
      // The row may be gone between the drawing and the click; then the click does nothing.
      if (row) joinLiveSessionFromRow(services_, *row);
      return;
    case A::followAgain:
      if (row) followLeaderAgain(services_, *row);
      return;
    case A::notNow:
    case A::leave:
      if (!row) return;
      lifetime_.spawn(
          [](LiveSessionCard* card) -> core::Task<void> {
            try {
              co_await leaveLiveBand(card->services_, card->bandId_);
            } catch (...) {
              reportLiveFailure(*card, "band_live_leave_session", std::current_exception());
            }
          }(self),
          "live leave", "band_live");
      // Done right after the leaving is started, not after it succeeds, so the offer counts as
      // declined even if leaving fails.
      if (action == A::notNow) services_.get<LiveFollowSwitches>().addDeclinedLivePrompt(row->id);
      return;
    case A::requestLead:
      lifetime_.spawn(
          [](LiveSessionCard* card) -> core::Task<void> {
            try {
              co_await liveSessionOperations(card->services_, card->bandId_).requestLead();
            } catch (...) {
              reportLiveFailure(*card, "band_live_submit_lead_request", std::current_exception(),
                                std::string(l10n::LiveBandsMessages(*widgets::catalogOf(*card)).liveLeadRequestFailed()),
                                true);
            }
          }(self),
          "live lead request", "band_live");
      return;
    case A::cancelRequest: {
      // The user's request may have been answered or withdrawn in the meantime, and then there is
      // nothing to cancel.
      if (!model_.ownLeadRequest) return;
      // The request id is passed by value into the coroutine's frame, because model_ is replaced
      // by updates while the call is under way.
      lifetime_.spawn(
          [](LiveSessionCard* card, std::string id) -> core::Task<void> {
            try {
              co_await liveSessionOperations(card->services_, card->bandId_).cancelLeadRequest(id);
            } catch (...) {
              reportLiveFailure(*card, "band_live_cancel_lead_request", std::current_exception());
            }
          }(self, model_.ownLeadRequest->id),
          "live lead cancel", "band_live");
      return;
    }
    case A::takeOver:
      lifetime_.spawn(
          [](LiveSessionCard* card) -> core::Task<void> {
            try {
              co_await liveSessionOperations(card->services_, card->bandId_).takeOver();
            } catch (...) {
              reportLiveFailure(*card, "band_live_take_over", std::current_exception());
            }
          }(self),
          "live take over", "band_live");
      return;
    case A::end:
      lifetime_.spawn(
          [](LiveSessionCard* card) -> core::Task<void> {
            const l10n::LiveBandsMessages text(*widgets::catalogOf(*card));
            try {
              const bool ended = co_await liveSessionOperations(card->services_, card->bandId_).end();
              // A false result is not an exception: it is reported with a null exception pointer
              // and its own text, apart from the text for a call that failed.
              if (!ended)
                reportLiveFailure(*card, "band_live_end_session", nullptr, std::string(text.liveSessionEndNotLeader()), true);
            } catch (...) {
              reportLiveFailure(*card, "band_live_end_session", std::current_exception(),
                                std::string(text.liveSessionEndFailed()), true);
            }
          }(self),
          "live end", "band_live");
      return;
  }
}

// Removes a participant and shows a two-second notice. The id is taken by value, so it stays valid
// in the coroutine after the click handler has returned.
core::Task<void> LiveSessionCard::kick(std::string userId) {
  const widgets::NoticeTarget notices(*this);
  // Copied before the wait, as band_ can be replaced meanwhile; the notice then names the
  // participant from the line-up as it was at the click.
  const std::vector<database::BandMember> lineUp = band_ ? band_->lineUp : std::vector<database::BandMember>{};
  try {
    const bool removed = co_await liveSessionOperations(services_, bandId_).kickParticipant(userId);
    // Without a removal no notice appears, neither of success nor of failure.
    if (!removed) co_return;
    notices.hide();
    notices.show(std::string(l10n::LiveBandsMessages(*notices.texts).liveSessionMemberRemoved(
                     participantDisplayName(userId, lineUp))),
                 std::chrono::seconds(2));
  } catch (...) {
    reportLiveFailure(*this, "band_live_kick_participant", std::current_exception(), std::nullopt, true);
  }
}

// Answers one lead request. Approving also hides the notice on show, rejecting leaves it alone; a
// failure is reported under a different name for each answer.
core::Task<void> LiveSessionCard::answerRequest(std::string requestId, bool approve) {
  const widgets::NoticeTarget notices(*this);
  try {
    auto ops = liveSessionOperations(services_, bandId_);
    if (approve) {
      co_await ops.approveLeadRequest(requestId);
      notices.hide();
    } else {
      co_await ops.rejectLeadRequest(requestId);
    }
  } catch (...) {
    reportLiveFailure(*this, approve ? "band_live_approve_lead" : "band_live_reject_lead", std::current_exception());
  }
}

// Passes no sources, so the card runs on the real clock and the real leader probe. The widget is
// managed: the container it is added to owns it.
Gtk::Widget* makeBandPageLiveCard(core::Container& services, const std::string& bandId) {
  return Gtk::make_managed<LiveSessionCard>(services, bandId);
}

}  // namespace qzv::live::ui
