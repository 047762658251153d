// The start of a live session and the question before joining one.
#include "live/ui/live_flows.h"

#include "core/container.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/common.h"
#include "l10n/messages/conflicts.h"
#include "live/live_log.h"
#include "live/live_operations.h"
#include "live/live_card_rules.h"
#include "live/live_session_rows.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/question_dialog.h"
#include "widgets/ui/toolbar_controls.h"
#include "widgets/ui/user_visible_error.h"

namespace qzv::live::ui {

namespace {

// Rethrows the held exception to learn its type: a `std::exception` gives its `what()`, a null
// pointer or anything else thrown gives an empty text.
std::string errorText(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

// No name, an empty one and one of only spaces, tabs or line breaks all count as blank: " \t" is
// blank, " Owls" is not.
bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

// The live screens' one style sheet, made from the theme in force.
std::string liveStyles(const settings::AppThemeData& theme) {
  return ".qzv-live-body { color: " + core::cssColor(widgets::themeBodyTextColor(theme)) +
         "; } .qzv-live-alert { color: " + core::cssColor(kLiveAlertRed) +
         "; } .qzv-live-title { font-weight: 600; } .qzv-live-bold { font-weight: bold; }"
         " .qzv-live-small { font-size: 11px; } .qzv-live-selected { background-color: " +
         core::cssColor(widgets::accentTintOf(theme)) + "; }";
}

}  // namespace

void liveStyled(Gtk::Widget& widget, const char* styleClass) {
  widgets::installThemeStyle(&liveStyles);
  widget.get_style_context()->add_class(styleClass);
}


// Only an absent `message` falls back to the error's text; an empty string that was given is
// passed on as it is.
void reportLiveFailure(Gtk::Widget& context, const std::string& actionKey, std::exception_ptr error,
                       std::optional<std::string> message, bool clearShown) {
  widgets::reportUserVisibleError(context, actionKey, message ? *message : errorText(error),
                                  {.replaceShown = clearShown, .error = error});
}

// The row and the name are taken by value because they are used across the wait for the answer;
// `context` and `services` are references and must outlive the coroutine.
core::Task<void> confirmJoinLiveSession(Gtk::Widget& context, core::Container& services, BandLiveSessionRow row,
                                        std::optional<std::string> bandName) {
  if (!context.get_mapped()) co_return;
  const auto catalog = widgets::catalogOf(context);
  const l10n::ConflictsMessages text(*catalog);
  const std::string question =
      blank(bandName) ? std::string(text.liveStartAlreadyActive()) : std::string(text.liveStartAlreadyActiveFor(*bandName));
  auto dialog = std::make_unique<widgets::QuestionDialog>(
      std::string(l10n::BandSongViewMessages(*catalog).liveSessionTitle()), question,
      std::vector<std::pair<std::string, std::any>>{{std::string(l10n::CommonMessages(*catalog).cancelAction()), false},
                                                     {std::string(l10n::CommonMessages(*catalog).joinSession()), true}});
  const auto answer = co_await widgets::askQuestion(&context, std::move(dialog));
  // An empty answer joins nothing, just like `false`. The cast relies on both choices above
  // carrying a plain `bool`; another type would throw `std::bad_any_cast`.
  if (answer.has_value() && std::any_cast<bool>(answer)) joinLiveSessionFromRow(services, row);
}

core::Task<void> startLiveSession(Gtk::Widget& context, core::Container& services, std::string bandId,
                                  std::optional<std::string> bandName) {
  auto& sessions = services.get<LiveSessions>();
  if (auto row = sessions.session(bandId).state()) {
    co_await confirmJoinLiveSession(context, services, *row, bandName);
    co_return;
  }
  // C++ allows no `co_await` inside a catch handler, so the exception is kept here and the
  // recovery, which has to wait, runs after the try block.
  std::exception_ptr failure;
  try {
    co_await liveSessionOperations(services, bandId).start();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A start that lost a race ends in the join offer: the session of the band is looked at again.
  std::optional<BandLiveSessionRow> now;
  try {
    now = co_await services.get<LiveSessions>().session(bandId).loadActiveRow();
    // `now` is set before the row is applied, so the join offer still follows if `applyRow`
    // throws.
    if (now) services.get<LiveSessions>().session(bandId).applyRow(*now);
  } catch (...) {
    // A failed second look is only logged: `now` stays empty and the user is told about the failed
    // start instead.
    logLive("start session: active row not read", {{"band_id", bandId}}, std::current_exception());
  }
  if (now) {
    co_await confirmJoinLiveSession(context, services, *now, bandName);
    co_return;
  }
  // The screen may have been hidden during the waits above.
  if (!context.get_mapped()) co_return;
  reportLiveFailure(context, "band_live_session_start", failure,
                    std::string(l10n::ConflictsMessages(*widgets::catalogOf(context)).liveStartFailed()), true);
}

}  // namespace qzv::live::ui
