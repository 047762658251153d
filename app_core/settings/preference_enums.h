// The closed choices that preferences store by member name, with their names and text forms.
//
// Header only, so that any folder can name a member without linking the settings library; the
// names are read through the enumeration functions of core/enums.h.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "chordpro/music/notes.h"
#include "core/enum_list.h"

namespace qzv::settings {

using chordpro::ChordNotation;

#define QZV_AUTOSAVE_MODE(X) X(immediate, "immediate") X(debounced, "debounced") X(off, "off")
enum class AutosaveMode { QZV_AUTOSAVE_MODE(QZV_ENUM_MEMBER) };
#define QZV_CHORDPRO_DIRECTIVE_STYLE(X) X(short_, "short") X(long_, "long")
enum class ChordProDirectiveStyle { QZV_CHORDPRO_DIRECTIVE_STYLE(QZV_ENUM_MEMBER) };
#define QZV_THEATER_ADVANCE_MODE(X) \
  X(autoscroll, "autoscroll") X(autoPageTurn, "autoPageTurn") X(manualPageTurn, "manualPageTurn") \
  X(manualHalfPageTurn, "manualHalfPageTurn")
enum class TheaterAdvanceMode { QZV_THEATER_ADVANCE_MODE(QZV_ENUM_MEMBER) };
#define QZV_STICKY_NOTE_PIN_MODE(X) X(screen, "screen") X(songSheet, "songSheet")
enum class StickyNotePinMode { QZV_STICKY_NOTE_PIN_MODE(QZV_ENUM_MEMBER) };
// The theme mode of the application: follow the desktop, or always light or dark.
#define QZV_THEME_MODE(X) X(system, "system") X(light, "light") X(dark, "dark")
enum class ThemeMode { QZV_THEME_MODE(QZV_ENUM_MEMBER) };
// The size of the chord library offered (24, 50 or 200 chords).
#define QZV_CHORD_SELECTION_LEVEL(X) X(basic, "basic") X(standard, "standard") X(advanced, "advanced")
enum class ChordSelectionLevel { QZV_CHORD_SELECTION_LEVEL(QZV_ENUM_MEMBER) };
// The sort of the set-list list.
#define QZV_SETLIST_SORT_FIELD(X) X(title, "title") X(eventDate, "eventDate") X(lastModified, "lastModified")
enum class SetlistSortField { QZV_SETLIST_SORT_FIELD(QZV_ENUM_MEMBER) };

}  // namespace qzv::settings

// Names of the members of each enumeration, in declaration order.
namespace qzv::core {

QZV_ENUM_NAMES(settings::AutosaveMode, "AutosaveMode", QZV_AUTOSAVE_MODE)
QZV_ENUM_NAMES(settings::ChordProDirectiveStyle, "ChordProDirectiveStyle", QZV_CHORDPRO_DIRECTIVE_STYLE)
QZV_ENUM_NAMES(settings::TheaterAdvanceMode, "TheaterAdvanceMode", QZV_THEATER_ADVANCE_MODE)
QZV_ENUM_NAMES(settings::StickyNotePinMode, "StickyNotePinMode", QZV_STICKY_NOTE_PIN_MODE)
QZV_ENUM_NAMES(settings::ThemeMode, "ThemeMode", QZV_THEME_MODE)
QZV_ENUM_NAMES(settings::ChordSelectionLevel, "ChordSelectionLevel", QZV_CHORD_SELECTION_LEVEL)
QZV_ENUM_NAMES(settings::SetlistSortField, "SetlistSortField", QZV_SETLIST_SORT_FIELD)

}  // namespace qzv::core

#undef QZV_AUTOSAVE_MODE
#undef QZV_CHORDPRO_DIRECTIVE_STYLE
#undef QZV_THEATER_ADVANCE_MODE
#undef QZV_STICKY_NOTE_PIN_MODE
#undef QZV_THEME_MODE
#undef QZV_CHORD_SELECTION_LEVEL
#undef QZV_SETLIST_SORT_FIELD

namespace qzv::settings {

using core::EnumNames;
using core::enumFromName;
using core::enumFromNameOr;
using core::enumName;
using core::enumTextForm;

}  // namespace qzv::settings
