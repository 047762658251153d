// The open song screen's save operation (`activeEditorSave`), as the shell's quit, session end and
// save commands call it, and the outcomes of a save.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::library {

// What a save does when the stored row is newer than the edit: wait for the user (defer), ask,
// or keep the edit as a conflict copy.
enum class SaveConflictPolicy { defer, ask, conflictCopy };

// Run when the save shows a question.
using PromptAction = std::function<void()>;

struct SaveOptions {
  bool trim = false;
  SaveConflictPolicy policy = SaveConflictPolicy::defer;
  PromptAction promptAction;
  // Write even when the stored text changed in a way that does not merge (the user kept theirs).
  bool force = false;
  // The program is quitting: an edit the user lets go to the clipboard is also kept as a conflict
  // copy, since the clipboard may not outlive the program.
  bool quitting = false;
};

// The error of a save the user cancelled at a question.
class SaveCancelledException : public core::Exception {
 public:
  SaveCancelledException() : core::Exception("SaveCancelledException()") {}
};

// The conflict outcomes of a save: the edit stays as a dirty draft (deferred), the newer stored
// text replaced the edit (took newer), or the edit went into a new song (copied).
class SongSaveConflictDeferred : public core::Exception {
 public:
  SongSaveConflictDeferred() : core::Exception("SongSaveConflictDeferred") {}
};
class SongSaveConflictTookNewer : public core::Exception {
 public:
  SongSaveConflictTookNewer() : core::Exception("SongSaveConflictTookNewer") {}
};
class SongSaveConflictCopied : public core::Exception {
 public:
  SongSaveConflictCopied() : core::Exception("SongSaveConflictCopied") {}
};

struct SaveOutcome {
  // nothingToSave, saved: the buffer is stored. cancelled: the user stopped at a question or left
  // a conflict for later (error: SongSaveConflictDeferred); the caller stops. conflictSettled: a
  // conflict was settled without writing the edit over the stored text (error: took newer or
  // copied). unsaved: the screen went before the edit was stored; its draft stays for the draft
  // flush. failed: the write failed (error).
  enum class Kind { nothingToSave, saved, cancelled, conflictSettled, unsaved, failed };
  Kind kind = Kind::nothingToSave;
  std::exception_ptr error;

  static SaveOutcome nothingToSave() { return {Kind::nothingToSave, nullptr}; }
  static SaveOutcome saved() { return {Kind::saved, nullptr}; }
  static SaveOutcome cancelled() { return {Kind::cancelled, nullptr}; }
  static SaveOutcome deferred() { return {Kind::cancelled, std::make_exception_ptr(SongSaveConflictDeferred())}; }
  static SaveOutcome tookNewer() {
    return {Kind::conflictSettled, std::make_exception_ptr(SongSaveConflictTookNewer())};
  }
  static SaveOutcome copied() { return {Kind::conflictSettled, std::make_exception_ptr(SongSaveConflictCopied())}; }
  static SaveOutcome unsaved() { return {Kind::unsaved, nullptr}; }
  static SaveOutcome failed(std::exception_ptr e) { return {Kind::failed, std::move(e)}; }
  // Saved, or nothing needed saving.
  bool succeeded() const { return kind == Kind::nothingToSave || kind == Kind::saved; }
  bool isDeferred() const { return kind == Kind::cancelled && error != nullptr; }
};

using SaveOperation = std::function<core::Task<SaveOutcome>(SaveOptions)>;

// The answers of the save-conflict question (none: decide later).
enum class SaveConflictChoice { keepMine, takeNewer, takeNewerCopyMine };
// The choice's name as logged; "later" for none.
inline const char* saveConflictChoiceName(const std::optional<SaveConflictChoice>& choice) {
  if (!choice) return "later";
  switch (*choice) {
    case SaveConflictChoice::keepMine:
      return "keepMine";
    case SaveConflictChoice::takeNewer:
      return "takeNewer";
    case SaveConflictChoice::takeNewerCopyMine:
      return "takeNewerCopyMine";
  }
  return "later";
}
// The answers of the unsaved-changes prompt (closing it without an answer counts as cancel).
enum class UnsavedChangesChoice { save, dontSave, cancel };

}  // namespace qzv::library
