// Conflict copies: when a save meets a newer stored text and the user keeps both, the edited text
// becomes a new song titled after the original with the date and time of the copy ("Intro (3/1
// 6:04 PM conflict copy)"), numbered when that title is taken.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/task.h"

namespace qzv::editor {

struct ConflictCopy {
  std::string id;
  std::string title;
};

// The new song's id and title, or none (refused on a receive-only device, or failed: logged).
// With `copyId` the copy takes that id, and a song that holds it already is the copy (its id and
// title, nothing written): a caller that derives the id from what it copies never makes two.
core::Task<std::optional<ConflictCopy>> keepConflictCopy(std::string songId, std::string text,
                                                         std::optional<std::string> copyId = std::nullopt);

// The locale's month and day ("Md") followed by its hour and minute ("jm") at local time; when the
// locale formatter fails, "MM-dd HH:mm".
std::string conflictCopyDateLabel(std::chrono::system_clock::time_point time, const std::string& localeCode);

}  // namespace qzv::editor
