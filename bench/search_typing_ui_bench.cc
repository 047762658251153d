// The library's search on a display, as a user types it: the whole home screen over a library of
// 10,000 songs, a key event for the sidebar's search field handed to GTK as the X server's are, and the
// time until the frame clock's paint that drew the song list filtered by the new text has ended
// (its after-paint). Each step types a letter, the next one erases it again, so every keystroke
// gives the list another set of rows.
#include <benchmark/benchmark.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/window.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "gtk_bench.h"
#include "composition.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/lifecycle_steps.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/lifecycle_steps.h"
#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "library/library_list.h"
#include "library/ui/song_list_pane.h"
#include "maintenance/chord_seed.h"
#include "shell/ui/app_layout.h"
#include "shell/ui/app_root.h"
#include "shell/ui/root_widget.h"
#include "tests/support/widget_tree.h"
#include "tests/support/window_engine.h"

namespace {

using namespace qzv;
using Clock = std::chrono::steady_clock;

// The engine as far as the home screen reaches it: a window to draw into, frames drawn at once.
struct BenchEngine : qzv::testing::WindowEngine {
  BenchEngine() : WindowEngine({.runPostFrameAtOnce = true, .producingFrames = true}) {}
};

using qzv::testing::findWidget;

struct NoMenuBar : shell::MenuBarMaker {
  Gtk::Widget* makeMenuBar(shell::AppRoot&) override { return nullptr; }
};

void addSongs(database::LibraryDatabase& db, int count) {
  core::runUntilComplete(db.run([count](database::Connection& c) {
    static const char* words[] = {"river", "heart",  "night", "road",   "blue", "morning", "fire",
                                  "rain",  "golden", "home",  "shadow", "wind", "ocean",   "dance"};
    c.exec("BEGIN");
    auto s = c.prepare("INSERT INTO songs (id, title, artist, chordpro_text, rating) VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < count; ++i) {
      const std::string title = std::string(words[i % 14]) + " " + words[(i / 14) % 14] + " " + std::to_string(i);
      const std::string text = "{title: " + title + "}\n[C]Down by the [G]" + words[(i / 3) % 14] + " [Am]tonight\n";
      const std::string id = "song-" + std::to_string(i), artist = std::string("Artist ") + words[(i / 7) % 14];
      s.bind(1, std::string_view(id)).bind(2, std::string_view(title)).bind(3, std::string_view(artist));
      s.bind(4, std::string_view(text)).bind(5, std::int64_t{i % 6});
      s.step();
      s.reset();
    }
    c.exec("COMMIT");
  }));
}

// A key event as the window gets it from the X server, handed to GTK's event handling.
void press(GdkWindow* window, guint keyval, GdkEventType type) {
  GdkEvent* e = gdk_event_new(type);
  e->key.window = GDK_WINDOW(g_object_ref(window));
  e->key.send_event = FALSE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) && n > 0) {
    e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    e->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(e);
  gdk_event_free(e);
}

// After a paint: when the list drew its new rows in it, the keystroke has been answered.
void notePaint(gpointer data) {
  auto* flags = static_cast<std::pair<bool*, bool*>*>(data);
  if (*flags->first) *flags->second = true;
}

void BM_SearchKeystrokeToDrawnList(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer container;
  auto& home = core::installTempHome();
  auto& c = core::Container::global();
  // The program's seams, with no menu bar: the search field and the list are what is measured.
  app::registerSeams(c, home.root());
  core::seams().provide<shell::MenuBarMaker>(std::make_shared<NoMenuBar>());
  database::registerLifecycleSteps(c.get<core::StartupSteps>(), c.get<core::ShutdownSteps>());
  c.get<maintenance::ChordSeedPhaseNotifier>().set(maintenance::ChordSeedPhase::ready);
  addSongs(c.get<database::LibraryDatabase>(), static_cast<int>(state.range(0)));

  auto engine = std::make_shared<BenchEngine>();
  c.override<BenchEngine>(engine);
  engine->topLevel.set_default_size(1200, 780);
  auto* app = Gtk::make_managed<shell::ShellApp>(*engine, core::Container::global());
  shell::installRootWidget(*engine, *app);
  engine->topLevel.show_all();
  engine->topLevel.present();

  auto& list = c.get<library::LibraryLists>().list(library::SongListScope::library);
  auto* view = findWidget<library::ui::SongListView>(*app);
  auto* field = findWidget<Gtk::SearchEntry>(app->root().layout().sidebar().filterBar());
  const auto until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, FALSE), core::drainMainLoop();
    return done();
  };
  if (!view || !field ||
      !until([&] { return view->songs() && view->songs()->size() == static_cast<std::size_t>(state.range(0)); },
             std::chrono::seconds(60))) {
    state.SkipWithError("the song list did not fill");
    return;
  }
  field->grab_focus();
  until([] { return false; }, std::chrono::milliseconds(500));

  // The list drew its new rows, then the frame that drew them ended.
  bool drewNew = false, painted = false;
  const library::FilteredSongs* expected = nullptr;
  auto drawn = view->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        if (expected && view->songs() == expected) drewNew = true;
        return false;
      },
      false);
  auto changed = list.watch([&](const library::LibraryListState& s) { expected = s.songs.get(); });
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(engine->topLevel.gobj()));
  std::pair<bool*, bool*> flags{&drewNew, &painted};
  const gulong afterPaint = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(notePaint), &flags);
  GdkWindow* window = engine->topLevel.get_window()->gobj();
  const guint letters[] = {GDK_KEY_r, GDK_KEY_h, GDK_KEY_g, GDK_KEY_o, GDK_KEY_w, GDK_KEY_d};
  std::size_t step = 0;
  int late = 0;
  double worst = 0;
  for (auto _ : state) {
    const guint key = step % 2 == 0 ? letters[(step / 2) % 6] : GDK_KEY_BackSpace;
    ++step;
    drewNew = painted = false;
    expected = nullptr;
    const auto start = Clock::now();
    press(window, key, GDK_KEY_PRESS);
    press(window, key, GDK_KEY_RELEASE);
    if (!until([&] { return painted; }, std::chrono::seconds(2))) ++late;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
  }
  g_signal_handler_disconnect(clock, afterPaint);
  drawn.disconnect();
  changed.disconnect();
  state.counters["worst_ms"] = worst * 1000;
  state.counters["missed"] = late;
  shell::installRootWidget(*engine, *Gtk::make_managed<Gtk::Box>());
  core::drainMainLoop();
}
BENCHMARK(BM_SearchKeystrokeToDrawnList)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
