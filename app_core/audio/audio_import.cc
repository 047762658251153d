// Link downloads into the song's import folder, the recent links, the last pick folder and the
// copy of a picked file.
#include "audio/audio_import.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "chordpro/text_util.h"
#include "core/container.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/report.h"

namespace qzv::audio {

// Downloads links while publishing each step as notifier state, and keeps two small preferences:
// the recent links and the last pick folder. Both preference controllers start reading the store
// in their constructor and complete `loaded_` when that ends. Later changes go to the notifier
// state first and are then written by a spawned task. Picked files are copied under a name made by
// `newAudioImportFile`.
std::filesystem::path audioImportsFolder() { return core::paths().applicationSupportDirectory() / "audio_imports"; }

// ---- downloads

std::shared_ptr<AudioImportController> AudioImportController::create(core::Container&) {
  return std::make_shared<AudioImportController>(audioImportsFolder());
}

AudioImportController::AudioImportController(std::filesystem::path importsFolder, ShareHosts hosts)
    : downloader_(std::move(importsFolder), std::move(hosts)) {}

core::Task<std::optional<std::filesystem::path>> AudioImportController::downloadFromLink(std::string link,
                                                                                          std::string songId) {
  set({.stage = AudioImportStage::downloading, .progress = 0.0});
  auto progress = [this](double p) {
    // A progress report that arrives after the stage has changed, for instance after `reset`, is
    // dropped so that it cannot alter the newer state.
    if (state().stage != AudioImportStage::downloading) return;
    auto s = state();
    s.progress = p;
    set(s);
  };
  // The downloader's own exception keeps its kind and detail; any other standard exception is
  // filed as a network failure. Either way the caller gets an empty result instead of the
  // exception.
  try {
    auto file = co_await downloader_.download(std::move(link), progress, std::move(songId));
    set({.stage = AudioImportStage::ready, .progress = 1.0, .filePath = file.string()});
    co_return file;
  } catch (const AudioDownloadException& e) {
    set({.stage = AudioImportStage::error, .error = e.error(), .message = e.detail()});
  } catch (const std::exception& e) {
    set({.stage = AudioImportStage::error, .error = AudioDownloadError::network, .message = std::string(e.what())});
  }
  co_return std::nullopt;
}

// ---- recent links

std::vector<std::string> withRecentAudioUrl(const std::vector<std::string>& list, std::string_view link) {
  const std::string trimmed = chordpro::trim(link);
  if (trimmed.empty()) return list;
  // The used link goes in first and its old entry is skipped below. With a, b, c, d, e stored,
  // using c gives c, a, b, d, e, while a new f gives f, a, b, c, d.
  std::vector<std::string> next{trimmed};
  for (const auto& entry : list) {
    // Tested before each append, so the oldest entries fall off the end.
    if (next.size() >= kMaxRecentAudioUrls) break;
    if (entry != trimmed) next.push_back(entry);
  }
  return next;
}

std::shared_ptr<RecentAudioUrlsController> RecentAudioUrlsController::create(core::Container&) {
  return std::make_shared<RecentAudioUrlsController>();
}

RecentAudioUrlsController::RecentAudioUrlsController() { lifetime_.spawn(load(), "loadRecentAudioUrls", "media"); }

core::Task<void> RecentAudioUrlsController::load() {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    if (auto stored = store->read<std::vector<std::string>>(kRecentAudioUrlsKey)) {
      // An equal list is not set again. Reading goes through the notifier alone, so nothing is
      // written back to the store.
      if (*stored != state()) core::Notifier<std::vector<std::string>>::set(*stored);
    }
  } catch (...) {
    core::ignoreFailure("media", "loading the recent audio links");
  }
  // Reached after a failed read as well; otherwise whoever awaits `loaded` would wait forever.
  loaded_.complete();
}

core::Task<void> RecentAudioUrlsController::loaded() {
  auto future = loaded_.future();
  co_await std::move(future);
}

void RecentAudioUrlsController::add(std::string_view link) {
  // A blank link would leave the list as it is, so neither the state nor the store is touched.
  if (chordpro::trim(link).empty()) return;
  set(withRecentAudioUrl(state(), link));
  store();
}

// The link must equal the stored entry exactly; unlike `add`, nothing is trimmed here.
void RecentAudioUrlsController::forget(std::string_view link) {
  std::vector<std::string> next;
  for (const auto& entry : state()) {
    if (entry != link) next.push_back(entry);
  }
  // The same size means that no entry matched, so there is nothing to set or write.
  if (next.size() == state().size()) return;
  set(std::move(next));
  store();
}

// The list is copied into the task as its argument, so the write does not depend on the controller
// still being there.
void RecentAudioUrlsController::store() {
  core::spawn(
      [](std::vector<std::string> list) -> core::Task<void> {
        auto store = co_await core::PreferenceStore::obtain();
        co_await store->setStringList(std::string(kRecentAudioUrlsKey), std::move(list));
      }(state()),
      "storeRecentAudioUrls", "media");
}

void forgetRecentAudioUrl(RecentAudioUrlsController& recent, std::string_view link) { recent.forget(link); }

// ---- the pick folder

std::shared_ptr<LastAudioPickDirectoryController> LastAudioPickDirectoryController::create(core::Container&) {
  return std::make_shared<LastAudioPickDirectoryController>();
}

LastAudioPickDirectoryController::LastAudioPickDirectoryController() {
  lifetime_.spawn(load(), "loadLastAudioPickDirectory", "media");
}

core::Task<void> LastAudioPickDirectoryController::load() {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    if (auto stored = store->read<std::string>(kLastAudioPickDirectoryKey)) {
      // The base class's `set` is named explicitly: this class's own `set` would write the value
      // just read back to the store.
      if (stored != state()) core::Notifier<std::optional<std::string>>::set(*stored);
    }
  } catch (...) {
    core::ignoreFailure("media", "loading the last audio pick folder");
  }
  // Completed on failure too, so that `loaded` ends and the state simply keeps its value.
  loaded_.complete();
}

core::Task<void> LastAudioPickDirectoryController::loaded() {
  auto future = loaded_.future();
  co_await std::move(future);
}

// Hides the notifier's `set` and adds the write. An empty folder or the current one is ignored.
void LastAudioPickDirectoryController::set(std::string folder) {
  if (folder.empty() || state() == folder) return;
  // Must come before the spawn below, which moves `folder` away.
  core::Notifier<std::optional<std::string>>::set(folder);
  core::spawn(
      [](std::string value) -> core::Task<void> {
        auto store = co_await core::PreferenceStore::obtain();
        co_await store->setString(std::string(kLastAudioPickDirectoryKey), std::move(value));
      }(std::move(folder)),
      "storeLastAudioPickDirectory", "media");
}

// ---- links and copies

chordpro::MediaLink importedAudioLink(const std::filesystem::path& file, std::string label) {
  // A new link's defaults are those of an attached file.
  return chordpro::MediaLink::forFile(file.string(), std::move(label));
}

std::filesystem::path copyIntoAudioImports(const std::filesystem::path& importsFolder, const std::filesystem::path& file,
                                           std::string_view songId) {
  // Lowered so that the stored name has one spelling of the type: "Take.MP3" gives ".mp3".
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto target =
      newAudioImportFile(importsFolder, extension, file.stem().string(), songId, std::chrono::system_clock::now());
  // A file already at the target is replaced. This overload reports a failed copy by throwing, so
  // the path is returned only when the copy exists.
  std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace qzv::audio
