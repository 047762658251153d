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

namespace qzv::help {

namespace {
constexpr std::string_view kImagesFolder = "assets/help/images/";

HelpTopic topicOf(const nlohmann::json& item) {
  if (!item.is_object()) throw HelpManifestError("help manifest: a topic is not an object");
  HelpTopic topic;
  for (auto [key, field] : {std::pair{"id", &topic.id}, {"title", &topic.title}, {"asset", &topic.asset}}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) {
      throw HelpManifestError(std::string("help manifest: a topic has no text \"") + key + "\"");
    }
    *field = it->get<std::string>();
  }
  if (auto it = item.find("keywords"); it != item.end() && it->is_array()) {
    for (const auto& word : *it) topic.keywords.push_back(word.is_string() ? word.get<std::string>() : word.dump());
  }
  if (auto it = item.find("excerpt"); it != item.end() && it->is_string()) topic.excerpt = it->get<std::string>();
  return topic;
}
}  // namespace

std::vector<HelpTopic> parseHelpManifest(std::string_view text) {
  nlohmann::json root;
  if (!core::jsonNestingAllowed(text)) throw HelpManifestError("help manifest: nested too deeply");
  try {
    root = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw HelpManifestError(std::string("help manifest: ") + e.what());
  }
  if (!root.is_object()) throw HelpManifestError("help manifest: the root is not an object");
  std::vector<HelpTopic> topics;
  auto it = root.find("topics");
  if (it == root.end() || it->is_null()) return topics;
  if (!it->is_array()) throw HelpManifestError("help manifest: \"topics\" is not a list");
  for (const auto& item : *it) topics.push_back(topicOf(item));
  return topics;
}

std::string helpManifestAsset(std::string_view languageCode) {
  return "assets/help/" + std::string(languageCode) + "/manifest.json";
}

std::filesystem::path helpAssetFile(const std::filesystem::path& dataFolder, std::string_view asset) {
  return dataFolder / std::filesystem::path(std::string(asset)).relative_path();
}

std::string readHelpAssetText(const std::filesystem::path& dataFolder, std::string_view asset) {
  // Assets live below the data folder: a path that climbs out of it is no asset.
  const std::filesystem::path relative(std::string{asset});
  for (const auto& part : relative) {
    if (part == "..") throw core::Exception("help asset outside the assets: " + std::string(asset));
  }
  std::ifstream in(helpAssetFile(dataFolder, asset), std::ios::binary);
  if (!in) throw core::Exception("help asset not found: " + std::string(asset));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw core::Exception("help asset unreadable: " + std::string(asset));
  return text.str();
}

core::Task<std::vector<HelpTopic>> readHelpManifest(std::filesystem::path dataFolder, std::string languageCode) {
  co_return co_await core::onWorker([dataFolder, languageCode] {
    std::string text;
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

std::vector<std::pair<std::size_t, std::size_t>> helpMatchRanges(std::string_view text, std::string_view query) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (auto [begin, end] : widgets::helpHighlightRanges(core::toUtf16(text), std::string(query))) {
    out.emplace_back(core::byteOffset(text, static_cast<std::size_t>(begin)),
                     core::byteOffset(text, static_cast<std::size_t>(end)));
  }
  return out;
}

std::vector<HelpTopic> filterHelpTopics(const std::vector<HelpTopic>& topics, std::string_view query) {
  std::vector<HelpTopic> out;
  const auto contains = [&](const std::string& text) { return !helpMatchRanges(text, query).empty(); };
  const bool blank = std::all_of(query.begin(), query.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  for (const auto& topic : topics) {
    if (blank || contains(topic.title) || contains(topic.excerpt) ||
        std::any_of(topic.keywords.begin(), topic.keywords.end(), contains)) {
      out.push_back(topic);
    }
  }
  return out;
}

std::vector<HelpTextRun> helpTextRuns(std::string_view text, std::string_view query) {
  const auto ranges = helpMatchRanges(text, query);
  if (ranges.empty() && std::all_of(query.begin(), query.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
    return {{std::string(text), false}};
  std::vector<HelpTextRun> runs;
  std::size_t at = 0;
  for (auto [begin, end] : ranges) {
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
  if (languageCode != "en") out.push_back(std::string(kImagesFolder) + std::string(languageCode) + "/" + rest);
  out.push_back(std::string(kImagesFolder) + "en/" + rest);
  out.push_back(std::string(source));
  return out;
}

HelpMatchRegistry::HelpMatchRegistry(Schedule schedule) : schedule_(std::move(schedule)) {}

HelpMatchRegistry::~HelpMatchRegistry() { end(); }

void HelpMatchRegistry::add(HelpSearchMark* mark) {
  if (std::find(marks_.begin(), marks_.end(), mark) != marks_.end()) return;
  marks_.push_back(mark);
  scheduleNotification();
}

void HelpMatchRegistry::remove(HelpSearchMark* mark) {
  auto it = std::find(marks_.begin(), marks_.end(), mark);
  if (it == marks_.end()) return;
  marks_.erase(it);
  if (active_ == mark) active_ = nullptr;
  scheduleNotification();
}

void HelpMatchRegistry::setActive(HelpSearchMark* mark) {
  HelpSearchMark* before = active_;
  active_ = mark;
  if (before && before != mark) before->redraw();
  if (mark) mark->redraw();
}

void HelpMatchRegistry::end() {
  ended_ = true;
  *alive_ = false;
}

void HelpMatchRegistry::scheduleNotification() {
  if (scheduled_ || ended_) return;
  scheduled_ = true;
  schedule_([this, alive = alive_] {
    if (!*alive) return;
    scheduled_ = false;
    if (onChanged) onChanged();
  });
}

HelpMatchNavigator::~HelpMatchNavigator() {
  if (registry_) registry_->onChanged = nullptr;
}

void HelpMatchNavigator::attach(HelpMatchRegistry& registry) {
  if (registry_ && registry_ != &registry) registry_->onChanged = nullptr;
  registry_ = &registry;
  registry.onChanged = [this] { marksChanged(); };
  tell(current());
}

void HelpMatchNavigator::detach(HelpMatchRegistry& registry) {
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
  tell(std::min(current(), count));
}

void HelpMatchNavigator::step(int by) {
  if (!registry_ || registry_->count() == 0) return;
  const int count = static_cast<int>(registry_->count());
  int position = current() == 0 ? (by > 0 ? 1 : count) : current() + by;
  if (position > count) position = 1;
  if (position <= 0) position = count;
  // The marks in reading order: top to bottom, then left to right.
  std::vector<std::pair<std::pair<double, double>, HelpSearchMark*>> laidOut;
  for (auto* mark : registry_->marks()) {
    if (auto where = mark->layoutPosition()) laidOut.emplace_back(*where, mark);
  }
  std::stable_sort(laidOut.begin(), laidOut.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!laidOut.empty()) {
    auto* mark = laidOut[static_cast<std::size_t>(std::clamp(position, 1, static_cast<int>(laidOut.size())) - 1)].second;
    registry_->setActive(mark);
    mark->showInView();
  }
  tell(position);
}

void HelpMatchNavigator::tell(int current) {
  set({current, count(), state().revision + 1});
}

}  // namespace qzv::help
