// What an edit form's text field shows when the form is given a record again: another record
// reloads every field; the same record with changed values moves a field to its new value only while
// the field still shows the previous one, so text typed and not yet saved is never overwritten.
#pragma once

#include <optional>
#include <string>

namespace qzv::widgets {

enum class FieldResync { reloadOnly, followUnedited };

// The text the field takes, or none when it keeps its own. Missing values count as empty texts;
// `trimmed` compares the field's text and the previous value without blanks at their ends.
std::optional<std::string> resyncFieldText(const std::string& fieldText, const std::optional<std::string>& previous,
                                           const std::optional<std::string>& next, bool sameRecord,
                                           FieldResync rule = FieldResync::followUnedited, bool trimmed = false);

}  // namespace qzv::widgets
