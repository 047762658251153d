// Writes the generated songs for a program outside the project (a peer of a benchmark) or for a
// start of the program:
//   song_corpus folder <folder> [songs] [seed]       songbook files as <folder>/song-0001.cho, ...
//   song_corpus library <database file> [songs] [seed]  library songs through the change-logged insert
// Prints the corpus's shape (describeCorpus).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "corpus/song_corpus.h"
#include "corpus/song_corpus_library.h"

int main(int argc, char** argv) {
  using namespace qzv::bench;
  const std::string what = argc > 2 ? argv[1] : "";
  if (what != "folder" && what != "library") {
    std::fprintf(stderr, "usage: %s folder|library <path> [songs] [seed]\n", argv[0]);
    return 2;
  }
  const int count = argc > 3 ? std::atoi(argv[3]) : 1000;
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : kCorpusSeed;
  try {
    const auto songs = what == "folder" ? songbookCorpus(count, seed) : libraryCorpus(count, seed);
    if (what == "folder") writeChordProFolder(songs, argv[2]);
    else writeLibraryFile(argv[2], songs);
    std::printf("%s\n", describeCorpus(songs).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
