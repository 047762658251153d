// Microphone capture on libpulse: a threaded main loop of its own; chunks reach the main loop.
#include "audio/tuner/microphone.h"

#include <mutex>
#include <stdexcept>

#include "audio/pulse_connection.h"
#include "core/worker.h"

namespace qzv::audio {
namespace {

// Records 16-bit mono sound and delivers it as byte chunks. start connects on a worker thread and
// waits there until the stream is ready; after that, PulseAudio's loop thread runs onRead, which
// posts each chunk to the main loop. Posted chunks share the Sink with the recording, so one still
// queued when stop runs finds the flag set and is dropped. The flag has no lock, so stop belongs
// on the main thread.
constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, 44100, 1};

class PulseCapture final : public MicrophoneCapture {
 public:
  ~PulseCapture() override { stop(); }

  core::Task<std::vector<InputDevice>> listInputDevices() override {
    co_return co_await core::onWorker([] {
      PulseConnection c("tuner");
      return c.sources();
    });
  }

  core::Task<bool> start(std::optional<std::string> deviceId, ChunkHandler onChunk, ErrorHandler onError) override {
    stop();
    auto sink = std::make_shared<Sink>();
    sink->onChunk = std::move(onChunk);
    sink->onError = std::move(onError);
    auto started = co_await core::onWorker([deviceId, sink]() -> std::shared_ptr<Recording> {
      auto r = std::make_shared<Recording>();
      r->connection = std::make_unique<PulseConnection>("tuner");
      r->sink = sink;
      auto* loop = r->connection->loop();
      // The loop's thread is already running and libpulse objects are not thread-safe, so the
      // stream is created and connected under this lock.
      pa_threaded_mainloop_lock(loop);
      r->stream = pa_stream_new(r->connection->context(), "tuner input", &kSpec, nullptr);
      std::string failure;
      if (!r->stream) failure = "cannot create the input stream";
      if (failure.empty()) {
        pa_stream_set_state_callback(
            r->stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
            loop);
        // The raw pointer stays valid when the shared_ptr is moved, as the Recording itself does
        // not move.
        pa_stream_set_read_callback(r->stream, &Recording::onRead, r.get());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // 2048 bytes are 1024 samples, about 23 ms per fragment.
        attr.fragsize = 2048;
        if (pa_stream_connect_record(r->stream, deviceId ? deviceId->c_str() : nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
          failure = r->connection->lastError();
        }
        // The state is read under the lock before each wait, so a change that came earlier is not
        // missed. The wait gives up the lock while it sleeps, and the state callback wakes it.
        while (failure.empty()) {
          const auto st = pa_stream_get_state(r->stream);
          if (st == PA_STREAM_READY) break;
          if (!PA_STREAM_IS_GOOD(st)) {
            failure = r->connection->lastError();
            break;
          }
          pa_threaded_mainloop_wait(loop);
        }
      }
      pa_threaded_mainloop_unlock(loop);
      if (!failure.empty()) {
        r->close();
        throw std::runtime_error("microphone: " + failure);
      }
      return r;
    });
    recording_ = std::move(started);
    co_return true;
  }

  void stop() override {
    if (!recording_) return;
    // Set before closing, so chunks already posted do not reach the handler.
    recording_->sink->stopped = true;
    recording_->close();
    recording_.reset();
  }

 private:
  struct Sink {
    ChunkHandler onChunk;
    ErrorHandler onError;
    bool stopped = false;  // main thread only
  };
  struct Recording {
    std::unique_ptr<PulseConnection> connection;
    pa_stream* stream = nullptr;
    std::shared_ptr<Sink> sink;
    ~Recording() { close(); }

    static void onRead(pa_stream* s, std::size_t, void* self) {
      auto* r = static_cast<Recording*>(self);
      const void* data = nullptr;
      std::size_t bytes = 0;
      while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0) return;
        // Nothing is buffered, so there is nothing to drop.
        if (bytes == 0) break;
        std::vector<std::uint8_t> chunk;
        if (data) {
          chunk.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
        } else {
          // A null pointer with a length marks missing sound; zeros of that length keep the later
          // samples at their right time.
          chunk.assign(bytes, 0);  // a hole in the stream
        }
        // The data pointer is invalid after the drop, so the bytes are copied first.
        pa_stream_drop(s);
        core::detail::postToMainLoop([sink = r->sink, chunk = std::move(chunk)] {
          if (!sink->stopped && sink->onChunk) sink->onChunk(chunk);
        });
      }
    }
    void close() {
      // Lets the destructor call close again after stop or a failed start.
      if (!connection) return;
      // The stream goes first, as it depends on the connection's context and loop.
      connection->closeStream(stream);
      connection.reset();
    }
  };
  std::shared_ptr<Recording> recording_;
};

}  // namespace

std::shared_ptr<MicrophoneCaptureFactory> MicrophoneCaptureFactory::create(core::Container&) {
  return std::make_shared<MicrophoneCaptureFactory>();
}

std::unique_ptr<MicrophoneCapture> MicrophoneCaptureFactory::make() { return makePulseCapture(); }

std::unique_ptr<MicrophoneCapture> makePulseCapture() { return std::make_unique<PulseCapture>(); }

}  // namespace qzv::audio
