// The song list's search scoring, filters and sort over the search keys built once per library.
#include "library/song_filter.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <array>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
double diceOfSorted(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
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

// A 128-bit summary of a bigram multiset: bit (hash of the bigram) per distinct bigram. Two texts
// share a bigram only where their masks share its bit, so the masks bound the Dice coefficient
// from above without the merge.
struct BigramMask {
  std::uint64_t bits[2] = {0, 0};
};
unsigned bigramBit(std::uint64_t bigram) {
  bigram ^= bigram >> 29;
  bigram *= 0xbf58476d1ce4e5b9ull;
  return static_cast<unsigned>(bigram >> 57);  // 0..127
}
BigramMask maskOf(const std::vector<std::uint64_t>& bigrams) {
  BigramMask m;
  for (std::uint64_t b : bigrams) {
    const unsigned bit = bigramBit(b);
    m.bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  return m;
}

struct Query {
  std::string text;
  bool phrase = false;
  std::vector<std::string> words;
  std::vector<std::uint64_t> bigrams;
  BigramMask mask;
  std::uint8_t countAtBit[128] = {};  // how many of the query's bigrams fall on each mask bit
  // A field holds the text (of two characters or more) only when its mask covers `mask`, and
  // every word (all of two characters or more) only when it covers `wordsMask`.
  bool maskTells = false, wordsMaskTells = false;
  BigramMask wordsMask;
  bool active() const { return !text.empty(); }
  void setBigrams(std::vector<std::uint64_t> b) {
    bigrams = std::move(b);
    mask = maskOf(bigrams);
    for (std::uint64_t g : bigrams) {
      std::uint8_t& c = countAtBit[bigramBit(g)];
      if (c < 255) ++c;
    }
  }
};

// No more than this many bigrams of the query can match the field's.
std::size_t matchBound(const BigramMask& field, const Query& q) {
  std::size_t bound = 0;
  for (int w = 0; w < 2; ++w) {
    for (std::uint64_t both = field.bits[w] & q.mask.bits[w]; both != 0; both &= both - 1)
      bound += q.countAtBit[w * 64 + std::countr_zero(both)];
  }
  return bound;
}

bool isQuote(char32_t c) { return c == U'"' || c == U'\u201C' || c == U'\u201D' || c == U'\u201E'; }

std::size_t lastCodePointStart(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Text signatures: the 3-byte runs of each text, hashed to one of `signatureBits` bits, and its
// 2-byte runs to one of `shortSignatureBits` (a query of one byte reads the bitmaps of bytes). A text contains a query only when its signature
// holds every run of the query's own (3-byte runs for queries of 3 bytes or more). The index keeps
// the signatures bit-sliced: per bit, one bitmap over all songs, so that a query ANDs a few
// bitmaps to find its candidate songs and a query that no text holds reads none. A query with
// a run of word bytes is narrowed further by the words that hold it (`narrowByWords`).
constexpr unsigned signatureShift = 11, shortSignatureShift = 9;
constexpr std::size_t signatureBits = std::size_t{1} << signatureShift;
constexpr std::size_t shortSignatureBits = std::size_t{1} << shortSignatureShift;
// The bit of a run of one to three bytes: its bytes and length packed into one number, hashed by
// a multiplication whose top bits are taken.
inline std::uint32_t runBit(const char* p, std::size_t n, unsigned shift) {
  std::uint32_t v = static_cast<std::uint32_t>(n) << 24;
  for (std::size_t k = 0; k < n; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[k])) << (8 * k);
  return (v * 0x9E3779B1u) >> (32 - shift);
}

// Letters, digits and any non-ASCII byte, by byte value (a look-up: the texts are read byte by
// byte while the index is built, and the comparisons' branches went wrong at every word's end).
constexpr std::array<bool, 256> kWordBytes = [] {
  std::array<bool, 256> t{};
  for (int u = 0; u < 256; ++u) t[u] = u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z');
  return t;
}();
bool isWordByte(char c) { return kWordBytes[static_cast<unsigned char>(c)]; }

// Calls f(run) for each run of word bytes of a text, in order.
template <class F>
void forEachWordRun(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    if (!isWordByte(text[i])) {
      ++i;
      continue;
    }
    const std::size_t from = i;
    while (i < text.size() && isWordByte(text[i])) ++i;
    f(text.substr(from, i - from));
  }
}

// The signature bits of a query's runs, and whether they are short-signature bits.
std::vector<std::uint32_t> queryGrams(std::string_view q, bool& shortGrams) {
  std::vector<std::uint32_t> out;
  const std::size_t n = std::min<std::size_t>(3, q.size());
  shortGrams = n < 3;
  const unsigned shift = n == 3 ? signatureShift : shortSignatureShift;
  for (std::size_t i = 0; n > 0 && i + n <= q.size(); ++i) out.push_back(runBit(q.data() + i, n, shift));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalFolded(const char* text, const char* lowered, std::size_t k) {
  for (std::size_t j = 0; j < k; ++j)
    if (foldAscii(text[j]) != lowered[j]) return false;
  return true;
}

#if defined(__SSE2__)
// Sixteen ASCII bytes with their capitals lowered.
__m128i foldAscii16(__m128i a) {
  const __m128i capital = _mm_and_si128(_mm_cmpgt_epi8(a, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(a, _mm_set1_epi8('Z' + 1)));
  return _mm_or_si128(a, _mm_and_si128(capital, _mm_set1_epi8(0x20)));
}
#endif

// The first place of `query` in `text` from `from` on; with `Fold`, in an ASCII text read with its
// capitals lowered (the query is lower-cased). Sixteen places at a time: where the first
// and the last byte of the query both match, the bytes between are compared (a text of a few
// kilobytes is read at memory speed, and a two-byte coincidence is rare in song texts).
template <bool Fold = false>
std::size_t findIn(std::string_view text, std::string_view query, std::size_t from) {
  const std::size_t k = query.size();
  if (from > text.size() || k > text.size() - from) return std::string_view::npos;
  if (k == 0) return from;
  const char* h = text.data();
  const char* const n = query.data();
  const std::size_t last = text.size() - k;  // the last place the query can start
  std::size_t i = from;
#if defined(__SSE2__)
  if (k >= 3) {
    // The first two bytes and the last: common letters pair up far less often than they occur.
    const __m128i first = _mm_set1_epi8(n[0]);
    const __m128i second = _mm_set1_epi8(n[1]);
    const __m128i final = _mm_set1_epi8(n[k - 1]);
    for (; i + 16 <= last + 1; i += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 1));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + k - 1));
      if constexpr (Fold) a = foldAscii16(a), a1 = foldAscii16(a1), b = foldAscii16(b);
      const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(a1, second));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(both, _mm_cmpeq_epi8(b, final))));
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
        if (Fold ? equalFolded(h + at + 2, n + 2, k - 3) : memcmp(h + at + 2, n + 2, k - 3) == 0) return at;
      }
    }
  } else if (k == 2) {
    const __m128i first = _mm_set1_epi8(n[0]);
    const __m128i final = _mm_set1_epi8(n[1]);
    for (; i + 16 <= last + 1; i += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 1));
      if constexpr (Fold) a = foldAscii16(a), b = foldAscii16(b);
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
      if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  if (i > last) return std::string_view::npos;
  if constexpr (Fold) {
    for (; i <= last; ++i)
      if (equalFolded(h + i, n, k)) return i;
    return std::string_view::npos;
  }
  const void* found = memmem(h + i, text.size() - i, n, k);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - h) : std::string_view::npos;
}

// One sort field's order: the songs sorted by key, equal keys in library order, and per place
// whether the key equals the one at the place before.
struct FieldOrder {
  std::vector<std::uint32_t> order;
  std::vector<std::uint8_t> tie;
};

// The dense ranks of an order (equal keys share a rank), per song.
std::vector<std::uint32_t> ranksOf(const FieldOrder& o) {
  std::vector<std::uint32_t> rank(o.order.size());
  std::uint32_t r = 0;
  for (std::size_t k = 0; k < o.order.size(); ++k) {
    if (k > 0 && !o.tie[k]) ++r;
    rank[o.order[k]] = r;
  }
  return rank;
}

template <class Key>
FieldOrder sortedOrder(std::size_t n, Key key) {
  FieldOrder o;
  o.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) o.order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(o.order.begin(), o.order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  o.tie.resize(n);
  for (std::size_t k = 1; k < n; ++k) o.tie[k] = !(key(o.order[k - 1]) < key(o.order[k]));
  return o;
}

// Per place in the library before: the song's place now when it is kept, else -1. `nowAt` maps a
// place in the library before to the song's place now (-1: removed), `changed` lists the songs
// (by their place now) whose key or place among the others may differ, `wasAt` their places before.
std::vector<std::int32_t> keptPlaces(std::vector<std::int32_t> nowAt, const std::vector<std::uint32_t>& changed,
                                     const std::vector<std::int32_t>& wasAt) {
  std::vector<std::int32_t> keptAt(std::move(nowAt));
  for (const std::uint32_t i : changed)
    if (wasAt[i] >= 0) keptAt[static_cast<std::size_t>(wasAt[i])] = -1;
  return keptAt;
}

// Songs kept side by side: the songs [now, now + length) were [was, was + length) before.
struct KeptRun {
  std::uint32_t now, was, length;
};

// The runs of the songs kept (`wasAt`: per song, its place before or -1), or none when there are
// more than `most`: after an edit of a few songs, the others are a few runs that are copied whole.
std::optional<std::vector<KeptRun>> keptRuns(const std::vector<std::int32_t>& wasAt, std::size_t most) {
  std::vector<KeptRun> runs;
  for (std::size_t i = 0; i < wasAt.size(); ++i) {
    const std::int32_t j = wasAt[i];
    if (j < 0) continue;
    if (!runs.empty() && runs.back().now + runs.back().length == i && runs.back().was + runs.back().length == static_cast<std::uint32_t>(j)) {
      ++runs.back().length;
      continue;
    }
    if (runs.size() == most) return std::nullopt;
    runs.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), 1});
  }
  return runs;
}

// The order after a few songs changed, and its dense ranks per song (`rank`): `previousOrder` is
// the order of the library before (by `previousKey`, with the ranks `previousRank`), `keptAt` is
// from `keptPlaces`, and `changed` lists the songs whose key or place among the others may differ.
// The other songs keep their order and, where they stay neighbours, their ties; each changed one
// is merged in at the place a binary search of the order before gives, so that keys are compared
// only around the changed songs. One pass over the order before writes the order and its ties.
// When every kept song keeps its rank (no key came in or went out before it), the ranks are the
// ones before copied in the kept songs' runs (`runs`, when given); else they are written per song.
template <class Key, class PreviousKey>
FieldOrder patchedOrder(const std::vector<std::uint32_t>& previousOrder, const std::vector<std::uint8_t>& previousTie,
                        const std::vector<std::uint32_t>& previousRank, const std::vector<std::int32_t>& keptAt,
                        const std::vector<KeptRun>* runs, std::vector<std::uint32_t> changed, Key key,
                        PreviousKey previousKey, std::vector<std::uint32_t>& rank) {
  const auto kept = [&](std::uint32_t j) { return keptAt[j] >= 0; };
  std::sort(changed.begin(), changed.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto ka = key(a), kb = key(b);
    return ka < kb || (!(kb < ka) && a < b);
  });
  // Where each changed song goes: before the first kept song of the order before that sorts after it.
  std::vector<std::size_t> goesAt(changed.size() + 1);
  for (std::size_t c = 0; c < changed.size(); ++c) {
    const auto k = key(changed[c]);
    auto at = static_cast<std::size_t>(
        std::partition_point(previousOrder.begin(), previousOrder.end(), [&](std::uint32_t j) { return previousKey(j) < k; }) -
        previousOrder.begin());
    while (at < previousOrder.size() && !(k < previousKey(previousOrder[at])) &&
           !(kept(previousOrder[at]) && keptAt[previousOrder[at]] > static_cast<std::int32_t>(changed[c])))
      ++at;
    goesAt[c] = at;
  }
  goesAt[changed.size()] = previousOrder.size();
  // Written by index into vectors sized once (no growth, no bit pushed per song).
  FieldOrder o;
  const std::size_t most = keptAt.size() + changed.size();
  o.order.resize(most);
  o.tie.resize(most);
  rank.resize(most);
  std::uint32_t* const order = o.order.data();
  std::uint8_t* const tie = o.tie.data();
  std::uint32_t* const ranks = rank.data();
  const std::uint32_t* const before = previousOrder.data();
  const std::uint8_t* const beforeTie = previousTie.data();
  const std::int32_t* const keptNow = keptAt.data();
  std::size_t out = 0;
  std::uint32_t r = 0, rankBefore = 0;  // the rank now, and the rank before at the place walked
  bool sameRanks = true;                // every kept song so far keeps its rank
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changedRanks;
  const auto walk = [&](auto perSong) {
    constexpr bool kRankPerSong = decltype(perSong)::value;
    // A song whose neighbour before is not the one it had: its tie comes from comparing the keys.
    const auto placeCompared = [&](std::uint32_t i) {
      const bool t = out > 0 && !(key(order[out - 1]) < key(i));
      r += out > 0 && !t;
      order[out] = i;
      tie[out] = t;
      if constexpr (kRankPerSong) ranks[i] = r;
      ++out;
    };
    std::size_t k = 0;
    for (std::size_t m = 0;; ++m) {
      // The kept songs up to the next changed one's place: a kept song after the kept one it
      // followed before keeps its tie (and the difference of its rank from the one before).
      bool afterKept = false;
      for (const std::size_t end = goesAt[m]; k < end; ++k) {
        if constexpr (!kRankPerSong) rankBefore += k > 0 && !beforeTie[k];
        const std::int32_t now = keptNow[before[k]];
        if (now < 0) {
          afterKept = false;
          continue;
        }
        const auto i = static_cast<std::uint32_t>(now);
        if (!afterKept) {
          placeCompared(i);
          if constexpr (!kRankPerSong) sameRanks = sameRanks && r == rankBefore;
          afterKept = true;
          continue;
        }
        const bool t = beforeTie[k] != 0;
        r += !t;
        order[out] = i;
        tie[out] = t;
        if constexpr (kRankPerSong) ranks[i] = r;
        ++out;
      }
      if (m == changed.size()) break;
      placeCompared(changed[m]);
      if constexpr (!kRankPerSong) changedRanks.emplace_back(changed[m], r);
    }
  };
  if (runs) {
    walk(std::false_type{});
  } else {
    walk(std::true_type{});
  }
  o.order.resize(out);
  o.tie.resize(out);
  rank.resize(out);
  if (runs && sameRanks) {
    for (const KeptRun& run : *runs)
      std::copy_n(previousRank.begin() + run.was, run.length, rank.begin() + run.now);
    for (const auto& [i, changedRank] : changedRanks) rank[i] = changedRank;
  } else if (runs) {
    std::uint32_t dense = 0;
    for (std::size_t p = 0; p < out; ++p) {
      dense += p > 0 && !tie[p];
      rank[order[p]] = dense;
    }
  }
  return o;
}

// `v` made `n` elements whose bytes all are `byte`, by one memset (a fill of a value given at run
// time is an element-by-element loop in this build, and the follow fills several per song).
template <class T>
void assignBytes(std::vector<T>& v, std::size_t n, unsigned char byte) {
  static_assert(std::is_trivially_copyable_v<T>);
  v.clear();
  v.resize(n);
  if (n != 0) memset(v.data(), byte, n * sizeof(T));
}

// For each song of `now`, its place in `was` (-1 for a new song), and which songs may have
// changed their place among the others. The lists are walked side by side: a song added,
// removed or moved (an edited song goes to the top) is set aside until its partner turns up, so
// that a few such changes cost a walk of both lists. False when too many songs were set aside
// for that to pay: then every song was found through a map, and `moved` means nothing.
bool matchSongs(const std::vector<Song>& was, const std::vector<Song>& now, std::vector<std::int32_t>& wasAt,
                std::vector<std::uint8_t>& moved) {
  constexpr std::size_t kAside = 256;
  const std::size_t n = now.size(), m = was.size();
  wasAt.assign(n, -1);
  moved.assign(n, false);
  std::vector<std::uint8_t> taken(m, false);
  auto pair = [&](std::size_t i, std::size_t j, bool out) {
    if (taken[j]) return;  // an id twice in one list: the later one is new
    taken[j] = true;
    wasAt[i] = static_cast<std::int32_t>(j);
    moved[i] = out;
  };
  std::unordered_map<std::string_view, std::size_t> asideNow, asideWas;
  std::size_t j = 0;
  bool walked = true;
  for (std::size_t i = 0; i < n && walked; ++i) {
    const std::string_view id = now[i].id;
    for (;;) {
      if (j < m && was[j].id == id) {
        pair(i, j++, false);
        break;
      }
      if (const auto it = asideWas.find(id); it != asideWas.end()) {
        pair(i, it->second, true);
        asideWas.erase(it);
        break;
      }
      if (j < m) {
        if (const auto it = asideNow.find(was[j].id); it != asideNow.end()) {
          pair(it->second, j++, true);
          asideNow.erase(it);
          continue;
        }
        if (j + 1 < m && was[j + 1].id == id) {  // was[j] removed, or moved further down
          asideWas.emplace(was[j].id, j);
          ++j;
          continue;
        }
      }
      asideNow.emplace(id, i);
      break;
    }
    walked = asideNow.size() + asideWas.size() <= kAside;
  }
  if (walked) {
    for (; j < m; ++j) asideWas.emplace(was[j].id, j);
    for (const auto& [id, i] : asideNow) {
      if (const auto it = asideWas.find(id); it != asideWas.end()) pair(i, it->second, true);
    }
    return true;
  }
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(m);
  for (std::size_t k = 0; k < m; ++k) at.emplace(was[k].id, k);
  std::fill(taken.begin(), taken.end(), false);
  for (std::size_t i = 0; i < n; ++i) {
    wasAt[i] = -1;
    if (const auto it = at.find(now[i].id); it != at.end()) pair(i, it->second, true);
  }
  return false;
}

// The same from an edit of the list: the songs it does not name are paired in order without
// being read; the ones it puts in are paired by id with the ones it takes out, and count as
// moved. False when the edit does not fit the two lists.
bool followEdit(const std::vector<Song>& was, const std::vector<Song>& now, const SongListEdit& edit,
                std::vector<std::int32_t>& wasAt, std::vector<std::uint8_t>& moved, std::vector<std::uint8_t>& putIn) {
  const std::size_t n = now.size(), m = was.size();
  if (m < edit.removedAt.size() || n < edit.insertedAt.size() || n - edit.insertedAt.size() != m - edit.removedAt.size())
    return false;
  std::vector<std::uint8_t> takenOut;
  assignBytes(takenOut, m, 0);
  assignBytes(putIn, n, 0);
  for (std::uint32_t j : edit.removedAt) {
    if (j >= m || takenOut[j]) return false;
    takenOut[j] = true;
  }
  for (std::uint32_t i : edit.insertedAt) {
    if (i >= n || putIn[i]) return false;
    putIn[i] = true;
  }
  assignBytes(wasAt, n, 0xFF);  // -1
  assignBytes(moved, n, 0);
  for (std::size_t i = 0, j = 0; i < n; ++i) {
    if (putIn[i]) continue;
    while (takenOut[j]) ++j;
    wasAt[i] = static_cast<std::int32_t>(j++);
  }
  std::unordered_map<std::string_view, std::size_t> out;
  for (std::uint32_t j : edit.removedAt) out.emplace(was[j].id, j);
  for (std::uint32_t i : edit.insertedAt) {
    moved[i] = true;
    if (const auto it = out.find(now[i].id); it != out.end()) {
      wasAt[i] = static_cast<std::int32_t>(it->second);
      out.erase(it);  // an id twice in one list: the later one is new
    }
  }
  return true;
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
  q.setBigrams(bigramsOf(q.text));
  q.maskTells = codePoints(q.text).size() >= 2;
  q.wordsMaskTells = !q.words.empty();
  for (const std::string& w : q.words) {
    const std::vector<std::uint64_t> b = bigramsOf(w);
    if (codePoints(w).size() < 2) q.wordsMaskTells = false;
    const BigramMask m = maskOf(b);
    q.wordsMask.bits[0] |= m.bits[0], q.wordsMask.bits[1] |= m.bits[1];
  }
  return q;
}

bool covers(const BigramMask& field, const BigramMask& query) {
  return (query.bits[0] & ~field.bits[0]) == 0 && (query.bits[1] & ~field.bits[1]) == 0;
}

// The score of a field that holds the query or its words: 100 equal, 85 prefix, 65 contained, 50
// all words (not in phrase mode), else 0.
// With the field's bigram mask, the texts are compared only where the mask allows a hit.
int exactScore(std::string_view field, const Query& q, const BigramMask* fieldMask = nullptr) {
  if (field.empty() || q.text.empty()) return 0;
  const std::size_t k = q.text.size();
  const bool whole = !fieldMask || !q.maskTells || covers(*fieldMask, q.mask);
  if (whole) {
    if (field.size() >= k && field[0] == q.text[0] && memcmp(field.data(), q.text.data(), k) == 0)
      return field.size() == k ? 100 : 85;
    if (field.size() > k && field.find(q.text, 1) != std::string_view::npos) return 65;
  }
  if (q.phrase) return 0;
  if (fieldMask && q.wordsMaskTells && !covers(*fieldMask, q.wordsMask)) return 0;
  if (q.words.size() >= 2 &&
      std::all_of(q.words.begin(), q.words.end(), [&](const std::string& w) { return field.find(w) != std::string_view::npos; }))
    return 50;
  return 0;
}

// The highest likeness score (14..40) the field could reach from its bigram mask, or 0 when it
// cannot reach the threshold.
int likenessBound(std::size_t fieldBigramCount, const BigramMask& fieldMask, const Query& q) {
  if (q.phrase || fieldBigramCount == 0 || q.bigrams.empty()) return 0;
  const double total = static_cast<double>(fieldBigramCount + q.bigrams.size());
  const std::size_t bound = std::min({matchBound(fieldMask, q), fieldBigramCount, q.bigrams.size()});
  const double best = 2.0 * static_cast<double>(bound) / total;
  if (best < 0.35) return 0;  // not alike enough even at best
  return static_cast<int>(std::lround(40.0 * best));
}

int likenessScore(std::span<const std::uint64_t> fieldBigrams, const Query& q) {
  const double s = diceOfSorted(fieldBigrams, q.bigrams);
  return s >= 0.35 ? static_cast<int>(std::lround(40.0 * s)) : 0;
}

int scoreField(std::string_view field, const std::vector<std::uint64_t>& fieldBigrams, const BigramMask& fieldMask,
               const Query& q) {
  if (const int exact = exactScore(field, q)) return exact;
  if (field.empty() || !likenessBound(fieldBigrams.size(), fieldMask, q)) return 0;
  return likenessScore(fieldBigrams, q);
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

// The counting sort both postings are built with: `items` (key, value) by bucket, a bucket being
// the key's low bits (`buckets` a power of two). Calls place(at, item) with each item's place in
// bucket order and gives each bucket's start (buckets + 1 offsets).
template <class Place>
std::vector<std::uint32_t> placeByBucket(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& items,
                                         std::size_t buckets, Place&& place) {
  std::vector<std::uint32_t> starts(buckets + 1, 0);
  for (const auto& item : items) ++starts[(item.first & (buckets - 1)) + 1];
  for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  for (const auto& item : items) place(next[item.first & (buckets - 1)]++, item);
  return starts;
}

// Keys (word ids) with the slots of one chunk that go with each, in one sorted run of entries (a
// sub, when the entries have bits for one, is a second key that an entry names beside its slot). An entry
// holds its key's quotient by the number of buckets, its sub and its slot; a key's bucket is the
// rest, and the entries of a bucket are side by side in ascending order after the bucket's start.
// A look-up reads the bucket's start and the few entries next to it: no record per key, no free
// place, no block of its own, one number an entry and a few bits a key for the starts.
// A (key, sub) that many slots of the chunk hold keeps one entry, which names a bitmap of them.
// A chunk's postings are made afresh when one of its songs changes (the kept slots' entries with
// the changed slots' new ones).
template <class Entry, unsigned kSubBits, unsigned kLowBits, std::size_t kPerBucket>
class KeyPostings {
 public:
  static constexpr std::size_t kSlots = SongSearchIndex::kChunkSlots, kWords = kSlots / 64;
  // The low kLowBits bits of an entry: a slot, or (with kDense set) the number of a bitmap.
  static constexpr std::uint64_t kDense = std::uint64_t{1} << (kLowBits - 1), kLowMask = (std::uint64_t{1} << kLowBits) - 1;
  static constexpr unsigned kValueBits = kSubBits + kLowBits, kQuotientBits = sizeof(Entry) * 8 - kValueBits;
  // A (key, sub) held by this many slots or more keeps them as a bitmap (no larger then).
  static constexpr std::size_t kDenseFrom = kWords * 8 / sizeof(Entry) + 1, kMostDense = kDense;
  static_assert(kSlots <= kDense && kQuotientBits >= 16);
  // One entry of a chunk before it is placed: the key, and the sub << kLowBits | the slot.
  using Item = std::pair<std::uint32_t, std::uint64_t>;
  static std::uint64_t valueOf(std::uint64_t sub, std::size_t slot) { return (sub << kLowBits) | slot; }

  // Sets the bits of the key's slots in a chunk's words, of the entries whose sub `wanted` takes.
  template <class Wanted>
  void addTo(std::uint32_t key, std::uint64_t* words, Wanted wanted) const {
    if (entryCount() == 0) return;
    const std::size_t bucket = key & mask();
    const auto quotient = static_cast<Entry>(key >> shift_);
    for (std::uint32_t p = starts_[bucket], end = starts_[bucket + 1]; p != end; ++p) {
      const Entry e = entryAt(p);
      const auto q = static_cast<Entry>(e >> kValueBits);
      if (q < quotient) continue;
      if (q > quotient) return;
      if (!wanted(static_cast<std::uint64_t>(e >> kLowBits) & ((std::uint64_t{1} << kSubBits) - 1))) continue;
      const std::uint64_t low = e & kLowMask;
      if (low & kDense) {
        const std::uint64_t* bits = bitmaps_.data() + (low & ~kDense) * kWords;
        for (std::size_t w = 0; w < kWords; ++w) words[w] |= bits[w];
      } else {
        words[low / 64] |= std::uint64_t{1} << (low & 63);
      }
    }
  }
  // Asks the processor for what a look-up of the key reads: first its bucket's start, then (once
  // that is at hand) its entries. A query that looks keys up in every chunk asks a chunk or two
  // ahead, so that the chunks' misses overlap instead of following each other.
  void prefetchStart(std::uint32_t key) const {
    if (entryCount() != 0) __builtin_prefetch(&starts_[key & mask()]);
  }
  void prefetchEntries(std::uint32_t key) const {
    if (entryCount() == 0) return;
    const std::uint32_t start = starts_[key & mask()];
    __builtin_prefetch(entries_.data() + start);
  }
  // Calls f(item) for every entry of the chunk, a bitmap's slots one by one.
  template <class F>
  void forEachItem(F&& f) const {
    for (std::size_t bucket = 0; bucket + 1 < starts_.size(); ++bucket) {
      for (std::uint32_t p = starts_[bucket]; p < starts_[bucket + 1]; ++p) {
        const Entry e = entryAt(p);
        const auto key = static_cast<std::uint32_t>((static_cast<std::uint64_t>(e >> kValueBits) << shift_) | bucket);
        const std::uint64_t value = e & ((std::uint64_t{1} << kValueBits) - 1), low = value & kLowMask;
        if (!(low & kDense)) {
          f(Item{key, value});
          continue;
        }
        const std::uint64_t* bits = bitmaps_.data() + (low & ~kDense) * kWords;
        for (std::size_t w = 0; w < kWords; ++w)
          for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) f(Item{key, (value & ~kLowMask) | (w * 64 + std::countr_zero(b))});
      }
    }
  }
  // The postings of `items` (each once, in any order): one counting pass that gives the buckets'
  // starts, one that places the entries, a sort of each bucket's few, and one that puts the
  // slots of a (key, sub) that many hold into a bitmap.
  static KeyPostings built(const std::vector<Item>& items) {
    KeyPostings out;
    if (items.empty()) return out;
    std::uint32_t maxKey = 0;
    for (const Item& item : items) maxKey = std::max(maxKey, item.first);
    const auto keyBits = static_cast<unsigned>(std::bit_width(maxKey));
    const auto bucketBits = static_cast<unsigned>(std::bit_width(std::max<std::size_t>(1, items.size() / kPerBucket)) - 1);
    out.shift_ = std::max(bucketBits, keyBits > kQuotientBits ? keyBits - kQuotientBits : 0u);
    const std::size_t buckets = std::size_t{1} << out.shift_;
    std::vector<Entry> entries(items.size());
    auto starts = placeByBucket(items, buckets, [&](std::uint32_t at, const Item& item) {
      entries[at] = static_cast<Entry>((static_cast<Entry>(item.first >> out.shift_) << kValueBits) |
                                       static_cast<Entry>(item.second));
    });
    for (std::size_t b = 0; b < buckets; ++b) std::sort(entries.begin() + starts[b], entries.begin() + starts[b + 1]);
    // A (key, sub)'s run of entries that would take more room than a bitmap becomes one entry
    // naming its bitmap.
    const std::size_t denseFrom = kDenseFrom;
    std::size_t to = 0, bitmapCount = 0;
    std::uint32_t from = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::uint32_t end = starts[b + 1];
      starts[b] = static_cast<std::uint32_t>(to);
      while (from < end) {
        std::uint32_t runEnd = from + 1;
        const Entry group = entries[from] >> kLowBits;
        while (runEnd < end && (entries[runEnd] >> kLowBits) == group) ++runEnd;
        if (runEnd - from >= denseFrom && bitmapCount < kMostDense) {
          out.bitmaps_.resize((bitmapCount + 1) * kWords, 0);
          std::uint64_t* bits = out.bitmaps_.data() + bitmapCount * kWords;
          for (std::uint32_t p = from; p < runEnd; ++p) {
            const std::uint64_t slot = entries[p] & kLowMask;
            bits[slot / 64] |= std::uint64_t{1} << (slot & 63);
          }
          entries[to++] = static_cast<Entry>((group << kLowBits) | static_cast<Entry>(kDense | bitmapCount++));
        } else {
          for (std::uint32_t p = from; p < runEnd; ++p) entries[to++] = entries[p];
        }
        from = runEnd;
      }
    }
    starts[buckets] = static_cast<std::uint32_t>(to);
    entries.resize(to);
    entries.shrink_to_fit();
    out.bitmaps_.shrink_to_fit();
    out.starts_ = std::move(starts);
    out.entries_ = std::move(entries);
    return out;
  }

  // The same where a few slots changed (`changed`: the chunk's changed slots as bits), from the
  // postings before and the changed slots' new items: bucket by bucket, the old entries of other
  // slots are copied and the new ones merged in; a (key, sub) with a bitmap keeps it, its changed
  // slots cleared and its new ones set. Built afresh when a new key does not fit the buckets, or
  // when the buckets would hold four times the entries they were made for (a chunk that grew).
  static KeyPostings patched(const KeyPostings& old, const std::uint64_t (&changed)[kWords], std::vector<Item> added) {
    const auto isChanged = [&](std::uint64_t slot) { return (changed[slot / 64] >> (slot & 63) & 1) != 0; };
    const auto fits = [&](const Item& item) { return (std::uint64_t{item.first} >> old.shift_) >> kQuotientBits == 0; };
    const bool outgrown = old.entryCount() + added.size() > 4 * kPerBucket * (std::size_t{1} << old.shift_);
    if (old.entryCount() == 0 || outgrown || !std::all_of(added.begin(), added.end(), fits)) {
      old.forEachItem([&](const Item& item) {
        if (!isChanged(item.second & (kSlots - 1))) added.push_back(item);
      });
      return built(added);
    }
    KeyPostings out;
    out.shift_ = old.shift_;
    out.bitmaps_ = old.bitmaps_;
    for (std::size_t b = 0; b * kWords < out.bitmaps_.size(); ++b)
      for (std::size_t w = 0; w < kWords; ++w) out.bitmaps_[b * kWords + w] &= ~changed[w];
    const std::size_t buckets = std::size_t{1} << old.shift_;
    // The new entries by bucket and in order.
    std::vector<std::pair<std::uint32_t, Entry>> fresh;
    fresh.reserve(added.size());
    for (const Item& item : added)
      fresh.emplace_back(static_cast<std::uint32_t>(item.first & (buckets - 1)),
                         static_cast<Entry>((static_cast<Entry>(item.first >> old.shift_) << kValueBits) | static_cast<Entry>(item.second)));
    std::sort(fresh.begin(), fresh.end());
    out.starts_.resize(buckets + 1);
    const std::vector<Entry>& oldEntries = old.entries_;
    out.entries_.reserve(oldEntries.size() + fresh.size());
    auto next = fresh.begin();
    for (std::size_t b = 0; b < buckets; ++b) {
      out.starts_[b] = static_cast<std::uint32_t>(out.entries_.size());
      const Entry* from = oldEntries.data() + old.starts_[b];
      const Entry* const end = oldEntries.data() + old.starts_[b + 1];
      for (; next != fresh.end() && next->first == b; ++next) {
        const Entry e = next->second;
        // A (key, sub) with a bitmap in this bucket takes the slot there.
        const Entry* dense = std::find_if(from, end, [&](Entry o) { return (o >> kLowBits) == (e >> kLowBits) && (o & kDense); });
        if (dense != end) {
          const std::uint64_t slot = e & kLowMask;
          out.bitmaps_[(*dense & kLowMask & ~kDense) * kWords + slot / 64] |= std::uint64_t{1} << (slot & 63);
          continue;
        }
        for (; from != end && *from < e; ++from)
          if ((*from & kDense) || !isChanged(*from & kLowMask)) out.entries_.push_back(*from);
        out.entries_.push_back(e);
      }
      for (; from != end; ++from)
        if ((*from & kDense) || !isChanged(*from & kLowMask)) out.entries_.push_back(*from);
    }
    out.starts_[buckets] = static_cast<std::uint32_t>(out.entries_.size());
    out.entries_.shrink_to_fit();
    return out;
  }

 private:
  std::size_t mask() const { return (std::size_t{1} << shift_) - 1; }
  std::size_t entryCount() const { return entries_.size(); }
  Entry entryAt(std::size_t p) const { return entries_[p]; }
  unsigned shift_ = 0;                  // the number of buckets is 1 << shift_
  std::vector<std::uint32_t> starts_;   // per bucket, where its entries start; then where the last ends
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> bitmaps_;  // kWords words each
};

// A chunk's words (runs of word bytes) with their slots (no sub).
using WordPostings = KeyPostings<std::uint32_t, 0, 13, 16>;

// A number in bytes of seven bits each, the lowest first, the high bit set on every byte but the last.
inline void putVarint(std::vector<unsigned char>& out, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<unsigned char>(v | 0x80));
  out.push_back(static_cast<unsigned char>(v));
}
inline std::size_t varintSize(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}
inline std::uint64_t readVarint(const unsigned char*& p) {
  if (*p < 0x80) return *p++;
  std::uint64_t v = 0;
  unsigned shift = 0;
  unsigned char b;
  do {
    b = *p++;
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
  } while (b & 0x80);
  return v;
}

// Keys (piece ids) with, per key, its subs (the pieces after it) and the slots of one chunk that
// go with each, packed: most (key, sub)s of a chunk are held by one slot or a few, and a library's
// small vocabulary makes many of them. A directory lists the chunk's keys by bucket (a key's
// bucket is its low bits; a bucket's keys side by side after its start), each naming where its
// groups start in one run of bytes, which holds the keys' groups in the directory's order. A group
// is its sub (as its distance from the sub before), then either its length in bytes << 1 and its
// slots, ascending, each as its distance from the one before, or 1 and a bitmap of the chunk's
// slots (where that is shorter, or the slots are many). Every number but the bitmap's is kept in 7-bit bytes.
// A chunk's postings are made afresh when one of its songs changes (the kept slots' entries with
// the changed slots' new ones).
class PackedPostings {
 public:
  static constexpr std::size_t kSlots = SongSearchIndex::kChunkSlots, kWords = kSlots / 64;
  static constexpr unsigned kLowBits = 14;
  static constexpr std::size_t kKeysPerBucket = 4;
  static constexpr std::size_t kBitmapBytes = kWords * 8;
  // A group of this many slots or more keeps a bitmap, though its distances would take less room:
  // the bitmap is read in a few words, the distances one by one.
  static constexpr std::size_t kBitmapFrom = 32;
  // One entry of a chunk before it is placed: the key, and the sub << kLowBits | the slot.
  using Item = std::pair<std::uint32_t, std::uint64_t>;
  static std::uint64_t valueOf(std::uint64_t sub, std::size_t slot) { return (sub << kLowBits) | slot; }

  // Sets the bits of the key's slots in a chunk's words, of the groups whose sub `wanted` takes.
  template <class Wanted>
  void addTo(std::uint32_t key, std::uint64_t* words, Wanted wanted) const {
    const unsigned char *p = nullptr, *end = nullptr;
    if (!find(key, p, end)) return;
    for (Group g{}; p < end; p = g.end) {
      g = groupAt(p, g.sub);
      if (wanted(g.sub)) g.addSlotsTo(words);
    }
  }
  // Asks the processor for what a look-up of the key reads: first its bucket's start, then (once
  // that is at hand) its directory entries. A query that looks keys up in every chunk asks a chunk
  // or two ahead, so that the chunks' misses overlap instead of following each other.
  void prefetchStart(std::uint32_t key) const {
    if (!directory_.empty()) __builtin_prefetch(&starts_[key & mask()]);
  }
  void prefetchEntries(std::uint32_t key) const {
    if (!directory_.empty()) __builtin_prefetch(directory_.data() + starts_[key & mask()]);
  }
  // Then (once those are at hand) the key's first groups.
  void prefetchGroups(std::uint32_t key) const {
    const unsigned char *p = nullptr, *end = nullptr;
    if (find(key, p, end)) __builtin_prefetch(p);
  }
  // Calls f(item) for every slot of every group, key by key.
  template <class F>
  void forEachItem(F&& f) const {
    for (std::size_t d = 0; d < directory_.size(); ++d) forEachItemOf(d, f);
  }
  // The postings of `items` (each once, in any order): the items by bucket (one counting pass,
  // one that places them, a sort of each bucket's), then written key by key.
  static PackedPostings built(const std::vector<Item>& items) {
    PackedPostings out;
    if (items.empty()) return out;
    std::uint32_t maxKey = 0;
    for (const Item& item : items) maxKey = std::max(maxKey, item.first);
    std::size_t keys = 0;
    {
      std::vector<std::uint64_t> seen(maxKey / 64 + 1, 0);
      for (const Item& item : items) {
        std::uint64_t& word = seen[item.first / 64];
        const std::uint64_t bit = std::uint64_t{1} << (item.first & 63);
        keys += (word & bit) == 0;
        word |= bit;
      }
    }
    out.shift_ = static_cast<unsigned>(std::bit_width(std::max<std::size_t>(1, keys / kKeysPerBucket)) - 1);
    const std::size_t buckets = std::size_t{1} << out.shift_;
    std::vector<Item> placed(items.size());
    const auto at = placeByBucket(items, buckets, [&](std::uint32_t to, const Item& item) { placed[to] = item; });
    out.starts_.assign(buckets + 1, 0);
    out.directory_.reserve(keys);
    for (std::size_t b = 0; b < buckets; ++b) {
      std::sort(placed.begin() + at[b], placed.begin() + at[b + 1]);
      out.starts_[b] = static_cast<std::uint32_t>(out.directory_.size());
      for (std::uint32_t from = at[b]; from < at[b + 1];) {
        std::uint32_t to = from + 1;
        while (to < at[b + 1] && placed[to].first == placed[from].first) ++to;
        out.putKey(placed.data() + from, placed.data() + to);
        from = to;
      }
    }
    out.starts_[buckets] = static_cast<std::uint32_t>(out.directory_.size());
    out.bytes_.shrink_to_fit();
    return out;
  }
  // One item that an edit takes out of a chunk (the slot's text no longer holds it) or puts in.
  struct Change {
    Item item;
    bool added;
    std::size_t bucketIn(std::size_t mask) const { return item.first & mask; }
  };
  // The same where a few slots changed, from the postings before and the items the changed slots'
  // texts no longer hold (`gone`) and newly hold (`added`), each once: bucket by bucket and key by
  // key, the bytes of the keys that no change touches are copied as they lie (the ones between
  // two touched keys in one run), and of a touched key only its touched groups are written again
  // (the others copied); a key left without a slot is dropped. Built afresh when the buckets would
  // hold four times the keys they were made for (a chunk that grew).
  static PackedPostings patched(const PackedPostings& old, const std::vector<Item>& gone, const std::vector<Item>& added) {
    const std::size_t buckets = std::size_t{1} << old.shift_, mask = buckets - 1;
    if (old.directory_.empty() || old.directory_.size() + added.size() > 4 * kKeysPerBucket * buckets) {
      std::vector<Item> items = added;
      std::vector<Item> goneSorted = gone;
      std::sort(goneSorted.begin(), goneSorted.end());
      old.forEachItem([&](const Item& item) {
        if (!std::binary_search(goneSorted.begin(), goneSorted.end(), item)) items.push_back(item);
      });
      return built(items);
    }
    std::vector<Change> changes;
    changes.reserve(gone.size() + added.size());
    for (const Item& item : gone) changes.push_back({item, false});
    for (const Item& item : added) changes.push_back({item, true});
    std::sort(changes.begin(), changes.end(), [mask](const Change& a, const Change& b) {
      const std::size_t ba = a.bucketIn(mask), bb = b.bucketIn(mask);
      return ba != bb ? ba < bb : a.item < b.item;
    });
    PackedPostings out;
    out.shift_ = old.shift_;
    out.starts_.assign(buckets + 1, 0);
    out.directory_.reserve(old.directory_.size() + added.size());
    out.bytes_.reserve(old.bytes_.size() + 2 * added.size() + kBitmapBytes);
    const auto oldBegin = [&](std::size_t d) {
      return d < old.directory_.size() ? static_cast<std::uint32_t>(old.directory_[d]) : old.bytes_.size();
    };
    std::size_t copiedTo = 0;  // the old bytes before this are in out.bytes_ (or were written again)
    // The old bytes up to where directory entry d starts, as they lie.
    const auto copyUpTo = [&](std::size_t d) {
      const std::size_t to = oldBegin(d);
      out.bytes_.insert(out.bytes_.end(), old.bytes_.begin() + static_cast<std::ptrdiff_t>(copiedTo),
                        old.bytes_.begin() + static_cast<std::ptrdiff_t>(to));
      copiedTo = to;
    };
    // Directory entry d of a key whose bytes are copied as they lie: where they will lie, after
    // what was written before them in place of the old bytes.
    const auto moved = [&](std::size_t d) {
      const std::size_t at = static_cast<std::uint32_t>(old.directory_[d]) + out.bytes_.size() - copiedTo;
      return (old.directory_[d] & ~std::uint64_t{0xFFFFFFFF}) | at;
    };
    std::size_t next = 0;  // in changes
    for (std::size_t b = 0; b < buckets; ++b) {
      out.starts_[b] = static_cast<std::uint32_t>(out.directory_.size());
      std::uint32_t d = old.starts_[b];
      const std::uint32_t dEnd = old.starts_[b + 1];
      for (;;) {
        const bool fromOld = d < dEnd, fromChanges = next < changes.size() && changes[next].bucketIn(mask) == b;
        if (!fromChanges) {
          // The bucket's other keys: their bytes lie where they lay, moved by what was written
          // again before them.
          for (; d < dEnd; ++d) out.directory_.push_back(moved(d));
          break;
        }
        const std::uint32_t oldKey = fromOld ? static_cast<std::uint32_t>(old.directory_[d] >> 32) : 0;
        const std::uint32_t changedKey = changes[next].item.first;
        if (fromOld && oldKey < changedKey) {
          out.directory_.push_back(moved(d++));
          continue;
        }
        const std::size_t from = next;
        while (next < changes.size() && changes[next].item.first == changedKey) ++next;
        copyUpTo(d);
        const bool inOld = fromOld && oldKey == changedKey;
        out.putChangedKey(old, inOld ? d : kNone, changedKey, changes.data() + from, changes.data() + next);
        if (inOld) copiedTo = oldBegin(++d);
      }
    }
    copyUpTo(old.directory_.size());
    out.starts_[buckets] = static_cast<std::uint32_t>(out.directory_.size());
    out.bytes_.shrink_to_fit();
    return out;
  }

 private:
  // One group of a key's bytes: its sub, where its head and its slots (a bitmap or distances)
  // start, and where it ends.
  struct Group {
    std::uint64_t sub = 0;
    const unsigned char *head = nullptr, *slots = nullptr, *end = nullptr;
    bool bitmap = false;
    // Sets the bits of its slots in a chunk's words.
    void addSlotsTo(std::uint64_t* words) const {
      if (bitmap) {
        for (std::size_t w = 0; w < kWords; ++w) {
          std::uint64_t bits;
          memcpy(&bits, slots + w * 8, 8);
          words[w] |= bits;
        }
        return;
      }
      const unsigned char* p = slots;
      for (std::uint64_t slot = 0; p < end;) {
        slot += readVarint(p);
        words[slot / 64] |= std::uint64_t{1} << (slot & 63);
      }
    }
  };
  // The group whose bytes start at p, after the group of sub `sub` (0 before a key's first).
  static Group groupAt(const unsigned char* p, std::uint64_t sub) {
    Group g;
    g.sub = sub + readVarint(p);
    g.head = p;
    const std::uint64_t head = readVarint(p);
    g.bitmap = (head & 1) != 0;
    g.slots = p;
    g.end = p + (g.bitmap ? kBitmapBytes : head >> 1);
    return g;
  }
  // Calls f(item) for every slot of the groups of directory entry d.
  template <class F>
  void forEachItemOf(std::size_t d, F&& f) const {
    const auto key = static_cast<std::uint32_t>(directory_[d] >> 32);
    const unsigned char* const end = bytes_.data() + endOf(d);
    for (Group g{.end = bytes_.data() + static_cast<std::uint32_t>(directory_[d])}; g.end < end;) {
      g = groupAt(g.end, g.sub);
      std::uint64_t bits[kWords] = {};
      g.addSlotsTo(bits);
      for (std::size_t w = 0; w < kWords; ++w)
        for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) f(Item{key, valueOf(g.sub, w * 64 + std::countr_zero(b))});
    }
  }
  static constexpr std::size_t kNone = ~std::size_t{0};
  // Writes one group after the ones written: its sub (after `lastSub`), its slots (`bits`) as
  // distances or as the bitmap.
  void putGroup(std::uint64_t sub, std::uint64_t& lastSub, const std::uint64_t (&bits)[kWords]) {
    std::size_t count = 0, size = 0;
    for (std::size_t w = 0; w < kWords; ++w) count += static_cast<std::size_t>(std::popcount(bits[w]));
    std::uint64_t previous = 0;
    if (count < kBitmapFrom)  // else the bitmap, whatever the distances would take
      for (std::size_t w = 0; w < kWords; ++w)
        for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) {
          const std::uint64_t slot = w * 64 + std::countr_zero(b);
          size += varintSize(slot - previous), previous = slot;
        }
    putVarint(bytes_, sub - lastSub);
    lastSub = sub;
    if (count >= kBitmapFrom || size > kBitmapBytes) {
      putVarint(bytes_, 1);
      const std::size_t was = bytes_.size();
      bytes_.resize(was + kBitmapBytes);
      memcpy(bytes_.data() + was, bits, kBitmapBytes);
      return;
    }
    putVarint(bytes_, size << 1);
    previous = 0;
    for (std::size_t w = 0; w < kWords; ++w)
      for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) {
        const std::uint64_t slot = w * 64 + std::countr_zero(b);
        putVarint(bytes_, slot - previous), previous = slot;
      }
  }
  // Writes the groups of one key's items [from, to) (ascending) after the ones written, and its
  // directory entry.
  void putKey(const Item* from, const Item* to) {
    directory_.push_back((std::uint64_t{from->first} << 32) | bytes_.size());
    std::uint64_t lastSub = 0;
    while (from != to) {
      const std::uint64_t sub = from->second >> kLowBits;
      std::uint64_t bits[kWords] = {};
      for (; from != to && from->second >> kLowBits == sub; ++from) {
        const std::uint64_t slot = from->second & (kSlots - 1);
        bits[slot / 64] |= std::uint64_t{1} << (slot & 63);
      }
      putGroup(sub, lastSub, bits);
    }
  }
  // The same for a key of `old` (its directory entry d, or kNone for a new key) with the changes
  // [from, to) (of the key, ascending) made: a group that no change touches is copied, a touched
  // one written again from its slots with the changes made; no entry when it then holds no slot.
  void putChangedKey(const PackedPostings& old, std::size_t d, std::uint32_t key, const Change* from, const Change* to) {
    const std::size_t start = bytes_.size();
    directory_.push_back((std::uint64_t{key} << 32) | start);
    const unsigned char* p = d == kNone ? nullptr : old.bytes_.data() + static_cast<std::uint32_t>(old.directory_[d]);
    const unsigned char* const end = d == kNone ? nullptr : old.bytes_.data() + old.endOf(d);
    std::uint64_t oldSub = 0, lastSub = 0;
    while (p < end || from != to) {
      const std::uint64_t changedSub = from != to ? from->item.second >> kLowBits : ~std::uint64_t{0};
      std::uint64_t bits[kWords] = {};
      if (p < end) {
        const Group g = groupAt(p, oldSub);
        if (g.sub < changedSub) {
          // Untouched: its sub's distance from the one written before, then its bytes as they were.
          putVarint(bytes_, g.sub - lastSub);
          lastSub = oldSub = g.sub;
          bytes_.insert(bytes_.end(), g.head, g.end);
          p = g.end;
          continue;
        }
        if (g.sub == changedSub) {
          g.addSlotsTo(bits);
          oldSub = g.sub;
          p = g.end;
        }
      }
      for (; from != to && from->item.second >> kLowBits == changedSub; ++from) {
        const std::uint64_t slot = from->item.second & (kSlots - 1), bit = std::uint64_t{1} << (slot & 63);
        bits[slot / 64] = from->added ? bits[slot / 64] | bit : bits[slot / 64] & ~bit;
      }
      std::uint64_t any = 0;
      for (std::size_t w = 0; w < kWords; ++w) any |= bits[w];
      if (any != 0) putGroup(changedSub, lastSub, bits);
    }
    if (bytes_.size() == start) directory_.pop_back();
  }
  std::size_t mask() const { return (std::size_t{1} << shift_) - 1; }
  std::size_t endOf(std::size_t d) const {
    return d + 1 < directory_.size() ? static_cast<std::uint32_t>(directory_[d + 1]) : bytes_.size();
  }
  bool find(std::uint32_t key, const unsigned char*& p, const unsigned char*& end) const {
    if (directory_.empty()) return false;
    const std::size_t b = key & mask();
    for (std::uint32_t d = starts_[b], last = starts_[b + 1]; d != last; ++d) {
      if (directory_[d] >> 32 != key) continue;
      p = bytes_.data() + static_cast<std::uint32_t>(directory_[d]);
      end = bytes_.data() + endOf(d);
      return true;
    }
    return false;
  }
  unsigned shift_ = 0;                  // the number of buckets is 1 << shift_
  std::vector<std::uint32_t> starts_;   // per bucket, where its keys start in the directory; then where the last ends
  std::vector<std::uint64_t> directory_;  // per key, the key << 32 | where its groups start in bytes_
  std::vector<unsigned char> bytes_;
};

// A chunk's pieces with the pieces after them (the sub) and their slots.
using PairPostings = PackedPostings;

// Room for `extra` more elements in a container that only grows: a quarter more than it holds,
// not twice (the dictionaries' bytes and offsets are most of the index, and they are left as they
// grew).
template <class C>
void makeRoom(C& c, std::size_t extra) {
  if (c.size() + extra > c.capacity()) c.reserve(std::max(c.size() + extra, c.size() + c.size() / 4 + 1024));
}

// Ids by hash in an open-addressed table: each slot holds an id + 1 (0 is free) and the low 32 bits
// of the ids' hashes are kept by id (the slot's place comes from those bits, as the table holds fewer
// than 2^32 slots, and a match is confirmed by `same`). The texts' pieces, their runs of word bytes
// and the field values each keep one.
struct IdSlots {
  std::vector<std::uint32_t> slots;
  std::vector<std::uint32_t> hashes;  // by id, the low half of each hash

  // The id of hash `h` that `same` accepts, if there is one; `freeAt` is then the slot a new one
  // would take. The table grows first when it is half full.
  template <class Same>
  std::optional<std::uint32_t> find(std::uint64_t h, Same same, std::size_t& freeAt) {
    if (hashes.size() * 2 >= slots.size()) {
      std::vector<std::uint32_t> grown(std::max<std::size_t>(1024, slots.size() * 2), 0);
      for (std::uint32_t id = 0; id < hashes.size(); ++id) {
        std::size_t at = hashes[id] & (grown.size() - 1);
        while (grown[at] != 0) at = (at + 1) & (grown.size() - 1);
        grown[at] = id + 1;
      }
      slots = std::move(grown);
    }
    std::size_t at = h & (slots.size() - 1);
    for (; slots[at] != 0; at = (at + 1) & (slots.size() - 1)) {
      const std::uint32_t id = slots[at] - 1;
      if (hashes[id] == static_cast<std::uint32_t>(h) && same(id)) return id;
    }
    freeAt = at;
    return std::nullopt;
  }
  // The same without adding: no growth.
  template <class Same>
  std::optional<std::uint32_t> lookUp(std::uint64_t h, Same same) const {
    if (slots.empty()) return std::nullopt;
    for (std::size_t at = h & (slots.size() - 1);; at = (at + 1) & (slots.size() - 1)) {
      const std::uint32_t slot = slots[at];
      if (slot == 0) return std::nullopt;
      if (hashes[slot - 1] == static_cast<std::uint32_t>(h) && same(slot - 1)) return slot - 1;
    }
  }
  // A new id of hash `h` in the slot `find` gave.
  std::uint32_t add(std::uint64_t h, std::size_t freeAt) {
    const auto id = static_cast<std::uint32_t>(hashes.size());
    makeRoom(hashes, 1);
    hashes.push_back(static_cast<std::uint32_t>(h));
    slots[freeAt] = id + 1;
    return id;
  }
};

// The key of one character of a field: the character with 0xFFFFFFFF, as a one-character text's
// only bigram.
std::uint64_t unigramOf(char32_t cp) { return static_cast<std::uint64_t>(cp) | (std::uint64_t{0xFFFFFFFF} << 32); }

std::uint64_t hashOfWord(std::string_view w) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ w.size();
  std::size_t i = 0;
  for (; i + 8 <= w.size(); i += 8) {
    std::uint64_t v;
    memcpy(&v, w.data() + i, 8);
    h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  std::uint64_t v = 0;
  if (i < w.size()) memcpy(&v, w.data() + i, w.size() - i);  // an empty view's data may be null
  h = (h ^ v) * 0x94d049bb133111ebull;
  return h ^ (h >> 29);
}

// The words of the texts as runs of word bytes (letters, digits, any non-ASCII byte) between
// other bytes, with ids in order of first sight; it only grows, so the indexes that follow one
// library share it. A query of word bytes only is in a text exactly when it is in one of the
// text's words: the words that hold it are found in one sweep over all words side by side.
class RunWords {
 public:
  // The ids of a (lower-cased) text's words, each once.
  std::vector<std::uint32_t> wordsOf(std::string_view text) {
    std::vector<std::uint32_t> out;
    ++stamp_;
    // The words this text had already (listed already) are found in a small table of its own.
    std::array<std::pair<const char*, std::size_t>, 256> seen{};
    forEachWordRun(text, [&](std::string_view w) {
      const std::uint64_t h = hashOfWord(w);
      auto& had = seen[h & (seen.size() - 1)];
      if (had.first && had.second == w.size() && memcmp(had.first, w.data(), w.size()) == 0) return;
      had = {w.data(), w.size()};
      const std::uint32_t id = idOf(w, h);
      if (seenIn_[id] != stamp_) seenIn_[id] = stamp_, out.push_back(id);
    });
    return out;
  }
  // The ids of the words that hold `piece`; false when there are more than `most`.
  bool holding(std::string_view piece, std::size_t most, std::vector<std::uint32_t>& out) const {
    out.clear();
    for (std::size_t from = 0;;) {
      const std::size_t at = findIn(joined_, piece, from);
      if (at == std::string_view::npos) return true;
      const auto id = static_cast<std::uint32_t>(std::upper_bound(startOf_.begin(), startOf_.end(), at) - startOf_.begin() - 1);
      if (out.size() == most) return false;
      out.push_back(id);
      from = id + 1 < startOf_.size() ? startOf_[id + 1] : joined_.size();
    }
  }

 private:
  std::uint32_t idOf(std::string_view w, std::uint64_t h) {
    std::size_t at = 0;
    if (const auto id = ids_.find(h, [&](std::uint32_t id) { return wordAt(id) == w; }, at)) return *id;
    makeRoom(joined_, w.size() + 1);
    makeRoom(startOf_, 1);
    makeRoom(seenIn_, 1);
    joined_ += '\n';
    startOf_.push_back(static_cast<std::uint32_t>(joined_.size()));
    joined_ += w;
    seenIn_.push_back(0);
    return ids_.add(h, at);
  }
  std::string_view wordAt(std::uint32_t id) const {
    const std::size_t end = id + 1 < startOf_.size() ? startOf_[id + 1] - 1 : joined_.size();
    return std::string_view(joined_).substr(startOf_[id], end - startOf_[id]);
  }
  std::string joined_;                 // each word after a line break
  std::vector<std::uint32_t> startOf_;  // by id, where the word starts in joined_
  IdSlots ids_;                         // the words by hash
  std::vector<std::uint32_t> seenIn_;   // per word, the stamp of the last text that listed it
  std::uint32_t stamp_ = 0;
};

}  // namespace

struct SongSearchIndex::Keys {
  std::uint32_t title = 0, artist = 0, album = 0;  // the lower-cased fields, as field values
  // The lower-cased text when it is not the song's text with its ASCII capitals lowered. Such a
  // text (every ASCII one, and most others) is held once, by the song: it is read with its ASCII
  // capitals lowered (`foldsText`), and lowered anew where the index is built from it. It and the
  // lower-cased value of the text's {sortartist} line, if it has one, are one block side by side.
  std::uint32_t textSize = 0, sortArtistSize = 0;
  bool foldsText = false, hasSortArtist = false;
  std::unique_ptr<char[]> bytes;
  std::string_view text() const { return {bytes.get(), textSize}; }
  std::optional<std::string_view> sortArtist() const {
    if (!hasSortArtist) return std::nullopt;
    return std::string_view(bytes.get() + textSize, sortArtistSize);
  }
};

namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a text lowered is the text with its ASCII capitals lowered: an ASCII text, or one whose
// other letters have no capitals there (Devanagari, CJK, lower-case accents).
bool foldsTo(std::string_view text, std::string_view lowered) {
  if (text.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (foldAscii(text[i]) != lowered[i]) return false;
  return true;
}

// The lower-cased text that `keys` stand for: their own, or their song's ASCII text lowered into
// `scratch`.
std::string_view loweredText(const SongSearchIndex::Keys& keys, const Song& song, std::string& scratch) {
  if (!keys.foldsText) return keys.text();
  scratch.assign(*song.chordproText);
  for (char& c : scratch) c = foldAscii(c);
  return scratch;
}

}  // namespace

// The distinct lower-cased titles, artists and albums with their bigrams, by id in order of first
// sight, and per bigram and character the values that hold it. A keystroke counts, through those,
// how many of its keys each value holds, and scores only the values that hold enough of them,
// each once however many songs share it (an artist's or an album's songs); a likeness score comes
// from the count when the query's bigrams are distinct. It only grows, so the indexes that follow
// one library share it.
struct SongSearchIndex::FieldValues {
  std::uint32_t idOf(std::string text) {
    const std::uint64_t h = hashOfWord(text);
    std::size_t at = 0;
    if (const auto id = ids_.find(h, [&](std::uint32_t id) { return this->text(id) == text; }, at)) return *id;
    const std::vector<std::uint64_t> b = bigramsOf(text);
    const auto id = static_cast<std::uint32_t>(size());
    std::vector<std::uint64_t> grams = b;
    for (char32_t cp : codePoints(text)) grams.push_back(unigramOf(cp));
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    for (std::uint64_t g : grams) holding_[g].push_back(id);
    makeRoom(bigramCounts_, 1);
    bigramCounts_.push_back(static_cast<std::uint32_t>(b.size()));
    masks_.push_back(maskOf(b));
    texts_ += text;
    textAt_.push_back(texts_.size());
    return ids_.add(h, at);
  }
  std::size_t size() const { return masks_.size(); }
  std::string_view text(std::uint32_t id) const {
    return std::string_view(texts_).substr(textAt_[id], textAt_[id + 1] - textAt_[id]);
  }
  // How many bigrams the value's text has (its multiset is `bigramsOf` the text, made where a
  // likeness needs it matched).
  std::size_t bigramCount(std::uint32_t id) const { return bigramCounts_[id]; }
  const BigramMask& mask(std::uint32_t id) const { return masks_[id]; }
  // The values that hold a bigram (or, as `unigramOf`, a character), each once.
  std::span<const std::uint32_t> holding(std::uint64_t gram) const {
    const auto it = holding_.find(gram);
    return it == holding_.end() ? std::span<const std::uint32_t>() : std::span<const std::uint32_t>(it->second);
  }

 private:
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> holding_;
  IdSlots ids_;
  std::string texts_;                       // side by side, so that a keystroke reads them in a few sweeps
  std::vector<std::size_t> textAt_{0};      // by id, where its text starts; then where it ends
  std::vector<std::uint32_t> bigramCounts_;  // by id
  std::vector<BigramMask> masks_;
};

// The words of the texts and the pairs of neighbouring words. A text is read as its pieces
// between single spaces (a "word" here, however it looks: "[c]heart" is one, and two spaces in a
// row leave an empty one between them). Such a text holds a query of two pieces "a b" exactly
// when two neighbouring pieces x, y of it have x ending with a and y starting with b; a query of
// more pieces needs in addition the pieces between to be whole pieces of the text. A query
// without a line break can only end in a piece's last line and start in its first, so a piece
// that spans lines (a line's last word glued to the next line's first) is kept as those two
// lines, which other texts share, not as a piece of its own that few texts hold. Likewise a
// chord glued to a word ("[c]heart", "lo[g]ve") makes no piece of its own: a piece that comes
// first in a pair is kept as its part after its last ']' ("heart", "ve"), and one that comes
// second as its part up to its first '[' ("", "lo"), which hold every query piece without such
// a bracket that the whole piece holds there. Words get ids in order of first sight; the dictionary only grows, so the indexes that follow one library
// share it and keep the ids of the songs they take over. A pair is no entry of its own: each
// chunk keeps, per piece, the pieces after it in its texts (`PairPostings`).
// Word texts by id, their bytes side by side (a word costs its bytes and an offset, not a string
// of its own). A text read from it stays valid until the next word is added.
class WordTexts {
 public:
  std::string_view operator[](std::size_t id) const {
    return std::string_view(bytes_).substr(ends_[id] - length(id), length(id));
  }
  std::size_t size() const { return ends_.size(); }
  template <class It>
  void add(It first, It last) {
    makeRoom(bytes_, static_cast<std::size_t>(last - first));
    makeRoom(ends_, 1);
    bytes_.append(first, last);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }

 private:
  std::size_t length(std::size_t id) const { return ends_[id] - (id == 0 ? 0 : ends_[id - 1]); }
  std::string bytes_;
  std::vector<std::uint32_t> ends_;  // per word, where its bytes end
};

namespace {

// The part of a piece that a query's last piece without a '[' can start: the piece up to its first
// '['; and the part that a query's first piece without a ']' can end: the piece after its last ']'.
std::string_view headOf(std::string_view piece) { return piece.substr(0, piece.find('[')); }
std::string_view tailOf(std::string_view piece) {
  const std::size_t close = piece.rfind(']');
  return close == std::string_view::npos ? piece : piece.substr(close + 1);
}

}  // namespace

struct SongSearchIndex::WordPairs {
  WordTexts words;  // by id
  // The word ids in the order of their texts and of their texts read backwards: the words starting
  // (ending) with a text are one run of the first (second).
  // The backward order compares the words' own bytes from their ends: no reversed copies are kept.
  std::vector<std::uint32_t> byText, byReversed;
  RunWords runs;  // the words of the texts as runs of word bytes

  // Per piece, the chunks (by place) whose texts have held it before another piece: up to two,
  // else any chunk may. A piece that few texts hold (a rare word, a chord on a word) is in a
  // chunk or two, and a query that allows it looks it up in those alone instead of in every
  // chunk. The hints only grow: a chunk that no longer holds the piece is looked up in vain,
  // never missed.
  static constexpr std::uint64_t kAnyChunk = ~std::uint64_t{0};
  std::vector<std::uint64_t> pieceChunks;  // (first + 1) | (second + 1) << 32, 0 for none
  void notePieceInChunk(std::uint32_t piece, std::size_t chunk) {
    std::uint64_t& hint = pieceChunks[piece];
    const std::uint64_t c = chunk + 1;
    if (hint == kAnyChunk || (hint & 0xFFFFFFFF) == c || hint >> 32 == c) return;
    if ((hint & 0xFFFFFFFF) == 0) {
      hint |= c;
    } else if (hint >> 32 == 0) {
      hint |= c << 32;
    } else {
      hint = kAnyChunk;
    }
  }

  std::optional<std::uint32_t> findWord(std::string_view w) const {
    return wordIds_.lookUp(hashOf(w), [&](std::uint32_t id) { return words[id] == w; });
  }
  // The pairs of neighbouring pieces of a (lower-cased) text, each once and ascending, as the
  // first piece's id << 32 | the second's. A piece that spans lines stands as its last line
  // where it comes first in a pair and as its first line where it comes second, those lines as
  // their parts after the last ']' and up to the first '['.
  std::vector<std::uint64_t> pairsOf(std::string_view text) {
    std::vector<std::uint64_t> out;
    std::uint32_t last = 0;
    bool first = true;
    // A text repeats most of its words: the ones it had are found again in a small table of its
    // own before the dictionary's.
    struct SeenWord {
      const char* at = nullptr;
      std::size_t size = 0;
      std::uint32_t id = 0;
    };
    std::array<SeenWord, 512> seenWords{};
    const auto idOf = [&](std::string_view w) {
      const std::uint64_t h = hashOf(w);
      SeenWord& seen = seenWords[h & (seenWords.size() - 1)];
      if (seen.at && seen.size == w.size() && memcmp(seen.at, w.data(), w.size()) == 0) return seen.id;
      const std::uint32_t id = wordId(w, h);
      seen = {w.data(), w.size(), id};
      return id;
    };
    for (std::size_t start = 0;;) {
      const std::size_t space = text.find(' ', start);
      const std::string_view w = text.substr(start, space == std::string_view::npos ? space : space - start);
      const std::size_t lineEnd = w.find('\n');
      const std::string_view firstLine = w.substr(0, lineEnd);
      const std::string_view lastLine = lineEnd == std::string_view::npos ? w : w.substr(w.rfind('\n') + 1);
      if (!first) out.push_back((std::uint64_t{last} << 32) | idOf(headOf(firstLine)));
      first = false;
      last = idOf(tailOf(lastLine));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  IdSlots wordIds_;  // the words by hash

  static std::uint64_t hashOf(std::string_view w) { return hashOfWord(w); }
  std::uint32_t wordId(std::string_view w, std::uint64_t h) {
    std::size_t at = 0;
    if (const auto id = wordIds_.find(h, [&](std::uint32_t id) { return words[id] == w; }, at)) return *id;
    words.add(w.begin(), w.end());
    makeRoom(pieceChunks, 1);
    pieceChunks.push_back(0);
    return wordIds_.add(h, at);
  }

 public:
  // Brings the two orders up to the words added since the last call.
  void placeNewWords() {
    const std::size_t known = byText.size();
    if (known == words.size()) return;
    auto place = [&](std::vector<std::uint32_t>& order, auto textLess) {
      const auto less = [&](std::uint32_t a, std::uint32_t b) { return textLess(words[a], words[b]); };
      std::vector<std::uint32_t> added(words.size() - known);
      for (std::size_t k = 0; k < added.size(); ++k) added[k] = static_cast<std::uint32_t>(known + k);
      std::sort(added.begin(), added.end(), less);
      std::vector<std::uint32_t> merged;
      merged.reserve(words.size());
      std::merge(order.begin(), order.end(), added.begin(), added.end(), std::back_inserter(merged), less);
      order = std::move(merged);
    };
    place(byText, std::less<std::string_view>());
    place(byReversed, backwardLess);
  }
  // Two texts in the order of their bytes read from the last.
  static bool backwardLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  }
  // The places [first, last) in `order` of the words whose text (in `texts`) starts with `start`.
  static std::pair<std::size_t, std::size_t> run(const std::vector<std::uint32_t>& order, const WordTexts& texts,
                                                 std::string_view start) {
    const auto lo = std::partition_point(order.begin(), order.end(),
                                         [&](std::uint32_t id) { return texts[id] < start; });
    const auto hi = std::partition_point(lo, order.end(), [&](std::uint32_t id) { return texts[id].starts_with(start); });
    return {static_cast<std::size_t>(lo - order.begin()), static_cast<std::size_t>(hi - order.begin())};
  }
  // The places [first, last) in `byReversed` of the words that end with `end`.
  std::pair<std::size_t, std::size_t> runEnding(std::string_view end) const {
    const auto lo = std::partition_point(byReversed.begin(), byReversed.end(),
                                         [&](std::uint32_t id) { return backwardLess(words[id], end); });
    const auto hi = std::partition_point(lo, byReversed.end(), [&](std::uint32_t id) { return words[id].ends_with(end); });
    return {static_cast<std::size_t>(lo - byReversed.begin()), static_cast<std::size_t>(hi - byReversed.begin())};
  }
};

// (Its title, artist and album are the chunk's `fields`.)
struct SongSearchIndex::Row {
  const char* text = nullptr;  // the lower-cased text, held by the song's keys (none when it folds)
  std::uint32_t textSize = 0;
  bool archived = false;
  bool foldsText = false;  // the song's own text is read, its ASCII capitals lowered
  std::int64_t rating = 0;
  std::int64_t workflowStatus = 0;
};

int scoreSearchField(std::string_view field, std::string_view query, bool phrase) {
  Query q;
  q.text = std::string(query);
  q.phrase = phrase;
  q.words = wordsOf(q.text);
  q.setBigrams(bigramsOf(q.text));
  const std::vector<std::uint64_t> fieldBigrams = bigramsOf(field);
  return scoreField(field, fieldBigrams, maskOf(fieldBigrams), q);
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

namespace {

// Sets (or, with `clear`, clears) the bits of a text's runs in three rows of signature words:
// entry g of a row at row[g * stride].
template <bool clear = false>
void signText(std::string_view t, std::uint64_t bit, std::uint64_t* byteRow, std::uint64_t* shortRow, std::uint64_t* row,
              std::size_t stride) {
  const auto mark = [bit](std::uint64_t& word) {
    if constexpr (clear) {
      word &= ~bit;
    } else {
      word |= bit;
    }
  };
  for (std::size_t p = 0; p < t.size(); ++p) {
    mark(byteRow[static_cast<unsigned char>(t[p]) * stride]);
    if (p + 2 <= t.size()) mark(shortRow[runBit(t.data() + p, 2, shortSignatureShift) * stride]);
    if (p + 3 <= t.size()) mark(row[runBit(t.data() + p, 3, signatureShift) * stride]);
  }
}

// Whether two rows of a song search alike (the keys come from these fields only).
bool searchesAlike(const Song& a, const Song& b) {
  return a.id == b.id && a.title == b.title && a.artist == b.artist && a.album == b.album && a.chordproText == b.chordproText;
}

// Whether two rows of a song pass the filters alike.
bool filtersAlike(const Song& a, const Song& b) {
  return a.rating.value_or(0) == b.rating.value_or(0) && a.workflowStatus.value_or(0) == b.workflowStatus.value_or(0) &&
         a.archivedAt.has_value() == b.archivedAt.has_value();
}

std::int64_t modifiedTimeOf(const Song& s) { return (s.contentModifiedAt ? *s.contentModifiedAt : s.updatedAt).microsSinceEpoch(); }

}  // namespace

std::shared_ptr<const SongSearchIndex::Keys> SongSearchIndex::keysOf(const Song& song, FieldValues& values) {
  auto k = std::make_shared<Keys>();
  k->title = values.idOf(chordpro::toLowerCase(song.title));
  k->artist = values.idOf(chordpro::toLowerCase(song.artist));
  k->album = values.idOf(song.album ? chordpro::toLowerCase(*song.album) : std::string());
  if (song.chordproText) {
    const std::string& text = *song.chordproText;
    const bool ascii = isAscii(text);
    std::string lowered = ascii ? std::string() : chordpro::toLowerCase(text);
    k->foldsText = ascii || foldsTo(text, lowered);
    if (k->foldsText) lowered.clear();
    const bool sortArtist = k->foldsText ? findIn<true>(text, "sortartist", 0) != std::string_view::npos
                                         : lowered.find("sortartist") != std::string::npos;
    std::string sortArtistKey;
    if (sortArtist) {
      if (auto value = sortArtistOf(song.chordproText)) {
        sortArtistKey = chordpro::toLowerCase(*value);
        k->hasSortArtist = true;
      }
    }
    if (!lowered.empty() || k->hasSortArtist) {
      k->textSize = static_cast<std::uint32_t>(lowered.size());
      k->sortArtistSize = static_cast<std::uint32_t>(sortArtistKey.size());
      k->bytes = std::make_unique_for_overwrite<char[]>(lowered.size() + sortArtistKey.size());
      memcpy(k->bytes.get(), lowered.data(), lowered.size());
      memcpy(k->bytes.get() + lowered.size(), sortArtistKey.data(), sortArtistKey.size());
    }
  }
  return k;
}

struct SongSearchIndex::Chunk {
  static constexpr std::size_t kWords = kChunkSlots / 64;
  Chunk() = default;
  // A chunk that follows `old`: its keys and n-gram bitmaps copied (neither made empty first), its
  // postings and rows left to be made.
  static constexpr struct TakeOver {} takeOver{};
  Chunk(TakeOver, const Chunk& old)
      : keys(old.keys), byteSlices(old.byteSlices), slices(old.slices), shortSlices(old.shortSlices) {}
  std::array<std::shared_ptr<const Keys>, kChunkSlots> keys;  // null: a free slot
  std::array<Row, kChunkSlots> rows;
  // Per slot, the title, artist and album of its row side by side: all a keystroke reads of the
  // rows that it scores by their fields alone.
  std::array<std::array<std::uint32_t, 3>, kChunkSlots> fields{};
  // Per byte value, kWords words: the chunk's songs whose text holds that byte (a one-byte query
  // reads no text).
  std::vector<std::uint64_t> byteSlices = std::vector<std::uint64_t>(256 * kWords);
  // Per signature bit, kWords words: the chunk's songs whose text has that bit.
  std::vector<std::uint64_t> slices = std::vector<std::uint64_t>(signatureBits * kWords);
  std::vector<std::uint64_t> shortSlices = std::vector<std::uint64_t>(shortSignatureBits * kWords);
  // The words of the texts with the slots that hold them, and the texts' neighbouring pieces: per
  // first piece, the pieces after it with the slots.
  WordPostings words;
  PairPostings pairs;
  // The slots that hold a song, and of those the archived ones.
  std::uint64_t occupied[kWords] = {}, archived[kWords] = {};

  // The rows from the keys and the songs of the slots (their places in `songs`).
  void placeRows(const std::vector<Song>& songs, const std::uint32_t* songAt) {
    std::fill(std::begin(occupied), std::end(occupied), 0);
    std::fill(std::begin(archived), std::end(archived), 0);
    for (std::size_t s = 0; s < kChunkSlots; ++s) {
      Row& r = rows[s];
      r = Row{};
      fields[s] = {};
      if (!keys[s]) continue;
      const Keys& k = *keys[s];
      const Song& song = songs[songAt[s]];
      fields[s] = {k.title, k.artist, k.album};
      r.foldsText = k.foldsText;
      if (!k.foldsText) {
        r.text = k.bytes.get();
        r.textSize = k.textSize;
      }
      r.rating = song.rating.value_or(0);
      r.workflowStatus = song.workflowStatus.value_or(0);
      r.archived = song.archivedAt.has_value();
      occupied[s / 64] |= std::uint64_t{1} << (s & 63);
      if (r.archived) archived[s / 64] |= std::uint64_t{1} << (s & 63);
    }
  }
};

const SongSearchIndex::Row& SongSearchIndex::row(std::size_t i) const {
  const std::uint32_t slot = slotAt_[i];
  return chunkOf(slot).rows[slot % kChunkSlots];
}

const SongSearchIndex::Keys& SongSearchIndex::keys(std::size_t i) const {
  const std::uint32_t slot = slotAt_[i];
  return *chunkOf(slot).keys[slot % kChunkSlots];
}

SongSearchIndex::SongSearchIndex(std::shared_ptr<const std::vector<Song>> songs, const SongSearchIndex* previous,
                                 const SongListEdit* edit, Dictionaries dictionaries)
    : songs_(std::move(songs)) {
  if (!previous) {
    pairs_ = std::make_shared<WordPairs>();
    values_ = std::make_shared<FieldValues>();
  } else if (dictionaries == Dictionaries::copied) {
    pairs_ = std::make_shared<WordPairs>(*previous->pairs_);
    values_ = std::make_shared<FieldValues>(*previous->values_);
  } else {
    pairs_ = previous->pairs_;
    values_ = previous->values_;
  }
  if (!songs_) songs_ = std::make_shared<const std::vector<Song>>();
  const std::vector<Song>& list = *songs_;
  const std::size_t n = list.size();
  // Each song's place in the library before, and which songs moved among the others.
  std::vector<std::int32_t> wasAt;
  std::vector<std::uint8_t> moved;
  bool walked = false;
  std::vector<std::uint8_t> putIn;  // per song, when an edit was given: whether it put the song in
  if (previous && edit && followEdit(previous->songs(), list, *edit, wasAt, moved, putIn)) {
    walked = true;
  } else if (previous) {
    putIn.clear();
    walked = matchSongs(previous->songs(), list, wasAt, moved);
  } else {
    wasAt.assign(n, -1);
    moved.assign(n, false);
  }
  // The songs whose rows may differ from the ones before: those an edit put in (ascending), else all.
  const bool followed = !putIn.empty();
  std::vector<std::uint32_t> compared;
  if (followed) {
    compared = edit->insertedAt;
    std::sort(compared.begin(), compared.end());
  }
  const auto forEachCompared = [&](auto f) {
    if (followed) {
      for (const std::uint32_t i : compared) f(i);
    } else {
      for (std::size_t i = 0; i < n; ++i) f(i);
    }
  };
  // Slots: a song kept keeps its slot; a removed song's slot is freed; a new song takes the
  // lowest free slot, else one past the last.
  std::vector<std::uint32_t> changedSlots;  // whose keys are new, or that fell free
  std::vector<std::uint8_t> keysChanged(n, false);  // per song
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const Keys>>> newKeys;  // (slot, its new keys)
  std::size_t slotCount = 0;
  assignBytes(slotAt_, n, 0);
  if (previous) {
    chunks_ = previous->chunks_;
    slotCount = chunks_.size() * kChunkSlots;
    std::vector<std::uint32_t> freed;
    if (followed) {
      // Only a song the edit took out can have left: one that it did not put in again.
      std::vector<std::uint32_t> again;
      for (const std::uint32_t i : compared)
        if (wasAt[i] >= 0) again.push_back(static_cast<std::uint32_t>(wasAt[i]));
      std::sort(again.begin(), again.end());
      for (const std::uint32_t j : edit->removedAt)
        if (!std::binary_search(again.begin(), again.end(), j)) freed.push_back(previous->slotAt_[j]);
    } else {
      std::vector<std::uint8_t> kept(previous->size(), false);
      for (std::size_t i = 0; i < n; ++i)
        if (wasAt[i] >= 0) kept[static_cast<std::size_t>(wasAt[i])] = true;
      for (std::size_t j = 0; j < previous->size(); ++j)
        if (!kept[j]) freed.push_back(previous->slotAt_[j]);
    }
    std::sort(freed.begin(), freed.end());
    changedSlots = freed;
    freeSlots_.reserve(previous->freeSlots_.size() + freed.size());
    std::merge(previous->freeSlots_.begin(), previous->freeSlots_.end(), freed.begin(), freed.end(),
               std::back_inserter(freeSlots_));
  }
  // The songs kept keep their slots; then one pass over the songs compared, while each is at
  // hand: its keys, its filter values, its time.
  std::optional<std::vector<KeptRun>> runs;
  if (previous && walked) runs = keptRuns(wasAt, 64);
  if (runs) {
    for (const KeptRun& run : *runs)
      std::copy_n(previous->slotAt_.begin() + run.was, run.length, slotAt_.begin() + run.now);
  } else if (previous) {
    const std::uint32_t* const slotBefore = previous->slotAt_.data();
    const std::int32_t* const placeBefore = wasAt.data();
    for (std::size_t i = 0; i < n; ++i)
      if (placeBefore[i] >= 0) slotAt_[i] = slotBefore[placeBefore[i]];
  }
  std::size_t nextFree = 0;  // in freeSlots_: the ones before it are taken again
  std::vector<std::uint8_t> valuesChanged(n, false), timeChanged(n, false);
  forEachCompared([&](std::size_t i) {
    const Song& song = list[i];
    if (wasAt[i] >= 0) {
      const Song& was = previous->songs()[static_cast<std::size_t>(wasAt[i])];
      valuesChanged[i] = !filtersAlike(was, song);
      timeChanged[i] = modifiedTimeOf(was) != modifiedTimeOf(song);
      if (searchesAlike(was, song)) return;
    } else if (nextFree < freeSlots_.size()) {
      slotAt_[i] = freeSlots_[nextFree++];
    } else {
      slotAt_[i] = static_cast<std::uint32_t>(slotCount++);
    }
    keysChanged[i] = true;
    newKeys.emplace_back(slotAt_[i], keysOf(song, *values_));
    changedSlots.push_back(slotAt_[i]);
  });
  freeSlots_.erase(freeSlots_.begin(), freeSlots_.begin() + static_cast<std::ptrdiff_t>(nextFree));
  const std::size_t chunkCount = (slotCount + kChunkSlots - 1) / kChunkSlots;
  // The songs of each slot, and the chunks to build: those of changed slots, and those whose
  // songs' filter values (rating, status, archive) changed.
  assignBytes(songAt_, chunkCount * kChunkSlots, 0xFF);  // ~0: no song
  for (std::size_t i = 0; i < n; ++i) songAt_[slotAt_[i]] = static_cast<std::uint32_t>(i);
  std::vector<std::uint8_t> dirty(chunkCount, false);
  for (std::uint32_t s : changedSlots) dirty[s / kChunkSlots] = true;
  for (std::size_t c = chunks_.size(); c < chunkCount; ++c) dirty[c] = true;
  forEachCompared([&](std::size_t i) {
    if (valuesChanged[i]) dirty[slotAt_[i] / kChunkSlots] = true;
  });
  std::sort(newKeys.begin(), newKeys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t nextKeys = 0;  // in newKeys: the first of a slot not yet placed (the chunks are built in slot order)
  std::vector<std::uint8_t> slotChanged(chunkCount * kChunkSlots, false);
  for (std::uint32_t s : changedSlots) slotChanged[s] = true;
  chunks_.resize(chunkCount);
  for (std::size_t c = 0; c < chunkCount; ++c) {
    if (!dirty[c]) continue;
    ++chunksBuilt_;
    chunks_[c] = builtChunk(c, previous, slotChanged, newKeys, nextKeys);
  }
  pairs_->placeNewWords();

  // The sort keys as orders and ranks, so that a keystroke sorts numbers. After a few songs
  // changed, the orders before are patched rather than sorted again.
  const auto titleKey = [this](std::uint32_t i) { return values_->text(keys(i).title); };
  const auto artistKey = [this](std::uint32_t i) { return sortArtistKey(i); };
  const auto modifiedKey = [&list](std::uint32_t i) { return modifiedTimeOf(list[i]); };
  std::vector<std::int32_t> nowAt;
  assignBytes(nowAt, previous ? previous->size() : 0, 0xFF);  // -1
  std::vector<std::uint32_t> reordered, retimed;  // songs whose key or place may differ
  if (previous && walked) {
    const std::int32_t* const placeBefore = wasAt.data();
    std::int32_t* const placeNow = nowAt.data();
    for (std::size_t i = 0; i < n; ++i)
      if (placeBefore[i] >= 0) placeNow[placeBefore[i]] = static_cast<std::int32_t>(i);
    forEachCompared([&](std::size_t i) {
      const bool placeChanged = wasAt[i] < 0 || moved[i];
      if (placeChanged || keysChanged[i]) reordered.push_back(static_cast<std::uint32_t>(i));
      if (placeChanged || timeChanged[i]) retimed.push_back(static_cast<std::uint32_t>(i));
    });
  }
  // The orders of the title and the artist follow the same songs, and mostly the time's do too.
  const auto patches = [&](const std::vector<std::uint32_t>& changed) { return previous && walked && changed.size() * 8 < n; };
  std::vector<std::int32_t> keptReordered, keptRetimed;
  const bool sameSongs = retimed == reordered;
  if (patches(retimed) && !sameSongs) keptRetimed = keptPlaces(nowAt, retimed, wasAt);
  if (patches(reordered)) keptReordered = keptPlaces(std::move(nowAt), reordered, wasAt);
  // With every song at its place before, and the changed ones holding the same key, an order is
  // the one before (a text edit in place leaves the orders of title and artist as they were).
  const auto sameOrder = [&](const std::vector<std::uint32_t>& changed, auto key, auto previousKey) {
    if (!previous || !walked || n != previous->size()) return false;
    return std::all_of(changed.begin(), changed.end(), [&](std::uint32_t i) {
      return wasAt[i] == static_cast<std::int32_t>(i) && !moved[i] && key(i) == previousKey(i);
    });
  };
  auto follow = [&](const std::vector<std::uint32_t>& order, const std::vector<std::uint8_t>& tie,
                    const std::vector<std::uint32_t>& rank, const std::vector<std::int32_t>& keptAt,
                    const std::vector<std::uint32_t>& changed, auto key, auto previousKey, std::vector<std::uint32_t>& orderOut,
                    std::vector<std::uint8_t>& tieOut, std::vector<std::uint32_t>& rankOut) {
    if (sameOrder(changed, key, previousKey)) {
      orderOut = order;
      tieOut = tie;
      rankOut = rank;
      return;
    }
    FieldOrder o;
    if (patches(changed)) {
      o = patchedOrder(order, tie, rank, keptAt, runs ? &*runs : nullptr, changed, key, previousKey, rankOut);
    } else {
      o = sortedOrder(n, key);
      rankOut = ranksOf(o);
    }
    orderOut = std::move(o.order);
    tieOut = std::move(o.tie);
  };
  static const std::vector<std::uint32_t> none;
  static const std::vector<std::uint8_t> noTies;
  follow(previous ? previous->titleOrder_ : none, previous ? previous->titleTie_ : noTies, previous ? previous->titleRank_ : none,
         keptReordered, reordered, titleKey,
         [previous](std::uint32_t j) { return previous->values_->text(previous->keys(j).title); }, titleOrder_, titleTie_,
         titleRank_);
  follow(previous ? previous->artistOrder_ : none, previous ? previous->artistTie_ : noTies,
         previous ? previous->artistRank_ : none, keptReordered, reordered,
         artistKey, [previous](std::uint32_t j) { return previous->sortArtistKey(j); }, artistOrder_, artistTie_,
         artistRank_);
  follow(previous ? previous->modifiedOrder_ : none, previous ? previous->modifiedTie_ : noTies,
         previous ? previous->modifiedRank_ : none, sameSongs ? keptReordered : keptRetimed, retimed,
         modifiedKey, [previous](std::uint32_t j) { return modifiedTimeOf(previous->songs()[j]); }, modifiedOrder_,
         modifiedTie_, modifiedRank_);
  hitAt_.assign(chunkCount * kChunkSlots, kUnknownHit);
  hitBytes_ = std::make_unique_for_overwrite<HitBytes[]>(chunkCount * kChunkSlots);
  candidates_.assign(chunkCount * Chunk::kWords, 0);
}

std::shared_ptr<const SongSearchIndex::Chunk> SongSearchIndex::builtChunk(
    std::size_t c, const SongSearchIndex* previous, const std::vector<std::uint8_t>& slotChanged,
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const Keys>>>& newKeys, std::size_t& nextKeys) {
  const std::vector<Song>& list = *songs_;
  const Chunk* old = chunks_[c].get();
  auto next = old ? std::make_shared<Chunk>(Chunk::takeOver, *old) : std::make_shared<Chunk>();
  const std::size_t base = c * kChunkSlots;
  std::vector<WordPostings::Item> words;
  // The pairs the changed slots' texts hold, or of a song that the chunk held before, those that
  // its old text lacked (and in `pairsGone` those that its new one lacks): an edit of a line
  // touches a few of the chunk's groups of pairs.
  std::vector<PairPostings::Item> pairs, pairsGone;
  std::string lowered, loweredWas;  // a folding song's text lowered
  for (std::size_t s = 0; s < kChunkSlots; ++s) {
    if (!slotChanged[base + s]) continue;
    const std::size_t w = s / 64;
    const std::uint64_t bit = std::uint64_t{1} << (s & 63);
    const auto put = [s](std::vector<PairPostings::Item>& items, std::uint64_t p) {
      items.emplace_back(static_cast<std::uint32_t>(p >> 32), PairPostings::valueOf(p & 0xFFFFFFFF, s));
    };
    std::vector<std::uint64_t> before;  // the old text's pairs
    if (old && old->keys[s]) {
      // The old text's bits are cleared where it set them (a few rows, not every row).
      const std::string_view was = loweredText(*old->keys[s], previous->songs()[previous->songAt_[base + s]], loweredWas);
      signText<true>(was, bit, next->byteSlices.data() + w, next->shortSlices.data() + w, next->slices.data() + w,
                     Chunk::kWords);
      before = pairs_->pairsOf(was);
    }
    const bool hasKeys = nextKeys < newKeys.size() && newKeys[nextKeys].first == base + s;
    next->keys[s] = hasKeys ? std::move(newKeys[nextKeys++].second) : nullptr;
    std::vector<std::uint64_t> now;
    if (next->keys[s]) {  // else it fell free
      const std::string_view text = loweredText(*next->keys[s], list[songAt_[base + s]], lowered);
      signText(text, bit, next->byteSlices.data() + w, next->shortSlices.data() + w, next->slices.data() + w,
               Chunk::kWords);
      now = pairs_->pairsOf(text);
      for (const std::uint32_t word : pairs_->runs.wordsOf(text)) words.emplace_back(word, WordPostings::valueOf(0, s));
    }
    // Both ascending, each pair once: a merge.
    std::uint64_t lastFirst = ~std::uint64_t{0};
    for (std::size_t i = 0, j = 0; i < before.size() || j < now.size();) {
      if (j == now.size() || (i < before.size() && before[i] < now[j])) {
        put(pairsGone, before[i++]);
      } else if (i < before.size() && before[i] == now[j]) {
        ++i, ++j;
      } else {
        const std::uint64_t p = now[j++];
        put(pairs, p);
        if (p >> 32 != lastFirst) pairs_->notePieceInChunk(static_cast<std::uint32_t>(p >> 32), c);
        lastFirst = p >> 32;
      }
    }
  }
  // The postings: the kept slots' entries, with the changed slots' new ones.
  if (old) {
    std::uint64_t changed[Chunk::kWords] = {};
    for (std::size_t s = 0; s < kChunkSlots; ++s)
      if (slotChanged[base + s]) changed[s / 64] |= std::uint64_t{1} << (s & 63);
    next->pairs = PairPostings::patched(old->pairs, pairsGone, pairs);
    next->words = WordPostings::patched(old->words, changed, std::move(words));
  } else {
    next->pairs = PairPostings::built(pairs);
    next->words = WordPostings::built(words);
  }
  next->placeRows(list, songAt_.data() + base);
  return next;
}

SongSearchIndex::~SongSearchIndex() = default;

void SongSearchIndex::beginTextSearch(std::string_view query) const {
  // A query that extends the last one keeps what is known: a text without the shorter query lacks
  // the longer one too, and the longer one can first occur only where the shorter one does.
  const bool extends = !lastQuery_.empty() && query.size() >= lastQuery_.size() && query.starts_with(lastQuery_);
  if (!extends) {
    std::fill(hitAt_.begin(), hitAt_.end(), kUnknownHit);
    forgetValueCounts();
  }
  lastQuery_ = std::string(query);
  // The candidates: the songs whose signature holds every run of the query.
  bool shortGrams = false;
  const std::vector<std::uint32_t> grams = queryGrams(query, shortGrams);
  constexpr std::size_t kWords = Chunk::kWords;
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& chunk = *chunks_[c];
    std::uint64_t* candidates = candidates_.data() + c * kWords;
    std::fill(candidates, candidates + kWords, grams.empty() ? 0 : ~std::uint64_t{0});
    auto keepOnly = [candidates](const std::vector<std::uint64_t>& family, std::uint32_t g) {
      const std::uint64_t* slice = family.data() + std::size_t{g} * kWords;
      for (std::size_t w = 0; w < kWords; ++w) candidates[w] &= slice[w];
    };
    if (query.size() == 1) {
      keepOnly(chunk.byteSlices, static_cast<unsigned char>(query[0]));
      continue;
    }
    const std::vector<std::uint64_t>& slices = shortGrams ? chunk.shortSlices : chunk.slices;
    for (std::uint32_t g : grams) keepOnly(slices, g);
  }
  candidatesExact_ = query.size() == 1 || narrowByWordPairs(query) || narrowByWords(query);
}

void SongSearchIndex::forgetValueCounts() const {
  for (const std::uint32_t v : valuesTouched_) valueCounts_[v] = {}, valueScores_[v] = 0;
  valuesTouched_.clear();
  countedKeys_.clear();
}

bool SongSearchIndex::narrowByWords(std::string_view query) const {
  // The query's longest run of word bytes: a text holds the query only where one of its words
  // holds that run, and then exactly when the run is the whole query.
  std::string_view run;
  forEachWordRun(query, [&](std::string_view w) {
    if (w.size() > run.size()) run = w;
  });
  if (run.size() < 2) return false;
  const bool whole = run.size() == query.size();
  // The words that hold the run, each looked up in every chunk that has candidates: a run that
  // many words hold (a few letters) keeps the candidates the signatures gave.
  const std::size_t most = 65536 / std::max<std::size_t>(1, chunks_.size());
  std::vector<std::uint32_t> words;
  if (!pairs_->runs.holding(run, most, words)) return false;
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    std::uint64_t* candidates = candidates_.data() + c * Chunk::kWords;
    if (std::all_of(candidates, candidates + Chunk::kWords, [](std::uint64_t w) { return w == 0; })) continue;
    std::uint64_t hits[Chunk::kWords] = {};
    for (std::uint32_t w : words) {
      if (c + 2 < chunks_.size()) chunks_[c + 2]->words.prefetchStart(w);
      if (c + 1 < chunks_.size()) chunks_[c + 1]->words.prefetchEntries(w);
      chunks_[c]->words.addTo(w, hits, [](std::uint64_t) { return true; });
    }
    for (std::size_t w = 0; w < Chunk::kWords; ++w) candidates[w] &= hits[w];
  }
  return whole;
}

bool SongSearchIndex::narrowByWordPairs(std::string_view query) const {
  // The query's pieces between single spaces; a query without a space has no pair.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t space = query.find(' ', start);
    pieces.push_back(query.substr(start, space == std::string_view::npos ? space : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  // A query that spans a line break is looked for in the texts themselves: the pieces are kept
  // line by line.
  if (pieces.size() < 2 || query.find('\n') != std::string_view::npos) return false;
  const WordPairs& wp = *pairs_;
  // One side of a pair of the query: a run of words in the order of their texts (the last piece:
  // the words starting with it), of their reversed texts (the first piece: the words ending with
  // it), or one word. A pair is kept as the first piece's part after its last ']' and the second's
  // up to its first '[' (`tailOf`, `headOf`), so that a chord glued to a word makes no piece of its
  // own: a first piece without ']' ends a text's piece exactly when it ends that part, and a last
  // piece without '[' likewise starts it. A piece with such a bracket (or one between, which must
  // be a whole piece) has its part equal to the text's: a side of one word, which narrows the
  // candidates but does not answer the query.
  struct Side {
    const std::vector<std::uint32_t>* order = nullptr;  // none: the one word `word`
    std::size_t first = 0, last = 0;
    std::uint32_t word = 0;
    std::size_t size() const { return order ? last - first : 1; }
    std::uint32_t at(std::size_t k) const { return order ? (*order)[first + k] : word; }
  };
  const auto oneWord = [&](std::string_view part) {
    Side side;
    if (const auto id = wp.findWord(part)) {
      side.word = *id;
    } else {
      side.order = &wp.byText;  // no text has it
    }
    return side;
  };
  bool answers = pieces.size() == 2;
  // Per pair j of neighbouring pieces, the side of piece j and of piece j + 1.
  std::vector<Side> lefts(pieces.size() - 1), rights(pieces.size() - 1);
  for (std::size_t j = 0; j + 1 < pieces.size(); ++j) {
    const std::string_view left = pieces[j], right = pieces[j + 1];
    if (j == 0 && left.find(']') == std::string_view::npos) {
      std::tie(lefts[j].first, lefts[j].last) = wp.runEnding(left);
      lefts[j].order = &wp.byReversed;
    } else {
      lefts[j] = oneWord(tailOf(left));
      answers = false;
    }
    if (j + 2 == pieces.size() && right.find('[') == std::string_view::npos) {
      std::tie(rights[j].first, rights[j].last) = WordPairs::run(wp.byText, wp.words, right);
      rights[j].order = &wp.byText;
    } else {
      rights[j] = oneWord(headOf(right));
      answers = false;
    }
  }
  // Each neighbouring two pieces keep the songs whose text holds one of their pairs: in each chunk
  // with candidates, the pieces after each word of the left side are read, and the slots of those
  // of the right side kept. A query whose left sides would take long to look up (a short first
  // piece that many words end with) keeps the candidates the signatures gave.
  // A piece seen in one or two chunks is looked up there alone.
  const std::size_t budget = 4 * songs_->size() + 4096;
  std::vector<std::vector<std::uint32_t>> everywhere(pieces.size() - 1);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> hinted(pieces.size() - 1);  // (chunk, piece)
  std::size_t spent = 0;
  for (std::size_t j = 0; j + 1 < pieces.size(); ++j) {
    const Side& left = lefts[j];
    for (std::size_t k = 0; k < left.size(); ++k) {
      const std::uint32_t a = left.at(k);
      const std::uint64_t hint = a < wp.pieceChunks.size() ? wp.pieceChunks[a] : WordPairs::kAnyChunk;
      if (hint == WordPairs::kAnyChunk) {
        everywhere[j].push_back(a);
        spent += chunks_.size();
      } else {
        for (const std::uint64_t c : {hint & 0xFFFFFFFF, hint >> 32})
          if (c != 0 && c <= chunks_.size()) hinted[j].emplace_back(static_cast<std::uint32_t>(c - 1), a), ++spent;
      }
      if (spent > budget) return false;
    }
    std::sort(hinted[j].begin(), hinted[j].end());
  }
  // A run of the right side as a bitmap over the piece ids: a pair's second piece is then tested
  // in a few dozen kilobytes rather than in the places of every piece.
  std::vector<std::uint64_t> rightBits;
  for (std::size_t j = 0; j + 1 < pieces.size(); ++j) {
    const Side& right = rights[j];
    const bool runRight = right.order != nullptr, anyRight = runRight && right.size() == wp.words.size();
    if (runRight && !anyRight) {
      rightBits.assign((wp.words.size() + 63) / 64, 0);
      for (std::size_t k = 0; k < right.size(); ++k) {
        const std::uint32_t b = right.at(k);
        rightBits[b / 64] |= std::uint64_t{1} << (b & 63);
      }
    }
    const auto wanted = [&](std::uint64_t b) {
      if (anyRight) return true;
      return runRight ? b / 64 < rightBits.size() && (rightBits[b / 64] >> (b & 63) & 1) != 0 : b == right.word;
    };
    auto nextHinted = hinted[j].begin();
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      std::uint64_t* candidates = candidates_.data() + c * Chunk::kWords;
      const auto hintedEnd = std::partition_point(nextHinted, hinted[j].end(), [c](const auto& h) { return h.first <= c; });
      if (std::all_of(candidates, candidates + Chunk::kWords, [](std::uint64_t w) { return w == 0; })) {
        nextHinted = hintedEnd;
        continue;
      }
      std::uint64_t hits[Chunk::kWords] = {};
      for (const std::uint32_t a : everywhere[j]) {
        if (c + 3 < chunks_.size()) chunks_[c + 3]->pairs.prefetchStart(a);
        if (c + 2 < chunks_.size()) chunks_[c + 2]->pairs.prefetchEntries(a);
        if (c + 1 < chunks_.size()) chunks_[c + 1]->pairs.prefetchGroups(a);
        chunks_[c]->pairs.addTo(a, hits, wanted);
      }
      // The pieces seen here, each asking for what the ones a few places on read.
      const PairPostings& here = chunks_[c]->pairs;
      for (auto it = nextHinted; it != hintedEnd && it - nextHinted < 16; ++it) here.prefetchStart(it->second);
      for (; nextHinted != hintedEnd; ++nextHinted) {
        if (hintedEnd - nextHinted > 16) here.prefetchStart(nextHinted[16].second);
        if (hintedEnd - nextHinted > 8) here.prefetchEntries(nextHinted[8].second);
        if (hintedEnd - nextHinted > 4) here.prefetchGroups(nextHinted[4].second);
        here.addTo(nextHinted->second, hits, wanted);
      }
      for (std::size_t w = 0; w < Chunk::kWords; ++w) candidates[w] &= hits[w];
    }
  }
  return answers;
}

void SongSearchIndex::prefetchText(std::size_t i) const { prefetchTextAt(slotAt_[i]); }

void SongSearchIndex::prefetchTextAt(std::uint32_t slot) const {
  if (candidatesExact_ || !(candidates_[slot / 64] >> (slot & 63) & 1) || hitAt_[slot] == kNoHit) return;
  const HitBytes& bytes = hitBytes_[slot];
  if (hitAt_[slot] >= 0 && lastQuery_.size() <= bytes.size && memcmp(bytes.text, lastQuery_.data(), lastQuery_.size()) == 0)
    return;  // answered without the text
  const Row& r = chunkOf(slot).rows[slot % kChunkSlots];
  __builtin_prefetch(r.foldsText ? static_cast<const void*>(&(*songs_)[songAt_[slot]]) : r.text);
}

bool SongSearchIndex::textContainsAt(std::uint32_t slot, std::string_view query) const {
  std::int32_t& known = hitAt_[slot];
  if (known == kNoHit) return false;
  if (!(candidates_[slot / 64] >> (slot & 63) & 1)) {
    known = kNoHit;
    return false;
  }
  if (candidatesExact_) return true;
  HitBytes& bytes = hitBytes_[slot];
  if (known >= 0 && query.size() <= bytes.size && memcmp(bytes.text, query.data(), query.size()) == 0)
    return true;  // the shorter query's first place holds the longer one too: it is the first place
  ++textsRead_;
  const Row& r = chunkOf(slot).rows[slot % kChunkSlots];
  // A folding row's text is its song's own, in the library this index was built for.
  const std::string_view text = r.foldsText ? std::string_view(*(*songs_)[songAt_[slot]].chordproText)
                                            : std::string_view(r.text, r.textSize);
  const auto find = [&](std::size_t from) { return r.foldsText ? findIn<true>(text, query, from) : findIn(text, query, from); };
  std::size_t at;
  if (known >= 0) {
    // The shorter query's first place: the longer one is there, or further on.
    const auto from = static_cast<std::size_t>(known);
    const bool there = from + query.size() <= text.size() &&
                       (r.foldsText ? equalFolded(text.data() + from, query.data(), query.size())
                                    : memcmp(text.data() + from, query.data(), query.size()) == 0);
    at = there ? from : find(from + 1);
  } else {
    at = find(0);
  }
  known = at == std::string_view::npos ? kNoHit : static_cast<std::int32_t>(at);
  if (at == std::string_view::npos) return false;
  bytes.size = static_cast<std::uint8_t>(std::min(sizeof bytes.text, text.size() - at));
  for (std::size_t j = 0; j < bytes.size; ++j) bytes.text[j] = r.foldsText ? foldAscii(text[at + j]) : text[at + j];
  return true;
}

std::string_view SongSearchIndex::sortArtistKey(std::size_t i) const {
  const Keys& k = keys(i);
  return k.hasSortArtist ? *k.sortArtist() : values_->text(k.artist);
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
  // A sort field with ranks takes each kept song's score in place (by song), the others a list.
  const std::vector<Song>& songs = index.songs();
  const bool byPosition = positions && input.sortState.field == SongSortField::setlistOrder;
  const bool ranked = !byPosition && input.sortState.field != SongSortField::workflowStatus;
  constexpr int kScores = 128;
  std::vector<std::pair<std::uint32_t, int>> kept;
  std::vector<std::uint8_t> scoreOf;  // ranked: score + 1 of a kept song, else 0
  std::size_t counts[kScores + 1] = {}, keptCount = 0;
  if (ranked) {
    scoreOf.assign(songs.size(), 0);
  } else {
    kept.reserve(songs.size());
  }
  const auto keep = [&](std::uint32_t i, int score) {
    if (ranked) {
      const int s = queryActive ? std::clamp(score, 0, kScores - 1) : 0;
      scoreOf[i] = static_cast<std::uint8_t>(s + 1);
      ++counts[s];
      ++keptCount;
    } else {
      kept.emplace_back(i, score);
    }
  };
  auto passes = [&](const SongSearchIndex::Row& row, const Song& song) {
    if (input.minRating > 0 && row.rating < input.minRating) return false;
    if (input.workflowStatus > 0 && row.workflowStatus != input.workflowStatus) return false;
    if (positions && !positions->contains(song.id)) return false;
    if (input.bandFilter) {
      const auto it = input.bandOfSong.find(song.id);
      if (it == input.bandOfSong.end() || it->second != *input.bandFilter) return false;
    }
    if (!input.tagFilter.empty()) {
      if (hasInclude && !tagIndex.includedSongIds.contains(song.id)) return false;
      if (tagIndex.excludedSongIds.contains(song.id)) return false;
    }
    return true;
  };
  if (!queryActive) {
    for (std::size_t i = 0; i < songs.size(); ++i) {
      const SongSearchIndex::Row& row = index.row(i);
      if (!input.ignoreArchiveState && row.archived != input.showArchived) continue;
      if (passes(row, songs[i])) keep(static_cast<std::uint32_t>(i), 0);
    }
  } else {
    // The field values that may score: those that share a bigram with the query (or, for a word
    // of one character, hold that character); a song none of whose values scores is kept by its
    // text alone. A value scores only when it holds all of the text's bigrams (a hit on the text),
    // all of the words' keys (a hit on every word), or at least `least` of the query's bigrams
    // (each stands for at most `most` of them): a likeness of at least 0.35 needs m >= 0.175 (f +
    // q) matches of a field of f bigrams with the query's q, and m <= f: so m >= 0.175 q / 0.825.
    // A word of one character is a key that is no bigram of the query (held by most values, as a
    // letter is): it is counted only when no other word's key is a bigram of the query, since a
    // value that holds every word is else found through those, and its text tells the rest.
    std::map<std::uint64_t, std::size_t> textKeys;  // key, how many of the query's bigrams it is
    for (std::uint64_t g : q.bigrams) ++textKeys[g];
    const bool allWords = !q.phrase && q.words.size() >= 2;  // a hit on every word scores
    // The words' keys are counted only where every word scores; otherwise the bigrams of the query
    // among them count as such too (no key more), so that a query typed on to a second word finds
    // the first word's keys counted as they are now.
    std::set<std::uint64_t> wordKeys;
    for (const std::string& w : q.words)
      for (std::uint64_t g : bigramsOf(w)) wordKeys.insert(g);
    if (!allWords || std::any_of(wordKeys.begin(), wordKeys.end(), [&](std::uint64_t key) { return textKeys.contains(key); }))
      std::erase_if(wordKeys, [&](std::uint64_t key) { return !textKeys.contains(key); });
    std::set<std::uint64_t> fieldKeys(wordKeys);
    for (const auto& [key, count] : textKeys) fieldKeys.insert(key);
    std::size_t least = textKeys.size(), most = 1;
    for (const auto& [key, count] : textKeys) most = std::max(most, count);
    if (!q.phrase) {
      const auto matches = static_cast<std::size_t>(std::ceil(0.175 * static_cast<double>(q.bigrams.size()) / 0.825 - 1e-6));
      least = std::min(least, (matches + most - 1) / most);
    }
    least = std::max<std::size_t>(1, least);
    const SongSearchIndex::FieldValues& values = *index.values_;
    // Per value, how many keys it holds, of those how many are the query's bigrams and how many
    // its words' keys (one record, so that a key's values are counted with one read each), and
    // its score. The counts of the last search are kept and brought up to this one: only the keys
    // that came, went or count otherwise are walked (typing a letter walks the values of a key or
    // two). Values added to the library since make them counted afresh.
    std::vector<SongSearchIndex::ValueCount>& valueCounts = index.valueCounts_;
    std::vector<std::int8_t>& scores = index.valueScores_;
    std::vector<std::uint32_t>& touched = index.valuesTouched_;
    auto& counted = index.countedKeys_;
    if (index.countedValues_ != values.size()) index.forgetValueCounts();
    index.countedValues_ = values.size();
    valueCounts.resize(values.size());
    scores.resize(values.size());
    std::vector<std::pair<std::uint64_t, std::uint8_t>> wanted;
    wanted.reserve(fieldKeys.size());
    for (std::uint64_t key : fieldKeys)
      wanted.emplace_back(key, static_cast<std::uint8_t>((textKeys.contains(key) ? 1 : 0) | (wordKeys.contains(key) ? 2 : 0)));
    // Per key that changed: held (+1 came, -1 went) and its bigram and word counts' change. The
    // keys that stay or come go first, so that a value's count only rises until the ones that
    // went are walked: a value is listed in `touched` when its count leaves 0 (it is not listed
    // then, as the values left at 0 are dropped from the list below).
    struct Change {
      std::uint64_t key;
      int held, shared, words;
    };
    std::vector<Change> changes, gone;
    for (std::size_t a = 0, b = 0; a < counted.size() || b < wanted.size();) {
      if (b == wanted.size() || (a < counted.size() && counted[a].first < wanted[b].first)) {
        gone.push_back({counted[a].first, -1, -(counted[a].second & 1), -(counted[a].second >> 1)});
        ++a;
      } else if (a == counted.size() || wanted[b].first < counted[a].first) {
        changes.push_back({wanted[b].first, 1, wanted[b].second & 1, wanted[b].second >> 1});
        ++b;
      } else {
        if (counted[a].second != wanted[b].second)
          changes.push_back({wanted[b].first, 0, (wanted[b].second & 1) - (counted[a].second & 1),
                             (wanted[b].second >> 1) - (counted[a].second >> 1)});
        ++a, ++b;
      }
    }
    changes.insert(changes.end(), gone.begin(), gone.end());
    for (const Change& change : changes) {
      const auto held = static_cast<std::uint32_t>(change.held), shared = static_cast<std::uint32_t>(change.shared),
                 words = static_cast<std::uint32_t>(change.words);
      for (std::uint32_t v : values.holding(change.key)) {
        SongSearchIndex::ValueCount& c = valueCounts[v];
        if (c.held == 0) touched.push_back(v);
        c.held += held;
        c.shared += shared;
        c.words += words;
      }
    }
    counted = std::move(wanted);
    bool anyValueScores = false;  // else only the text candidates are visited
    std::size_t stillTouched = 0;
    for (const std::uint32_t v : touched) {
      const SongSearchIndex::ValueCount& c = valueCounts[v];
      scores[v] = 0;
      if (c.held == 0) continue;  // no key of this query: dropped from the list
      touched[stillTouched++] = v;
      // A value holds the query only when it has all the query's bigrams, and all its words only
      // when it has all their keys: else only a likeness may score.
      const bool mayHold = c.shared == textKeys.size() || (allWords && c.words == wordKeys.size());
      if (!mayHold && c.shared < least) continue;
      const std::string_view text = values.text(v);
      const BigramMask& mask = values.mask(v);
      int score = mayHold ? exactScore(text, q, &mask) : 0;
      const std::size_t bigramCount = values.bigramCount(v);
      if (score == 0 && !q.phrase && bigramCount != 0 && !q.bigrams.empty()) {
        if (most == 1) {
          // Each of the query's bigrams once: the matches are the bigrams the value shares with it.
          const double s = 2.0 * static_cast<double>(c.shared) / static_cast<double>(bigramCount + q.bigrams.size());
          score = s >= 0.35 ? static_cast<int>(std::lround(40.0 * s)) : 0;
        } else if (likenessBound(bigramCount, mask, q)) {
          score = likenessScore(bigramsOf(text), q);
        }
      }
      scores[v] = static_cast<std::int8_t>(score);
      anyValueScores = anyValueScores || score > 0;
    }
    touched.resize(stillTouched);
    constexpr std::size_t kWords = SongSearchIndex::kChunkSlots / 64;
    std::uint32_t visit[SongSearchIndex::kChunkSlots];
    std::int8_t fieldScore[SongSearchIndex::kChunkSlots];
    const bool exact = index.candidatesExact_;
    const bool filtered = input.minRating > 0 || input.workflowStatus > 0 || positions || input.bandFilter || !input.tagFilter.empty();
    for (std::size_t c = 0; c < index.chunks_.size(); ++c) {
      const SongSearchIndex::Chunk& chunk = *index.chunks_[c];
      const std::uint64_t* text = index.candidates_.data() + c * kWords;
      std::size_t count = 0;
      for (std::size_t w = 0; w < kWords; ++w) {
        std::uint64_t bits = chunk.occupied[w] & (anyValueScores ? ~std::uint64_t{0} : text[w]);
        if (!input.ignoreArchiveState) bits &= input.showArchived ? chunk.archived[w] : ~chunk.archived[w];
        for (; bits != 0; bits &= bits - 1) {
          const auto s = static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits));
          const auto& field = chunk.fields[s];
          std::int8_t best = std::max({scores[field[0]], scores[field[1]], scores[field[2]]});
          const bool textCandidate = text[w] >> (s & 63) & 1;
          // Candidates that hold the query need no text read: a hit scores 30.
          if (exact && textCandidate && best < 30) best = 30;
          fieldScore[count] = best;
          visit[count] = s;
          count += best != 0 || textCandidate;
        }
      }
      const std::uint32_t base = static_cast<std::uint32_t>(c * SongSearchIndex::kChunkSlots);
      for (std::size_t k = 0; k < count; ++k) {
        // The texts are blocks of their own across the heap: the start of one a few songs ahead
        // is fetched while this one is scored.
        if (!exact && k + 8 < count && fieldScore[k + 8] < 30) index.prefetchTextAt(base + visit[k + 8]);
        const std::uint32_t s = visit[k], slot = base + s;
        const std::uint32_t i = index.songAt_[slot];
        if (filtered && !passes(chunk.rows[s], songs[i])) continue;
        // The best field score (exact, else likeness: at most 40), or a text hit (30).
        int score = fieldScore[k];
        if (score < 30 && index.textContainsAt(slot, q.text)) score = 30;
        if (score > 0) keep(i, score);
      }
    }
    // In library order, as the set-list order's ties want it.
    if (positions) std::sort(kept.begin(), kept.end());
  }

  FilteredSongs out{index.shared(), {}};
  if (byPosition) {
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
  // By score (with a query), then by the field in the sort's direction, equal keys in library
  // order. A field with ranks needs no sort: its songs in rank order are walked, keeping what
  // passed, and a counting pass by score places them.
  const std::vector<std::uint32_t>* rank = nullptr;
  const std::vector<std::uint32_t>* byRank = nullptr;
  switch (input.sortState.field) {
    case SongSortField::lastModified: rank = &index.modifiedRanks(), byRank = &index.modifiedOrder(); break;
    case SongSortField::artist: rank = &index.artistRanks(), byRank = &index.artistOrder(); break;
    case SongSortField::title:
    case SongSortField::setlistOrder: rank = &index.titleRanks(), byRank = &index.titleOrder(); break;
    case SongSortField::workflowStatus: break;
  }
  if (byRank) {
    // Where each score's songs start: the highest score first.
    std::size_t starts[kScores] = {};
    for (int s = kScores - 1, at = 0; s >= 0; --s) {
      starts[s] = static_cast<std::size_t>(at);
      at += static_cast<int>(counts[s]);
    }
    out.songs.resize(keptCount);
    auto take = [&](std::uint32_t i) {
      if (const std::uint8_t s = scoreOf[i]) out.songs[starts[s - 1]++] = &songs[i];
    };
    const std::vector<std::uint32_t>& order = *byRank;
    if (input.sortState.ascending) {
      for (std::uint32_t i : order) take(i);
    } else {
      // Groups of equal keys from the last, each in library order.
      for (std::size_t end = order.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && (*rank)[order[begin - 1]] == (*rank)[order[end - 1]]) --begin;
        for (std::size_t k = begin; k < end; ++k) take(order[k]);
        end = begin;
      }
    }
    return out;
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
  out.songs.reserve(order.size());
  for (std::uint64_t o : order) out.songs.push_back(&songs[o & 0xFFFFFFF]);
  return out;
}

}  // namespace qzv::library
