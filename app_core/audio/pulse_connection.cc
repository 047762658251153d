// The connection to the sound server shared by the output mixer and the microphone.
#include "audio/pulse_connection.h"

#include <stdexcept>

namespace qzv::audio {
namespace {

// Opens a PulseAudio context on a threaded main loop and blocks the constructing thread until the
// server is ready or has failed. The callbacks run on the loop's own thread; those that can end a
// wait signal the loop, and the waiting caller then rereads the state under the lock. Loop and
// context belong to the connection and go in close(), so a stream made on them has to go through
// closeStream first.
void signalLoop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

}  // namespace

// The callbacks are cleared under the lock and before the disconnect, so none can still run with a
// pointer to an owner that is being destroyed.
void PulseConnection::closeStream(pa_stream*& stream) {
  if (!stream) return;
  pa_threaded_mainloop_lock(loop_);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
  pa_threaded_mainloop_unlock(loop_);
}

PulseConnection::PulseConnection(const char* name) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) throw std::runtime_error("no PulseAudio main loop");
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
  if (!context_) {
    close();
    throw std::runtime_error("no PulseAudio context");
  }
  pa_context_set_state_callback(context_, &signalLoop, loop_);
  // Held from before the start until the wait, so no state change can signal between the check
  // below and the wait for it.
  pa_threaded_mainloop_lock(loop_);
  std::string failure;
  if (pa_threaded_mainloop_start(loop_) < 0 ||
      pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    failure = "cannot connect to the sound server";
  }
  while (failure.empty()) {
    const auto st = pa_context_get_state(context_);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) {
      failure = "sound server: " + lastError();
      break;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  pa_threaded_mainloop_unlock(loop_);
  if (!failure.empty()) {
    // A throwing constructor gets no destructor call, so loop and context are released here. The
    // failure text was built earlier, while the context still existed.
    close();
    throw std::runtime_error(failure);
  }
}

PulseConnection::~PulseConnection() { close(); }

std::string PulseConnection::lastError() const { return context_ ? pa_strerror(pa_context_errno(context_)) : "no context"; }

std::vector<InputDevice> PulseConnection::sources() {
  struct Listing {
    pa_threaded_mainloop* loop;
    std::vector<InputDevice> devices;
    bool done = false;
  } listing{loop_, {}, false};
  pa_threaded_mainloop_lock(loop_);
  pa_operation* op = pa_context_get_source_info_list(
      context_,
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* l = static_cast<Listing*>(data);
        // Positive at the end of the list and negative on an error; either ends the wait, and the
        // inputs gathered so far are returned.
        if (eol) {
          l->done = true;
          pa_threaded_mainloop_signal(l->loop, 0);
          return;
        }
        // A monitor of an output is not a microphone.
        if (info && info->monitor_of_sink == PA_INVALID_INDEX) {
          l->devices.push_back(InputDevice{info->name, info->description ? info->description : info->name});
        }
      },
      &listing);
  while (op && !listing.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  if (op) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(loop_);
  return listing.devices;
}

void PulseConnection::close() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop_);
  // Stopping waits for the loop's thread to end, and that thread needs the lock, so the lock is
  // released first.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

}  // namespace qzv::audio
