// The resync rule of edit forms given a record again.
#include "widgets/field_resync.h"

namespace qzv::widgets {

namespace {

// Decides whether a form field takes a record's new text or keeps what was typed, treating missing
// values as empty and returning none to keep the field.
std::string resyncTrim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::optional<std::string> resyncFieldText(const std::string& fieldText, const std::optional<std::string>& previous,
                                           const std::optional<std::string>& next, bool sameRecord, FieldResync rule,
                                           bool trimmed) {
  const std::string nextText = next.value_or("");
  // A different record replaces even typed text.
  if (!sameRecord) return nextText;
  if (rule == FieldResync::reloadOnly) return std::nullopt;
  const std::string before = previous.value_or("");
  // A field differing from an unchanged record holds typed text, so it stays.
  if (before == nextText) return std::nullopt;
  // Trimming affects the comparison alone; the returned text keeps its blanks.
  const bool unedited = trimmed ? resyncTrim(fieldText) == resyncTrim(before) : fieldText == before;
  if (!unedited) return std::nullopt;
  return nextText;
}

}  // namespace qzv::widgets
