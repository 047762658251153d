// The user's own chord diagrams: the save action of the chord diagram editor, their delete, and
// the voicing of one stored fingering.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chords/chords_dao.h"
#include "chords/diagram_draft.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::chords {

// The two fields of the editor panel that its save drives.
struct ChordEditorSaveState {
  bool busy = false;
  std::optional<std::string> error;  // a catalog message shown under the diagram
  bool operator==(const ChordEditorSaveState&) const = default;
};
using ChordEditorSaveNotifier = core::Notifier<ChordEditorSaveState>;

// What the save needs of the editor panel.
struct ChordEditorPanel {
  std::shared_ptr<ChordEditorSaveNotifier> state;
  std::function<bool()> shown;                       // false once the panel has gone
  std::function<void(std::string id)> close;         // closes the editor with the stored row's id
  std::shared_ptr<const l10n::AppLocalizations> catalog;
};

// `saveCustomFingering`: one save at a time; a draft without a string, a duplicate shape (found
// first, or refused by the unique key) and any other failure end with a message in the panel; an
// edit rewrites the user's own row, any other mode stores a new one (bringing back a deleted twin).
core::Task<void> saveCustomFingering(ChordsDao dao, ChordDiagramDraft draft, ChordEditorPanel panel);

// `deleteCustomFingering`: soft-deletes the row when it is the user's own (logged); true when it
// did. Built-in shapes are never deleted here.
core::Task<bool> deleteCustomFingering(ChordsDao dao, std::string id);

// `fingeringVoicingProvider`: the voicing of the stored fingering, or none when there is no row.
core::Task<std::optional<ChordVoicing>> fingeringVoicing(ChordsDao dao, std::string fingeringId);

}  // namespace qzv::chords
