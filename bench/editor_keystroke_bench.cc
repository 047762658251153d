// The ChordPro code editor: a keystroke in a 1,000-line song in a realised view (the change, the
// buffer's listener, the warning scan and the highlighting, with the main-loop work it causes),
// the highlighting of a whole song beside GtkSourceView's own C definition on a C file of the same
// size, find-next and Replace all over 50 KB with 1,000 matches, and a chord drop into that text.
#include <benchmark/benchmark.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <gtksourceview/gtksource.h>

#include "gtk_bench.h"
#include "core/container.h"
#include "core/temp_home.h"
#include "core/utf16.h"
#include "editor/code_editor_chords.h"
#include "editor/code_editor_find.h"
#include "editor/ui/code_editor.h"

namespace {

using namespace qzv;

using bench::drainGtkEvents;

// A song of `lines` lines: verses of chords over lyrics, section markers, comments, now and then
// a directive the normaliser drops.
std::string song(int lines) {
  std::string out = "{title: Benchmark}\n{artist: Nobody}\n";
  for (int i = 2; i < lines; ++i) {
    switch (i % 10) {
      case 0: out += "{soc}\n"; break;
      case 5: out += "{eoc}\n"; break;
      case 7: out += "# a note for the band\n"; break;
      case 9: out += (i % 100 == 9 ? "{titel: typo}\n" : "{c: softly}\n"); break;
      default: out += "[Am]Over the [F]hills and [C]far a[G]way, line " + std::to_string(i) + "\n";
    }
  }
  return out;
}

std::string cFile(std::size_t size) {
  std::string out = "#include <stdio.h>\n/* A file for the benchmark. */\n";
  int i = 0;
  while (out.size() < size) {
    out += "static int f" + std::to_string(i) + "(int a, const char *s) {\n  if (a > " + std::to_string(i) +
           ") return printf(\"%s %d\\n\", s, a); // note\n  return 0;\n}\n";
    ++i;
  }
  return out;
}

// A key typed on line `line` of a 1,000-line song. With `frames`, each key also runs the main
// loop until it is idle (layout and drawing of the window under Xvfb); without, the figure is the
// change, the buffer's listener, the warning scan and the highlighting.
void keystrokes(benchmark::State& state, bool frames, int line = 500) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer container;
  core::installTempHome();
  editor::EditorController controller;
  controller.setValue(editor::EditorValue::withCaret(song(1000), 0));
  int changes = 0;
  controller.onChanged([&] { ++changes; });
  Gtk::Window window;
  window.set_default_size(900, 700);
  editor::ui::ChordProCodeEditor editor(controller, {});
  window.add(editor);
  window.show_all();
  drainGtkEvents();
  auto buffer = editor.view().get_buffer();
  buffer->place_cursor(buffer->get_iter_at_line(line));
  editor.view().scroll_to(buffer->get_insert());
  drainGtkEvents();
  for (auto _ : state) {
    buffer->insert_at_cursor("x");
    if (frames) drainGtkEvents();
  }
  state.counters["buffer_changes_per_key"] =
      benchmark::Counter(static_cast<double>(changes) / static_cast<double>(state.iterations()));
  drainGtkEvents();
  window.remove();
}

void BM_KeystrokeIn1000LineSong(benchmark::State& state) { keystrokes(state, false); }
BENCHMARK(BM_KeystrokeIn1000LineSong)->Unit(benchmark::kMillisecond);

void BM_KeystrokeIn1000LineSongWithFrame(benchmark::State& state) { keystrokes(state, true); }
BENCHMARK(BM_KeystrokeIn1000LineSongWithFrame)->Unit(benchmark::kMillisecond);

// Near the top, where a change has the most text after it.
void BM_KeystrokeOnLine20WithFrame(benchmark::State& state) { keystrokes(state, true, 20); }
BENCHMARK(BM_KeystrokeOnLine20WithFrame)->Unit(benchmark::kMillisecond);

// The whole text highlighted from scratch: the editor's own highlighting of the song (an editor
// made with it), GtkSourceView's C definition on a C file of the same size.
void BM_HighlightChordProSong(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) return state.SkipWithError("no display");
  core::ScopedContainer container;
  core::installTempHome();
  const std::string text = song(1000);
  for (auto _ : state) {
    editor::EditorController controller;
    controller.setValue(editor::EditorValue::withCaret(text, 0));
    editor::ui::ChordProCodeEditor editor(controller, {});
    benchmark::DoNotOptimize(editor.sourceBuffer());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_HighlightChordProSong)->Unit(benchmark::kMillisecond);

void BM_HighlightCFileOfEqualSize(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) return state.SkipWithError("no display");
  auto* c = gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "c");
  if (!c) return state.SkipWithError("no C definition");
  const std::string text = cFile(song(1000).size());
  for (auto _ : state) {
    GtkSourceBuffer* buffer = gtk_source_buffer_new(nullptr);
    gtk_source_buffer_set_language(buffer, c);
    gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buffer), text.c_str(), static_cast<int>(text.size()));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(buffer), &start, &end);
    gtk_source_buffer_ensure_highlight(buffer, &start, &end);
    g_object_unref(buffer);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_HighlightCFileOfEqualSize)->Unit(benchmark::kMillisecond);

// 50 KB with 1,000 matches of "[G7]".
std::string fiftyKb() {
  std::string out;
  for (int i = 0; i < 1000; ++i) out += "Some words of a line [G7]and more " + std::string(15, 'x') + "\n";
  while (out.size() < 50000) out += "padding line without the chord\n";
  return out;
}

void BM_FindNextOver50Kb(benchmark::State& state) {
  const std::string text = fiftyKb();
  const std::u16string needle = editor::foldForFind(u"[g7]", false);
  int from = 0;
  for (auto _ : state) {
    const auto folded = editor::foldForFind(core::toUtf16(text), false);
    auto at = editor::indexOfFolded(folded, needle, from);
    if (!at) at = editor::indexOfFolded(folded, needle, 0);
    from = *at + 4;
    benchmark::DoNotOptimize(at);
  }
}
BENCHMARK(BM_FindNextOver50Kb)->Unit(benchmark::kMillisecond);

void BM_ReplaceAllOver50Kb1000Matches(benchmark::State& state) {
  const std::string text = fiftyKb();
  for (auto _ : state) benchmark::DoNotOptimize(editor::replaceAllMatches(text, "[g7]", "[A7]", false));
}
BENCHMARK(BM_ReplaceAllOver50Kb1000Matches)->Unit(benchmark::kMillisecond);

void BM_ChordDropInto50Kb(benchmark::State& state) {
  editor::ChordEditContext context{fiftyKb(), std::nullopt, 2};
  for (auto _ : state) {
    // Through a fresh parse each time: another text each round, as after every edit.
    context.editorText[0] = context.editorText[0] == 'S' ? 's' : 'S';
    benchmark::DoNotOptimize(editor::droppedChordValue(context, {"D", std::nullopt, std::nullopt, std::nullopt}, 500, 3));
  }
}
BENCHMARK(BM_ChordDropInto50Kb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
