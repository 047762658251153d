// Editor drafts and their map.
#include "editor/editor_drafts.h"

#include <stdexcept>

#include "core/container.h"

namespace qzv::editor {

namespace {

// No pending value is clean whatever was persisted, while a pending empty text against a persisted
// none is dirty.
bool dirty(const Text& pending, const Text& persisted) { return pending.has_value() && pending != persisted; }

// The order is shared with the arrays in toJson and copyWith and with the constructor's
// parameters: pending, then last persisted, for each kind. A changed key makes existing mirror
// files read as none for that value.
constexpr const char* kKeys[] = {"pendingChordPro",         "lastPersistedChordPro",        "pendingDisplaySettings",
                                 "lastPersistedDisplaySettings", "pendingPlaybackSettings", "lastPersistedPlaybackSettings"};

core::Json textJson(const Text& t) { return t ? core::Json(*t) : core::Json(); }

// A missing key and null both mean none; any other type than a string throws, so fromJson rejects
// the whole draft.
Text textFrom(const core::Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("draft value is not a text: ") + key);
  return it->get<std::string>();
}

// None means "keep", so copyWith can replace a value but cannot clear one.
void take(Text& slot, const Text& given) {
  if (given) slot = given;
}

}  // namespace

// The flags are worked out from the members, because the parameters are already moved from. This
// relies on the class declaring the texts before the flags, as members are initialized in
// declaration order.
EditorDraft::EditorDraft(std::string songId, Text pendingChordPro, Text lastPersistedChordPro,
                         Text pendingDisplaySettings, Text lastPersistedDisplaySettings, Text pendingPlaybackSettings,
                         Text lastPersistedPlaybackSettings)
    : songId_(std::move(songId)),
      pendingChordPro_(std::move(pendingChordPro)),
      lastPersistedChordPro_(std::move(lastPersistedChordPro)),
      pendingDisplaySettings_(std::move(pendingDisplaySettings)),
      lastPersistedDisplaySettings_(std::move(lastPersistedDisplaySettings)),
      pendingPlaybackSettings_(std::move(pendingPlaybackSettings)),
      lastPersistedPlaybackSettings_(std::move(lastPersistedPlaybackSettings)),
      chordProDirty_(dirty(pendingChordPro_, lastPersistedChordPro_)),
      displayDirty_(dirty(pendingDisplaySettings_, lastPersistedDisplaySettings_)),
      playbackDirty_(dirty(pendingPlaybackSettings_, lastPersistedPlaybackSettings_)) {}

EditorDraft EditorDraft::copyWith(const Changes& c) const {
  Text values[] = {pendingChordPro_,         lastPersistedChordPro_,  pendingDisplaySettings_,
                   lastPersistedDisplaySettings_, pendingPlaybackSettings_, lastPersistedPlaybackSettings_};
  take(values[0], c.pendingChordPro);
  take(values[1], c.lastPersistedChordPro);
  take(values[2], c.pendingDisplaySettings);
  take(values[3], c.lastPersistedDisplaySettings);
  take(values[4], c.pendingPlaybackSettings);
  take(values[5], c.lastPersistedPlaybackSettings);
  return EditorDraft(songId_, std::move(values[0]), std::move(values[1]), std::move(values[2]), std::move(values[3]),
                     std::move(values[4]), std::move(values[5]));
}

// Every key is written, with null for none, so fromJson gives back an equal draft; the dirty flags
// are left out because the constructor works them out again.
core::Json EditorDraft::toJson(const std::string& savedAt) const {
  core::Json json = core::Json::object();
  json["songId"] = songId_;
  const Text* values[] = {&pendingChordPro_,         &lastPersistedChordPro_,  &pendingDisplaySettings_,
                          &lastPersistedDisplaySettings_, &pendingPlaybackSettings_, &lastPersistedPlaybackSettings_};
  for (int i = 0; i < 6; ++i) json[kKeys[i]] = textJson(*values[i]);
  json["savedAt"] = savedAt;
  return json;
}

EditorDraft EditorDraft::fromJson(const core::Json& json) {
  if (!json.is_object()) throw std::invalid_argument("draft is not an object");
  auto id = json.find("songId");
  if (id == json.end() || !id->is_string()) throw std::invalid_argument("draft songId is not a text");
  return EditorDraft(id->get<std::string>(), textFrom(json, kKeys[0]), textFrom(json, kKeys[1]),
                     textFrom(json, kKeys[2]), textFrom(json, kKeys[3]), textFrom(json, kKeys[4]),
                     textFrom(json, kKeys[5]));
}

// The dirty flags need no comparison, as they follow from the six texts.
bool EditorDraft::operator==(const EditorDraft& o) const {
  return songId_ == o.songId_ && pendingChordPro_ == o.pendingChordPro_ &&
         lastPersistedChordPro_ == o.lastPersistedChordPro_ && pendingDisplaySettings_ == o.pendingDisplaySettings_ &&
         lastPersistedDisplaySettings_ == o.lastPersistedDisplaySettings_ &&
         pendingPlaybackSettings_ == o.pendingPlaybackSettings_ &&
         lastPersistedPlaybackSettings_ == o.lastPersistedPlaybackSettings_;
}

EditorDrafts::EditorDrafts() : core::Notifier<DraftMap>(DraftMap{}) {}

std::vector<std::string> EditorDrafts::dirtyIds() const {
  const auto& ids = dirty_.state();
  return {ids.begin(), ids.end()};
}

DraftPtr EditorDrafts::find(const std::string& songId) const {
  const auto& map = state();
  auto it = map.find(songId);
  return it == map.end() ? nullptr : it->second;
}

// The result is a copy, and an empty draft made here is not put in the map.
EditorDraft EditorDrafts::editorDraftFor(const std::string& songId) const {
  if (auto d = find(songId)) return *d;
  return EditorDraft(songId);
}

void EditorDrafts::publish(DraftMap next) {
  // The dirty set changes only through the drafts that changed.
  std::set<std::string> ids = dirty_.state();
  // This refers to the current state, so both loops must run before the new map is set.
  const auto& previous = state();
  // Pointers are compared, not contents, which is enough because a stored draft never changes. A
  // removed or replaced draft loses its id here, and the next loop puts it back if the draft is
  // dirty: a draft replaced by a clean one ends up out of the set.
  for (const auto& [id, draft] : previous) {
    auto it = next.find(id);
    if (it == next.end() || it->second != draft) ids.erase(id);
  }
  for (const auto& [id, draft] : next) {
    if (draft->hasPendingChanges()) ids.insert(id);
  }
  set(std::move(next));
  // The map is set first, so a watcher of the dirty ids finds the matching drafts in it; a watcher
  // of the map still sees the previous ids.
  dirty_.set(std::move(ids));
}

void EditorDrafts::putEditorDraft(EditorDraft draft) {
  DraftMap next = state();
  // Only pending values count here: a draft with nothing but persisted values is removed, while
  // one whose pending text equals the persisted one stays in the map as clean.
  if (!draft.pendingChordPro() && !draft.pendingDisplaySettings() && !draft.pendingPlaybackSettings()) {
    next.erase(draft.songId());
  } else {
    // The id is copied first because the next line moves the draft away, and the right side of the
    // assignment is evaluated before the key.
    const std::string id = draft.songId();
    next[id] = std::make_shared<const EditorDraft>(std::move(draft));
  }
  publish(std::move(next));
}

// Only the ChordPro pair is replaced; the settings come from the existing draft, so unsaved
// settings survive typing.
void EditorDrafts::recordPendingChordPro(Text lastPersisted, const std::string& songId, std::string pending) {
  auto current = find(songId);
  const EditorDraft base = current ? *current : EditorDraft(songId);
  // Stored as given: a last persisted value of none stays none.
  putEditorDraft(EditorDraft(songId, std::move(pending), std::move(lastPersisted), base.pendingDisplaySettings(),
                             base.lastPersistedDisplaySettings(), base.pendingPlaybackSettings(),
                             base.lastPersistedPlaybackSettings()));
}

// Both values are stored as given, so none clears them, unlike in copyWith. If no other kind is
// pending either, a pending none removes the whole entry.
void EditorDrafts::setDraftDisplaySettings(Text pending, Text lastPersisted, const std::string& songId) {
  const EditorDraft base = editorDraftFor(songId);
  putEditorDraft(EditorDraft(songId, base.pendingChordPro(), base.lastPersistedChordPro(), std::move(pending),
                             std::move(lastPersisted), base.pendingPlaybackSettings(),
                             base.lastPersistedPlaybackSettings()));
}

void EditorDrafts::setDraftPlaybackSettings(Text pending, Text lastPersisted, const std::string& songId) {
  const EditorDraft base = editorDraftFor(songId);
  putEditorDraft(EditorDraft(songId, base.pendingChordPro(), base.lastPersistedChordPro(),
                             base.pendingDisplaySettings(), base.lastPersistedDisplaySettings(), std::move(pending),
                             std::move(lastPersisted)));
}

void EditorDrafts::markPendingEditSaved(const std::string& songId, Text savedChordPro, Text savedDisplay,
                                        Text savedPlayback) {
  auto current = find(songId);
  // A save that ends after its draft was discarded must not bring the draft back.
  if (!current) return;
  // With "A" persisted, "AB" saved and "ABC" typed meanwhile, persisted becomes "AB" and pending
  // stays "ABC", so the draft is still dirty. Had pending still been "AB", the two would be equal
  // and the draft clean.
  auto settle = [](Text& pending, Text& persisted, const Text& saved) {
    if (!saved) return;
    persisted = saved;
    if (!pending || pending == saved) pending = saved;
  };
  Text values[] = {current->pendingChordPro(),         current->lastPersistedChordPro(),
                   current->pendingDisplaySettings(),  current->lastPersistedDisplaySettings(),
                   current->pendingPlaybackSettings(), current->lastPersistedPlaybackSettings()};
  settle(values[0], values[1], savedChordPro);
  settle(values[2], values[3], savedDisplay);
  settle(values[4], values[5], savedPlayback);
  putEditorDraft(EditorDraft(songId, std::move(values[0]), std::move(values[1]), std::move(values[2]),
                             std::move(values[3]), std::move(values[4]), std::move(values[5])));
}

void EditorDrafts::discardEditorDraft(const std::string& songId) {
  // Without an entry nothing is published, so watchers are not called for no change.
  if (!state().contains(songId)) return;
  DraftMap next = state();
  next.erase(songId);
  publish(std::move(next));
}

void EditorDrafts::clearAllEditorDrafts() {
  if (state().empty()) return;
  publish({});
}

int EditorDrafts::addRestoredDrafts(const std::vector<EditorDraft>& drafts) {
  DraftMap next = state();
  int added = 0;
  for (const auto& d : drafts) {
    // The check runs against the growing copy, so of two files for the same song the first one
    // wins. A clean draft in memory also blocks a restored one.
    if (!d.hasPendingChanges() || next.contains(d.songId())) continue;
    next[d.songId()] = std::make_shared<const EditorDraft>(d);
    ++added;
  }
  if (added > 0) publish(std::move(next));
  return added;
}

EditorDrafts& editorDrafts() { return core::Container::global().get<EditorDrafts>(); }

// The name keeps apart ids that differ, since "%" itself is encoded too, and "/" cannot lead out
// of the folder: "a/b" gives "a%2Fb.json".
std::string draftFileName(const std::string& songId) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(songId.size() + 5);
  // Bytes are read as unsigned, since a negative char would index outside kHex. A non-ASCII
  // character is encoded byte by byte: "é" in UTF-8 gives "%C3%A9".
  for (unsigned char c : songId) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out += ".json";
  return out;
}

}  // namespace qzv::editor
