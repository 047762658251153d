// The preferences that follow the account.
#include "settings/enrolled_preferences.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/container.h"
#include "core/preference_store.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "settings/app_preferences_store.h"
#include "settings/preference_list.h"
#include "settings/user_settings_dao.h"

namespace qzv::settings {

namespace {

// The row's text of a value: "true"/"false", or an enumeration's member name.
std::string valueText(bool v) { return v ? "true" : "false"; }
template <class E>
  requires std::is_enum_v<E>
std::string valueText(E v) {
  return std::string(enumName(v));
}

// The value of a row's text: a boolean is true exactly for "true"; a name that matches no member
// keeps the current member.
bool fromText(const std::string& text, bool) { return text == "true"; }
template <class E>
  requires std::is_enum_v<E>
E fromText(const std::string& text, E current) {
  return enumFromName<E>(text).value_or(current);
}

template <std::size_t I>
constexpr const auto& fieldAt() {
  return std::get<I>(detail::kPreferenceList);
}

template <std::size_t I>
std::string serialiseField(const AppPreferences& p) {
  return valueText(p.*fieldAt<I>().member);
}

template <std::size_t I>
core::Task<AppPreferences> applyField(AppPreferences p, core::PreferenceStore& store, std::string value) {
  const auto& field = fieldAt<I>();
  auto next = fromText(value, p.*field.member);
  // A row that does not read back as written ("TRUE", a member this version does not know) counts
  // by its effect: when it leaves the field as it is, nothing is written.
  if (next == p.*field.member) co_return p;
  p.*field.member = std::move(next);
  auto [key, stored] = preferenceChange(p, field);
  co_await store.set(std::move(key), std::move(*stored));
  co_return p;
}

template <std::size_t I, std::size_t N>
constexpr void addIfEnrolled(std::array<EnrolledPreference, N>& out) {
  constexpr int place = fieldAt<I>().rules.enrolled;
  if constexpr (place > 0) out[place - 1] = EnrolledPreference{fieldAt<I>().key, &serialiseField<I>, &applyField<I>};
}

// The fields of the list that follow the account, in their order of definition.
template <std::size_t... I>
constexpr auto enrolledRegistry(std::index_sequence<I...>) {
  constexpr std::size_t count = ((fieldAt<I>().rules.enrolled > 0 ? 1 : 0) + ...);
  std::array<EnrolledPreference, count> out{};
  (addIfEnrolled<I>(out), ...);
  return out;
}

constexpr auto kRegistry = enrolledRegistry(std::make_index_sequence<detail::kPreferenceCount>{});
// Each place from 1 to the count is taken exactly once.
static_assert(std::ranges::all_of(kRegistry, [](const EnrolledPreference& e) { return e.key != nullptr; }));

}  // namespace

std::span<const EnrolledPreference> enrolledPreferenceRegistry() { return kRegistry; }

const EnrolledPreference* findEnrolledPreference(std::string_view key) {
  for (const auto& entry : kRegistry) {
    if (key == entry.key) return &entry;
  }
  return nullptr;
}

core::Task<void> EnrolledPreferenceMirror::mirror(const AppPreferences& prefs, const EnrolledPreference& enrolled) {
  const auto account = account_ ? account_() : std::nullopt;
  if (!account) co_return;
  const std::string key = enrolled.key;
  try {
    auto value = enrolled.serialise(prefs);
    auto& database = core::Container::global().get<database::LibraryDatabase>();
    co_await saveUserSettingRow(database, key, *account, std::move(value));
  } catch (...) {
    diagnostics::logBasic("prefs", "enrolled_sync_err",
                          {{"key", key}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
}

}  // namespace qzv::settings
