// The JSON form of set-list print layout documents, read tolerantly.
#include "printing/output/print_layout_store.h"

#include <nlohmann/json.hpp>

namespace qzv::printing {

using settings::PrintSettings;

namespace {

// Converts set-list print layout documents between JSON and typed settings without dropping what
// the typed form can't hold. Decoding sends each top-level field through one tolerant reader: a
// usable value goes into the store, an unusable one falls back to a default or is left out while
// its raw JSON is kept. Encoding writes the typed fields first and then merges the kept values and
// unknown keys back in. These five keys are the ones decoding treats as known, so a new top-level
// field must be added here as well as to the encoder and decoder.
const core::JsonKeySet kStoreKeys{"book", "perSong", "activeBookLayoutName", "activeBookLayoutSettings",
                                  "perSongActiveLayout"};

}  // namespace

// Keys besides the two required ones are carried along: {"name": "Solo", "settings": {}, "color":
// 3} gives otherKeys {"color": 3}, which toJson writes back.
std::optional<NamedPrintLayout> NamedPrintLayout::fromJson(const core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  auto settings = value.find("settings");
  if (name == value.end() || !name->is_string() || settings == value.end() || !settings->is_object()) return std::nullopt;
  NamedPrintLayout layout{name->get<std::string>(), PrintSettings::fromJson(*settings), core::Json::object()};
  for (const auto& [key, v] : value.items()) {
    if (key != "name" && key != "settings") layout.otherKeys[key] = v;
  }
  return layout;
}

core::Json NamedPrintLayout::toJson() const {
  core::Json out = core::Json::object();
  out["name"] = name;
  out["settings"] = settings.toJson();
  for (const auto& [key, v] : otherKeys.items()) {
    // The typed name and settings win if otherKeys, a public field, also holds one of those keys.
    if (!out.contains(key)) out[key] = v;
  }
  return out;
}

bool NamedPrintLayout::operator==(const NamedPrintLayout& o) const {
  return name == o.name && settings == o.settings && core::jsonDeepEquals(otherKeys, o.otherKeys);
}

// Compares the encoded forms, so unread values and unknown keys merged by the encoder count
// towards equality too.
bool PrintLayoutStore::operator==(const PrintLayoutStore& o) const {
  return core::jsonDeepEquals(encodeLayoutStore(*this), encodeLayoutStore(o));
}

core::Json encodeLayoutStore(const PrintLayoutStore& store) {
  core::Json out = core::Json::object();
  out["book"] = store.book.toJson();
  core::Json perSong = core::Json::object();
  for (const auto& [id, settings] : store.perSong) perSong[id] = settings.toJson();
  out["perSong"] = std::move(perSong);
  if (store.activeBookLayoutName) out["activeBookLayoutName"] = *store.activeBookLayoutName;
  if (store.activeBookLayoutSettings) out["activeBookLayoutSettings"] = store.activeBookLayoutSettings->toJson();
  // Left out when empty, whereas perSong is written even as an empty object.
  if (!store.perSongActiveLayout.empty()) {
    core::Json active = core::Json::object();
    for (const auto& [id, layout] : store.perSongActiveLayout) active[id] = layout.toJson();
    out["perSongActiveLayout"] = std::move(active);
  }
  // The merges come last because they complete an object that already holds the typed fields.
  core::mergeUnreadJsonValues(out, store.unreadValues);
  core::mergeUnknownJsonKeys(out, store.unknownKeys);
  return out;
}

PrintLayoutStore decodeLayoutStore(const core::Json& object) {
  PrintLayoutStore store;
  core::TolerantJsonReader reader(object);
  auto settingsOf = [&](std::string_view key) -> std::optional<PrintSettings> {
    // An absent field and one of another type both end as nullopt here, so "book": 7 gives default
    // settings below.
    if (const core::Json* raw = core::readJsonFieldAs(reader, key, core::JsonType::object)) return PrintSettings::fromJson(*raw);
    return std::nullopt;
  };
  store.book = settingsOf("book").value_or(PrintSettings{});
  if (const core::Json* perSong = core::readJsonFieldAs(reader, "perSong", core::JsonType::object)) {
    for (const auto& [id, value] : perSong->items()) {
      if (value.is_object()) store.perSong[id] = PrintSettings::fromJson(value);
      else reader.keepUnreadEntry("perSong", id, value);
    }
  }
  store.activeBookLayoutSettings = settingsOf("activeBookLayoutSettings");
  if (const core::Json* active = core::readJsonFieldAs(reader, "perSongActiveLayout", core::JsonType::object)) {
    for (const auto& [id, value] : active->items()) {
      if (auto layout = NamedPrintLayout::fromJson(value)) store.perSongActiveLayout[id] = std::move(*layout);
      else reader.keepUnreadEntry("perSongActiveLayout", id, value);
    }
  }
  store.activeBookLayoutName = core::readJsonText(reader, "activeBookLayoutName");
  store.unknownKeys = core::collectUnknownJsonKeys(object, kStoreKeys);
  // Needs the typed fields filled in first, since the reader is given what this store would write.
  // Unknown keys are cleared from that copy because they are kept separately in store.unknownKeys.
  if (reader.recordedAnything()) {
    PrintLayoutStore written = store;
    written.unknownKeys = {};
    store.unreadValues = reader.unreadValuesFor(encodeLayoutStore(written));
  }
  return store;
}

PrintLayoutStore decodeLayoutStoreText(std::string_view text) {
  const auto json = core::decodeJsonText(text);
  // Valid JSON that is no object, such as [], ends the same way as text that doesn't parse.
  if (!json || !json->is_object()) return {};
  return decodeLayoutStore(*json);
}

}  // namespace qzv::printing
