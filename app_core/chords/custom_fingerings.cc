// The user's own chord diagrams.
#include "chords/custom_fingerings.h"

#include <algorithm>
#include <cctype>

#include "core/uuid.h"
#include "diagnostics/log.h"
#include "l10n/messages/chord_editor.h"
#include "l10n/messages/paper.h"

namespace qzv::chords {

namespace {

// A failure the database reports for the shape's unique key counts as a duplicate.
bool isUniqueViolation(const std::exception_ptr& error) {
  // Only the message text is examined, in lower case, so "UNIQUE constraint failed" is found by
  // "unique". Something thrown that is not a std::exception leaves the text empty and counts as no
  // duplicate.
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("unique") != std::string::npos || text.find("2067") != std::string::npos;
}

}  // namespace

core::Task<void> saveCustomFingering(ChordsDao dao, ChordDiagramDraft draft, ChordEditorPanel panel) {
  auto& state = *panel.state;
  if (state.state().busy) co_return;
  const l10n::ChordEditorMessages editorTexts(*panel.catalog);
  const std::string duplicateText(l10n::PaperMessages(*panel.catalog).identicalDiagramExists());
  if (!draft.hasAnyString()) {
    state.set({state.state().busy, std::string(editorTexts.diagramNeedsOneNote())});
    co_return;
  }
  // Set before the first co_await, so a second save started while this one waits returns at the
  // busy check above.
  state.set({true, std::nullopt});
  const bool editing = draft.mode == ChordEditMode::edit;
  const std::string id = editing && draft.sourceVoicingId ? *draft.sourceVoicingId : core::newUuid();
  const ChordVoicing voicing = draft.toVoicing(id);
  std::exception_ptr failure;
  try {
    // An edit passes its own id to be left out of the search; otherwise a diagram saved with its
    // shape unchanged would be reported as a duplicate of itself.
    const auto duplicate =
        co_await dao.findDuplicateVoicing(voicing, editing ? draft.sourceVoicingId : std::nullopt);
    if (duplicate) {
      if (!panel.shown()) co_return;
      state.set({false, duplicateText});
      co_return;
    }
    std::string stored = id;
    if (editing) {
      co_await dao.updateCustomFingering(voicing);
    } else {
      // The insert may answer with an id other than the new one, as when a deleted twin is brought
      // back, so the panel is closed with the returned id.
      stored = co_await dao.insertCustomFingering(voicing);
    }
    // Busy is left true on success, so no further save can start from a panel that is closing.
    if (panel.shown()) panel.close(stored);
    co_return;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!panel.shown()) co_return;
  // The search and the write are separate steps, so the unique key can still refuse a shape the
  // search did not find. That gets the duplicate message and no log line.
  const bool duplicate = isUniqueViolation(failure);
  if (!duplicate) {
    diagnostics::logToChannel("chord", "save custom fingering failed", failure, {{"fingering_id", id}});
  }
  state.set({false, duplicate ? duplicateText : std::string(editorTexts.diagramSaveFailed())});
}

core::Task<bool> deleteCustomFingering(ChordsDao dao, std::string id) {
  // The row is read first because the id alone does not tell whose shape it is; a missing row and
  // a built-in one both end with false, before any write.
  const auto row = co_await dao.loadChordFingering(id);
  if (!row || !row->isUserCreated) co_return false;
  diagnostics::logToChannel("chord", "delete custom fingering", nullptr,
                            {{"fingering_id", id}, {"positions", row->positions}});
  co_await dao.softDeleteFingering(id);
  co_return true;
}

core::Task<std::optional<ChordVoicing>> fingeringVoicing(ChordsDao dao, std::string fingeringId) {
  const auto row = co_await dao.loadChordFingering(std::move(fingeringId));
  // A soft-deleted fingering still gives its voicing, since loadChordFingering returns such rows
  // too.
  if (!row) co_return std::nullopt;
  co_return voicingFromFingeringRow(*row);
}

}  // namespace qzv::chords
