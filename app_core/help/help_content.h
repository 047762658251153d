// The in-app manual's content and search: the topics manifest of a language, the topic list's
// filter, the marked runs of a title or excerpt, the picture candidates of a topic, and the
// navigator that steps through the search marks of the topic shown.
//
//   auto topics = co_await readHelpManifest(dataFolder, "de");   // falls back to English
//   auto shown = filterHelpTopics(topics, query);
//   HelpMatchNavigator matches;            // owned by the page; its topic view attaches a registry
//   matches.next();                        // activates and shows the next mark
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::help {

// One topic of the manifest.
struct HelpTopic {
  std::string id;
  std::string title;
  std::string asset;  // asset path of the topic's Markdown text
  std::vector<std::string> keywords;
  std::string excerpt;
  bool operator==(const HelpTopic&) const = default;
};

// Text that is not a manifest: not JSON, a root that is not an object, a topic without a text
// "id", "title" or "asset".
class HelpManifestError : public core::Exception {
 public:
  explicit HelpManifestError(const std::string& message) : core::Exception(message) {}
};

// The topics of a manifest's text, in its order. Throws HelpManifestError.
std::vector<HelpTopic> parseHelpManifest(std::string_view text);

// "assets/help/<code>/manifest.json".
std::string helpManifestAsset(std::string_view languageCode);

// The file of an asset path ("assets/...") below the program's data folder.
std::filesystem::path helpAssetFile(const std::filesystem::path& dataFolder, std::string_view asset);

// The asset's text; throws core::Exception when it cannot be read. Blocking.
std::string readHelpAssetText(const std::filesystem::path& dataFolder, std::string_view asset);

// The manifest of the language, else the English one, parsed (on a worker). Throws when neither
// can be read or the one read is not a manifest.
core::Task<std::vector<HelpTopic>> readHelpManifest(std::filesystem::path dataFolder, std::string languageCode);

// The topic to show first: the requested one when it exists, else the first; none for no topics.
std::optional<std::string> initialHelpTopic(const std::vector<HelpTopic>& topics,
                                            const std::optional<std::string>& requested);

// The topics whose title, excerpt or a keyword contains the trimmed query (letter case aside), in
// their order; a blank query keeps all.
std::vector<HelpTopic> filterHelpTopics(const std::vector<HelpTopic>& topics, std::string_view query);

// A text cut into plain runs and runs of the trimmed query's occurrences (letter case aside, left
// to right, not overlapping). A blank query gives one plain run; the last run is the plain rest
// (possibly empty) after an occurrence.
class HelpQuery;

struct HelpTextRun {
  std::string text;
  bool mark = false;
  bool operator==(const HelpTextRun&) const = default;
};
std::vector<HelpTextRun> helpTextRuns(std::string_view text, std::string_view query);
// The same with the query compiled once (`query` is its text, for the blank test).
std::vector<HelpTextRun> helpTextRuns(std::string_view text, const HelpQuery& compiled, std::string_view query);

// The trimmed search text, compiled once for the texts of one keystroke: its occurrences in a text
// (letter case aside, left to right, not overlapping), in bytes.
class HelpQuery {
 public:
  explicit HelpQuery(std::string_view query);
  ~HelpQuery();
  HelpQuery(const HelpQuery&) = delete;
  HelpQuery& operator=(const HelpQuery&) = delete;
  bool blank() const { return !impl_; }
  std::vector<std::pair<std::size_t, std::size_t>> ranges(std::string_view text) const;
  bool occursIn(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the occurrences of the trimmed query lie in the text, in bytes (begin, end).
std::vector<std::pair<std::size_t, std::size_t>> helpMatchRanges(std::string_view text, std::string_view query);

// The pictures to try for a Markdown image source, in order: a source outside "assets/" has none;
// "assets/help/images/<rest>" is looked for in the language's folder, then in English, then as
// given (the language's folder left out for English); any other "assets/" source is its own.
std::vector<std::string> helpImageCandidates(std::string_view languageCode, std::string_view source);

// One search mark of a topic view, as the registry sees it.
class HelpSearchMark {
 public:
  virtual ~HelpSearchMark() = default;
  // Where the mark is laid out in its view (y, then x; within one flowing text, the top of its
  // paragraph and then its place in the text); none while it is not laid out.
  virtual std::optional<std::pair<double, double>> layoutPosition() const = 0;
  // Draws the mark again (it became or stopped being the active one).
  virtual void redraw() = 0;
  // Scrolls the view so that the mark is in sight.
  virtual void showInView() = 0;
};

// The marks built in one topic view. Registering or unregistering schedules one notification
// (through `schedule`, after the current frame; never after the registry ended).
class HelpMatchRegistry {
 public:
  using Schedule = std::function<void(std::function<void()>)>;
  explicit HelpMatchRegistry(Schedule schedule);
  ~HelpMatchRegistry();
  HelpMatchRegistry(const HelpMatchRegistry&) = delete;
  HelpMatchRegistry& operator=(const HelpMatchRegistry&) = delete;

  void add(HelpSearchMark* mark);
  void remove(HelpSearchMark* mark);
  std::size_t count() const { return marks_.size(); }
  const std::vector<HelpSearchMark*>& marks() const { return marks_; }
  HelpSearchMark* active() const { return active_; }
  void setActive(HelpSearchMark* mark);
  // The registry's end: no more notifications.
  void end();
  bool ended() const { return ended_; }
  // Called on each notification.
  std::function<void()> onChanged;

 private:
  void scheduleNotification();
  Schedule schedule_;
  std::vector<HelpSearchMark*> marks_;
  HelpSearchMark* active_ = nullptr;
  bool scheduled_ = false;
  bool ended_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What the match bar shows: the current position (1-based, 0: none) and the number of marks; the
// revision tells every step, reset and change of the marks apart.
struct HelpMatchState {
  int current = 0;
  std::size_t count = 0;
  int revision = 0;
  bool operator==(const HelpMatchState&) const = default;
};

// Steps through the marks of the attached registry. Listeners are told of every step, reset and
// change of the marks.
class HelpMatchNavigator : public core::Notifier<HelpMatchState> {
 public:
  HelpMatchNavigator() = default;
  ~HelpMatchNavigator() override;
  int current() const { return state().current; }
  std::size_t count() const { return registry_ ? registry_->count() : 0; }
  HelpMatchRegistry* registry() const { return registry_; }

  // The view's registry (forgetting one attached before) / its going.
  void attach(HelpMatchRegistry& registry);
  void detach(HelpMatchRegistry& registry);
  void next() { step(1); }
  void previous() { step(-1); }
  void reset();

 private:
  void step(int by);
  void marksChanged();
  void tell(int current);
  HelpMatchRegistry* registry_ = nullptr;
};

}  // namespace qzv::help
