// The open song screen's save operation, as the shell's quit and save commands call it.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::editor {

// What a save does when the stored row is newer than the edit: wait for the user (defer), ask,
// or keep the edit as a conflict copy.
enum class SaveConflictPolicy { defer, ask, conflictCopy };

// Run when the save shows a question.
using PromptAction = std::function<void()>;

struct SaveOptions {
  bool trim = false;
  SaveConflictPolicy policy = SaveConflictPolicy::defer;
  PromptAction promptAction;
};

// The error of a save the user cancelled at a question.
class SaveCancelledException : public core::Exception {
 public:
  SaveCancelledException() : core::Exception("SaveCancelledException()") {}
};

struct SaveOutcome {
  enum class Kind { nothingToSave, saved, cancelled, failed };
  Kind kind = Kind::nothingToSave;
  std::exception_ptr error;  // failed

  static SaveOutcome nothingToSave() { return {Kind::nothingToSave, nullptr}; }
  static SaveOutcome saved() { return {Kind::saved, nullptr}; }
  static SaveOutcome cancelled() { return {Kind::cancelled, nullptr}; }
  static SaveOutcome failed(std::exception_ptr e) { return {Kind::failed, std::move(e)}; }
  // Saved, or nothing needed saving.
  bool succeeded() const { return kind == Kind::nothingToSave || kind == Kind::saved; }
};

using SaveOperation = std::function<core::Task<SaveOutcome>(SaveOptions)>;

}  // namespace qzv::editor
