// One dead letter of the sync as a list item.
#include "cloud/ui/dead_letter_tile.h"

#include <gtkmm/cssprovider.h>

#include <ctime>

#include "cloud/push/dead_letters.h"
#include "core/required_parts.h"
#include "diagnostics/log.h"
#include "l10n/app_localizations.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/sync_failures.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::cloud::ui {

namespace {

// A tile turns its row into words once, at construction, and that description later decides
// whether the raw reason stays visible. A click spawns runRetry or runDiscard, which lock the
// buttons, await the matching free function, unlock them and tell the owner through changed_. The
// free functions catch errors of the data operation, log them and show them as a message, so the
// tile does not have to handle them. Messages go to the overlay layer found from the context
// widget and are dropped when there is none.
void notify(Gtk::Widget& context, std::string text) {
  if (auto* layer = widgets::OverlayLayer::of(context)) layer->showSnackBar({.text = std::move(text), .duration = std::chrono::seconds(4)});
}

}  // namespace

DeadLetterDescription describeDeadLetter(const l10n::AppLocalizations& catalog, std::int64_t attempts,
                                         const std::string& reason) {
  const l10n::SyncFailuresMessages m(catalog);
  // Starts as a known cause without text; each known case fills in its words, and only the unknown
  // case takes the flag back.
  DeadLetterDescription out{true, std::nullopt, reason};
  switch (deadLetterReason(reason)) {
    case DeadLetterCause::foreignLocalRow: out.text = std::string(m.notSentForeignRecord()); break;
    case DeadLetterCause::foreignHardDelete: out.text = std::string(m.notSentForeignPermanentDelete()); break;
    case DeadLetterCause::foreignOnServer: out.text = std::string(m.notUploadedOtherAccount()); break;
    case DeadLetterCause::invisibleOnServer: out.text = std::string(m.notUploadedNoServerCopy()); break;
    case DeadLetterCause::unknown:
      out.known = false;
      // For an unknown cause, 8 attempts give a text with that number, while 0 attempts leave the
      // text empty and the tile shows the raw reason alone.
      if (attempts >= 1) out.text = m.gaveUpAfterAttempts(attempts);
      break;
  }
  return out;
}

std::string movedAtText(const database::DateTime& movedAt) {
  const std::time_t t = static_cast<std::time_t>(movedAt.unixSeconds());
  // localtime_r fills this local struct, whereas localtime would share one static buffer between
  // threads.
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // With a four-digit year the pattern gives 16 characters and a terminating zero, which fits the
  // 32 bytes.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

core::Task<void> retryDeadLetterEntry(Gtk::Widget& context, database::LibraryDatabase& database, std::int64_t id,
                                      std::function<void()> requestSync) {
  const l10n::SyncFailuresMessages m(l10n::AppLocalizations::of(context));
  try {
    const auto outboxId = co_await requeueDeadLetter(database, id);
    if (!outboxId) {
      // An empty result means the entry is gone already. No sync is requested then, but the task
      // ends normally, so the tile still reports a change and the stale item disappears with the
      // next read.
      notify(context, std::string(m.entryNoLongerInQueue()));
      co_return;
    }
    // Only after the awaited requeue, so that the sync finds the entry in the outbox. An empty
    // function is allowed here.
    if (requestSync) requestSync();
    notify(context, std::string(m.requeuedForNextSync()));
  } catch (...) {
    diagnostics::logToChannel("dead_letter", "retry failed", std::current_exception(), {{"id", id}});
    notify(context, diagnostics::logErrorText(std::current_exception()));
  }
}

core::Task<bool> discardDeadLetterEntry(Gtk::Widget& context, database::LibraryDatabase& database,
                                        const database::SyncDeadLetterData& letter) {
  // The context, the database and the letter are references held across the waits below, the open
  // question included, so the caller has to keep them alive until the task ends; the tile passes
  // itself and its own letter_.
  const l10n::SyncFailuresMessages m(l10n::AppLocalizations::of(context));
  widgets::ConfirmDialogOptions options;
  options.title = std::string(m.discardFailedSyncQuestion());
  options.message = m.recordRemovedFromRetryQueue(letter.targetTable, letter.recordId);
  options.confirmLabel = std::string(m.discardFailedSyncConfirm());
  options.destructive = true;
  if (!co_await widgets::showConfirmDialog(context, options)) co_return false;
  try {
    co_await discardDeadLetter(database, letter.id);
    notify(context, std::string(m.discardedNotice()));
  } catch (...) {
    diagnostics::logToChannel("dead_letter", "discard failed", std::current_exception(), {{"id", letter.id}});
    notify(context, m.couldNotDiscard(diagnostics::logErrorText(std::current_exception())));
  }
  // True means that the user confirmed, not that the entry is gone: a failed discard gets here as
  // well, and the list then reads its rows again.
  co_return true;
}

core::Task<void> retryAllDeadLetters(Gtk::Widget& context, database::LibraryDatabase& database,
                                     std::function<void()> requestSync) {
  const l10n::SyncFailuresMessages m(l10n::AppLocalizations::of(context));
  try {
    const std::int64_t count = co_await requeueAllDeadLetters(database);
    // Not tied to the count: with 0 entries requeued the sync is still requested and the message
    // says 0.
    if (requestSync) requestSync();
    notify(context, m.itemsRequeued(count));
  } catch (...) {
    diagnostics::logToChannel("dead_letter", "retry-all failed", std::current_exception());
    notify(context, diagnostics::logErrorText(std::current_exception()));
  }
}

// The description is built from letter_ because the parameter has been moved from by then; this
// relies on letter_ being declared before description_ in the class.
DeadLetterTile::DeadLetterTile(const l10n::AppLocalizations& catalog, database::LibraryDatabase& database,
                               database::SyncDeadLetterData letter, std::function<void()> changed,
                               std::function<void()> requestSync)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      database_(database),
      letter_(std::move(letter)),
      changed_(core::required("dead-letter tile", "change listener", std::move(changed))),
      requestSync_(core::required("dead-letter tile", "sync request", std::move(requestSync))),
      description_(describeDeadLetter(catalog, letter_.attempts, letter_.reason)) {
  const l10n::SyncFailuresMessages m(catalog);
  get_style_context()->add_class("qzv-dead-letter");
  get_style_context()->add_class("frame");
  // A rounded frame with room inside it.
  static const Glib::RefPtr<Gtk::CssProvider> look = [] {
    // Runs once per process: the static keeps the provider, and each tile adds that same one to
    // its own style context.
    auto css = Gtk::CssProvider::create();
    css->load_from_data(".qzv-dead-letter { padding: 8px 10px; border-radius: 6px; }");
    return css;
  }();
  get_style_context()->add_provider(look, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // Escaped because the row's text goes into Pango markup, where a bare & or < would make the
  // whole string invalid. Sizes are in 1024ths of a point, so 12288 is 12 points.
  what_.set_markup("<span weight='600' size='12288'>" + Glib::Markup::escape_text(letter_.targetTable + " · " + letter_.operation) +
                   "</span>");
  what_.set_xalign(0);
  what_.set_hexpand(true);
  what_.set_ellipsize(Pango::ELLIPSIZE_END);
  when_.set_text(movedAtText(letter_.movedAt));
  when_.get_style_context()->add_class("qzv-muted");
  header_.pack_start(what_, true, true);
  header_.pack_end(when_, false, false);
  pack_start(header_, false, false);

  record_.set_markup("<span size='10240'>" + Glib::Markup::escape_text(letter_.recordId) + "</span>");
  record_.set_xalign(0);
  record_.get_style_context()->add_class("qzv-muted");
  // Cut in the middle, so that both the start and the end of a long id stay readable.
  record_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  pack_start(record_, false, false);

  // The expanding area: the description, then the raw reason.
  area_.set_relief(Gtk::RELIEF_NONE);
  area_.set_tooltip_text(std::string(l10n::ConflictsMessages(catalog).syncDeadLetterReasonHint()));
  // Without a text the label is never packed, so the show_all below does not reach it and no empty
  // row appears.
  if (description_.text) {
    text_.set_markup("<span size='11264'>" + Glib::Markup::escape_text(*description_.text) + "</span>");
    text_.set_xalign(0);
    text_.set_line_wrap(true);
    text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    areaBox_.pack_start(text_, false, false);
  }
  // Set as plain text, so the reason needs no escaping, unlike the markup labels above.
  reason_.set_text(letter_.reason);
  reason_.set_xalign(0);
  reason_.set_line_wrap(true);
  reason_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  reason_.get_style_context()->add_class("qzv-muted");
  areaBox_.pack_start(reason_, false, false);
  area_.add(areaBox_);
  area_.signal_clicked().connect([this] { setExpanded(!expanded_); });
  pack_start(area_, false, false);

  discard_.set_image_from_icon_name("edit-delete-symbolic", Gtk::ICON_SIZE_BUTTON);
  discard_.set_label(std::string(m.discardFailedSync()));
  discard_.set_always_show_image(true);
  discard_.signal_clicked().connect([this] { lifetime_.spawn(runDiscard(), "discard dead letter", "dead_letter"); });
  retryIcon_.set_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
  retryLabel_.set_text(std::string(m.retryFailedSync()));
  retryFace_.pack_start(retryIcon_, false, false);
  retryFace_.pack_start(retrySpinner_, false, false);
  retryFace_.pack_start(retryLabel_, false, false);
  retry_.add(retryFace_);
  retry_.signal_clicked().connect([this] { lifetime_.spawn(runRetry(), "retry dead letter", "dead_letter"); });
  // The visible label is the same on each tile, so the name adds table and record. Two entries of
  // one record still share a name.
  widgets::setAccessible(retry_, std::string(m.retryFailedSync()) + ": " + letter_.targetTable + " " + letter_.recordId);
  widgets::setAccessible(discard_, std::string(m.discardFailedSync()) + ": " + letter_.targetTable + " " + letter_.recordId);
  buttons_.set_halign(Gtk::ALIGN_END);
  buttons_.pack_start(discard_, false, false);
  buttons_.pack_start(retry_, false, false);
  pack_start(buttons_, false, false);

  // Has to run before the flags below are set: show_all skips flagged widgets, and the retry icon
  // would then stay hidden until the first action had ended.
  show_all();
  // Their visibility is the item's state: a show_all of the list leaves them as they are.
  reason_.set_no_show_all(true);
  retrySpinner_.set_no_show_all(true);
  retryIcon_.set_no_show_all(true);
  retrySpinner_.hide();
  setExpanded(false);
}

void DeadLetterTile::setExpanded(bool expanded) {
  expanded_ = expanded;
  // The raw reason shows when no cause explains it, or on request; collapsed it takes 4 lines.
  reason_.set_visible(expanded || !description_.known);
  // GTK applies a line limit only to a label that wraps and ellipsizes, so the limit and the
  // ellipsis are switched together; -1 lifts the limit.
  reason_.set_lines(expanded ? -1 : 4);
  reason_.set_ellipsize(expanded ? Pango::ELLIPSIZE_NONE : Pango::ELLIPSIZE_END);
  // Always holds the full reason, even while the label is hidden or cut, so a screen reader gets
  // it without expanding the area.
  const std::string name = (description_.text ? *description_.text + " " : std::string()) + letter_.reason;
  widgets::setAccessible(area_, name, ATK_ROLE_TOGGLE_BUTTON);
  if (auto atk = area_.get_accessible()) {
    auto* object = atk->gobj();
    // To GTK this is a plain button without an expanded state, so the change has to be announced
    // by hand.
    if (expanded) atk_object_notify_state_change(object, ATK_STATE_EXPANDED, TRUE);
    else atk_object_notify_state_change(object, ATK_STATE_EXPANDED, FALSE);
  }
}

void DeadLetterTile::setBusy(bool busy) {
  busy_ = busy;
  // Both buttons are locked whichever was pressed, so a retry and a discard of the same entry
  // cannot overlap.
  retry_.set_sensitive(!busy);
  discard_.set_sensitive(!busy);
  retryIcon_.set_visible(!busy);
  retrySpinner_.set_visible(busy);
  if (busy) retrySpinner_.start();
  else retrySpinner_.stop();
}

core::Task<void> DeadLetterTile::runRetry() {
  setBusy(true);
  co_await retryDeadLetterEntry(*this, database_, letter_.id, requestSync_);
  // Unlocked before changed_ runs, because the owner replaces its tiles in answer to it. The
  // handler returns no result, so the change is reported after a failed retry as well.
  setBusy(false);
  changed_();
}

core::Task<void> DeadLetterTile::runDiscard() {
  // Covers the confirmation too: the buttons stay locked while the question is open.
  setBusy(true);
  const bool done = co_await discardDeadLetterEntry(*this, database_, letter_);
  setBusy(false);
  // A cancelled question changed nothing, so the list is not read again.
  if (done) changed_();
}

}  // namespace qzv::cloud::ui
