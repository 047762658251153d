// The song list's search scoring, filters and sort over the search keys built once per library.
#include "library/song_filter.h"

#include <string.h>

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

// Signature bits of a text: its 3-byte runs, hashed, in one signature, and its 1- and 2-byte runs
// in a smaller one. A text contains a query only when the signature of the query's length holds
// every run of the query's own (3-byte runs for queries of 3 bytes or more): a query that no text
// holds is mostly told apart without reading any text.
constexpr std::size_t signatureBits = 8192;
constexpr std::size_t shortSignatureBits = 2048;
std::uint32_t gramHash(std::string_view g, std::size_t bits) {
  std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(g.size());
  for (char c : g) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return (h ^ (h >> 15)) % bits;
}

std::vector<std::uint32_t> queryGrams(std::string_view q) {
  std::vector<std::uint32_t> out;
  const std::size_t n = std::min<std::size_t>(3, q.size());
  const std::size_t bits = n == 3 ? signatureBits : shortSignatureBits;
  for (std::size_t i = 0; n > 0 && i + n <= q.size(); ++i) out.push_back(gramHash(q.substr(i, n), bits));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The first place of `query` in `text` from `from` on (glibc's memmem: a two-way search that
// reads a text faster than a scan for the query's first letter).
std::size_t findIn(std::string_view text, std::string_view query, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* found = memmem(text.data() + from, text.size() - from, query.data(), query.size());
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

// Dense ranks of keys in a stable order: equal keys share a rank.
template <class Key>
std::vector<std::uint32_t> denseRanks(std::size_t n, Key key) {
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  std::vector<std::uint32_t> rank(n);
  std::uint32_t r = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && key(order[k - 1]) < key(order[k])) ++r;
    rank[order[k]] = r;
  }
  return rank;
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
  std::bitset<shortSignatureBits> shortSignature;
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
    for (std::size_t i = 0; i < t.size(); ++i) {
      for (std::size_t n = 1; n <= 2 && i + n <= t.size(); ++n) k->shortSignature.set(gramHash(t.substr(i, n), shortSignatureBits));
      if (i + 3 <= t.size()) k->signature.set(gramHash(t.substr(i, 3), signatureBits));
    }
    keys_.push_back(std::move(k));
  }
  // The sort keys as ranks, so that a keystroke sorts numbers.
  const std::size_t n = songs_->size();
  titleRank_ = denseRanks(n, [this](std::uint32_t i) { return std::string_view(keys_[i]->title); });
  artistRank_ = denseRanks(n, [this](std::uint32_t i) { return sortArtistKey(i); });
  modifiedRank_ = denseRanks(n, [this](std::uint32_t i) {
    const Song& s = (*songs_)[i];
    return (s.contentModifiedAt ? *s.contentModifiedAt : s.updatedAt).microsSinceEpoch();
  });
  hitAt_.assign(n, kUnknownHit);
}

SongSearchIndex::~SongSearchIndex() = default;

void SongSearchIndex::beginTextSearch(std::string_view query) const {
  // A query that extends the last one keeps what is known: a text without the shorter query lacks
  // the longer one too, and the longer one can first occur only where the shorter one does.
  const bool extends = !lastQuery_.empty() && query.size() >= lastQuery_.size() && query.starts_with(lastQuery_);
  if (!extends) std::fill(hitAt_.begin(), hitAt_.end(), kUnknownHit);
  lastQuery_ = std::string(query);
}

bool SongSearchIndex::textContains(std::size_t i, std::string_view query, const std::vector<std::uint32_t>& grams) const {
  const Keys& k = *keys_[i];
  std::int32_t& known = hitAt_[i];
  if (known == kNoHit) return false;
  if (k.text.empty()) {
    known = kNoHit;
    return false;
  }
  if (query.size() >= 3) {
    for (std::uint32_t g : grams)
      if (!k.signature.test(g)) {
        known = kNoHit;
        return false;
      }
  } else {
    for (std::uint32_t g : grams)
      if (!k.shortSignature.test(g)) {
        known = kNoHit;
        return false;
      }
  }
  ++textsRead_;
  const std::string_view text(k.text);
  std::size_t at;
  if (known >= 0) {
    // The shorter query's first place: the longer one is there, or further on.
    const auto from = static_cast<std::size_t>(known);
    at = text.compare(from, query.size(), query) == 0 ? from : findIn(text, query, from + 1);
  } else {
    at = findIn(text, query, 0);
  }
  known = at == std::string_view::npos ? kNoHit : static_cast<std::int32_t>(at);
  return at != std::string_view::npos;
}

std::string_view SongSearchIndex::sortArtistKey(std::size_t i) const {
  const Keys& k = *keys_[i];
  return k.sortArtist ? std::string_view(*k.sortArtist) : std::string_view(k.artist);
}

FilteredSongs filterAndSortSongs(const SongSearchIndex& index, const SongFilterInput& input) {
  const Query q = normalise(input.query);
  const bool queryActive = q.active();
  if (queryActive) index.beginTextSearch(q.text);

  std::optional<std::map<std::string, int>> positions;
  if (input.setlistEntries) {
    positions.emplace();
    for (const database::SetlistSong& entry : *input.setlistEntries)
      (*positions)[entry.songId] = static_cast<int>(entry.position);
  }
  const TagFilterIndex& tagIndex = input.tagIndexRef ? *input.tagIndexRef : input.tagIndex;
  const bool hasInclude = std::any_of(input.tagFilter.begin(), input.tagFilter.end(),
                                      [](const auto& e) { return e.second == settings::TagFilterMode::include; });

  // Kept songs with their scores; the cheap filters come first, the scores only for what passes.
  std::vector<std::pair<std::uint32_t, int>> kept;
  const std::vector<Song>& songs = index.songs();
  kept.reserve(songs.size());
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const Song& song = songs[i];
    if (!input.ignoreArchiveState && song.archivedAt.has_value() != input.showArchived) continue;
    if (input.minRating > 0 && song.rating.value_or(0) < input.minRating) continue;
    if (input.workflowStatus > 0 && song.workflowStatus.value_or(0) != input.workflowStatus) continue;
    if (positions && !positions->contains(song.id)) continue;
    if (input.bandFilter) {
      const auto it = input.bandOfSong.find(song.id);
      if (it == input.bandOfSong.end() || it->second != *input.bandFilter) continue;
    }
    if (!input.tagFilter.empty()) {
      if (hasInclude && !tagIndex.includedSongIds.contains(song.id)) continue;
      if (tagIndex.excludedSongIds.contains(song.id)) continue;
    }
    int score = 0;
    if (queryActive) {
      const SongSearchIndex::Keys& k = index.keys(i);
      score = std::max({scoreField(k.title, k.titleBigrams, q), scoreField(k.artist, k.artistBigrams, q),
                        scoreField(k.album, k.albumBigrams, q)});
      // The text counts only where it would raise the score.
      if (score < 30 && index.textContains(i, q.text, q.grams)) score = 30;
      if (score == 0) continue;
    }
    kept.emplace_back(static_cast<std::uint32_t>(i), score);
  }

  FilteredSongs out{index.shared(), {}};
  out.songs.reserve(kept.size());
  if (positions && input.sortState.field == SongSortField::setlistOrder) {
    // By set-list position (the score does not count).
    std::vector<SongSearchEntry> entries;
    entries.reserve(kept.size());
    for (const auto& [i, score] : kept) entries.push_back({&songs[i], score, {}, {}, std::nullopt});
    std::stable_sort(entries.begin(), entries.end(), [&](const SongSearchEntry& a, const SongSearchEntry& b) {
      return compareSongsForSort(a, b, input.sortState, &*positions, queryActive) < 0;
    });
    for (const auto& e : entries) out.songs.push_back(e.song);
    return out;
  }
  // One number per song: the score first (with a query), then the field's rank in the sort's
  // direction, then the library order, which keeps equal keys as they came.
  const std::vector<std::uint32_t>* rank = nullptr;
  switch (input.sortState.field) {
    case SongSortField::lastModified: rank = &index.modifiedRanks(); break;
    case SongSortField::artist: rank = &index.artistRanks(); break;
    case SongSortField::title:
    case SongSortField::setlistOrder: rank = &index.titleRanks(); break;
    case SongSortField::workflowStatus: break;
  }
  std::vector<std::uint64_t> order;
  order.reserve(kept.size());
  for (const auto& [i, score] : kept) {
    std::uint64_t key = rank ? (*rank)[i] : static_cast<std::uint64_t>(songs[i].workflowStatus.value_or(0) & 0xFF);
    if (!input.sortState.ascending) key = 0xFFFFFFF - key;
    const std::uint64_t scoreKey = queryActive ? static_cast<std::uint64_t>(127 - std::clamp(score, 0, 127)) : 0;
    order.push_back((scoreKey << 56) | (key << 28) | i);
  }
  std::sort(order.begin(), order.end());
  for (std::uint64_t o : order) out.songs.push_back(&songs[o & 0xFFFFFFF]);
  return out;
}

}  // namespace qzv::library
