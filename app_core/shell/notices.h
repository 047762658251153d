// The application's notices (announcements, warnings, maintenance messages from the maker) as the
// device keeps them: per notice, what the user has done with it, stored in the library's app_meta
// table under "info_dismissal_v1"; the notices state that the screens watch; and the choice of the
// critical notice that is put in front of the user once, as a dialog.
//
// The notices themselves come from the maker's information channel, which this program does not
// fetch yet: until it does, the state holds no notice, and the marks and the choice work on
// whatever list the state is given.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "database/date_time.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::shell {

inline constexpr const char* kInfoDismissalKey = "info_dismissal_v1";

// What the user has done with one notice; each mark an instant in UTC, set once and never cleared.
struct InfoDismissal {
  std::optional<database::DateTime> seen;        // visible when the notice list was opened
  std::optional<database::DateTime> dismissed;   // dismissed by the user: shown nowhere any more
  std::optional<database::DateTime> modalShown;  // shown once as a dialog
  // A copy with the marks given replaced; the others kept.
  InfoDismissal copyWith(std::optional<database::DateTime> seen, std::optional<database::DateTime> dismissed = std::nullopt,
                         std::optional<database::DateTime> modalShown = std::nullopt) const;
  bool operator==(const InfoDismissal&) const = default;
};

// By notice id.
using InfoDismissals = std::map<std::string, InfoDismissal>;

// {"<id>": {"seen": "...Z", "dismissed": "...Z", "modal_shown": "...Z"}}, each mark only when set.
std::string infoDismissalsJson(const InfoDismissals& dismissals);
// The tolerant reading: text that is no JSON object reads as none; a member whose value is no
// object is skipped, and a mark that is no text naming an instant is absent.
InfoDismissals readInfoDismissals(std::string_view json);

// The store of the marks; light, made where needed, over the library's app_meta table.
class InfoNoticeStore {
 public:
  explicit InfoNoticeStore(database::LibraryDatabase& database) : database_(database) {}
  // Never fails: a missing, empty or unreadable value gives none.
  core::Task<InfoDismissals> loadDismissals();
  // Writes the whole map; a write failure reaches the caller.
  core::Task<void> saveDismissals(InfoDismissals dismissals);
  // The marks of these notices only; the map is saved back when others were dropped, so the marks
  // of a notice that is no longer shown go with it.
  core::Task<InfoDismissals> loadDismissalsFor(std::set<std::string> ids);
  // Each changes one notice's marks and saves the whole map when it changed; gives the map.
  // Seen and shown-as-dialog are set only when still absent; dismiss sets dismissed every time
  // and seen too when it is still absent.
  core::Task<InfoDismissals> markSeen(std::string id);
  core::Task<InfoDismissals> dismiss(std::string id);
  core::Task<InfoDismissals> markModalShown(std::string id);

 private:
  database::LibraryDatabase& database_;
};

enum class NoticeSeverity { info, notice, warning, critical };

// One notice of the information channel, as far as the device's own rules read it.
struct AppNotice {
  std::string id;
  NoticeSeverity severity = NoticeSeverity::info;
  bool dismissible = true;
  bool operator==(const AppNotice&) const = default;
};

// The notices in force (in the channel's order) and their marks; empty until a list is loaded.
struct RemoteNoticesState {
  std::vector<AppNotice> notices;
  InfoDismissals dismissals;
  bool operator==(const RemoteNoticesState&) const = default;
};

// The first notice, in list order, that is critical and has neither been dismissed nor shown as a
// dialog (a notice without marks included); none otherwise.
std::optional<AppNotice> criticalNoticeToShow(const RemoteNoticesState& state);

// The process's notices state. Its marking operations store the marks and put the stored map
// into the state.
class RemoteNoticesNotifier : public core::Notifier<RemoteNoticesState> {
 public:
  explicit RemoteNoticesNotifier(core::Container& container) : container_(container) {}
  // The notices in force, with the stored marks of those notices (the marks of others dropped).
  core::Task<void> showNotices(std::vector<AppNotice> notices);
  // Marks every visible notice (not dismissed) that has no seen mark.
  core::Task<void> markAllNoticesSeen();
  core::Task<void> dismissRemoteNotice(std::string id);
  core::Task<void> markNoticeModalShown(std::string id);

 private:
  InfoNoticeStore store();
  // The state with these stored marks.
  void takeMarks(InfoDismissals marks);
  core::Container& container_;
};

}  // namespace qzv::shell
