// Pending external edits and band copy field edits.
#include "library/external_edits.h"

#include "chordpro/meta_directives.h"
#include "chordpro/music/transpose.h"
#include "chordpro/text_util.h"

namespace qzv::library {

using namespace std::chrono_literals;

// Tracks one outside text change per song from just before its write until the editor has taken it
// in, and builds the patches for single fields of a band copy. markExternalEdit has to come before
// completeExternalEdit, which ignores a song with nothing pending. In between, the history index
// can be noted through live, and completion then rewrites that entry's snapshot. An edit past its
// expiry stays visible until dropExpired runs. The patch functions do not touch the journal.
void ExternalEditJournal::markExternalEdit(const std::string& songId, std::string textBefore,
                                           EditSnapshot snapshotBefore) {
  PendingExternalEdit edit;
  edit.textBefore = std::move(textBefore);
  edit.snapshotBefore = std::move(snapshotBefore);
  edit.expiry = core::clock().now() + 30s;
  pending_[songId] = std::move(edit);
}

void ExternalEditJournal::completeExternalEdit(const std::string& songId, std::string textAfter,
                                               std::optional<EditSnapshot> snapshotAfter) {
  const auto it = pending_.find(songId);
  if (it == pending_.end()) return;
  PendingExternalEdit& edit = it->second;
  edit.textAfter = textAfter;
  edit.snapshotAfter = snapshotAfter;
  // The time left starts anew here: a write that took 25 of its 30 seconds still leaves the full
  // 10 for the text to arrive.
  edit.expiry = core::clock().now() + 10s;
  // Each history callback is tested before its call, because calling an empty std::function
  // throws.
  const auto size = history_.size ? history_.size(songId) : std::nullopt;
  // The index was noted earlier and the history may have changed since, so it must still lie in 0
  // .. size - 1: with 3 entries, index 3 is left alone.
  if (size && edit.historyIndex && *edit.historyIndex >= 0 && *edit.historyIndex < *size && snapshotAfter &&
      history_.replaceSnapshot)
    history_.replaceSnapshot(songId, *edit.historyIndex, *snapshotAfter);
  const std::string after = chordpro::trim(textAfter);
  const auto current = size && history_.currentText ? history_.currentText(songId) : std::nullopt;
  // Texts are compared trimmed, so "[G]a" and " [G]a\n" count as unchanged. The erase comes last
  // because it ends the life of the entry that `edit` refers to.
  if (after == chordpro::trim(edit.textBefore) || (current && chordpro::trim(*current) == after)) pending_.erase(it);
}

const PendingExternalEdit* ExternalEditJournal::pending(const std::string& songId) const {
  const auto it = pending_.find(songId);
  return it == pending_.end() ? nullptr : &it->second;
}

PendingExternalEdit* ExternalEditJournal::live(const std::string& songId) {
  const auto it = pending_.find(songId);
  return it == pending_.end() ? nullptr : &it->second;
}

void ExternalEditJournal::dropExpired() {
  const auto now = core::clock().now();
  // An edit whose expiry equals the present moment is already dropped.
  std::erase_if(pending_, [now](const auto& entry) { return entry.second.expiry <= now; });
}

std::optional<std::string> promptResultingKey(const std::optional<std::string>& displayKey, int steps, int capo,
                                              bool includeCapo) {
  if (!displayKey || chordpro::isBlank(*displayKey)) return std::nullopt;
  std::string key = chordpro::transposeChordText(*displayKey, steps, *displayKey);
  if (key.empty()) return std::nullopt;
  // The capo counts on from the transposed key, not from the display key: G by 2 steps is A, and
  // capo 3 makes that C.
  if (includeCapo && capo > 0) key = chordpro::transposeChordText(key, capo, key);
  if (key.empty()) return std::nullopt;
  return key;
}

namespace {

// Null, 0, 0.0 and "" are no value; false and an empty array are values.
bool noValue(const core::Json& v) {
  return v.is_null() || (v.is_number() && v.get<double>() == 0) || (v.is_string() && v.get<std::string>().empty());
}

std::optional<std::string> valueText(const core::Json& v) {
  if (noValue(v)) return std::nullopt;
  // A string is taken as it is, since dump would put it in JSON quotes.
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

bool sameFieldValue(const core::Json& a, const core::Json& b) {
  if (noValue(a) || noValue(b)) return noValue(a) && noValue(b);
  return a == b;
}

std::function<core::Json(const core::Json&)> bandCopyFieldEdit(std::string directive, std::string column,
                                                               core::Json value, bool removeFromText,
                                                               bool placeAtEnd) {
  // The arguments are captured by copy, so the function can be kept and run later, on whatever
  // fields it is given then.
  return [=](const core::Json& fields) -> core::Json {
    // A missing column reads as null, so clearing a field that the copy does not have gives an
    // empty change.
    const core::Json current = fields.is_object() && fields.contains(column) ? fields.at(column) : core::Json();
    if (sameFieldValue(current, value)) return core::Json::object();
    std::string text;
    if (fields.is_object() && fields.contains("chordpro_text") && fields.at("chordpro_text").is_string())
      text = fields.at("chordpro_text").get<std::string>();
    // None makes setMetaDirective remove the directive. That happens for a value such as 0 as well
    // as for `removeFromText`, yet the column below still receives the value itself.
    const auto shown = removeFromText ? std::nullopt : valueText(value);
    const std::string next = chordpro::setMetaDirective(
        text, directive, shown ? std::optional<std::string_view>(*shown) : std::nullopt,
        {.keepExisting = false, .placeAtEnd = placeAtEnd});
    core::Json change = core::Json::object();
    change[column] = value;
    if (next != text) change["chordpro_text"] = next;
    return change;
  };
}

}  // namespace qzv::library
