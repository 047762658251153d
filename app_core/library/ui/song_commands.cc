// The song commands of the library's rows and of the song screen.
#include "library/ui/song_commands.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "chordpro/text_util.h"
#include "core/seams.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/common.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/first_steps.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/song_actions.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/song_details.h"
#include "l10n/messages/song_list.h"
#include "library/external_edits.h"
#include "library/song_action_seams.h"
#include "library/song_row_text.h"
#include "library/song_selection.h"
#include "library/ui/receive_only_notice.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::library::ui {

using namespace std::chrono_literals;
using database::WorkflowStatus;

namespace {

// Gives a reference, so the widget must find a catalog, and that catalog must stay owned elsewhere
// while the reference is in use.
const l10n::AppLocalizations& catalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

// A snack bar on the layer above the widget (none when it has no layer).
void showNotice(Gtk::Widget& widget, std::string text, std::chrono::milliseconds duration,
                std::optional<std::string> actionLabel = std::nullopt, std::function<void()> action = {}) {
  // Without a layer the message is dropped silently, and its action with it.
  if (auto* layer = widgets::OverlayLayer::of(widget))
    layer->showSnackBar({std::move(text), duration, std::move(actionLabel), std::move(action)});
}

void hideNotice(Gtk::Widget& widget) {
  if (auto* layer = widgets::OverlayLayer::of(widget)) layer->hideSnackBar();
}

// The widget is still on screen.
bool stillShown(const Gtk::Widget& widget) { return widget.get_mapped(); }

// Shows a dialog over the context's navigator and waits for its result.
core::Task<std::any> runDialog(Gtk::Widget& context, std::unique_ptr<Gtk::Dialog> dialog) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  // Unlike the receive-only notice, there is no fallback to the root navigator: the error reaches
  // whoever awaits the dialog.
  if (!navigator) throw core::StateError("no navigator to show the dialog in");
  auto& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_return co_await std::move(result);
}

// The receive-only notice of a refused command; true when the library may be edited.
bool editableOrNotice(Gtk::Widget& widget, SongActionsController& controller, cloud::ReceiveOnlyLock lock) {
  // Passes on the controller's own reading of the lock, so the global container is not asked.
  return ensureLibraryEditable(&widget, lock, controller.receiveOnlyLocked());
}

}  // namespace

// ---- the band-copies question

BandCopiesDialog::BandCopiesDialog(const Gtk::Widget& context, const std::vector<PublishedCopy>& copies,
                                   const std::optional<std::string>& songTitle) {
  l10n::LiveBandsMessages text(catalog(context));
  // A title means one song is being deleted and is named; without it the text gives a number of
  // songs instead.
  message_ = songTitle ? text.bandSongDeleteSharedOne(*songTitle, bandListText(copies))
                       : text.bandSongDeleteSharedMany(distinctSongCount(copies), bandListText(copies));
  set_title(std::string(text.bandSongAlsoRemoveTitle()));
  set_resizable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_border_width(16);
  auto* label = Gtk::make_managed<Gtk::Label>(message_);
  label->set_line_wrap(true);
  label->set_max_width_chars(50);
  label->set_xalign(0);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  // The ids 0, 1 and 2 are read by the response handler below.
  add_button(std::string(l10n::CommonMessages(catalog(context)).cancelAction()), 0);
  add_button(std::string(text.bandSongKeepInBand()), 1);
  auto* remove = add_button(std::string(text.bandSongTrashRemoveFromBand()), 2);
  remove->get_style_context()->add_class("destructive-action");
  widgets::setAccessible(*this, std::string(text.bandSongAlsoRemoveTitle()), std::nullopt, message_);
  signal_response().connect([this](int response) {
    if (!widgets::Navigator::routeOf(*this)) return;
    // Any response other than 1 or 2, closing the window included, counts as cancel, so dismissing
    // the question deletes nothing.
    const auto choice = response == 1   ? BandCopyDeleteChoice::keep
                        : response == 2 ? BandCopyDeleteChoice::remove
                                        : BandCopyDeleteChoice::cancel;
    widgets::popRouteSafely(*this, choice);
  });
  show_all_children();
}

core::Task<BandCopyDeleteChoice> askBandCopiesOnDelete(Gtk::Widget& context, std::vector<PublishedCopy> copies,
                                                       std::optional<std::string> songTitle) {
  const std::any answer = co_await runDialog(context, std::make_unique<BandCopiesDialog>(context, copies, songTitle));
  const auto* choice = std::any_cast<BandCopyDeleteChoice>(&answer);
  // An answer without a choice is a cancel as well.
  co_return choice ? *choice : BandCopyDeleteChoice::cancel;
}

// ---- tags

core::Task<void> confirmDeleteTag(Gtk::Widget& context, TagsDao& tags, std::string tagId, std::string tagName) {
  // The tag's id and name are held by value while the question is up, but `tags` is a reference
  // and must outlive it.
  const bool confirmed = co_await widgets::showConfirmDialog(
      context, {std::string(l10n::CommonMessages(catalog(context)).deleteAction()), "\"" + tagName + "\"", std::nullopt,
                true, std::string(l10n::SongActionsMessages(catalog(context)).deleteTagTitle())});
  if (confirmed) co_await tags.deleteTag(tagId);
}

// ---- delete, restore, delete forever

core::Task<bool> settleBandCopiesBeforeDelete(Gtk::Widget& context, SongActionsController& controller,
                                              std::vector<std::string> ids, std::optional<std::string> songTitle,
                                              std::string reason) {
  auto& bands = core::seams().get<SongBands>();
  // Without bands in use there is nothing to settle, and the database is not read.
  if (!bands.inUse()) co_return true;
  auto copies = co_await publishedCopiesOfSongs(controller.database(), std::move(ids));
  // The copies found are narrowed by the signed-in user's role in each band, so the question lists
  // only what is left after that.
  copies = co_await unpublishableBandCopies(std::move(copies),
                                            [&bands](std::string band) { return bands.roleOfSignedInUser(std::move(band)); });
  if (copies.empty()) co_return true;
  // The lookups above may take a while. If the widget has left the screen by then, the question
  // cannot be put, and false stops the delete instead of letting it go on unasked.
  if (!stillShown(context)) co_return false;
  const auto choice = co_await askBandCopiesOnDelete(context, copies, songTitle);
  if (choice == BandCopyDeleteChoice::cancel) co_return false;
  // Keep falls through to true and leaves the band copies alone. Remove takes the copies off one
  // after another; if one throws, true is not returned and the caller's delete does not start.
  if (choice == BandCopyDeleteChoice::remove)
    for (const auto& copy : copies) co_await bands.unpublishFromBand(copy.bandId, copy.songId, reason);
  co_return true;
}

// True tells the caller to go on with the new song. Each other outcome gives false with its own
// message already on its way, so the caller adds none.
bool showSongCreateOutcome(Gtk::Widget& context, SongCreateOutcome outcome) {
  const auto& c = catalog(context);
  switch (outcome) {
    case SongCreateOutcome::created: return true;
    case SongCreateOutcome::blockedByReceiveOnly:
      // This is a plain function and cannot wait, so the notice runs as a task of its own.
      core::spawn(showReceiveOnlyNotice(&context, cloud::ReceiveOnlyLock::createSong), "receive-only notice", "ui");
      return false;
    case SongCreateOutcome::blockedByLiveSession:
      showNotice(context, std::string(l10n::SongListMessages(c).songListLiveSessionBlocksNew()), 4000ms);
      return false;
    case SongCreateOutcome::failed:
      showNotice(context, std::string(l10n::FirstStepsMessages(c).newSongCreateFailed()), 4000ms);
      return false;
  }
  return false;
}

core::Task<void> confirmAndDeleteSong(Gtk::Widget& row, SongActionsController& controller, Song song) {
  // The band copies are settled before the song is touched: a cancel there leaves it undeleted.
  if (!co_await settleBandCopiesBeforeDelete(row, controller, {song.id}, song.title, "delete_song_dialog")) co_return;
  if (!co_await controller.softDeleteSong(song.id)) co_return;
  hideNotice(row);
  // The undo action may run up to 10 seconds later, when this coroutine and the row can be gone.
  // It therefore holds its own copy of the id and a pointer to the controller, which must outlive
  // the notice.
  const std::string id = song.id;
  SongActionsController* c = &controller;
  showNotice(row, l10n::SongActionsMessages(catalog(row)).songDeletedNotice(song.title), 10000ms,
             std::string(l10n::CommonMessages(catalog(row)).undoAction()), [c, id] {
               // The pointer and id are passed as parameters, not captured: a coroutine's
               // parameters are copied into its frame, while captures live in the lambda object, a
               // temporary that is gone after the first suspension.
               core::spawn(
                   [](SongActionsController* c, std::string id) -> core::Task<void> {
                     // The song is selected again only if the restore succeeded.
                     if (co_await c->restoreDeletedSong(id)) c->selection().selectSong(id);
                   }(c, id),
                   "undo song delete", "song");
             });
}

core::Task<void> restoreSongFromTrashRow(Gtk::Widget& row, SongActionsController& controller, Song song) {
  // A restore that reports false ends here without a notice.
  if (!co_await controller.restoreDeletedSong(song.id)) co_return;
  hideNotice(row);
  const std::string id = song.id;
  SongActionsController* c = &controller;
  // Undo moves the song straight back to the trash, without the band-copies question that
  // confirmAndDeleteSong asks. As there, only the id and the controller pointer are held.
  showNotice(row, l10n::ExportTrashMessages(catalog(row)).songRestored(song.title), 10000ms,
             std::string(l10n::CommonMessages(catalog(row)).undoAction()),
             [c, id] { core::spawn(c->softDeleteSong(id), "undo song restore", "song"); });
}

core::Task<void> confirmAndPurgeSong(Gtk::Widget& row, SongActionsController& controller, Song song) {
  // The lock is checked before the question, so the user is not asked to confirm something that
  // would then be refused.
  if (!editableOrNotice(row, controller, cloud::ReceiveOnlyLock::permanentDelete))
    co_return;
  l10n::ExportTrashMessages text(catalog(row));
  const bool confirmed = co_await widgets::showConfirmDialog(
      row, {std::string(text.deletePermanently()), text.deletePermanentlyWarning(song.title), std::nullopt, true,
            std::string(text.deletePermanentlyTitle())});
  if (!confirmed) co_return;
  // Past this point the song cannot be brought back, which is why the notice below has no undo,
  // unlike those for delete and restore.
  if (!co_await controller.purgeDeletedSong(song.id)) co_return;
  hideNotice(row);
  showNotice(row, text.songPermanentlyDeleted(song.title), 3000ms);
}

core::Task<void> duplicateSongToLibrary(Gtk::Widget& row, SongActionsController& controller, Song song) {
  // The two refusals are checked in turn, the receive-only lock first, so the user sees one
  // message even when both apply. Nothing has been copied yet at either exit.
  if (!editableOrNotice(row, controller, cloud::ReceiveOnlyLock::createSong))
    co_return;
  if (core::seams().get<LiveSessionEditLock>().blocksEdits()) {
    hideNotice(row);
    showNotice(row, std::string(l10n::CommonMessages(catalog(row)).liveFollowEditBlocked()), 4000ms);
    co_return;
  }
  l10n::LibraryViewsMessages text(catalog(row));
  const auto [id, outcome] = co_await controller.duplicateToLibrary(song, text.songCopyTitle(song.title));
  hideNotice(row);
  // The copy attempt is over by now; a row that has left the screen only goes without the message.
  if (!stillShown(row)) co_return;
  if (outcome == SongCreateOutcome::created) {
    showNotice(row, std::string(text.copiedToLibrary()), 2000ms);
  } else {
    // Every outcome but created ends here with the same short text; the log also gets the
    // controller's error.
    diagnostics::logUserVisible("song_duplicate_to_library", text.copyBandSongFailed(), controller.state().error);
    showNotice(row, std::string(text.copyBandSongFailed()), 2000ms);
  }
}

// ---- rename, workflow mark

RenameSongDialog::RenameSongDialog(const Gtk::Widget& context, const Song& song) {
  l10n::SongActionsMessages text(catalog(context));
  l10n::CommonMessages common(catalog(context));
  set_title(std::string(text.renameSongTitle()));
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(8);
  box->set_border_width(16);
  // Puts a caption above an entry and gives the entry the same text as its accessible name, since
  // the caption is a separate widget.
  auto addField = [&](Gtk::Entry& entry, std::string_view label, const std::string& value) {
    auto* caption = Gtk::make_managed<Gtk::Label>(std::string(label));
    caption->set_xalign(0);
    box->pack_start(*caption, Gtk::PACK_SHRINK);
    entry.set_text(value);
    // Enter in either field presses the dialog's default button. This needs OK to be made the
    // default further down.
    entry.set_activates_default(true);
    widgets::setAccessible(entry, std::string(label));
    box->pack_start(entry, Gtk::PACK_SHRINK);
  };
  addField(title_, common.titleLabel(), song.title);
  addField(artist_, l10n::SongDetailsMessages(catalog(context)).artistLabel(), song.artist);
  artistHint_.set_text(std::string(text.renameSongArtistHint()));
  artistHint_.set_line_wrap(true);
  artistHint_.set_max_width_chars(50);
  artistHint_.set_xalign(0);
  artistHint_.get_style_context()->add_class("qzv-muted");
  box->pack_start(artistHint_, Gtk::PACK_SHRINK);
  add_button(std::string(common.cancelAction()), Gtk::RESPONSE_CANCEL);
  auto* ok = add_button(std::string(common.okAction()), Gtk::RESPONSE_OK);
  ok->set_can_default(true);
  ok->grab_default();
  set_default_response(Gtk::RESPONSE_OK);
  widgets::setAccessible(*this, std::string(text.renameSongTitle()));
  signal_response().connect([this](int response) {
    // The result is true for OK and false for Cancel or a closed window. The texts are not part of
    // it; showRenameSongDialog reads them from the entries.
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, response == Gtk::RESPONSE_OK);
  });
  show_all_children();
  // The focus is taken when the dialog appears, so that typing starts in the title.
  signal_map().connect([this] { title_.grab_focus(); });
}

core::Task<bool> showRenameSongDialog(Gtk::Widget& context, SongActionsController& controller, Song song) {
  auto dialog = std::make_unique<RenameSongDialog>(context, song);
  // The raw pointer is taken before runDialog receives ownership; it is used only inside the
  // response handler, while the dialog still exists.
  RenameSongDialog* raw = dialog.get();
  std::string title, artist;
  // The `false` connects this handler to run before the default ones. The dialog's own handler was
  // connected first but in the later group, so the entries are read before it closes the route.
  // The two strings live in the coroutine's frame, which stays alive while it waits.
  raw->signal_response().connect(
      [raw, &title, &artist](int) {
        title = chordpro::trim(raw->titleEntry().get_text().raw());
        artist = chordpro::trim(raw->artistEntry().get_text().raw());
      },
      false);
  const std::any answer = co_await runDialog(context, std::move(dialog));
  const auto* confirmed = std::any_cast<bool>(&answer);
  // Cancelling or closing discards the texts, though the handler has filled them in.
  if (!confirmed || !*confirmed) co_return false;
  try {
    // An empty title is ignored, whereas an empty artist is stored, which clears it. Unchanged
    // values are not written: " Song A " trims to "Song A" and, if that is the current title,
    // causes no rename.
    if (!title.empty() && title != song.title) co_await controller.renameSong(song.id, title);
    if (artist != song.artist) co_await controller.setSongArtist(song.id, artist);
  } catch (...) {
    showNotice(context, std::string(l10n::SongActionsMessages(catalog(context)).songChangeFailed()), 4000ms);
  }
  // True means that the dialog was confirmed, even when a change failed and the notice above was
  // shown.
  co_return true;
}

core::Task<void> commitSongRename(InPlaceRename& edit, Gtk::Widget& row, SongActionsController& controller,
                                  Song song, std::string fieldText, std::function<void()> endEdit) {
  if (edit.committed) co_return;
  // Set before the first wait, so that a second commit of the same edit, arriving while the rename
  // is still running, returns at once.
  edit.committed = true;
  const std::string title = chordpro::trim(fieldText);
  // An empty or unchanged title writes nothing, but the edit still ends below.
  if (!title.empty() && title != song.title) {
    try {
      co_await controller.renameSong(song.id, title);
    } catch (...) {
      showNotice(row, std::string(l10n::SongActionsMessages(catalog(row)).songChangeFailed()), 4000ms);
    }
  }
  // The row may have left the screen during the rename, and `endEdit` may be an empty function.
  if (stillShown(row) && endEdit) endEdit();
}

core::Task<void> cycleSongColorMark(Gtk::Widget& row, SongActionsController& controller,
                                    PendingWorkflowStatuses& pending, std::string songId,
                                    std::optional<WorkflowStatus> current) {
  // The next mark is put among the pending ones before it is stored, so whoever watches them can
  // show it without waiting for the write. The map is copied, changed and set as a whole.
  const auto next = nextWorkflowStatus(current);
  auto marks = pending.state();
  marks[songId] = next;
  pending.set(std::move(marks));
  // The error is kept rather than handled in the catch block, so that the pending mark is removed
  // on success and failure alike before any message.
  std::exception_ptr failure;
  try {
    co_await controller.setSongWorkflowStatus(songId, next);
  } catch (...) {
    failure = std::current_exception();
  }
  // The row falls back to the stored mark.
  auto after = pending.state();
  // The state was read afresh after the wait: writing back the earlier copy would undo marks that
  // other songs gained or lost meanwhile. When the song's entry is already gone, erase returns 0
  // and nothing is set.
  if (after.erase(songId)) pending.set(std::move(after));
  if (failure) showNotice(row, std::string(l10n::SongActionsMessages(catalog(row)).songChangeFailed()), 4000ms);
}

// ---- transposition

ApplyTranspositionDialog::ApplyTranspositionDialog(const Gtk::Widget& context, std::optional<std::string> displayKey,
                                                   int steps, int capo)
    : displayKey_(std::move(displayKey)), steps_(steps), capo_(capo) {
  l10n::SongAppearanceMessages text(catalog(context));
  l10n::CommonMessages common(catalog(context));
  set_title(std::string(text.applyTranspositionTitle()));
  get_style_context()->add_class("qzv-dialog");
  set_resizable(false);
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_border_width(16);
  body_.set_line_wrap(true);
  body_.set_max_width_chars(50);
  body_.set_xalign(0);
  box->pack_start(body_, Gtk::PACK_SHRINK);
  // With no capo there is nothing to fold in: the check box and hint are not created, and their
  // pointers stay null.
  if (capo_ > 0) {
    capoBox_ = std::make_unique<Gtk::CheckButton>(std::string(text.foldCapoLabel()));
    capoHint_ = std::make_unique<Gtk::Label>(text.foldCapoHint(capo_));
    capoHint_->set_line_wrap(true);
    capoHint_->set_max_width_chars(50);
    capoHint_->set_xalign(0);
    capoHint_->get_style_context()->add_class("qzv-muted");
    widgets::setAccessible(*capoBox_, std::string(text.foldCapoLabel()), std::nullopt, capoHint_->get_text());
    capoBox_->signal_toggled().connect([this] {
      // The flag must change before update(), which works out the resulting key from it.
      includeCapo_ = capoBox_->get_active();
      update();
    });
    box->pack_start(*capoBox_, Gtk::PACK_SHRINK);
    box->pack_start(*capoHint_, Gtk::PACK_SHRINK);
  }
  add_button(std::string(common.cancelAction()), Gtk::RESPONSE_CANCEL);
  auto* apply = add_button(std::string(common.applyAction()), Gtk::RESPONSE_OK);
  apply->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*this, std::string(text.applyTranspositionTitle()));
  signal_response().connect([this](int response) {
    // The result tells only whether Apply was pressed; the capo choice is read separately through
    // includeCapo().
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, response == Gtk::RESPONSE_OK);
  });
  // Fills in the body text, which is still empty until now, before the dialog is first shown.
  update();
  show_all_children();
}

void ApplyTranspositionDialog::update() {
  // Called once from the constructor and again at each toggle of the capo box, so the key shown
  // matches the current choice. When no key results, a dash stands in its place.
  const auto key = promptResultingKey(displayKey_, steps_, capo_, includeCapo_);
  body_.set_text(l10n::SongAppearanceMessages(catalog(*this)).applyTranspositionBody(key ? *key : "\u2014"));
}

core::Task<void> transposeCurrentSong(Gtk::Widget& context, SongActionsController& controller, Song song,
                                      int steps, TransposeOffsetSource source) {
  // Ends without a word when the transposition cannot be applied; applyTranspositionToSong is the
  // variant that explains why.
  if (!canApplyTransposition(true, steps, source)) co_return;
  // A song without a capo counts as capo 0, which leaves the check box out of the dialog.
  const int capo = song.capo ? static_cast<int>(*song.capo) : 0;
  auto dialog = std::make_unique<ApplyTranspositionDialog>(context, songDisplayKey(song), steps, capo);
  ApplyTranspositionDialog* raw = dialog.get();
  bool fold = false;
  // As in the rename dialog, `false` makes this run before the dialog's own handler closes it. The
  // value is also taken on a cancel, but is then not used.
  raw->signal_response().connect([raw, &fold](int) { fold = raw->includeCapo(); }, false);
  const std::any answer = co_await runDialog(context, std::move(dialog));
  const auto* confirmed = std::any_cast<bool>(&answer);
  if (!confirmed || !*confirmed) co_return;
  // Reached only after Apply; errors from the controller go on to the caller.
  co_await controller.applyTransposition(fold, song.id, steps);
}

core::Task<void> openApplyTransposition(SongActionsController& controller, std::optional<Song> song, int steps,
                                       TransposeOffsetSource source) {
  // For callers without a widget of their own: the dialog goes over the root navigator's context.
  // Without a root or a song nothing happens.
  auto* root = widgets::Navigator::root();
  if (!root || !song) co_return;
  co_await transposeCurrentSong(root->context(), controller, std::move(*song), steps, source);
}

core::Task<void> applyTranspositionToSong(Gtk::Widget& context, SongActionsController& controller,
                                          std::optional<Song> song, int steps, TransposeOffsetSource source) {
  // The same test is repeated inside transposeCurrentSong; making it here first is what allows a
  // refusal to be explained below.
  if (song && canApplyTransposition(true, steps, source)) {
    co_await transposeCurrentSong(context, controller, *song, steps, source);
    co_return;
  }
  std::string hint;
  // Zero steps comes first, whatever the source: 0 steps on a band copy says there is no
  // transposition, while 2 steps there names the band copy as the reason.
  if (steps == 0) {
    hint = std::string(l10n::BandSongViewMessages(catalog(context)).noTransposition());
  } else if (source == TransposeOffsetSource::bandOverlay) {
    hint = std::string(l10n::SongAppearanceMessages(catalog(context)).transpositionOfBandCopy());
  } else if (source == TransposeOffsetSource::setlistEntry) {
    hint = std::string(l10n::SongAppearanceMessages(catalog(context)).transpositionOfSetlistEntry());
  }
  // The hint stays empty when, for example, there is no song but the steps are not zero and the
  // source is neither of the two above; then nothing is shown.
  if (!hint.empty()) showNotice(context, std::move(hint), 4000ms);
}

}  // namespace qzv::library::ui
