// The in-app manual's content and search.
#include "help/help_content.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json/tolerant_json.h"
#include "core/utf16.h"
#include "core/worker.h"
#include "widgets/text_input_rules.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace qzv::help {

namespace {
// Reads a language's manifest into topics, searches them and steps through the marks of the topic
// shown. readHelpManifest() loads and parses on a worker, and HelpQuery compiles the search text
// once for both the topic filter and the cutting of texts into runs. Marks register with a
// HelpMatchRegistry, which gathers their changes into one scheduled callback; the attached
// HelpMatchNavigator turns that callback and the user's steps into a new state for its listeners.
// Registry, navigator and marks know each other by plain pointers, so each must be unregistered or
// detached before it goes.
constexpr std::string_view kImagesFolder = "assets/help/images/";

HelpTopic topicOf(const nlohmann::json& item) {
  if (!item.is_object()) throw HelpManifestError("help manifest: a topic is not an object");
  HelpTopic topic;
  // The three required texts are read through one table of key and target field. An absent key or
  // a value of another type throws, and one such topic refuses the whole manifest. An empty text
  // is accepted.
  for (auto [key, field] : {std::pair{"id", &topic.id}, {"title", &topic.title}, {"asset", &topic.asset}}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) {
      throw HelpManifestError(std::string("help manifest: a topic has no text \"") + key + "\"");
    }
    *field = it->get<std::string>();
  }
  if (auto it = item.find("keywords"); it != item.end() && it->is_array()) {
    // A keyword that is not a string is kept as its JSON text, so the number 3 can be found as
    // "3".
    for (const auto& word : *it) topic.keywords.push_back(word.is_string() ? word.get<std::string>() : word.dump());
  }
  if (auto it = item.find("excerpt"); it != item.end() && it->is_string()) topic.excerpt = it->get<std::string>();
  return topic;
}
}  // namespace

std::vector<HelpTopic> parseHelpManifest(std::string_view text) {
  nlohmann::json root;
  // This has to come before the parse, so that a text nested too deeply does not reach the parser
  // at all.
  if (!core::jsonNestingAllowed(text)) throw HelpManifestError("help manifest: nested too deeply");
  try {
    root = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The library's own exception is turned into HelpManifestError, so callers have one type to
    // catch for a malformed manifest.
    throw HelpManifestError(std::string("help manifest: ") + e.what());
  }
  if (!root.is_object()) throw HelpManifestError("help manifest: the root is not an object");
  std::vector<HelpTopic> topics;
  auto it = root.find("topics");
  // A missing or null list means a manifest without topics; any other value that is not a list is
  // an error.
  if (it == root.end() || it->is_null()) return topics;
  if (!it->is_array()) throw HelpManifestError("help manifest: \"topics\" is not a list");
  for (const auto& item : *it) topics.push_back(topicOf(item));
  return topics;
}

std::string helpManifestAsset(std::string_view languageCode) {
  return "assets/help/" + std::string(languageCode) + "/manifest.json";
}

std::filesystem::path helpAssetFile(const std::filesystem::path& dataFolder, std::string_view asset) {
  // relative_path() drops a leading root, because joining an absolute path with "/" would replace
  // dataFolder: "/assets/a.md" still ends up below it.
  return dataFolder / std::filesystem::path(std::string(asset)).relative_path();
}

std::string readHelpAssetText(const std::filesystem::path& dataFolder, std::string_view asset) {
  // Assets live below the data folder: a path that climbs out of it is no asset.
  const std::filesystem::path relative(std::string{asset});
  // Whole path components are compared, so a file name such as "a..b" passes.
  for (const auto& part : relative) {
    if (part == "..") throw core::Exception("help asset outside the assets: " + std::string(asset));
  }
  std::ifstream in(helpAssetFile(dataFolder, asset), std::ios::binary);
  if (!in) throw core::Exception("help asset not found: " + std::string(asset));
  std::ostringstream text;
  // For an empty file this sets the fail flag of `text`, not of `in`, so the result is an empty
  // string and no exception.
  text << in.rdbuf();
  if (in.bad()) throw core::Exception("help asset unreadable: " + std::string(asset));
  return text.str();
}

core::Task<std::vector<HelpTopic>> readHelpManifest(std::filesystem::path dataFolder, std::string languageCode) {
  co_return co_await core::onWorker([dataFolder, languageCode] {
    std::string text;
    // Only a failed read falls back to English. The parse stands outside the try, so a manifest
    // that is there but malformed throws instead of being replaced. If the English file cannot be
    // read either, the exception of the second read reaches the caller.
    try {
      text = readHelpAssetText(dataFolder, helpManifestAsset(languageCode));
    } catch (const core::Exception&) {
      text = readHelpAssetText(dataFolder, helpManifestAsset("en"));
    }
    return parseHelpManifest(text);
  });
}

std::optional<std::string> initialHelpTopic(const std::vector<HelpTopic>& topics,
                                            const std::optional<std::string>& requested) {
  if (requested && std::any_of(topics.begin(), topics.end(), [&](const HelpTopic& t) { return t.id == *requested; }))
    return requested;
  if (topics.empty()) return std::nullopt;
  return topics.front().id;
}

// The matcher reads the UTF-8 text in place, so its positions are byte offsets: no conversion,
// and no walk from the start of the text for every occurrence.
struct HelpQuery::Impl {
  // A search through ICU moves the matcher's state although ranges() and occursIn() are const, so
  // one HelpQuery must not be used by two threads at once.
  std::unique_ptr<icu::RegexMatcher> matcher;
  // The trimmed query in lower case when it is ASCII: an ASCII text is searched without ICU (the
  // same matches: letter case aside, ASCII letters fold only to each other).
  std::optional<std::string> asciiLower;
};

namespace {
bool isAscii(std::string_view s) {
  // Without the cast, a byte from 0x80 up would be negative where char is signed and would pass as
  // ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// The first occurrence of `lower` (lower case) in `text` at or after `from`, letter case aside.
std::size_t findAsciiFolded(std::string_view text, std::string_view lower, std::size_t from) {
  // `lower` must not be empty, since its first character is read below; a blank query has no Impl
  // and so does not get here.
  if (lower.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + lower.size() <= text.size(); ++i) {
    if (lowerAscii(text[i]) != lower[0]) continue;
    std::size_t k = 1;
    while (k < lower.size() && lowerAscii(text[i + k]) == lower[k]) ++k;
    if (k == lower.size()) return i;
  }
  return std::string_view::npos;
}
}  // namespace

HelpQuery::HelpQuery(std::string_view query) {
  icu::UnicodeString q = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size())));
  q.trim();
  // A blank query leaves impl_ null. ranges() and occursIn() then find nothing, and blank() lets
  // callers tell this from a query without a hit.
  if (q.isEmpty()) return;
  UErrorCode status = U_ZERO_ERROR;
  // The literal flag makes the characters of the query stand for themselves, so "(a.b*)" is looked
  // for as typed and not as a pattern.
  auto matcher = std::make_unique<icu::RegexMatcher>(q, UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE | UREGEX_MULTILINE, status);
  if (U_FAILURE(status)) return;
  impl_ = std::make_unique<Impl>(Impl{std::move(matcher), std::nullopt});
  std::string trimmed;
  q.toUTF8String(trimmed);
  if (isAscii(trimmed)) {
    std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(), lowerAscii);
    impl_->asciiLower = std::move(trimmed);
  }
}

HelpQuery::~HelpQuery() = default;

std::vector<std::pair<std::size_t, std::size_t>> HelpQuery::ranges(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (!impl_ || text.empty()) return out;
  // Both sides must be ASCII for the short way. An ASCII query can match a letter beyond ASCII, as
  // "k" matches the Kelvin sign, and only ICU's case folding finds that.
  if (impl_->asciiLower && isAscii(text)) {
    const std::string& q = *impl_->asciiLower;
    // The search goes on behind the hit, so occurrences do not overlap: "aa" in "aaa" gives only
    // {0, 2}, as the next search starts at 2 and has one character left.
    for (std::size_t at = findAsciiFolded(text, q, 0); at != std::string_view::npos;
         at = findAsciiFolded(text, q, at + q.size())) {
      out.emplace_back(at, at + q.size());
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return out;
  auto& m = *impl_->matcher;
  // The matcher is shared by all searches of this query; the reset gives it this text and starts
  // it at the beginning again.
  m.reset(input);
  while (m.find(status) && U_SUCCESS(status)) {
    out.emplace_back(static_cast<std::size_t>(m.start64(status)), static_cast<std::size_t>(m.end64(status)));
  }
  m.reset(icu::UnicodeString());
  utext_close(input);
  return out;
}

bool HelpQuery::occursIn(std::string_view text) const {
  if (!impl_ || text.empty()) return false;
  // Chooses between the two ways just as ranges() does, so the filter and the marks agree on what
  // matches, but stops at the first hit and builds no list.
  if (impl_->asciiLower && isAscii(text)) return findAsciiFolded(text, *impl_->asciiLower, 0) != std::string_view::npos;
  UErrorCode status = U_ZERO_ERROR;
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  auto& m = *impl_->matcher;
  m.reset(input);
  const bool found = m.find(status) && U_SUCCESS(status);
  m.reset(icu::UnicodeString());
  utext_close(input);
  return found;
}

std::vector<std::pair<std::size_t, std::size_t>> helpMatchRanges(std::string_view text, std::string_view query) {
  return HelpQuery(query).ranges(text);
}

std::vector<HelpTopic> filterHelpTopics(const std::vector<HelpTopic>& topics, std::string_view query) {
  std::vector<HelpTopic> out;
  const HelpQuery compiled(query);
  const auto contains = [&](const std::string& text) { return compiled.occursIn(text); };
  const bool blank = compiled.blank();
  for (const auto& topic : topics) {
    // The blank test is needed because occursIn() is false for a blank query, which would
    // otherwise empty the list instead of keeping every topic.
    if (blank || contains(topic.title) || contains(topic.excerpt) ||
        std::any_of(topic.keywords.begin(), topic.keywords.end(), contains)) {
      out.push_back(topic);
    }
  }
  return out;
}

std::vector<HelpTextRun> helpTextRuns(std::string_view text, std::string_view query) {
  return helpTextRuns(text, HelpQuery(query), query);
}

std::vector<HelpTextRun> helpTextRuns(std::string_view text, const HelpQuery& compiled, std::string_view query) {
  const auto ranges = compiled.ranges(text);
  // `compiled` and `query` must come from the same text. A query that is not blank but has no hit
  // also ends as one plain run, through the last push below.
  if (ranges.empty() && std::all_of(query.begin(), query.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
    return {{std::string(text), false}};
  std::vector<HelpTextRun> runs;
  std::size_t at = 0;
  for (auto [begin, end] : ranges) {
    // No plain run is made where a hit starts the text or follows another directly: "xcapocapo"
    // with "capo" gives "x", two marked runs and the empty rest.
    if (begin > at) runs.push_back({std::string(text.substr(at, begin - at)), false});
    runs.push_back({std::string(text.substr(begin, end - begin)), true});
    at = end;
  }
  runs.push_back({std::string(text.substr(at)), false});
  return runs;
}

std::vector<std::string> helpImageCandidates(std::string_view languageCode, std::string_view source) {
  if (!source.starts_with("assets/")) return {};
  if (!source.starts_with(kImagesFolder)) return {std::string(source)};
  const std::string rest(source.substr(kImagesFolder.size()));
  std::vector<std::string> out;
  // Subfolders stay in `rest`, so for "de" the source "assets/help/images/menu/bar.png" is first
  // looked for as "assets/help/images/de/menu/bar.png".
  if (languageCode != "en") out.push_back(std::string(kImagesFolder) + std::string(languageCode) + "/" + rest);
  out.push_back(std::string(kImagesFolder) + "en/" + rest);
  out.push_back(std::string(source));
  return out;
}

HelpMatchRegistry::HelpMatchRegistry(Schedule schedule) : schedule_(std::move(schedule)) {}

HelpMatchRegistry::~HelpMatchRegistry() { end(); }

void HelpMatchRegistry::add(HelpSearchMark* mark) {
  // A mark is held once at most, so a single remove() takes it out completely.
  if (std::find(marks_.begin(), marks_.end(), mark) != marks_.end()) return;
  marks_.push_back(mark);
  scheduleNotification();
}

void HelpMatchRegistry::remove(HelpSearchMark* mark) {
  auto it = std::find(marks_.begin(), marks_.end(), mark);
  if (it == marks_.end()) return;
  marks_.erase(it);
  // The pointer is cleared without a redraw, because the mark may be in its destructor; a later
  // setActive() would otherwise call redraw() on a mark that is gone.
  if (active_ == mark) active_ = nullptr;
  scheduleNotification();
}

void HelpMatchRegistry::setActive(HelpSearchMark* mark) {
  HelpSearchMark* before = active_;
  // Changed before the redraws, so that a mark asking active() while it draws gets the new answer.
  // The new mark is redrawn even when it was active already.
  active_ = mark;
  if (before && before != mark) before->redraw();
  if (mark) mark->redraw();
}

void HelpMatchRegistry::end() {
  ended_ = true;
  *alive_ = false;
}

void HelpMatchRegistry::scheduleNotification() {
  // While one callback is pending, further changes ride along with it.
  if (scheduled_ || ended_) return;
  scheduled_ = true;
  // The callback may run after the registry is destroyed. It shares ownership of the flag, which
  // end() clears (the destructor calls it too), and returns before it touches `this`.
  schedule_([this, alive = alive_] {
    if (!*alive) return;
    // Cleared before the call, so a mark added or removed inside onChanged schedules a new
    // notification.
    scheduled_ = false;
    if (onChanged) onChanged();
  });
}

HelpMatchNavigator::~HelpMatchNavigator() {
  // onChanged captures the navigator, so it must not stay behind in a registry that outlives it.
  if (registry_) registry_->onChanged = nullptr;
}

void HelpMatchNavigator::attach(HelpMatchRegistry& registry) {
  if (registry_ && registry_ != &registry) registry_->onChanged = nullptr;
  registry_ = &registry;
  registry.onChanged = [this] { marksChanged(); };
  tell(current());
}

void HelpMatchNavigator::detach(HelpMatchRegistry& registry) {
  // A registry that is no longer the attached one is ignored, so an old view going after a new one
  // has attached does not cut off the new one.
  if (registry_ != &registry) return;
  registry.onChanged = nullptr;
  registry_ = nullptr;
  tell(0);
}

void HelpMatchNavigator::reset() {
  if (registry_) registry_->setActive(nullptr);
  tell(0);
}

void HelpMatchNavigator::marksChanged() {
  const int count = static_cast<int>(this->count());
  // Marks that vanish pull the position down: 3 with two marks left becomes 2. No mark is made
  // active here; that waits for the next step.
  tell(std::min(current(), count));
}

void HelpMatchNavigator::step(int by) {
  if (!registry_ || registry_->count() == 0) return;
  const int count = static_cast<int>(registry_->count());
  // From no position, forwards starts at the first mark and backwards at the last. Past either end
  // it wraps: with 3 marks, 3 + 1 gives 1 and 1 - 1 gives 3.
  int position = current() == 0 ? (by > 0 ? 1 : count) : current() + by;
  if (position > count) position = 1;
  if (position <= 0) position = count;
  // The marks in reading order: top to bottom, then left to right.
  std::vector<std::pair<std::pair<double, double>, HelpSearchMark*>> laidOut;
  for (auto* mark : registry_->marks()) {
    if (auto where = mark->layoutPosition()) laidOut.emplace_back(*where, mark);
  }
  // Marks at the same place keep the order in which they registered.
  std::stable_sort(laidOut.begin(), laidOut.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!laidOut.empty()) {
    // The position counts all marks, but some may not be laid out: at position 3 with two laid
    // out, the clamp gives 2 and the second is shown, while the position told stays 3.
    auto* mark = laidOut[static_cast<std::size_t>(std::clamp(position, 1, static_cast<int>(laidOut.size())) - 1)].second;
    registry_->setActive(mark);
    mark->showInView();
  }
  tell(position);
}

// The revision rises with each call, so the new state differs from the last one even when position
// and count are the same.
void HelpMatchNavigator::tell(int current) {
  set({current, count(), state().revision + 1});
}

}  // namespace qzv::help
