// The mixer's output on libpulse: about 20 ms of buffer, filled from the stream's write callback.
#include "audio/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <stdexcept>
#include <vector>

#include "audio/mixer.h"

namespace qzv::audio {

struct PulseOutput::Impl {
  Mixer& mixer;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::vector<float> scratch;

  explicit Impl(Mixer& m) : mixer(m) {}

  static void onContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
  }
  static void onStreamState(pa_stream*, void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); }
  static void onWrite(pa_stream* s, std::size_t bytes, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(impl->mixer.channels());
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(s, &data, &size) < 0 || !data) {
      impl->scratch.resize(bytes / sizeof(float));
      data = impl->scratch.data();
      size = bytes;
    }
    const std::size_t frames = size / frameBytes;
    impl->mixer.render(static_cast<float*>(data), frames);
    pa_stream_write(s, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  void close() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (stream) {
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
};

PulseOutput::PulseOutput(Mixer& mixer, std::string applicationName) : impl_(std::make_unique<Impl>(mixer)) {
  auto& i = *impl_;
  i.loop = pa_threaded_mainloop_new();
  if (!i.loop) throw std::runtime_error("no PulseAudio main loop");
  i.context = pa_context_new(pa_threaded_mainloop_get_api(i.loop), applicationName.c_str());
  if (!i.context) {
    i.close();
    throw std::runtime_error("no PulseAudio context");
  }
  pa_context_set_state_callback(i.context, &Impl::onContextState, &i);
  pa_threaded_mainloop_lock(i.loop);
  const bool started = pa_threaded_mainloop_start(i.loop) >= 0 &&
                       pa_context_connect(i.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  std::string failure;
  if (!started) failure = "cannot connect to the sound server";
  while (failure.empty()) {
    const auto st = pa_context_get_state(i.context);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) {
      failure = std::string("sound server: ") + pa_strerror(pa_context_errno(i.context));
      break;
    }
    pa_threaded_mainloop_wait(i.loop);
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(mixer.rate()),
                            static_cast<uint8_t>(mixer.channels())};
  if (failure.empty()) {
    i.stream = pa_stream_new(i.context, "mixer", &spec, nullptr);
    if (!i.stream) failure = "cannot create the output stream";
  }
  if (failure.empty()) {
    pa_stream_set_state_callback(i.stream, &Impl::onStreamState, &i);
    pa_stream_set_write_callback(i.stream, &Impl::onWrite, &i);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(i.stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
      failure = std::string("output stream: ") + pa_strerror(pa_context_errno(i.context));
    }
    while (failure.empty()) {
      const auto st = pa_stream_get_state(i.stream);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) {
        failure = std::string("output stream: ") + pa_strerror(pa_context_errno(i.context));
        break;
      }
      pa_threaded_mainloop_wait(i.loop);
    }
  }
  pa_threaded_mainloop_unlock(i.loop);
  if (!failure.empty()) {
    i.close();
    throw std::runtime_error(failure);
  }
}

PulseOutput::~PulseOutput() { impl_->close(); }

}  // namespace qzv::audio
