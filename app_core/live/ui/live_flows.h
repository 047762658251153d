// The live-session flows that ask the user: the start of a band's session (or the offer to join
// the one that runs by now, also when the start lost a race to another member's), and the
// question before joining a running session.
#pragma once

#include <gtkmm/widget.h>

#include <optional>
#include <string>

#include "core/task.h"
#include "live/live_messages.h"

namespace qzv::core {
class Container;
}

namespace qzv::live::ui {

// Asks whether to join the running session (naming the band when a non-blank name is given) and,
// on yes, joins it from its row. Nothing when the screen is no longer shown.
// Run them through the asking screen's own lifetime: they are not resumed after it went.
core::Task<void> confirmJoinLiveSession(Gtk::Widget& context, core::Container& services, BandLiveSessionRow row,
                                        std::optional<std::string> bandName);

// The start button: the join offer when the band has a session by now; else a start, whose
// failure, when the band has a session by then, also ends in the join offer, and otherwise is
// reported under "band_live_session_start" while the screen is shown.
core::Task<void> startLiveSession(Gtk::Widget& context, core::Container& services, std::string bandId,
                                  std::optional<std::string> bandName = std::nullopt);

// Reports a failed live action under its key while `context` is shown; `message` defaults to the
// error's own text.
void reportLiveFailure(Gtk::Widget& context, const std::string& actionKey, std::exception_ptr error,
                       std::optional<std::string> message = std::nullopt, bool clearShown = false);

// The live screens' style classes on `widget`, from one sheet that follows the theme:
// "qzv-live-body", "qzv-live-alert", "qzv-live-title", "qzv-live-bold", "qzv-live-small",
// "qzv-live-selected".
void liveStyled(Gtk::Widget& widget, const char* styleClass);

}  // namespace qzv::live::ui
