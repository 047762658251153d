// The song list's search scoring, filters and sort over the search keys built once per library.
#include "library/song_filter.h"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "chordpro/text_util.h"

namespace qzv::library {
namespace {

// Code points of a UTF-8 text (a malformed byte stands for itself).
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (i + extra >= s.size()) extra = 0;
    char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
    for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

// The sorted bigram multiset of a text: one "bigram" of the character itself for a one-character text.
std::vector<std::uint64_t> bigramsOf(std::string_view s) {
  const std::vector<char32_t> cps = codePoints(s);
  std::vector<std::uint64_t> out;
  if (cps.size() == 1) {
    out.push_back(static_cast<std::uint64_t>(cps[0]) | (std::uint64_t{0xFFFFFFFF} << 32));
  } else {
    out.reserve(cps.size());
    for (std::size_t i = 0; i + 1 < cps.size(); ++i)
      out.push_back((static_cast<std::uint64_t>(cps[i]) << 32) | cps[i + 1]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Matching each bigram of a with the first unused equal bigram of b counts min(count in a,
// count in b) per distinct bigram: a merge of the sorted multisets.
double diceOfSorted(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t matches = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++matches, ++i, ++j;
    }
  }
  return 2.0 * static_cast<double>(matches) / static_cast<double>(a.size() + b.size());
}

struct Query {
  std::string text;
  bool phrase = false;
  std::vector<std::string> words;
  std::vector<std::uint64_t> bigrams;
  std::vector<std::uint32_t> grams;
  bool active() const { return !text.empty(); }
};

bool isQuote(char32_t c) { return c == U'"' || c == U'\u201C' || c == U'\u201D' || c == U'\u201E'; }

std::size_t lastCodePointStart(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Signature bits of a text: every 1-, 2- and 3-byte run, hashed. A text contains a query only
// when its signature holds every run of the query's own (of the query's length, up to 3).
constexpr std::size_t signatureBits = 8192;
std::uint32_t gramHash(std::string_view g) {
  std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(g.size());
  for (char c : g) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return (h ^ (h >> 15)) % signatureBits;
}

std::vector<std::uint32_t> queryGrams(std::string_view q) {
  std::vector<std::uint32_t> out;
  const std::size_t n = std::min<std::size_t>(3, q.size());
  for (std::size_t i = 0; n > 0 && i + n <= q.size(); ++i) out.push_back(gramHash(q.substr(i, n)));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The query split at single spaces, empty pieces dropped.
std::vector<std::string> wordsOf(std::string_view rest) {
  std::vector<std::string> words;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    if (space != 0) words.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return words;
}

Query normalise(std::string_view raw) {
  Query q;
  q.text = chordpro::toLowerCase(chordpro::trimView(raw));
  const std::vector<char32_t> cps = codePoints(q.text);
  if (cps.size() >= 2 && isQuote(cps.front()) && isQuote(cps.back())) {
    std::string_view inner(q.text);
    const std::size_t lastStart = lastCodePointStart(inner);
    std::size_t firstLen = 1;
    while (firstLen < inner.size() && (static_cast<unsigned char>(inner[firstLen]) & 0xC0) == 0x80) ++firstLen;
    inner = inner.substr(firstLen, lastStart - firstLen);
    q.text = chordpro::trim(inner);
    q.phrase = true;
  }
  q.words = wordsOf(q.text);
  q.bigrams = bigramsOf(q.text);
  q.grams = queryGrams(q.text);
  return q;
}

int scoreField(std::string_view field, const std::vector<std::uint64_t>& fieldBigrams, const Query& q) {
  if (field.empty() || q.text.empty()) return 0;
  if (field == q.text) return 100;
  if (field.starts_with(q.text)) return 85;
  if (field.find(q.text) != std::string_view::npos) return 65;
  if (q.phrase) return 0;
  if (q.words.size() >= 2 &&
      std::all_of(q.words.begin(), q.words.end(), [&](const std::string& w) { return field.find(w) != std::string_view::npos; }))
    return 50;
  const double s = diceOfSorted(fieldBigrams, q.bigrams);
  if (s >= 0.35) return static_cast<int>(std::lround(40.0 * s));
  return 0;
}

int compareText(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code-point order.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <typename T>
int compareValues(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

struct SongSearchIndex::Keys {
  std::string title, artist, album, text;
  std::vector<std::uint64_t> titleBigrams, artistBigrams, albumBigrams;
  std::optional<std::string> sortArtist;
  std::bitset<signatureBits> signature;
};

int scoreSearchField(std::string_view field, std::string_view query, bool phrase) {
  Query q;
  q.text = std::string(query);
  q.phrase = phrase;
  q.words = wordsOf(q.text);
  q.bigrams = bigramsOf(q.text);
  return scoreField(field, bigramsOf(field), q);
}

double bigramSimilarity(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return 0.0;
  return diceOfSorted(bigramsOf(a), bigramsOf(b));
}

std::optional<std::string> sortArtistOf(const std::optional<std::string>& chordproText) {
  if (!chordproText || chordproText->empty()) return std::nullopt;
  std::string_view text(*chordproText);
  constexpr std::string_view word = "sortartist";
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size() || line[i] != '{') continue;
    ++i;
    while (i < line.size() && blank(line[i])) ++i;
    if (line.size() - i < word.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < word.size(); ++k)
      if ((line[i + k] | 0x20) != word[k]) same = false;  // ASCII letters in any case
    if (!same) continue;
    i += word.size();
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size() || line[i] != ':') continue;
    ++i;
    std::size_t j = line.size();
    while (j > i && blank(line[j - 1])) --j;
    if (j == i || line[j - 1] != '}') continue;
    const std::string_view value = line.substr(i, j - 1 - i);
    if (value.find('}') != std::string_view::npos) continue;
    std::string trimmed = chordpro::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

int compareSongsForSort(const SongSearchEntry& a, const SongSearchEntry& b, const SongSortState& sort,
                        const std::map<std::string, int>* positions, bool queryActive) {
  const int direction = sort.ascending ? 1 : -1;
  if (sort.field == SongSortField::setlistOrder && positions) {
    constexpr int missing = 1 << 30;
    auto position = [&](const Song& s) {
      const auto it = positions->find(s.id);
      return it == positions->end() ? missing : it->second;
    };
    return direction * compareValues(position(*a.song), position(*b.song));
  }
  if (queryActive && a.score != b.score) return a.score > b.score ? -1 : 1;
  int result = 0;
  switch (sort.field) {
    case SongSortField::lastModified: {
      const auto& ta = a.song->contentModifiedAt ? *a.song->contentModifiedAt : a.song->updatedAt;
      const auto& tb = b.song->contentModifiedAt ? *b.song->contentModifiedAt : b.song->updatedAt;
      result = compareValues(ta.microsSinceEpoch(), tb.microsSinceEpoch());
      break;
    }
    case SongSortField::title:
    case SongSortField::setlistOrder:
      result = compareText(a.titleKey, b.titleKey);
      break;
    case SongSortField::artist:
      result = compareText(a.sortArtistKey.value_or(a.artistKey), b.sortArtistKey.value_or(b.artistKey));
      break;
    case SongSortField::workflowStatus:
      result = compareValues(a.song->workflowStatus.value_or(0), b.song->workflowStatus.value_or(0));
      break;
  }
  return direction * result;
}

SongSearchIndex::SongSearchIndex(std::shared_ptr<const std::vector<Song>> songs) : songs_(std::move(songs)) {
  if (!songs_) songs_ = std::make_shared<const std::vector<Song>>();
  keys_.reserve(songs_->size());
  for (const Song& song : *songs_) {
    auto k = std::make_unique<Keys>();
    k->title = chordpro::toLowerCase(song.title);
    k->artist = chordpro::toLowerCase(song.artist);
    if (song.album) k->album = chordpro::toLowerCase(*song.album);
    if (song.chordproText) {
      k->text = chordpro::toLowerCase(*song.chordproText);
      if (k->text.find("sortartist") != std::string::npos) {
        if (auto sortArtist = sortArtistOf(song.chordproText)) k->sortArtist = chordpro::toLowerCase(*sortArtist);
      }
    }
    k->titleBigrams = bigramsOf(k->title);
    k->artistBigrams = bigramsOf(k->artist);
    k->albumBigrams = bigramsOf(k->album);
    const std::string_view t(k->text);
    for (std::size_t i = 0; i < t.size(); ++i)
      for (std::size_t n = 1; n <= 3 && i + n <= t.size(); ++n) k->signature.set(gramHash(t.substr(i, n)));
    keys_.push_back(std::move(k));
  }
}

SongSearchIndex::~SongSearchIndex() = default;

bool SongSearchIndex::textContains(std::size_t i, std::string_view query, const std::vector<std::uint32_t>& grams) const {
  const Keys& k = *keys_[i];
  if (k.text.empty()) return false;
  for (std::uint32_t g : grams)
    if (!k.signature.test(g)) return false;
  ++textsRead_;
  return k.text.find(query) != std::string::npos;
}

std::string_view SongSearchIndex::sortArtistKey(std::size_t i) const {
  const Keys& k = *keys_[i];
  return k.sortArtist ? std::string_view(*k.sortArtist) : std::string_view(k.artist);
}

FilteredSongs filterAndSortSongs(const SongSearchIndex& index, const SongFilterInput& input) {
  const Query q = normalise(input.query);
  const bool queryActive = q.active();

  std::optional<std::map<std::string, int>> positions;
  if (input.setlistEntries) {
    positions.emplace();
    for (const database::SetlistSong& entry : *input.setlistEntries)
      (*positions)[entry.songId] = static_cast<int>(entry.position);
  }
  const bool hasInclude = std::any_of(input.tagFilter.begin(), input.tagFilter.end(),
                                      [](const auto& e) { return e.second == settings::TagFilterMode::include; });

  std::vector<SongSearchEntry> kept;
  const std::vector<Song>& songs = index.songs();
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const Song& song = songs[i];
    if (positions && !positions->contains(song.id)) continue;
    if (!input.ignoreArchiveState && song.archivedAt.has_value() != input.showArchived) continue;
    if (input.bandFilter) {
      const auto it = input.bandOfSong.find(song.id);
      if (it == input.bandOfSong.end() || it->second != *input.bandFilter) continue;
    }
    const SongSearchIndex::Keys& k = index.keys(i);
    int score = 0;
    if (queryActive) {
      score = std::max({scoreField(k.title, k.titleBigrams, q), scoreField(k.artist, k.artistBigrams, q),
                        scoreField(k.album, k.albumBigrams, q)});
      // The text counts only where it would raise the score.
      if (score < 30 && index.textContains(i, q.text, q.grams)) score = 30;
      if (score == 0) continue;
    }
    if (input.minRating > 0 && song.rating.value_or(0) < input.minRating) continue;
    if (input.workflowStatus > 0 && song.workflowStatus.value_or(0) != input.workflowStatus) continue;
    if (!input.tagFilter.empty()) {
      if (hasInclude && !input.tagIndex.includedSongIds.contains(song.id)) continue;
      if (input.tagIndex.excludedSongIds.contains(song.id)) continue;
    }
    SongSearchEntry entry{&song, score, k.title, k.artist, std::nullopt};
    if (input.sortState.field == SongSortField::artist && k.sortArtist) entry.sortArtistKey = *k.sortArtist;
    kept.push_back(entry);
  }

  const std::map<std::string, int>* positionsPtr = positions ? &*positions : nullptr;
  std::stable_sort(kept.begin(), kept.end(), [&](const SongSearchEntry& a, const SongSearchEntry& b) {
    return compareSongsForSort(a, b, input.sortState, positionsPtr, queryActive) < 0;
  });
  FilteredSongs out{index.shared(), {}};
  out.songs.reserve(kept.size());
  for (const SongSearchEntry& e : kept) out.songs.push_back(e.song);
  return out;
}

}  // namespace qzv::library
