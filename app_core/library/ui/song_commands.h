// The song commands of the library's rows and of the song screen, with their dialogs and notices:
// delete with undo, restore, delete forever, the band-copies question, copy into the library,
// rename (dialog and in place), the workflow mark, and applying the transposition.
#pragma once

#include <gtkmm/checkbutton.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "library/band_copies.h"
#include "library/song_actions.h"
#include "library/tags_dao.h"

namespace qzv::library::ui {

// The band-copies question: cancel, "Keep in band", "Remove from band".
class BandCopiesDialog : public Gtk::Dialog {
 public:
  BandCopiesDialog(const Gtk::Widget& context, const std::vector<PublishedCopy>& copies,
                   const std::optional<std::string>& songTitle);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};
core::Task<BandCopyDeleteChoice> askBandCopiesOnDelete(Gtk::Widget& context, std::vector<PublishedCopy> copies,
                                                       std::optional<std::string> songTitle);

// The delete control of a tag chip: asks, then deletes the tag with its links.
core::Task<void> confirmDeleteTag(Gtk::Widget& context, TagsDao& tags, std::string tagId, std::string tagName);

// Before songs go to the trash: the copies published to bands the user runs are kept or removed as
// the user answers. False when the user cancelled or the screen went away meanwhile (then nothing
// may be deleted).
core::Task<bool> settleBandCopiesBeforeDelete(Gtk::Widget& context, SongActionsController& controller,
                                              std::vector<std::string> ids, std::optional<std::string> songTitle,
                                              std::string reason);
// Tells the user why a new song was not made (nothing when it was); true when it was, so the
// caller goes on with the new song.
bool showSongCreateOutcome(Gtk::Widget& context, SongCreateOutcome outcome);

// Delete (to the trash, with a 10 s undo), restore from the trash (with undo), delete forever.
core::Task<void> confirmAndDeleteSong(Gtk::Widget& row, SongActionsController& controller, Song song);
core::Task<void> restoreSongFromTrashRow(Gtk::Widget& row, SongActionsController& controller, Song song);
core::Task<void> confirmAndPurgeSong(Gtk::Widget& row, SongActionsController& controller, Song song);
// Copies a band song into the library.
core::Task<void> duplicateSongToLibrary(Gtk::Widget& row, SongActionsController& controller, Song song);

// The rename dialog: title (focused) and artist with its hint; Enter confirms.
class RenameSongDialog : public Gtk::Dialog {
 public:
  RenameSongDialog(const Gtk::Widget& context, const Song& song);
  Gtk::Entry& titleEntry() { return title_; }
  Gtk::Entry& artistEntry() { return artist_; }

 private:
  Gtk::Entry title_;
  Gtk::Entry artist_;
  Gtk::Label artistHint_;
};
// True when the user confirmed (even when nothing changed).
core::Task<bool> showRenameSongDialog(Gtk::Widget& context, SongActionsController& controller, Song song);

// One in-place title edit of a list row: only its first commit acts.
struct InPlaceRename {
  bool committed = false;
};
// Renames when the trimmed text is not empty and differs from the title, then ends the edit
// (`endEdit`, when the row is still shown).
core::Task<void> commitSongRename(InPlaceRename& edit, Gtk::Widget& row, SongActionsController& controller,
                                  Song song, std::string fieldText, std::function<void()> endEdit);

// Song id to the mark the rows show while its write runs (none: no mark).
using PendingWorkflowStatuses = core::Notifier<std::map<std::string, std::optional<database::WorkflowStatus>>>;
// Moves the song's mark one step on; the row shows the new mark at once.
core::Task<void> cycleSongColorMark(Gtk::Widget& row, SongActionsController& controller,
                                    PendingWorkflowStatuses& pending, std::string songId,
                                    std::optional<database::WorkflowStatus> current);

// The transposition prompt: the key the song will have, and the capo box when it has a capo.
class ApplyTranspositionDialog : public Gtk::Dialog {
 public:
  ApplyTranspositionDialog(const Gtk::Widget& context, std::optional<std::string> displayKey, int steps, int capo);
  bool includeCapo() const { return includeCapo_; }
  Gtk::CheckButton* capoBox() { return capoBox_.get(); }
  std::string bodyText() const { return body_.get_text(); }

 private:
  void update();
  std::optional<std::string> displayKey_;
  int steps_;
  int capo_;
  bool includeCapo_ = false;
  Gtk::Label body_;
  std::unique_ptr<Gtk::CheckButton> capoBox_;
  std::unique_ptr<Gtk::Label> capoHint_;
};
// Asks, then writes the view's transposition into the song.
core::Task<void> transposeCurrentSong(Gtk::Widget& context, SongActionsController& controller, Song song,
                                      int steps, TransposeOffsetSource source);
// The directive menu's apply-transposition entry: the prompt on the root navigator (nothing
// without one or without a song).
core::Task<void> openApplyTransposition(SongActionsController& controller, std::optional<Song> song, int steps,
                                       TransposeOffsetSource source);
// The transpose control's press-and-hold: the prompt, or a 4 s hint why there is nothing to apply.
core::Task<void> applyTranspositionToSong(Gtk::Widget& context, SongActionsController& controller,
                                          std::optional<Song> song, int steps, TransposeOffsetSource source);

}  // namespace qzv::library::ui
