// The song list's sort and its preference keys.
#include "library/library_sort.h"

#include "core/preference_store.h"

namespace qzv::library {

std::string sortFieldKey(SongListScope scope) {
  return scope == SongListScope::library ? "song_list_sort_field" : "song_picker_sort_field";
}

std::string sortAscendingKey(SongListScope scope) {
  return scope == SongListScope::library ? "song_list_sort_ascending" : "song_picker_sort_ascending";
}

std::string sortFieldAscendingKey(SongListScope scope, SongSortField field) {
  return sortAscendingKey(scope) + "_" + std::string(core::enumName(field));
}

RestoredSongSort restoredSongSort(const core::PreferenceStore& store, SongListScope scope, SongSortField current,
                                  bool currentAscending) {
  RestoredSongSort out{current, currentAscending, {}};
  for (SongSortField f : core::enumMembers<SongSortField>()) {
    if (auto a = store.read<bool>(sortFieldAscendingKey(scope, f))) out.remembered[f] = *a;
  }
  const auto name = store.read<std::string>(sortFieldKey(scope));
  const auto field = name ? core::enumFromName<SongSortField>(*name) : std::nullopt;
  if (!field) return out;
  if (!out.remembered.count(*field)) {
    if (auto single = store.read<bool>(sortAscendingKey(scope))) out.remembered[*field] = *single;
  }
  out.field = *field;
  const auto it = out.remembered.find(*field);
  out.ascending = it != out.remembered.end() ? it->second : *field != SongSortField::lastModified;
  return out;
}

void LibrarySortController::chooseField(SongSortField field) {
  if (field == field_) {
    toggleDirection();
    return;
  }
  field_ = field;
  const auto it = remembered_.find(field);
  ascending_ = it != remembered_.end() ? it->second : field != SongSortField::lastModified;
  remembered_[field_] = ascending_;
}

LibrarySortController::State LibrarySortController::set(SongSortField field) {
  if (field != field_) chooseField(field);
  return {field_, ascending_};
}

void LibrarySortController::toggleDirection() {
  ascending_ = !ascending_;
  remembered_[field_] = ascending_;
}

void LibrarySortController::restore(SongSortField field, bool ascending, std::map<SongSortField, bool> remembered) {
  remembered_ = std::move(remembered);
  field_ = field;
  ascending_ = ascending;
}

core::Task<void> LibrarySortController::persist() {
  if (field_ == SongSortField::setlistOrder) co_return;
  const SongSortField field = field_;
  const bool ascending = ascending_;
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString(sortFieldKey(scope_), std::string(core::enumName(field)));
  co_await store->setBool(sortAscendingKey(scope_), ascending);
  co_await store->setBool(sortFieldAscendingKey(scope_, field), ascending);
}

}  // namespace qzv::library
