// The cost of a log call: dropped by the level test, stored in the in-memory log (full, so every
// append also evicts), with an address to redact, and a suppressed repeat of a debug event.
#include <benchmark/benchmark.h>

#include "diagnostics/debug_events.h"
#include "diagnostics/log.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"

using namespace qzv::diagnostics;

static void BM_DroppedLine(benchmark::State& state) {
  setDebugLogLevel(DebugLogLevel::none);
  for (auto _ : state) logToChannel("sync", "push done", nullptr, {{"rows", 3}});
}
BENCHMARK(BM_DroppedLine);

static void BM_StoredLineFullLog(benchmark::State& state) {
  for (int i = 0; i < 1200; ++i) logWarning("sync", "warm-up line");
  for (auto _ : state) logWarning("sync", "push done", nullptr, {{"rows", 3}, {"ok", true}, {"table", "songs"}});
}
BENCHMARK(BM_StoredLineFullLog);

static void BM_StoredLineWithAddress(benchmark::State& state) {
  for (auto _ : state) logWarning("auth", "sign-in for jane.doe@example.com done");
}
BENCHMARK(BM_StoredLineWithAddress);

static void BM_SuppressedRepeat(benchmark::State& state) {
  setDebugLogLevel(DebugLogLevel::basic);
  installDebugEventStore();
  for (auto _ : state) logBasic("midi", "clock tick", {{"port", "hw:1"}});
  flushSuppressedRepeats();
}
BENCHMARK(BM_SuppressedRepeat);
