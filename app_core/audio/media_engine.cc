// libmpv, looked up by name at run time, behind the linked-audio player.
#include "audio/media_engine.h"

#include <dlfcn.h>
#include <mpv/client.h>

#include <cmath>
#include <cstdio>

#include "audio/support.h"
#include "core/completer.h"

namespace qzv::audio {
namespace {

// The entry points of libmpv that the player calls.
struct LibMpv {
  // Set together with the pointers below by tryLoad, so a non-null handle means that every entry
  // point is bound.
  void* handle = nullptr;
  decltype(&mpv_create) create = nullptr;
  decltype(&mpv_initialize) initialize = nullptr;
  decltype(&mpv_terminate_destroy) terminateDestroy = nullptr;
  decltype(&mpv_set_option_string) setOptionString = nullptr;
  decltype(&mpv_command) command = nullptr;
  decltype(&mpv_set_property_string) setPropertyString = nullptr;
  decltype(&mpv_observe_property) observeProperty = nullptr;
  decltype(&mpv_get_property) getProperty = nullptr;
  decltype(&mpv_request_log_messages) requestLogMessages = nullptr;
  decltype(&mpv_wait_event) waitEvent = nullptr;
  decltype(&mpv_set_wakeup_callback) setWakeupCallback = nullptr;
  decltype(&mpv_error_string) errorString = nullptr;
};

LibMpv& lib() {
  static LibMpv l;
  return l;
}

// Binds into a local copy and publishes it through lib() only when every symbol was found. A
// library lacking one of them is closed again and leaves lib() as it was, so the caller can try
// the next name.
bool tryLoad(const std::string& name) {
  // RTLD_NOW makes a library with unresolved symbols fail here, where another name can still be
  // tried, instead of at a later call.
  void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  LibMpv l;
  l.handle = h;
  const bool ok = bindSymbol(h, l.create, "mpv_create") && bindSymbol(h, l.initialize, "mpv_initialize") &&
                  bindSymbol(h, l.terminateDestroy, "mpv_terminate_destroy") &&
                  bindSymbol(h, l.setOptionString, "mpv_set_option_string") && bindSymbol(h, l.command, "mpv_command") &&
                  bindSymbol(h, l.setPropertyString, "mpv_set_property_string") &&
                  bindSymbol(h, l.observeProperty, "mpv_observe_property") && bindSymbol(h, l.getProperty, "mpv_get_property") &&
                  bindSymbol(h, l.requestLogMessages, "mpv_request_log_messages") &&
                  bindSymbol(h, l.waitEvent, "mpv_wait_event") && bindSymbol(h, l.setWakeupCallback, "mpv_set_wakeup_callback") &&
                  bindSymbol(h, l.errorString, "mpv_error_string");
  if (!ok) {
    dlclose(h);
    return false;
  }
  lib() = l;
  return true;
}

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// Tags handed to observeProperty; they come back as reply_userdata, which is how drain tells the
// three properties apart.
enum Observed : std::uint64_t { kTimePos = 1, kDuration, kEofReached };

}  // namespace

// Once a library is loaded, later calls return at once whatever path they pass. A given path that
// fails to load is no error yet: the system names are tried after it.
void initMediaEngine(const std::optional<std::filesystem::path>& libraryPath) {
  if (lib().handle) return;
  if (libraryPath && tryLoad(libraryPath->string())) return;
  for (const char* name : {"libmpv.so", "libmpv.so.2", "libmpv.so.1"}) {
    if (tryLoad(name)) return;
  }
  throw MediaEngineError("libmpv could not be loaded");
}

bool mediaEngineInitialised() { return lib().handle != nullptr; }

// Clears the pointers without closing the library. No MediaPlayer may be alive at this point,
// since its methods and its destructor call through lib().
void resetMediaEngineForTests() { lib() = LibMpv{}; }

std::optional<std::filesystem::path> findLibmpv(const std::filesystem::path& libFolder,
                                                const std::function<void(const std::filesystem::path&)>& logSkipped) {
  for (const char* name : {"libmpv.so.2", "libmpv.so.1", "libmpv.so"}) {
    const auto path = libFolder / name;
    std::error_code ec;
    // The error_code overload turns a failed lookup into "not there" instead of an exception.
    if (!std::filesystem::exists(path, ec)) continue;
    // Kept loaded once found: the player loads it next, and what the library and the ones it brings
    // set up when they load would be unmapped under its owners by an unload.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) return path;
    if (logSkipped) logSkipped(path);
  }
  return std::nullopt;
}

// Shared so that a waiting open() can keep it alive beyond the player, and so that the wakeup
// callback can hold it weakly.
struct MediaPlayer::Impl : std::enable_shared_from_this<Impl> {
  Events events;
  mpv_handle* mpv = nullptr;
  std::optional<double> duration;
  std::optional<double> timePos;
  // The last eof-reached value seen; drain compares with it so that one end of file is reported
  // once.
  bool eof = false;
  bool isPaused = true;
  // Holds a value while open() waits for its file; whoever finishes the wait takes it out first.
  std::optional<core::Completer<void>> opening;
  bool drainPosted = false;

  static void onWakeup(void* data) {
    // From libmpv's thread: the events are read on the main loop.
    auto* weak = static_cast<std::weak_ptr<Impl>*>(data);
    // libmpv's client functions must not be called from inside the wakeup callback, hence the
    // post. The closure holds a weak pointer, so a player destroyed before the main loop gets here
    // is skipped.
    core::detail::postToMainLoop([w = *weak] {
      if (auto self = w.lock()) self->drain();
    });
  }

  // Reads until the queue is empty, because one wakeup may stand for several events. The zero
  // timeout keeps the main loop from blocking, and each event's data is valid only until the next
  // waitEvent.
  void drain() {
    if (!mpv) return;
    for (;;) {
      mpv_event* e = lib().waitEvent(mpv, 0);
      if (!e || e->event_id == MPV_EVENT_NONE) break;
      if (e->event_id == MPV_EVENT_SHUTDOWN) break;
      switch (e->event_id) {
        case MPV_EVENT_FILE_LOADED:
          eof = false;
          // The member is emptied before complete(), so code resumed by the completion can start
          // another open() without losing its completer.
          if (opening) std::exchange(opening, std::nullopt)->complete();
          break;
        case MPV_EVENT_END_FILE: {
          auto* end = static_cast<mpv_event_end_file*>(e->data);
          // Only errors matter here. Replacing or stopping a file also ends it, with another
          // reason, and that must not fail the open() of the new file.
          if (end && end->reason == MPV_END_FILE_REASON_ERROR) {
            const std::string text = lib().errorString(end->error);
            if (opening) {
              std::exchange(opening, std::nullopt)->completeError(std::make_exception_ptr(MediaEngineError(text)));
            } else if (events.error) {
              events.error(text);
            }
          }
          break;
        }
        case MPV_EVENT_LOG_MESSAGE: {
          auto* m = static_cast<mpv_event_log_message*>(e->data);
          if (m && events.log) events.log(m->prefix ? m->prefix : "", m->level ? m->level : "", m->text ? m->text : "");
          break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
          auto* p = static_cast<mpv_event_property*>(e->data);
          // A property without a value, such as the duration when no file is loaded, arrives as
          // MPV_FORMAT_NONE and clears the stored value.
          const bool has = p && p->format != MPV_FORMAT_NONE && p->data;
          if (e->reply_userdata == kTimePos) {
            timePos = has ? std::optional<double>(*static_cast<double*>(p->data)) : std::nullopt;
          } else if (e->reply_userdata == kDuration) {
            duration = has ? std::optional<double>(*static_cast<double*>(p->data)) : std::nullopt;
          } else if (e->reply_userdata == kEofReached) {
            const bool now = has && *static_cast<int*>(p->data) != 0;
            // Fires on the change from false to true only. With keep-open the file stays loaded at
            // its end, so the end is learned from this property and not from an end-of-file event.
            if (now && !eof && events.completed) {
              eof = true;
              events.completed();
            }
            eof = now;
          }
          break;
        }
        default:
          break;
      }
    }
  }

  // Does nothing without a handle, whereas command() throws in that case.
  void set(const char* name, const std::string& value) {
    if (!mpv) return;
    if (int r = lib().setPropertyString(mpv, name, value.c_str()); r < 0) {
      throw MediaEngineError(std::string(name) + ": " + lib().errorString(r));
    }
  }
  void command(std::initializer_list<const char*> args) {
    if (!mpv) throw MediaEngineError("no player");
    // libmpv finds the end of the argument list by its null pointer.
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    if (int r = lib().command(mpv, argv.data()); r < 0) throw MediaEngineError(lib().errorString(r));
  }

  // Heap-allocated because libmpv gets its address as the callback's data. The MediaPlayer
  // destructor frees it, after the callback is gone.
  std::weak_ptr<Impl>* wakeupData = nullptr;
};

MediaPlayer::MediaPlayer(Events events, std::string audioOutput) : impl_(std::make_shared<Impl>()) {
  if (!lib().handle) throw MediaEngineError("libmpv not loaded");
  impl_->events = std::move(events);
  mpv_handle* mpv = lib().create();
  if (!mpv) throw MediaEngineError("libmpv could not create a player");
  // No configuration, scripts, stream helpers, input bindings or video: an audio file player.
  const std::pair<const char*, std::string> options[] = {
      {"config", "no"},           {"load-scripts", "no"},     {"ytdl", "no"},        {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"}, {"osc", "no"},             {"terminal", "no"},     {"video", "no"},
      {"audio-display", "no"},     {"keep-open", "yes"},      {"idle", "yes"},        {"pause", "yes"},
      {"volume-max", "200"},       {"audio-pitch-correction", "yes"}, {"ao", audioOutput},
      {"load-stats-overlay", "no"}, {"load-auto-profiles", "no"}, {"resume-playback", "no"}, {"save-position-on-quit", "no"},
  };
  // Set between create and initialize, because options such as config and load-scripts are read
  // while libmpv starts.
  for (const auto& [name, value] : options) lib().setOptionString(mpv, name, value.c_str());
  if (int r = lib().initialize(mpv); r < 0) {
    // The destructor does not run when the constructor throws, so the handle is destroyed by hand.
    lib().terminateDestroy(mpv);
    throw MediaEngineError(std::string("libmpv could not start: ") + lib().errorString(r));
  }
  impl_->mpv = mpv;
  lib().requestLogMessages(mpv, "warn");
  lib().observeProperty(mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  lib().observeProperty(mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
  lib().observeProperty(mpv, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
  impl_->wakeupData = new std::weak_ptr<Impl>(impl_);
  lib().setWakeupCallback(mpv, &Impl::onWakeup, impl_->wakeupData);
}

// The order matters: the callback is removed and libmpv ended before the weak pointer it reads is
// deleted. A drain already posted finds no handle, and a waiting open() is failed so that it does
// not wait forever.
MediaPlayer::~MediaPlayer() {
  if (impl_->mpv) {
    lib().setWakeupCallback(impl_->mpv, nullptr, nullptr);
    lib().terminateDestroy(impl_->mpv);
    impl_->mpv = nullptr;
  }
  delete impl_->wakeupData;
  if (impl_->opening) std::exchange(impl_->opening, std::nullopt)->completeError(
      std::make_exception_ptr(MediaEngineError("player closed")));
}

core::Task<void> MediaPlayer::open(const std::string& uri) {
  // This copy keeps the Impl alive across the wait, even if the player is destroyed meanwhile.
  auto impl = impl_;
  if (!uri.starts_with("file://")) throw MediaEngineError("only local files are played");
  impl->duration.reset();
  impl->timePos.reset();
  impl->eof = false;
  impl->isPaused = true;
  // Pausing before the load keeps the new file from starting to sound.
  impl->set("pause", "yes");
  core::Completer<void> done;
  // Stored before the command is sent, so that the load event finds it.
  impl->opening = done;
  auto future = done.future();
  done = core::Completer<void>();
  impl->command({"loadfile", uri.c_str(), "replace"});
  co_await future;
  // The duration is known once the file is loaded; its change event may still be on its way.
  double d = 0;
  if (impl->mpv && lib().getProperty(impl->mpv, "duration", MPV_FORMAT_DOUBLE, &d) >= 0) impl->duration = d;
}

void MediaPlayer::play() {
  // The flag follows the property, so a failure that throws leaves paused() unchanged.
  impl_->set("pause", "no");
  impl_->isPaused = false;
}
void MediaPlayer::pause() {
  impl_->set("pause", "yes");
  impl_->isPaused = true;
}
// 1,500,000 microseconds are sent as "1.5000" seconds. The position is set at once, so position()
// gives the target before libmpv reports it, and clearing eof lets the end be reported again.
void MediaPlayer::seek(std::chrono::microseconds position) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(position.count()) / 1e6);
  impl_->command({"seek", buf, "absolute"});
  impl_->eof = false;
  impl_->timePos = static_cast<double>(position.count()) / 1e6;
}
void MediaPlayer::setVolumePercent(double percent) { impl_->set("volume", number(percent)); }
void MediaPlayer::setRate(double rate) { impl_->set("speed", number(rate)); }
// A ratio of 1.5 gives "rubberband=pitch-scale=1.500000".
void MediaPlayer::setPitch(double ratio) {
  // The speed changes the tempo only (libmpv's pitch correction); the pitch is the filter's.
  impl_->set("af", ratio == 1.0 ? std::string() : "rubberband=pitch-scale=" + number(ratio));
}
// The idle option keeps the player alive without a file, so open() can be called again.
void MediaPlayer::stopFile() { impl_->command({"stop"}); }

// Rounded to the nearest microsecond: 12.3456789 seconds become 12,345,679.
std::optional<std::chrono::microseconds> MediaPlayer::duration() const {
  if (!impl_->duration) return std::nullopt;
  return std::chrono::microseconds(std::llround(*impl_->duration * 1e6));
}
std::optional<std::chrono::microseconds> MediaPlayer::position() const {
  if (!impl_->timePos) return std::nullopt;
  return std::chrono::microseconds(std::llround(*impl_->timePos * 1e6));
}
// The last request made through open, play or pause; libmpv is not asked.
bool MediaPlayer::paused() const { return impl_->isPaused; }

}  // namespace qzv::audio
