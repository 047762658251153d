// The standard method codec and a call over the messenger, with messages of the sizes the
// application sends: a window-manager call, and a map of 1,000 entries (a song list's worth).
#include <benchmark/benchmark.h>
#include <glib.h>

#include "engine/method_channel.h"
#include "engine/standard_codec.h"

namespace {

using namespace qzv::engine;

Value songList(int n) {
  ValueList songs;
  for (int i = 0; i < n; ++i) {
    songs.push_back(ValueMap{{Value("id"), Value("song-" + std::to_string(i))},
                             {Value("title"), Value("A title of some length " + std::to_string(i))},
                             {Value("tempo"), Value(std::int32_t{96 + i % 60})},
                             {Value("transpose"), Value(double(i % 12))},
                             {Value("tags"), Value(ValueList{Value("live"), Value("acoustic")})}});
  }
  return songs;
}

void BM_EncodeCall(benchmark::State& state) {
  MethodCall call{"setSize", ValueMap{{Value("width"), Value(1200.0)}, {Value("height"), Value(780.0)}}};
  for (auto _ : state) benchmark::DoNotOptimize(codec::encodeMethodCall(call));
}
BENCHMARK(BM_EncodeCall);

void BM_RoundTripSongList(benchmark::State& state) {
  Value list = songList(int(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    Bytes encoded = codec::encodeValue(list);
    bytes += encoded.size();
    benchmark::DoNotOptimize(codec::decodeValue(encoded));
  }
  state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(BM_RoundTripSongList)->Arg(1000);

// A call from the application to a native handler and its reply, through the main loop.
void BM_CallOverTheMessenger(benchmark::State& state) {
  MessengerPair pair;
  MethodChannel(pair.native(), "bench").setMethodCallHandler([](const MethodCall& call, MethodResponder r) {
    r.success(call.arguments);
  });
  MethodChannel caller(pair.application(), "bench");
  for (auto _ : state) {
    bool done = false;
    caller.invokeMethod("echo", Value(std::int32_t{1}), [&](MethodResult) { done = true; });
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
}
BENCHMARK(BM_CallOverTheMessenger);

}  // namespace
