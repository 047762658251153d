// `LiveSessionCard`: a band's live session as a card: the title, then while the band's session
// loads a small progress ring, after a failed load its text in red, and else the session: with no
// session a note and the start button (or the way to the band whose session this device takes
// part in); with one the status line (leader, offline leader, presence, phase), the follow switch,
// the participants (the leader removes them), the leader's pending lead requests and the actions
// by role and part (join, not now, leave, request or cancel the lead, follow again, take over,
// end). Rebuilt when what it watches changes and each second, when what it shows changed.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bands/band_screen_data.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "live/live_card_rules.h"

namespace qzv::core {
class Container;
}

namespace qzv::live::ui {

// Where the live screens read the time (Unix µs) and ask whether a silent leader is still there;
// unset: the wall clock and the band's session notifier (the tests give theirs).
struct LiveScreenSources {
  std::function<std::int64_t()> now;
  std::function<core::Task<bool>(std::string bandId)> probeLeader;
  static LiveScreenSources program(core::Container& services, LiveScreenSources given = {});
};

class LiveSessionCard : public Gtk::Box {
 public:
  LiveSessionCard(core::Container& services, std::string bandId, LiveScreenSources sources = {});
  ~LiveSessionCard() override;

  const std::string& bandId() const { return bandId_; }
  // "loading", "error" or "session".
  std::string shownState() const { return stack_.get_visible_child_name(); }
  const LiveCardModel& model() const { return model_; }
  // The button of an action on show, or none.
  Gtk::Button* actionButton(LiveCardAction action) const;
  // The remove buttons of the participant rows, by the participant's account id.
  const std::vector<std::pair<std::string, Gtk::Button*>>& kickButtons() const { return kicks_; }
  // Approve and reject of each pending request, by request id.
  struct RequestButtons {
    std::string requestId;
    Gtk::Button* approve = nullptr;
    Gtk::Button* reject = nullptr;
  };
  const std::vector<RequestButtons>& requestButtons() const { return requests_; }
  Gtk::Switch* followSwitch() const { return follow_; }
  std::string statusText() const { return status_ ? status_->get_text().raw() : std::string(); }
  const std::vector<std::string>& participantLabels() const { return participantLabels_; }
  // Each participant line's mark, as its tooltip says it.
  const std::vector<std::string>& participantMarks() const { return participantMarks_; }
  // The note of a card without a session.
  std::string emptyNote() const { return emptyNote_; }
  // Reads everything again and rebuilds when what it shows changed.
  void update();

 private:
  void attach();
  void followBandData();
  LiveCardInputs gather() const;
  void rebuild();
  void buildEmpty(Gtk::Box& body);
  // One participant's line as built: its mark, its name and, for the leader, its remove button.
  struct ParticipantLine {
    std::string userId;
    Gtk::Widget* line = nullptr;
    Gtk::Image* mark = nullptr;
    Gtk::Label* name = nullptr;
    Gtk::Button* kick = nullptr;
  };
  ParticipantLine makeParticipantLine(const std::string& userId);
  void reshapeParticipantLines();
  void refreshParticipantLines();
  void buildSession(Gtk::Box& body);
  void afterBuild(const std::optional<BandLiveSessionRow>& previousRow);
  void probeLeaderIfStale(const BandLiveSessionRow& row);
  void run(LiveCardAction action);
  core::Task<void> kick(std::string userId);
  core::Task<void> answerRequest(std::string requestId, bool approve);
  Gtk::Button* addAction(Gtk::Container& row, LiveCardAction action, const std::string& icon, const std::string& label,
                         const std::string& hint);

  core::Container& services_;
  std::string bandId_;
  LiveScreenSources sources_;
  Gtk::Box header_;
  Gtk::Label title_;
  Gtk::Stack stack_;
  Gtk::Box loading_, body_;
  Gtk::Label error_;
  LiveCardModel model_;
  LiveCardInputs shownInputs_;
  std::string shownKey_;
  std::optional<BandLiveSessionRow> lastRow_;
  std::optional<bands::BandPageSnapshot> band_;
  // The page's probe of a silent leader.
  bool leaderOfflineConfirmed_ = false, probeRunning_ = false;
  std::optional<std::string> probedSessionId_;
  std::optional<std::int64_t> lastProbeAt_;
  bool dropScheduled_ = false;
  std::vector<std::pair<LiveCardAction, Gtk::Button*>> actions_;
  std::vector<std::pair<std::string, Gtk::Button*>> kicks_;
  std::vector<RequestButtons> requests_;
  std::vector<std::string> participantLabels_;
  std::vector<std::string> participantMarks_;
  std::string emptyNote_;
  std::vector<ParticipantLine> participantLines_;
  Gtk::Box* participantsBox_ = nullptr;
  Gtk::Label* participantCount_ = nullptr;
  std::string shownWho_, shownLines_;
  Gtk::Switch* follow_ = nullptr;
  Gtk::Label* status_ = nullptr;
  std::shared_ptr<database::WatchedQuery<std::optional<bands::BandPageSnapshot>>> source_;
  sigc::connection sourceWatch_, tick_;
  core::Connections watches_, sessionWatches_;
  core::Lifetime lifetime_;
};

// The card of a band in the band page's frame (the composition root's part for the bands).
Gtk::Widget* makeBandPageLiveCard(core::Container& services, const std::string& bandId);

}  // namespace qzv::live::ui
