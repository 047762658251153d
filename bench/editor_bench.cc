// What the song editor costs: one keystroke through the change listener, the draft, the dirty set,
// the mirror's and the history's timers (5 KB and 50 KB songs, 1 and 100 dirty drafts); the main
// loop's share of a 50 KB mirror write; a 5 KB save that merges a newer stored key, to its commit,
// in a library of 10,000 songs; and restoring 100 mirror files.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "editor/draft_mirror.h"
#include "editor/song_edit_state.h"
#include "library/song_rows.h"

namespace {

using namespace qzv;
using namespace qzv::editor;
namespace fs = std::filesystem;

constexpr int kLibrarySongs = 10'000;

// Adds whole lines until the size is reached, so the text overshoots by less than one 52-byte
// line: asking for 5,000 gives 24 bytes of header and 96 lines, 5,016 in all. The merge benchmark
// depends on the header being exactly these two lines.
std::string songText(std::size_t bytes) {
  std::string text = "{title: Bench}\n{key: C}\n";
  while (text.size() < bytes) text += "[C]Some words to [G]sing along [Am]with the [F]band\n";
  return text;
}

// Drafts and history are the shared objects that the mirror and the benchmarks also use. The
// database may be null when a benchmark never saves.
SongEditServices benchServices(database::LibraryDatabase* db) {
  SongEditServices s;
  s.database = db;
  s.drafts = &editorDrafts();
  s.history = &editHistory();
  s.autosaveMode = [] { return settings::AutosaveMode::debounced; };
  s.autoSaveSeconds = [] { return 2; };
  s.autoremoveFieldDirectives = []() -> core::Task<bool> { co_return false; };
  return s;
}

// A running mirror over an empty folder, whose restore has ended.
std::unique_ptr<EditorDraftMirror> startedMirror(const fs::path& folder) {
  EditorDraftMirror::Links links;
  links.findLiveRow = [](std::string) -> core::Task<std::optional<database::Song>> { co_return std::nullopt; };
  links.keepConflictCopy = [](std::string, std::string) -> core::Task<bool> { co_return false; };
  auto mirror = std::make_unique<EditorDraftMirror>(editorDrafts(), folder, links);
  mirror->start();
  // Waits for the restore here so that none of its work falls into a caller's timed loop.
  core::runUntilComplete(mirror->restored());
  return mirror;
}

// Fills a library file through a plain connection, then reopens it as the LibraryDatabase that the
// container hands out. The temporary home is installed before the path is asked for, and the first
// connection is closed before the second opens.
struct Library {
  core::TempHome* home;
  std::shared_ptr<database::LibraryDatabase> db;
  explicit Library(const std::string& benchText) {
    home = &core::installTempHome();
    const fs::path file = database::libraryDatabasePath();
    database::Connection c = database::Connection::open(file.string());
    database::runSchemaStep(c);
    database::inTransaction(c, [&] {
      for (int i = 0; i < kLibrarySongs; ++i) {
        database::SongsCompanion v;
        v.id = "song-" + std::to_string(i);
        v.title = "Song " + std::to_string(i);
        // Only song-0 carries the long text; the other 9,999 rows are there to give the library
        // its size.
        v.chordproText = i == 0 ? benchText : std::string("{title: Song}\n[C]la la\n");
        database::insert(c, v);
      }
    });
    c.close();
    db = std::make_shared<database::LibraryDatabase>([] { return database::openLibraryDatabase(&database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db);
  }
  // Closing is a task, so it is run to its end before the members go.
  ~Library() { core::runUntilComplete(db->close()); }
};

void BM_Keystroke(benchmark::State& st) {
  core::ScopedContainer container;
  auto& home = core::installTempHome();
  const std::string text = songText(static_cast<std::size_t>(st.range(0)));
  // Other dirty drafts in the map.
  for (int i = 1; i < st.range(1); ++i) {
    // Counting from 1 leaves room for the song being typed in: an argument of 100 makes 99 drafts
    // here, and the edited song is the hundredth. The added "x" makes each text differ from its
    // base.
    editorDrafts().recordPendingChordPro(text, "other-" + std::to_string(i), text + "x");
  }
  auto mirror = startedMirror(home.root() / "drafts");
  auto state = SongEditState::create(benchServices(nullptr), SongEditHost());
  database::Song row;
  row.id = "song";
  row.title = "Bench";
  row.chordproText = text;
  core::runUntilComplete(state->loadSongIntoEditor(row));
  std::string typed = state->text();
  for (auto _ : st) {
    // The text grows by one byte a keystroke, so every value differs from the last and counts as a
    // change. It is plain ASCII, so its byte length is also the caret position at its end.
    typed.push_back('a');
    state->controller().setValue(EditorValue::withCaret(typed, static_cast<int>(typed.size())));
  }
  state->unmount();
  st.SetLabel(std::to_string(st.range(0) / 1000) + " KB, " + std::to_string(st.range(1)) + " dirty drafts");
}
BENCHMARK(BM_Keystroke)->Args({5'000, 1})->Args({50'000, 1})->Args({5'000, 100})->Args({50'000, 100})
    ->Unit(benchmark::kMicrosecond);

// The main thread's context switches so far: (voluntary, involuntary).
std::pair<long, long> threadSwitches() {
  // Counts the calling thread alone, so switches of the worker threads stay out. RUSAGE_THREAD is
  // specific to Linux.
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {u.ru_nvcsw, u.ru_nivcsw};
}

// The main loop's share of a mirror write: queueing it and handing it to a worker. The counters
// say how often the main thread lost the processor meanwhile (a worker woken onto its core
// preempts it: the wall time then holds the worker's slice).
void BM_MirrorWriteMainLoopShare(benchmark::State& st) {
  core::ScopedContainer container;
  auto& home = core::installTempHome();
  auto mirrorOwner = startedMirror(home.root() / "drafts");
  auto& mirror = *mirrorOwner;
  std::string text = songText(50'000);
  long voluntary = 0, involuntary = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // A longer text each round gives the mirror a new draft to write.
    text.push_back('a');
    editorDrafts().recordPendingChordPro("base", "song", text);
    const auto before = threadSwitches();
    st.ResumeTiming();
    // The only timed step. The switch counts are read just outside it, while the clock is paused.
    mirror.flushPending();
    st.PauseTiming();
    const auto after = threadSwitches();
    voluntary += after.first - before.first;
    involuntary += after.second - before.second;
    // Lets the worker finish before the next round, so writes don't pile up and slow later
    // iterations.
    core::runUntilComplete(mirror.idle());
    st.ResumeTiming();
  }
  // Shown per iteration: 30 switches over 1,000 rounds appear as 0.03.
  st.counters["switches"] = benchmark::Counter(static_cast<double>(voluntary), benchmark::Counter::kAvgIterations);
  st.counters["preempted"] = benchmark::Counter(static_cast<double>(involuntary), benchmark::Counter::kAvgIterations);
  st.SetLabel("50 KB draft");
}
BENCHMARK(BM_MirrorWriteMainLoopShare)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_SaveWithMerge(benchmark::State& st) {
  core::ScopedContainer container;
  const std::string text = songText(5'000);
  // Declared after the container, so it is destroyed first and closes its database while the
  // container still exists.
  Library library(text);
  auto state = SongEditState::create(benchServices(library.db.get()), SongEditHost());
  library::SongsDao songs(*library.db);
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // A clean buffer on the stored text; the user edits the body; elsewhere the key changed.
    database::SongsCompanion reset;
    reset.id = std::string("song-0");
    reset.chordproText = text;
    core::runUntilComplete(songs.writeSongRow(reset, true));
    auto row = core::runUntilComplete(songs.findById("song-0"));
    core::runUntilComplete(state->loadSongIntoEditor(*row));
    // The edit goes at the end of the body, away from the key line that changes elsewhere, so the
    // two changes can be merged. The round number keeps the edits distinct.
    state->controller().setValue(EditorValue::withCaret(state->text() + "\n[D]edit " + std::to_string(round++), 0));
    database::SongsCompanion newer;
    newer.id = std::string("song-0");
    // Swaps the key line for D and keeps the rest. The title line fills bytes 0 to 14, so the
    // search from 15 finds the newline that ends the key line, at 23, and the body starts at 24.
    newer.chordproText = "{title: Bench}\n{key: D}\n" + text.substr(text.find('\n', 15) + 1);
    // Written after the editor has loaded the row, so the stored text is newer than the one the
    // edit started from. Written earlier, it would leave nothing to merge.
    core::runUntilComplete(songs.writeSongRow(newer, true));
    st.ResumeTiming();
    auto outcome = core::runUntilComplete(state->saveEditorText());
    if (outcome.kind != SaveOutcome::Kind::saved) st.SkipWithError("the save did not merge");
  }
  state->unmount();
  st.SetLabel("5 KB, 10,000 songs");
}
BENCHMARK(BM_SaveWithMerge)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_Restore100Files(benchmark::State& st) {
  core::ScopedContainer container;
  Library library(songText(5'000));
  const fs::path folder = library.home->root() / "drafts";
  library::SongsDao songs(*library.db);
  for (auto _ : st) {
    st.PauseTiming();
    // Drops the drafts restored in the previous round; otherwise the count below could reach 100
    // without a single file being read.
    editorDrafts().clearAllEditorDrafts();
    for (int i = 0; i < 100; ++i) {
      // Ids run from song-0 to song-693 in steps of 7, all within the library, so each draft has a
      // live row to be found.
      const std::string id = "song-" + std::to_string(i * 7);
      writeDraftFile(folder / draftFileName(id),
                     EditorDraft(id, songText(5'000) + "edited", "before").toJson("t").dump());
    }
    EditorDraftMirror::Links links;
    // Looks rows up in the real database, so the time includes 100 queries. It holds songs by
    // reference, which outlives the mirror made in each round.
    links.findLiveRow = [&songs](std::string id) { return songs.findById(std::move(id)); };
    links.keepConflictCopy = [](std::string, std::string) -> core::Task<bool> { co_return false; };
    EditorDraftMirror mirror(editorDrafts(), folder, links);
    st.ResumeTiming();
    // The mirror isn't started; its restore is called directly, so only that is awaited here.
    core::runUntilComplete(mirror.restoreEditorDrafts());
    st.PauseTiming();
    if (editorDrafts().dirtyIds().size() != 100) st.SkipWithError("not every draft came back");
    st.ResumeTiming();
  }
  st.SetLabel("100 files of 5 KB");
}
BENCHMARK(BM_Restore100Files)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
