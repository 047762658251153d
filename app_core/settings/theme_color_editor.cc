// The colour-theme editor's five colours per variant, their stored form and the picker's rules.
#include "settings/theme_color_editor.h"

#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "core/preference_store.h"
#include "diagnostics/log.h"
#include "settings/preferences_notifier.h"

namespace qzv::settings {

namespace {

constexpr core::Argb kTranslucentWhite = 0xB3FFFFFF;
constexpr core::Argb kDarkPanel = 0xFF1E1E1E;

// The theme field each slot sets, slot 1 first.
constexpr core::Argb ColorTheme::*kSlotFields[kThemeColorSlots] = {
    &ColorTheme::accent, &ColorTheme::background, &ColorTheme::mutedText, &ColorTheme::bodyText, &ColorTheme::panel};

// Slots count from 1 while the arrays count from 0, so callers check here before indexing with
// slot - 1.
void checkSlot(int slot) {
  if (slot < 1 || slot > kThemeColorSlots) throw std::out_of_range("theme colour slot " + std::to_string(slot));
}

nlohmann::json variantJson(const ThemeColorSlots::Variant& colors) {
  auto out = nlohmann::json::array();
  // An unset colour is written as null rather than left out, because a colour's position in the
  // array is its slot.
  for (const auto& c : colors) out.push_back(c ? nlohmann::json(*c) : nlohmann::json());
  return out;
}

// Reads by position and leaves unset whatever is not an unsigned integer of at most 32 bits.
// [4278190080, null, -1] sets slot 1 to 0xFF000000 and nothing else; entries past the fifth are
// ignored.
ThemeColorSlots::Variant variantOf(const nlohmann::json& j) {
  ThemeColorSlots::Variant out;
  if (!j.is_array()) return out;
  for (std::size_t i = 0; i < out.size() && i < j.size(); ++i) {
    const auto& v = j[i];
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull) out[i] = core::Argb(v.get<std::uint64_t>());
  }
  return out;
}

}  // namespace

std::string encodeThemeColorSlots(const ThemeColorSlots& slots) {
  return nlohmann::json{{"light", variantJson(slots.light)}, {"dark", variantJson(slots.dark)}}.dump();
}

ThemeColorSlots decodeThemeColorSlots(const std::string& text) {
  const auto j = core::parseOutsidePlainJson(text);
  ThemeColorSlots out;
  if (!j.is_object()) return out;
  // Each variant is read by itself, so a missing or malformed one does not cost the other its
  // colours.
  if (auto it = j.find("light"); it != j.end()) out.light = variantOf(*it);
  if (auto it = j.find("dark"); it != j.end()) out.dark = variantOf(*it);
  return out;
}

ColorTheme withThemeColors(const ColorTheme& base, const ThemeColorSlots::Variant& colors) {
  ColorTheme out = base;
  for (int i = 0; i < kThemeColorSlots; ++i) {
    if (colors[static_cast<std::size_t>(i)]) out.*kSlotFields[i] = *colors[static_cast<std::size_t>(i)];
  }
  return out;
}

ThemeColorEditor::ThemeColorEditor(PreferencesNotifier& preferences) : preferences_(preferences) {
  lifetime_.spawn(load(), "ThemeColorEditor.load", "prefs");
}

std::shared_ptr<ThemeColorEditor> ThemeColorEditor::create(core::Container& container) {
  return std::make_shared<ThemeColorEditor>(container.get<PreferencesNotifier>());
}

core::Task<void> ThemeColorEditor::load() {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    // The flag is tested after the wait for the store, since setColor may have run meanwhile; its
    // colours then stand and the stored text is not applied.
    if (auto text = store->read<std::string>(kThemeEditorColorsKey); text && !changedBeforeLoad_) {
      set(decodeThemeColorSlots(*text));
    }
  } catch (...) {
    diagnostics::logWarning("prefs", "theme colours load failed", std::current_exception(), {});
  }
  // Reached after a failed load as well, so that callers waiting in loaded() always go on.
  loadedSignal_.complete();
}

core::Task<void> ThemeColorEditor::loaded() {
  if (!loadedSignal_.isCompleted()) co_await loadedSignal_.future();
}

const ColorTheme& ThemeColorEditor::chosenTheme(bool dark) const {
  const auto& prefs = preferences_.state();
  return dark ? darkColorThemes(prefs.darkThemeId) : lightColorThemes(prefs.lightThemeId);
}

ColorTheme ThemeColorEditor::currentTheme(bool dark) const { return withThemeColors(chosenTheme(dark), state().of(dark)); }

core::Argb ThemeColorEditor::initialColor1(bool dark) const { return chosenTheme(dark).accent; }

core::Argb ThemeColorEditor::initialColor2(bool dark) const { return chosenTheme(dark).background; }

core::Task<void> ThemeColorEditor::setColor(int slot, std::optional<core::Argb> color, bool dark) {
  checkSlot(slot);
  ThemeColorSlots next = state();
  next.of(dark)[static_cast<std::size_t>(slot - 1)] = color;
  // Setting a slot to the value it already has ends here, with no new state and no write.
  if (next == state()) co_return;
  // Must be raised before the wait below, during which load() may resume and test it.
  if (!loadedSignal_.isCompleted()) changedBeforeLoad_ = true;
  set(next);
  try {
    auto store = co_await core::PreferenceStore::obtain();
    // Encodes the state as it is after the wait, not the copy made above, so a change made in the
    // meantime is written too.
    co_await store->setString(kThemeEditorColorsKey, encodeThemeColorSlots(state()));
  } catch (...) {
    diagnostics::logWarning("prefs", "theme colours write failed", std::current_exception(), {});
  }
}

core::Argb ThemeColorEditor::startingColor(int slot, bool dark) const {
  checkSlot(slot);
  const auto& own = state().of(dark);
  if (const auto& c = own[static_cast<std::size_t>(slot - 1)]) return *c;
  // Muted text follows the user's own body text colour: with slot 3 unset and slot 4 set, the
  // picker opens on slot 4's colour.
  if (slot == 3 && own[3]) return *own[3];
  // The slot is known to be unset here, so for slots 3 to 5 currentTheme(false) yields the chosen
  // light theme's own colour.
  switch (slot) {
    case 1: return initialColor1(dark);
    case 2: return initialColor2(dark);
    case 3:
    case 4: return dark ? kTranslucentWhite : currentTheme(false).bodyText;
    default: return dark ? kDarkPanel : currentTheme(false).panel;
  }
}

core::Task<void> ThemeColorEditor::applyPicked(int slot, bool dark, std::optional<core::Argb> picked) {
  // No answer must stop here, because setColor takes none as a request to clear the slot.
  if (!picked) co_return;
  // Alpha alone decides: 0x00FF0000 clears the slot, while 0x01FF0000 is stored.
  co_await setColor(slot, core::alphaOf(*picked) == 0 ? std::nullopt : picked, dark);
}

}  // namespace qzv::settings
