#include "settings/enrolled_preferences.h"

#include "core/container.h"
#include "core/preference_store.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "settings/user_settings_dao.h"

namespace qzv::settings {

namespace {

template <bool AppPreferences::*Field>
std::string serialiseBool(const AppPreferences& p) {
  return p.*Field ? "true" : "false";
}

template <bool AppPreferences::*Field>
core::Task<AppPreferences> applyBool(AppPreferences p, core::PreferenceStore& store, std::string value, const char* key) {
  p.*Field = value == "true";
  co_await store.setBool(key, p.*Field);
  co_return p;
}

template <class E, E AppPreferences::*Field>
std::string serialiseEnum(const AppPreferences& p) {
  return std::string(enumName(p.*Field));
}

template <class E, E AppPreferences::*Field>
core::Task<AppPreferences> applyEnum(AppPreferences p, core::PreferenceStore& store, std::string value, const char* key) {
  if (auto member = enumFromName<E>(value)) p.*Field = *member;
  co_await store.setString(key, std::string(enumName(p.*Field)));
  co_return p;
}

#define QZV_ENROLLED_BOOL(key, field)                                                                \
  EnrolledPreference {                                                                               \
    key, &serialiseBool<&AppPreferences::field>,                                                     \
        [](AppPreferences p, core::PreferenceStore& s, std::string v) {                              \
          return applyBool<&AppPreferences::field>(std::move(p), s, std::move(v), key);              \
        }                                                                                            \
  }
#define QZV_ENROLLED_ENUM(key, type, field)                                                          \
  EnrolledPreference {                                                                               \
    key, &serialiseEnum<type, &AppPreferences::field>,                                               \
        [](AppPreferences p, core::PreferenceStore& s, std::string v) {                              \
          return applyEnum<type, &AppPreferences::field>(std::move(p), s, std::move(v), key);        \
        }                                                                                            \
  }

const EnrolledPreference kRegistry[] = {
    QZV_ENROLLED_BOOL("chord_diagram_name_below", chordDiagramNameBelow),
    QZV_ENROLLED_BOOL("show_voicing_subscripts", showVoicingSubscripts),
    QZV_ENROLLED_ENUM("chord_notation", ChordNotation, chordNotation),
    QZV_ENROLLED_ENUM("chordpro_directive_style", ChordProDirectiveStyle, chordProDirectiveStyle),
    QZV_ENROLLED_BOOL("colored_chord_diagrams_song_preview_pdf", coloredChordDiagramsInSongPreviewAndPdf),
    QZV_ENROLLED_BOOL("show_finger_numbers_song_preview_pdf", showFingerNumbersInSongPreviewAndPdf),
    QZV_ENROLLED_BOOL("chord_diagram_show_frame", chordDiagramShowFrame),
    QZV_ENROLLED_BOOL("chord_tab_root_bass_diagram_colors", chordTabShowRootBassDiagramColors),
    QZV_ENROLLED_BOOL("capo_charts_use_written_shape", capoChartsUseWrittenShape),
    QZV_ENROLLED_BOOL("show_hash_comments_render_pdf", showHashComments),
    QZV_ENROLLED_BOOL("show_inline_line_spacing_sliders", showInlineLineSpacing),
    QZV_ENROLLED_BOOL("show_verse_label", showVerseLabel),
    QZV_ENROLLED_BOOL("number_section_labels", numberSectionLabels),
    QZV_ENROLLED_BOOL("source_driven_spacing", sourceDrivenSpacing),
    QZV_ENROLLED_BOOL("loop_setlist", loopSetlist),
};

#undef QZV_ENROLLED_BOOL
#undef QZV_ENROLLED_ENUM

}  // namespace

std::span<const EnrolledPreference> enrolledPreferenceRegistry() { return kRegistry; }

const EnrolledPreference* findEnrolledPreference(std::string_view key) {
  for (const auto& entry : kRegistry) {
    if (key == entry.key) return &entry;
  }
  return nullptr;
}

core::Task<void> EnrolledPreferenceMirror::mirror(const AppPreferences& prefs, std::string key) {
  const auto* enrolled = findEnrolledPreference(key);
  if (!enrolled) co_return;
  const auto account = account_ ? account_() : std::nullopt;
  if (!account) co_return;
  try {
    auto value = enrolled->serialise(prefs);
    auto& database = core::Container::global().get<database::LibraryDatabase>();
    co_await saveUserSettingRow(database, key, *account, std::move(value));
  } catch (...) {
    diagnostics::logBasic("prefs", "enrolled_sync_err",
                          {{"key", key}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
}

}  // namespace qzv::settings
