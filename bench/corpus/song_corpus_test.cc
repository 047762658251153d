// The generated songs keep the shape the benchmarks count on: the same bytes for the same seed
// (and a shorter corpus is the start of a longer one), the sizes and kinds of content in their
// proportions, and every song read by the program's ChordPro reader with the title it names.
#include "corpus/song_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "chordpro/parser.h"

namespace qzv::bench {
namespace {

double share(const std::vector<CorpusSong>& songs, const auto& has) {
  return static_cast<double>(std::count_if(songs.begin(), songs.end(), has)) / songs.size();
}
bool holds(const CorpusSong& song, std::string_view what) { return song.chordPro.find(what) != std::string::npos; }

TEST(SongCorpus, TheSameSeedGivesTheSameSongsAndAShortCorpusIsTheStartOfALongOne) {
  const auto songs = songbookCorpus(400);
  const auto again = songbookCorpus(100);
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].chordPro, songs[i].chordPro) << i;
    EXPECT_EQ(again[i].id, songs[i].id) << i;
  }
  EXPECT_NE(songbookCorpus(1, 7)[0].chordPro, songs[0].chordPro);
  std::vector<std::string> ids;
  for (const auto& s : songs) ids.push_back(s.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.front().size(), 36u);
}

TEST(SongCorpus, SizesAndContentAreInTheirProportions) {
  const auto songs = songbookCorpus(1000);
  const auto smaller = [&](std::size_t bytes) {
    return share(songs, [bytes](const CorpusSong& s) { return s.chordPro.size() < bytes; });
  };
  EXPECT_NEAR(smaller(200), 0.25, 0.03);
  EXPECT_GT(smaller(2000), 0.5);
  EXPECT_LT(smaller(500), 0.5);
  EXPECT_NEAR(1 - smaller(4000), 0.10, 0.03);
  EXPECT_EQ(smaller(100), 0);
  EXPECT_EQ(smaller(9217), 1);
  const auto notAscii = [](const CorpusSong& s) {
    return std::any_of(s.chordPro.begin(), s.chordPro.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  };
  // The songs written as songs (the files of directives are counted below).
  std::vector<CorpusSong> written;
  std::copy_if(songs.begin(), songs.end(), std::back_inserter(written), [](const CorpusSong& s) { return !s.mostlyDirectives; });
  EXPECT_NEAR(share(written, notAscii), 0.25, 0.04);
  EXPECT_NEAR(share(written, [](const CorpusSong& s) { return holds(s, "{define:"); }), 1.0 / 6, 0.03);
  EXPECT_NEAR(share(written, [](const CorpusSong& s) { return holds(s, "{start_of_tab}") || holds(s, "{sot}"); }),
              1.0 / 7, 0.03);
  EXPECT_NEAR(share(written, [](const CorpusSong& s) { return holds(s, "{start_of_grid"); }), 1.0 / 8, 0.03);
  for (const char* some : {"{new_song}", "{columns: 2}", "{transpose: ", "{start_of_textblock}", "{capo: ", "{tempo: ",
                           "{time: ", "{duration: ", "{subtitle: ", "m7b5/"})
    EXPECT_GT(share(written, [some](const CorpusSong& s) { return holds(s, some); }), 0) << some;

  // An eighth of the files are short and mostly directives, and every kind of directive is among them.
  std::vector<CorpusSong> sheets;
  std::copy_if(songs.begin(), songs.end(), std::back_inserter(sheets), [](const CorpusSong& s) { return s.mostlyDirectives; });
  EXPECT_NEAR(static_cast<double>(sheets.size()) / songs.size(), 0.125, 0.03);
  for (const auto& sheet : sheets) {
    EXPECT_LT(sheet.chordPro.size(), 1400u) << sheet.chordPro;
    // Most lines are directives or the lines of a block (a tab, a grid, ABC) rather than lyrics.
    int lines = 0, lyrics = 0;
    for (std::size_t at = 0; at < sheet.chordPro.size();) {
      const std::size_t end = std::min(sheet.chordPro.find('\n', at), sheet.chordPro.size());
      const std::string_view line(sheet.chordPro.data() + at, end - at);
      ++lines;
      lyrics += line.find('[') != std::string_view::npos && line.find('{') == std::string_view::npos &&
                line.find('|') == std::string_view::npos;
      at = end + 1;
    }
    EXPECT_LE(lyrics * 3, lines) << sheet.chordPro;
  }
  for (const char* some : {"{define: ", " fingers ", "{chord: ", "Chords: ", "{textfont: ", "{chordsize: ", "colour: ",
                           "{meta: ", "{comment: ", "{comment_italic: ", "{comment_box: ", ":|", "{start_of_grid",
                           "{start_of_tab}", "{image: src=", "{start_of_abc}", "\\\n", "ποτάμι", "երգ", "नदी", "река"})
    EXPECT_GT(share(sheets, [some](const CorpusSong& s) { return holds(s, some); }), 0) << some;

  const auto library = libraryCorpus(300);
  EXPECT_EQ(share(library, [](const CorpusSong& s) { return s.chordPro.size() < 1000 || s.chordPro.size() > 4096; }), 0);
  EXPECT_EQ(share(library, [](const CorpusSong& s) { return holds(s, "{new_song}"); }), 0);
}

TEST(SongCorpus, EverySongReadsWithTheTitleItNames) {
  for (const auto& song : songbookCorpus(300)) {
    const auto parsed = chordpro::parseChordPro(song.chordPro);
    EXPECT_EQ(parsed.meta("title").value_or(""), song.title) << song.chordPro;
    EXPECT_FALSE(parsed.sections.empty()) << song.chordPro;
  }
}

}  // namespace
}  // namespace qzv::bench
