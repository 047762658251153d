// The mixer's output on libpulse: about 20 ms of buffer, filled from the stream's write callback.
#include "audio/pulse_output.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "audio/mixer.h"
#include "audio/pulse_connection.h"

namespace qzv::audio {

// Feeds a mixer's rendered frames to a PulseAudio playback stream. The constructor opens the
// connection and then the stream, and blocks until the stream is ready; the library's thread calls
// onWrite when the server wants data, which normally renders straight into the buffer the library
// lends. Impl keeps the mixer by reference, so the mixer has to outlive the output. Closing ends
// the stream before the connection it lives on.
struct PulseOutput::Impl {
  Mixer& mixer;
  std::unique_ptr<PulseConnection> connection;
  pa_stream* stream = nullptr;
  std::vector<float> scratch;

  explicit Impl(Mixer& m) : mixer(m) {}

  static void onStreamState(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void onWrite(pa_stream* s, std::size_t bytes, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(impl->mixer.channels());
    void* data = nullptr;
    std::size_t size = bytes;
    // Without a lent buffer the frames are rendered into scratch. The write below passes no free
    // callback, so the library copies them and scratch can be reused.
    if (pa_stream_begin_write(s, &data, &size) < 0 || !data) {
      impl->scratch.resize(bytes / sizeof(float));
      data = impl->scratch.data();
      size = bytes;
    }
    // Whole frames only: with two channels a frame is 8 bytes, so 4096 bytes make 512 frames.
    const std::size_t frames = size / frameBytes;
    // What is written now is heard after what the stream holds and the sink's own delay: the voices
    // that wait for an instant are placed by it, so every device's output delay is taken out alike.
    std::optional<std::int64_t> heardAt;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &latency, &negative) == 0) {
      const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
      // The latency is unsigned, so it is cast before the sign is applied. At 1,000,000 us with
      // 20,000 us of latency, the first frame is heard at 1,020,000. When no latency is known yet,
      // heardAt stays empty.
      heardAt = now + (negative ? -static_cast<std::int64_t>(latency) : static_cast<std::int64_t>(latency));
    }
    impl->mixer.render(static_cast<float*>(data), frames, heardAt);
    pa_stream_write(s, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  void close() {
    if (!connection) return;
    connection->closeStream(stream);
    connection.reset();
  }
};

PulseOutput::PulseOutput(Mixer& mixer, std::string applicationName) : impl_(std::make_unique<Impl>(mixer)) {
  auto& i = *impl_;
  i.connection = std::make_unique<PulseConnection>(applicationName.c_str());
  auto* loop = i.connection->loop();
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(mixer.rate()),
                            static_cast<uint8_t>(mixer.channels())};
  std::string failure;
  pa_threaded_mainloop_lock(loop);
  i.stream = pa_stream_new(i.connection->context(), "mixer", &spec, nullptr);
  if (!i.stream) failure = "cannot create the output stream";
  if (failure.empty()) {
    pa_stream_set_state_callback(i.stream, &Impl::onStreamState, loop);
    pa_stream_set_write_callback(i.stream, &Impl::onWrite, &i);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // 20 ms as bytes: at 48,000 Hz in stereo that is 960 frames, or 7680 bytes. The fields set to
    // -1 leave the choice to the server.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // The timing flags keep the latency that onWrite asks for up to date and interpolated between
    // the server's reports.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(i.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      failure = "output stream: " + i.connection->lastError();
    }
    while (failure.empty()) {
      const auto st = pa_stream_get_state(i.stream);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) {
        failure = "output stream: " + i.connection->lastError();
        break;
      }
      pa_threaded_mainloop_wait(loop);
    }
  }
  pa_threaded_mainloop_unlock(loop);
  if (!failure.empty()) {
    // The destructor does not run after a throw here, so the stream is released by hand. This
    // comes after the unlock because closing stops the loop's thread, which needs the lock.
    i.close();
    throw std::runtime_error(failure);
  }
}

PulseOutput::~PulseOutput() { impl_->close(); }

}  // namespace qzv::audio
