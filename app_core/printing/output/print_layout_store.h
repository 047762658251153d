// The print layout document of one set list printed as a book: the book's settings, each entry's own
// settings, and the named layouts last applied to the book and to each entry. Stored as JSON in
// the set list's setlist_print_layouts row and read tolerantly: unknown keys and unreadable values
// survive a rewrite.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/json/tolerant_json.h"
#include "settings/print_settings.h"

namespace qzv::printing {

struct NamedPrintLayout {
  std::string name;
  settings::PrintSettings settings;
  core::Json otherKeys = core::Json::object();  // the stored entry's keys besides name and settings

  // None when the value is no object, its "name" is no text or its "settings" no object.
  static std::optional<NamedPrintLayout> fromJson(const core::Json& value);
  core::Json toJson() const;
  bool operator==(const NamedPrintLayout& o) const;
};

struct PrintLayoutStore {
  settings::PrintSettings book;
  std::map<std::string, settings::PrintSettings> perSong;  // by set-list entry id
  std::optional<std::string> activeBookLayoutName;
  std::optional<settings::PrintSettings> activeBookLayoutSettings;
  std::map<std::string, NamedPrintLayout> perSongActiveLayout;
  core::UnknownJsonKeys unknownKeys;
  core::UnreadJsonValues unreadValues;

  bool operator==(const PrintLayoutStore& o) const;
};

core::Json encodeLayoutStore(const PrintLayoutStore& store);
PrintLayoutStore decodeLayoutStore(const core::Json& object);
// A stored text: an object decodes; anything else gives the built-in default document.
PrintLayoutStore decodeLayoutStoreText(std::string_view text);

}  // namespace qzv::printing
