// The notices' marks, their store and the choice of the critical notice.
#include "shell/notices.h"

#include <algorithm>

#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/time_text.h"
#include "import_export/small_services.h"

namespace qzv::shell {

using database::DateTime;

namespace {

constexpr const char* kSeen = "seen";
constexpr const char* kDismissed = "dismissed";
constexpr const char* kModalShown = "modal_shown";

std::optional<DateTime> markOf(const core::Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  const auto time = import_export::parseIsoDateTime(it->get_ref<const std::string&>());
  if (!time) return std::nullopt;
  return time->toUtc();
}

DateTime nowUtc() { return DateTime::now().toUtc(); }

}  // namespace

InfoDismissal InfoDismissal::copyWith(std::optional<DateTime> seenAt, std::optional<DateTime> dismissedAt,
                                      std::optional<DateTime> modalShownAt) const {
  InfoDismissal next = *this;
  if (seenAt) next.seen = seenAt;
  if (dismissedAt) next.dismissed = dismissedAt;
  if (modalShownAt) next.modalShown = modalShownAt;
  return next;
}

std::string infoDismissalsJson(const InfoDismissals& dismissals) {
  core::Json out = core::Json::object();
  for (const auto& [id, marks] : dismissals) {
    core::Json record = core::Json::object();
    const auto put = [&](const char* key, const std::optional<DateTime>& time) {
      if (time) record[key] = database::isoTimeText(time->microsSinceEpoch(), true);
    };
    put(kSeen, marks.seen);
    put(kDismissed, marks.dismissed);
    put(kModalShown, marks.modalShown);
    out[id] = std::move(record);
  }
  return out.dump();
}

InfoDismissals readInfoDismissals(std::string_view json) {
  InfoDismissals out;
  if (json.empty()) return out;
  const core::Json doc = core::parseOutsideJson(json);
  if (doc.is_discarded() || !doc.is_object()) return out;
  for (const auto& [id, record] : doc.items()) {
    if (!record.is_object()) continue;
    out[id] = InfoDismissal{markOf(record, kSeen), markOf(record, kDismissed), markOf(record, kModalShown)};
  }
  return out;
}

core::Task<InfoDismissals> InfoNoticeStore::loadDismissals() {
  std::optional<std::string> stored;
  try {
    stored = co_await database::AppMetaDao(database_).getValue(kInfoDismissalKey);
  } catch (...) {
    co_return InfoDismissals{};
  }
  co_return stored ? readInfoDismissals(*stored) : InfoDismissals{};
}

core::Task<void> InfoNoticeStore::saveDismissals(InfoDismissals dismissals) {
  co_await database::writeAppMeta(database_, kInfoDismissalKey, infoDismissalsJson(dismissals));
}

core::Task<InfoDismissals> InfoNoticeStore::loadDismissalsFor(std::set<std::string> ids) {
  InfoDismissals all = co_await loadDismissals();
  if (all.empty()) co_return all;
  const std::size_t before = all.size();
  std::erase_if(all, [&](const auto& entry) { return !ids.count(entry.first); });
  if (all.size() != before) co_await saveDismissals(all);
  co_return all;
}

core::Task<InfoDismissals> InfoNoticeStore::markSeen(std::string id) {
  InfoDismissals all = co_await loadDismissals();
  InfoDismissal& marks = all[id];
  if (marks.seen) co_return all;
  marks = marks.copyWith(nowUtc());
  co_await saveDismissals(all);
  co_return all;
}

core::Task<InfoDismissals> InfoNoticeStore::dismiss(std::string id) {
  InfoDismissals all = co_await loadDismissals();
  InfoDismissal& marks = all[id];
  const DateTime now = nowUtc();
  marks = marks.copyWith(marks.seen ? std::nullopt : std::optional(now), now);
  co_await saveDismissals(all);
  co_return all;
}

core::Task<InfoDismissals> InfoNoticeStore::markModalShown(std::string id) {
  InfoDismissals all = co_await loadDismissals();
  InfoDismissal& marks = all[id];
  if (marks.modalShown) co_return all;
  marks = marks.copyWith(std::nullopt, std::nullopt, nowUtc());
  co_await saveDismissals(all);
  co_return all;
}

std::optional<AppNotice> criticalNoticeToShow(const RemoteNoticesState& state) {
  for (const auto& notice : state.notices) {
    if (notice.severity != NoticeSeverity::critical) continue;
    const auto it = state.dismissals.find(notice.id);
    if (it == state.dismissals.end() || (!it->second.dismissed && !it->second.modalShown)) return notice;
  }
  return std::nullopt;
}

void RemoteNoticesNotifier::takeMarks(InfoDismissals marks) {
  RemoteNoticesState next = state();
  next.dismissals = std::move(marks);
  set(std::move(next));
}

InfoNoticeStore RemoteNoticesNotifier::store() { return InfoNoticeStore(container_.get<database::LibraryDatabase>()); }

core::Task<void> RemoteNoticesNotifier::showNotices(std::vector<AppNotice> notices) {
  std::set<std::string> ids;
  for (const auto& n : notices) ids.insert(n.id);
  InfoNoticeStore marksStore = store();
  InfoDismissals marks = co_await marksStore.loadDismissalsFor(std::move(ids));
  set(RemoteNoticesState{std::move(notices), std::move(marks)});
}

core::Task<void> RemoteNoticesNotifier::markAllNoticesSeen() {
  std::vector<std::string> unseen;
  for (const auto& notice : state().notices) {
    const auto it = state().dismissals.find(notice.id);
    const bool dismissed = it != state().dismissals.end() && it->second.dismissed;
    const bool seen = it != state().dismissals.end() && it->second.seen;
    if (!dismissed && !seen) unseen.push_back(notice.id);
  }
  if (unseen.empty()) co_return;
  InfoNoticeStore marksStore = store();
  InfoDismissals marks;
  for (auto& id : unseen) marks = co_await marksStore.markSeen(std::move(id));
  takeMarks(std::move(marks));
}

core::Task<void> RemoteNoticesNotifier::dismissRemoteNotice(std::string id) {
  InfoNoticeStore marksStore = store();
  InfoDismissals marks = co_await marksStore.dismiss(std::move(id));
  takeMarks(std::move(marks));
}

core::Task<void> RemoteNoticesNotifier::markNoticeModalShown(std::string id) {
  InfoNoticeStore marksStore = store();
  InfoDismissals marks = co_await marksStore.markModalShown(std::move(id));
  takeMarks(std::move(marks));
}

}  // namespace qzv::shell
