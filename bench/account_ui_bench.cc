// The account tab on a display: the page built and drawn to its first frame, signed out (the form)
// and signed in (the panel); and the periodic re-render of its last-synced text.
#include <benchmark/benchmark.h>
#include <gtkmm/offscreenwindow.h>

#include "cloud/e2ee/testing/no_account_keys.h"
#include "cloud/e2ee/account_keys.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/ui/account_page.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/seams.h"
#include "core/temp_home.h"
#include "gtk_bench.h"

namespace {

using namespace qzv;

void firstFrame(benchmark::State& state, bool signedIn) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer container;
  core::installTempHome();
  core::installFakeClock();
  core::seams().provide<cloud::e2ee::AccountKeys>(std::make_shared<cloud::e2ee::testing::NoAccountEncryption>());
  if (signedIn) cloud::currentUserProvider().set(cloud::AuthUser{"u1", "ann@example.org"});
  for (auto _ : state) {
    Gtk::OffscreenWindow window;
    window.set_default_size(640, 480);
    auto* page = Gtk::make_managed<cloud::ui::AccountPage>(core::Container::global());
    window.add(*page);
    window.show_all();
    bench::drainGtkEvents();
    benchmark::DoNotOptimize(window.get_pixbuf());
  }
  bench::settle();
}

void BM_AccountTabFirstFrame_SignedOut(benchmark::State& state) { firstFrame(state, false); }
void BM_AccountTabFirstFrame_SignedIn(benchmark::State& state) { firstFrame(state, true); }
BENCHMARK(BM_AccountTabFirstFrame_SignedOut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountTabFirstFrame_SignedIn)->Unit(benchmark::kMillisecond);

}  // namespace
