// What the coroutine runtime costs: awaiting a chain of tasks, a main-loop round trip, and
// telling watchers of a notifier.
#include <benchmark/benchmark.h>

#include "core/completer.h"
#include "core/notifier.h"
#include "core/task.h"

namespace {

using qzv::core::Task;

Task<int> leaf(int v) { co_return v; }

Task<int> nested(int depth) {
  if (depth == 0) co_return co_await leaf(1);
  co_return 1 + co_await nested(depth - 1);
}

// Starting and awaiting ten nested tasks that never suspend.
void BM_AwaitNestedTasks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qzv::core::runUntilComplete(nested(10)));
  state.SetItemsProcessed(state.iterations() * 11);
}
BENCHMARK(BM_AwaitNestedTasks);

// One suspension and resumption through the main loop (a completer answered from outside).
void BM_MainLoopResume(benchmark::State& state) {
  for (auto _ : state) {
    qzv::core::Completer<int> c;
    auto t = c.future();
    c.complete(1);
    benchmark::DoNotOptimize(qzv::core::runUntilComplete(std::move(t)));
  }
}
BENCHMARK(BM_MainLoopResume);

struct Record {
  int a = 0;
  std::string b;
  bool operator==(const Record&) const = default;
};

void BM_NotifierSetWithWatchers(benchmark::State& state) {
  qzv::core::Notifier<Record> n;
  int seen = 0;
  for (int i = 0; i < state.range(0); ++i) n.watch([&](const Record& r) { seen += r.a; });
  int v = 0;
  for (auto _ : state) n.set({++v, "x"});
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_NotifierSetWithWatchers)->Arg(1)->Arg(10);

}  // namespace
