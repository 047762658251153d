// The song list's search scoring, filters and sort over the search keys built once per library.
#include "library/song_filter.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <span>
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

// Text signatures: the 3-byte runs of each text, hashed to one of `signatureBits` bits, and its 1-
// and 2-byte runs to one of `shortSignatureBits`. A text contains a query only when its signature
// holds every run of the query's own (3-byte runs for queries of 3 bytes or more). The index keeps
// the signatures bit-sliced: per bit, one bitmap over all songs, so that a query ANDs a few
// bitmaps to find its candidate songs and a query that no text holds reads none.
constexpr unsigned signatureShift = 13, shortSignatureShift = 11;
constexpr std::size_t signatureBits = std::size_t{1} << signatureShift;
constexpr std::size_t shortSignatureBits = std::size_t{1} << shortSignatureShift;
// The bit of a run of one to three bytes: its bytes and length packed into one number, hashed by
// a multiplication whose top bits are taken.
inline std::uint32_t runBit(const char* p, std::size_t n, unsigned shift) {
  std::uint32_t v = static_cast<std::uint32_t>(n) << 24;
  for (std::size_t k = 0; k < n; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[k])) << (8 * k);
  return (v * 0x9E3779B1u) >> (32 - shift);
}
// The bit of a longer piece of text.
std::uint32_t gramHash(std::string_view g, std::size_t bits) {
  std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(g.size());
  for (char c : g) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  h ^= h >> 16;  // mixed, so that the low bits depend on every byte
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return h % bits;
}

// Word junctions: each run of separator bytes between two words of a text, with up to three
// bytes of the word before and after it, hashed to one of `junctionBits` bits. A query that spans
// words (a phrase) rules out the texts that lack one of its junctions, which its 3-byte runs
// alone rarely do: every run of "heart river" is also in a text holding "heart" and "river".
constexpr std::size_t junctionBits = 4096;
bool isWordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z');
}

// Calls `junction(bit)` for each junction of a text: a separator run [a, b) with a word before
// it from wordStart on and a word after it up to wordEnd. In a query, the first and the last word
// may be parts of longer words: a junction whose outer word is cut shorter than three bytes is
// left out there (`query` true), since the text's word may hold more bytes in its place.
template <class F>
void forEachJunction(std::string_view t, bool query, F&& junction) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  while (i < n && !isWordByte(t[i])) ++i;  // a query's leading separators are no junction
  std::size_t wordStart = i;
  while (i < n) {
    while (i < n && isWordByte(t[i])) ++i;
    const std::size_t a = i;  // the separator run [a, b)
    while (i < n && !isWordByte(t[i])) ++i;
    const std::size_t b = i;
    if (a == n || b == n) break;
    std::size_t wordEnd = b;
    while (wordEnd < n && isWordByte(t[wordEnd])) ++wordEnd;
    const bool firstCut = query && wordStart == 0, lastCut = query && wordEnd == n;
    const std::size_t before = std::min<std::size_t>(3, a - wordStart), after = std::min<std::size_t>(3, wordEnd - b);
    if ((!firstCut || before == 3) && (!lastCut || after == 3))
      junction(gramHash(t.substr(a - before, b - a + before + after), junctionBits));
    wordStart = b;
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

// The first place of `query` in `text` from `from` on. Sixteen places at a time: where the first
// and the last byte of the query both match, the bytes between are compared (a text of a few
// kilobytes is read at memory speed, and a two-byte coincidence is rare in song texts).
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
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 1));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + k - 1));
      const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(a1, second));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(both, _mm_cmpeq_epi8(b, final))));
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
        if (memcmp(h + at + 2, n + 2, k - 3) == 0) return at;
      }
    }
  } else if (k == 2) {
    const __m128i first = _mm_set1_epi8(n[0]);
    const __m128i final = _mm_set1_epi8(n[1]);
    for (; i + 16 <= last + 1; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 1));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
      if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  if (i > last) return std::string_view::npos;
  const void* found = memmem(h + i, text.size() - i, n, k);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - h) : std::string_view::npos;
}

// The place of each song in `order` (sorted by `key`), equal keys sharing a place.
template <class Key>
std::vector<std::uint32_t> ranksIn(const std::vector<std::uint32_t>& order, Key key) {
  std::vector<std::uint32_t> rank(order.size());
  std::uint32_t r = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && key(order[k - 1]) < key(order[k])) ++r;
    rank[order[k]] = r;
  }
  return rank;
}

// Dense ranks of keys (equal keys share a rank), and the songs in the order of their keys, equal
// keys in library order.
template <class Key>
std::vector<std::uint32_t> denseRanks(std::size_t n, Key key, std::vector<std::uint32_t>& order) {
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  return ranksIn(order, key);
}

// The same as `denseRanks` after a few songs' keys changed, the songs in the same places:
// `previousOrder` is the order before, and `changed` (ascending) the songs whose key may differ.
// The other songs keep their order relative to one another; the changed ones are merged in.
template <class Key>
std::vector<std::uint32_t> patchedRanks(std::size_t n, Key key, std::vector<std::uint32_t>& order,
                                        const std::vector<std::uint32_t>& previousOrder,
                                        const std::vector<std::size_t>& changed) {
  // The order of a stable sort: by key, equal keys by place.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    const auto ka = key(a), kb = key(b);
    return ka < kb || (!(kb < ka) && a < b);
  };
  std::vector<std::uint32_t> moved(changed.begin(), changed.end());
  std::sort(moved.begin(), moved.end(), before);
  std::vector<bool> isMoved(n, false);
  for (std::size_t i : changed) isMoved[i] = true;
  order.clear();
  order.reserve(n);
  std::size_t m = 0;
  for (std::uint32_t j : previousOrder) {
    if (isMoved[j]) continue;
    while (m < moved.size() && before(moved[m], j)) order.push_back(moved[m++]);
    order.push_back(j);
  }
  order.insert(order.end(), moved.begin() + static_cast<std::ptrdiff_t>(m), moved.end());
  return ranksIn(order, key);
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
  return q;
}

// The score of a field that holds the query or its words: 100 equal, 85 prefix, 65 contained, 50
// all words (not in phrase mode), else 0.
int exactScore(std::string_view field, const Query& q) {
  if (field.empty() || q.text.empty()) return 0;
  const std::size_t k = q.text.size();
  if (field.size() >= k && field[0] == q.text[0] && memcmp(field.data(), q.text.data(), k) == 0)
    return field.size() == k ? 100 : 85;
  if (field.size() > k && field.find(q.text, 1) != std::string_view::npos) return 65;
  if (q.phrase) return 0;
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

}  // namespace

struct SongSearchIndex::Keys {
  std::string title, artist, album, text;
  std::vector<std::uint64_t> titleBigrams, artistBigrams, albumBigrams;
  BigramMask titleMask, artistMask, albumMask;
  std::optional<std::string> sortArtist;
  std::vector<std::uint32_t> pairs;  // the ids of the text's word pairs, each once
};

// The words of the texts and the pairs of neighbouring words. A text is read as its pieces
// between single spaces (a "word" here, however it looks: "[c]heart" is one, and two spaces in a
// row leave an empty one between them). Such a text holds a query of two pieces "a b" exactly
// when two neighbouring pieces x, y of it have x ending with a and y starting with b; a query of
// more pieces needs in addition the pieces between to be whole pieces of the text. Words and
// pairs get ids in order of first sight; the dictionary only grows, so the indexes that follow
// one library share it and keep the ids of the songs they take over.
struct SongSearchIndex::WordPairs {
  std::deque<std::string> words, reversedWords;  // by id (a deque keeps the texts in place)
  // The word ids in the order of their texts and of their reversed texts, and each word's place
  // in both orders: the words starting (ending) with a text are one run of the first (second).
  std::vector<std::uint32_t> byText, byReversed, textPlace, reversedPlace;
  // Per word: the pairs it starts (the word after it, pair id) and ends (the word before it).
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> after, before;
  std::size_t pairCount = 0;

  std::optional<std::uint32_t> findWord(std::string_view w) const {
    if (wordSlots_.empty()) return std::nullopt;
    const std::uint64_t h = hashOf(w);
    for (std::size_t at = h & (wordSlots_.size() - 1);; at = (at + 1) & (wordSlots_.size() - 1)) {
      const std::uint32_t slot = wordSlots_[at];
      if (slot == 0) return std::nullopt;
      if (wordHashes_[slot - 1] == h && words[slot - 1] == w) return slot - 1;
    }
  }
  // The pair ids of a (lower-cased) text, each once.
  std::vector<std::uint32_t> pairsOf(std::string_view text) {
    std::vector<std::uint32_t> out;
    ++stamp_;
    std::uint32_t last = 0;
    bool first = true;
    for (std::size_t start = 0;;) {
      const std::size_t space = text.find(' ', start);
      const std::uint32_t id = wordId(text.substr(start, space == std::string_view::npos ? space : space - start));
      if (!first) {
        const std::uint32_t pair = pairId(last, id);
        if (seenIn_[pair] != stamp_) {
          seenIn_[pair] = stamp_;
          out.push_back(pair);
        }
      }
      first = false;
      last = id;
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    return out;
  }

 private:
  // Open-addressing tables: word slots hold id + 1 (0 free); pair slots hold the pair's two word
  // ids and its id + 1.
  std::vector<std::uint32_t> wordSlots_;
  std::vector<std::uint64_t> wordHashes_;  // by word id
  struct PairSlot {
    std::uint64_t key = 0;
    std::uint32_t id = 0;
  };
  std::vector<PairSlot> pairSlots_;
  std::vector<std::uint32_t> seenIn_;  // per pair, the stamp of the last text that listed it
  std::uint32_t stamp_ = 0;

  static std::uint64_t hashOf(std::string_view w) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ w.size();
    std::size_t i = 0;
    for (; i + 8 <= w.size(); i += 8) {
      std::uint64_t v;
      memcpy(&v, w.data() + i, 8);
      h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    std::uint64_t v = 0;
    memcpy(&v, w.data() + i, w.size() - i);
    h = (h ^ v) * 0x94d049bb133111ebull;
    return h ^ (h >> 29);
  }
  static std::uint64_t mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    return k ^ (k >> 33);
  }
  std::uint32_t wordId(std::string_view w) {
    if (words.size() * 2 >= wordSlots_.size()) {
      std::vector<std::uint32_t> grown(std::max<std::size_t>(1024, wordSlots_.size() * 2), 0);
      for (std::uint32_t id = 0; id < words.size(); ++id) {
        std::size_t at = wordHashes_[id] & (grown.size() - 1);
        while (grown[at] != 0) at = (at + 1) & (grown.size() - 1);
        grown[at] = id + 1;
      }
      wordSlots_ = std::move(grown);
    }
    const std::uint64_t h = hashOf(w);
    std::size_t at = h & (wordSlots_.size() - 1);
    for (; wordSlots_[at] != 0; at = (at + 1) & (wordSlots_.size() - 1)) {
      const std::uint32_t id = wordSlots_[at] - 1;
      if (wordHashes_[id] == h && words[id] == w) return id;
    }
    const auto id = static_cast<std::uint32_t>(words.size());
    words.emplace_back(w);
    reversedWords.emplace_back(w.rbegin(), w.rend());
    wordHashes_.push_back(h);
    wordSlots_[at] = id + 1;
    after.emplace_back();
    before.emplace_back();
    return id;
  }
  std::uint32_t pairId(std::uint32_t a, std::uint32_t b) {
    if (pairCount * 2 >= pairSlots_.size()) {
      std::vector<PairSlot> grown(std::max<std::size_t>(4096, pairSlots_.size() * 2));
      for (const PairSlot& slot : pairSlots_) {
        if (slot.id == 0) continue;
        std::size_t at = mix(slot.key) & (grown.size() - 1);
        while (grown[at].id != 0) at = (at + 1) & (grown.size() - 1);
        grown[at] = slot;
      }
      pairSlots_ = std::move(grown);
    }
    const std::uint64_t key = (std::uint64_t{a} << 32) | b;
    std::size_t at = mix(key) & (pairSlots_.size() - 1);
    for (; pairSlots_[at].id != 0; at = (at + 1) & (pairSlots_.size() - 1))
      if (pairSlots_[at].key == key) return pairSlots_[at].id - 1;
    const auto id = static_cast<std::uint32_t>(pairCount++);
    pairSlots_[at] = {key, id + 1};
    after[a].emplace_back(b, id);
    before[b].emplace_back(a, id);
    seenIn_.push_back(0);
    return id;
  }

 public:
  // Brings the two orders up to the words added since the last call.
  void placeNewWords() {
    const std::size_t known = byText.size();
    if (known == words.size()) return;
    auto place = [&](std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& placeOf, const std::deque<std::string>& texts) {
      const auto less = [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; };
      std::vector<std::uint32_t> added(words.size() - known);
      for (std::size_t k = 0; k < added.size(); ++k) added[k] = static_cast<std::uint32_t>(known + k);
      std::sort(added.begin(), added.end(), less);
      std::vector<std::uint32_t> merged;
      merged.reserve(words.size());
      std::merge(order.begin(), order.end(), added.begin(), added.end(), std::back_inserter(merged), less);
      order = std::move(merged);
      placeOf.resize(words.size());
      for (std::size_t k = 0; k < order.size(); ++k) placeOf[order[k]] = static_cast<std::uint32_t>(k);
    };
    place(byText, textPlace, words);
    place(byReversed, reversedPlace, reversedWords);
  }
  // The places [first, last) in `order` of the words whose text (in `texts`) starts with `start`.
  static std::pair<std::size_t, std::size_t> run(const std::vector<std::uint32_t>& order, const std::deque<std::string>& texts,
                                                 std::string_view start) {
    const auto lo = std::partition_point(order.begin(), order.end(),
                                         [&](std::uint32_t id) { return std::string_view(texts[id]) < start; });
    const auto hi = std::partition_point(lo, order.end(), [&](std::uint32_t id) { return texts[id].starts_with(start); });
    return {static_cast<std::size_t>(lo - order.begin()), static_cast<std::size_t>(hi - order.begin())};
  }
};

struct SongSearchIndex::Row {
  std::uint32_t titleAt = 0, titleSize = 0, artistAt = 0, artistSize = 0, albumAt = 0, albumSize = 0;
  std::uint32_t titleBigrams = 0, artistBigrams = 0, albumBigrams = 0;
  std::uint32_t bigramsAt = 0;  // in `fieldBigrams()`: the title's, the artist's, then the album's
  BigramMask titleMask, artistMask, albumMask;
  const char* text = nullptr;  // the lower-cased text, held by the song's keys
  std::size_t textSize = 0;
  std::int64_t rating = 0;
  std::int64_t workflowStatus = 0;
  bool archived = false;
};

const SongSearchIndex::Row& SongSearchIndex::row(std::size_t i) const { return rows_[i]; }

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

// Sets the bits of a text's runs and junctions in three rows of signature words: entry g of a
// row at row[g * stride].
void signText(std::string_view t, std::uint64_t bit, std::uint64_t* shortRow, std::uint64_t* row, std::uint64_t* junctionRow,
              std::size_t stride) {
  for (std::size_t p = 0; p < t.size(); ++p) {
    shortRow[runBit(t.data() + p, 1, shortSignatureShift) * stride] |= bit;
    if (p + 2 <= t.size()) shortRow[runBit(t.data() + p, 2, shortSignatureShift) * stride] |= bit;
    if (p + 3 <= t.size()) row[runBit(t.data() + p, 3, signatureShift) * stride] |= bit;
  }
  forEachJunction(t, false, [&](std::uint32_t g) { junctionRow[g * stride] |= bit; });
}

// Whether two rows of a song search alike (the keys come from these fields only).
bool searchesAlike(const Song& a, const Song& b) {
  return a.id == b.id && a.title == b.title && a.artist == b.artist && a.album == b.album && a.chordproText == b.chordproText;
}

}  // namespace

std::shared_ptr<const SongSearchIndex::Keys> SongSearchIndex::keysOf(const Song& song, WordPairs& pairs) {
  auto k = std::make_shared<Keys>();
  k->title = chordpro::toLowerCase(song.title);
  k->artist = chordpro::toLowerCase(song.artist);
  if (song.album) k->album = chordpro::toLowerCase(*song.album);
  if (song.chordproText) {
    k->text = chordpro::toLowerCase(*song.chordproText);
    if (k->text.find("sortartist") != std::string::npos) {
      if (auto sortArtist = sortArtistOf(song.chordproText)) k->sortArtist = chordpro::toLowerCase(*sortArtist);
    }
  }
  k->pairs = pairs.pairsOf(k->text);
  k->titleBigrams = bigramsOf(k->title);
  k->artistBigrams = bigramsOf(k->artist);
  k->albumBigrams = bigramsOf(k->album);
  k->titleMask = maskOf(k->titleBigrams);
  k->artistMask = maskOf(k->artistBigrams);
  k->albumMask = maskOf(k->albumBigrams);
  return k;
}

SongSearchIndex::SongSearchIndex(std::shared_ptr<const std::vector<Song>> songs, const SongSearchIndex* previous)
    : songs_(std::move(songs)), pairs_(previous ? previous->pairs_ : std::make_shared<WordPairs>()) {
  if (!songs_) songs_ = std::make_shared<const std::vector<Song>>();
  const std::size_t n = songs_->size();
  words_ = (n + 63) / 64;
  // The songs the last library state held alike keep their keys; in the same order, their
  // signatures too, and only the changed songs' columns are signed again.
  bool sameOrder = previous && previous->size() == n;
  for (std::size_t i = 0; sameOrder && i < n; ++i) sameOrder = (*songs_)[i].id == previous->songs()[i].id;
  std::unordered_map<std::string_view, std::size_t> previousAt;
  if (previous && !sameOrder) {
    previousAt.reserve(previous->size());
    for (std::size_t j = 0; j < previous->size(); ++j) previousAt.emplace(previous->songs()[j].id, j);
  }
  keys_.reserve(n);
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < n; ++i) {
    const Song& song = (*songs_)[i];
    std::optional<std::size_t> before;
    if (sameOrder) {
      before = i;
    } else if (const auto it = previousAt.find(song.id); it != previousAt.end()) {
      before = it->second;
    }
    if (before && searchesAlike(previous->songs()[*before], song)) {
      keys_.push_back(previous->keys_[*before]);
    } else {
      keys_.push_back(keysOf(song, *pairs_));
      changed.push_back(i);
    }
  }
  if (sameOrder && changed.size() * 8 < n) {
    slices_ = previous->slices_;
    shortSlices_ = previous->shortSlices_;
    junctionSlices_ = previous->junctionSlices_;
    for (std::size_t i : changed) {
      const std::size_t w = i / 64;
      const std::uint64_t bit = std::uint64_t{1} << (i & 63);
      for (auto* family : {&slices_, &shortSlices_, &junctionSlices_})
        for (std::size_t at = w; at < family->size(); at += words_) (*family)[at] &= ~bit;
      signText(keys_[i]->text, bit, shortSlices_.data() + w, slices_.data() + w, junctionSlices_.data() + w, words_);
    }
  } else {
    slices_.assign(signatureBits * words_, 0);
    shortSlices_.assign(shortSignatureBits * words_, 0);
    junctionSlices_.assign(junctionBits * words_, 0);
    // Songs in blocks of 64: one word per signature bit collects a block, then goes to its slice.
    std::vector<std::uint64_t> block(signatureBits), shortBlock(shortSignatureBits), junctionBlock(junctionBits);
    for (std::size_t i = 0; i < n; ++i) {
      signText(keys_[i]->text, std::uint64_t{1} << (i & 63), shortBlock.data(), block.data(), junctionBlock.data(), 1);
      if ((i & 63) == 63 || i + 1 == n) {
        const std::size_t w = i / 64;
        for (std::size_t g = 0; g < signatureBits; ++g) slices_[g * words_ + w] = std::exchange(block[g], 0);
        for (std::size_t g = 0; g < shortSignatureBits; ++g) shortSlices_[g * words_ + w] = std::exchange(shortBlock[g], 0);
        for (std::size_t g = 0; g < junctionBits; ++g) junctionSlices_[g * words_ + w] = std::exchange(junctionBlock[g], 0);
      }
    }
  }
  // The sort keys as ranks, so that a keystroke sorts numbers. After a few songs changed in
  // place, the orders before are patched rather than sorted again.
  const auto titleKey = [this](std::uint32_t i) { return std::string_view(keys_[i]->title); };
  const auto artistKey = [this](std::uint32_t i) { return sortArtistKey(i); };
  const auto modifiedKey = [this](std::uint32_t i) {
    const Song& s = (*songs_)[i];
    return (s.contentModifiedAt ? *s.contentModifiedAt : s.updatedAt).microsSinceEpoch();
  };
  if (sameOrder && changed.size() * 8 < n) {
    titleRank_ = patchedRanks(n, titleKey, titleOrder_, previous->titleOrder_, changed);
    artistRank_ = patchedRanks(n, artistKey, artistOrder_, previous->artistOrder_, changed);
    // The time is not part of what the search keys compare: its own changes.
    std::vector<std::size_t> retimed;
    const auto previousKey = [previous](std::uint32_t i) {
      const Song& s = previous->songs()[i];
      return (s.contentModifiedAt ? *s.contentModifiedAt : s.updatedAt).microsSinceEpoch();
    };
    for (std::uint32_t i = 0; i < n; ++i)
      if (modifiedKey(i) != previousKey(i)) retimed.push_back(i);
    if (retimed.size() * 8 < n) {
      modifiedRank_ = patchedRanks(n, modifiedKey, modifiedOrder_, previous->modifiedOrder_, retimed);
    } else {
      modifiedRank_ = denseRanks(n, modifiedKey, modifiedOrder_);
    }
  } else {
    titleRank_ = denseRanks(n, titleKey, titleOrder_);
    artistRank_ = denseRanks(n, artistKey, artistOrder_);
    modifiedRank_ = denseRanks(n, modifiedKey, modifiedOrder_);
  }
  std::size_t fieldBytes = 0;
  for (const auto& k : keys_) fieldBytes += k->title.size() + k->artist.size() + k->album.size();
  fieldText_.reserve(fieldBytes);
  std::size_t bigramCount = 0;
  for (const auto& k : keys_) bigramCount += k->titleBigrams.size() + k->artistBigrams.size() + k->albumBigrams.size();
  fieldBigrams_.reserve(bigramCount);
  rows_.resize(n);
  auto place = [this](const std::string& key, std::uint32_t& at, std::uint32_t& size) {
    at = static_cast<std::uint32_t>(fieldText_.size());
    size = static_cast<std::uint32_t>(key.size());
    fieldText_ += key;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Keys& k = *keys_[i];
    const Song& song = (*songs_)[i];
    Row& r = rows_[i];
    place(k.title, r.titleAt, r.titleSize);
    place(k.artist, r.artistAt, r.artistSize);
    place(k.album, r.albumAt, r.albumSize);
    r.titleBigrams = static_cast<std::uint32_t>(k.titleBigrams.size());
    r.artistBigrams = static_cast<std::uint32_t>(k.artistBigrams.size());
    r.albumBigrams = static_cast<std::uint32_t>(k.albumBigrams.size());
    r.bigramsAt = static_cast<std::uint32_t>(fieldBigrams_.size());
    for (const auto* bigrams : {&k.titleBigrams, &k.artistBigrams, &k.albumBigrams})
      fieldBigrams_.insert(fieldBigrams_.end(), bigrams->begin(), bigrams->end());
    r.titleMask = k.titleMask;
    r.artistMask = k.artistMask;
    r.albumMask = k.albumMask;
    r.text = k.text.data();
    r.textSize = k.text.size();
    r.rating = song.rating.value_or(0);
    r.workflowStatus = song.workflowStatus.value_or(0);
    r.archived = song.archivedAt.has_value();
  }
  // Per word pair, the songs whose text holds it: a counting sort of the songs' pair lists, or,
  // after a few songs changed in place, the lists before with those songs' entries replaced.
  pairs_->placeNewWords();
  pairStart_.assign(pairs_->pairCount + 1, 0);
  const bool patch = sameOrder && changed.size() * 8 < n;
  std::vector<std::uint64_t> changedSongs(patch ? words_ : 0, 0);
  if (patch) {
    for (std::size_t p = 0; p + 1 < previous->pairStart_.size(); ++p)
      pairStart_[p + 1] = previous->pairStart_[p + 1] - previous->pairStart_[p];
    for (std::size_t i : changed) {
      changedSongs[i / 64] |= std::uint64_t{1} << (i & 63);
      for (std::uint32_t p : previous->keys_[i]->pairs) --pairStart_[p + 1];
      for (std::uint32_t p : keys_[i]->pairs) ++pairStart_[p + 1];
    }
  } else {
    for (const auto& k : keys_)
      for (std::uint32_t p : k->pairs) ++pairStart_[p + 1];
  }
  for (std::size_t p = 1; p < pairStart_.size(); ++p) pairStart_[p] += pairStart_[p - 1];
  pairSongs_.resize(pairStart_.back());
  {
    std::vector<std::uint32_t> next(pairStart_.begin(), pairStart_.end() - 1);
    if (patch) {
      // The pairs the changed songs had or have: their lists are filtered; the runs of pairs
      // between them move over whole.
      std::vector<std::uint32_t> touched;
      for (std::size_t i : changed) {
        touched.insert(touched.end(), previous->keys_[i]->pairs.begin(), previous->keys_[i]->pairs.end());
        touched.insert(touched.end(), keys_[i]->pairs.begin(), keys_[i]->pairs.end());
      }
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      const std::size_t before = previous->pairStart_.size() - 1;  // the pairs the index before knew
      std::size_t from = 0;
      auto moveRun = [&](std::size_t end) {  // pairs [from, end), untouched
        end = std::min(end, before);
        if (from < end) {
          const std::uint32_t a = previous->pairStart_[from], b = previous->pairStart_[end];
          std::copy(previous->pairSongs_.begin() + a, previous->pairSongs_.begin() + b, pairSongs_.begin() + next[from]);
          for (std::size_t p = from; p < end; ++p) next[p] = pairStart_[p + 1];
        }
      };
      for (std::uint32_t p : touched) {
        moveRun(p);
        if (p < before) {
          for (std::uint32_t at = previous->pairStart_[p]; at < previous->pairStart_[p + 1]; ++at) {
            const std::uint32_t song = previous->pairSongs_[at];
            if (!(changedSongs[song / 64] >> (song & 63) & 1)) pairSongs_[next[p]++] = song;
          }
        }
        from = p + 1;
      }
      moveRun(before);
      for (std::size_t i : changed)
        for (std::uint32_t p : keys_[i]->pairs) pairSongs_[next[p]++] = static_cast<std::uint32_t>(i);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        for (std::uint32_t p : keys_[i]->pairs) pairSongs_[next[p]++] = static_cast<std::uint32_t>(i);
    }
  }
  hitAt_.assign(n, kUnknownHit);
  candidates_.assign(words_, 0);
}

SongSearchIndex::~SongSearchIndex() = default;

void SongSearchIndex::beginTextSearch(std::string_view query) const {
  // A query that extends the last one keeps what is known: a text without the shorter query lacks
  // the longer one too, and the longer one can first occur only where the shorter one does.
  const bool extends = !lastQuery_.empty() && query.size() >= lastQuery_.size() && query.starts_with(lastQuery_);
  if (!extends) std::fill(hitAt_.begin(), hitAt_.end(), kUnknownHit);
  lastQuery_ = std::string(query);
  // The candidates: the songs whose signature holds every run of the query.
  bool shortGrams = false;
  const std::vector<std::uint32_t> grams = queryGrams(query, shortGrams);
  const std::vector<std::uint64_t>& slices = shortGrams ? shortSlices_ : slices_;
  std::fill(candidates_.begin(), candidates_.end(), grams.empty() ? 0 : ~std::uint64_t{0});
  auto keepOnly = [this](const std::vector<std::uint64_t>& family, std::uint32_t g) {
    const std::uint64_t* slice = family.data() + std::size_t{g} * words_;
    for (std::size_t w = 0; w < words_; ++w) candidates_[w] &= slice[w];
  };
  for (std::uint32_t g : grams) keepOnly(slices, g);
  forEachJunction(query, true, [&](std::uint32_t g) { keepOnly(junctionSlices_, g); });
  candidatesExact_ = narrowByWordPairs(query);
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
  if (pieces.size() < 2) return false;
  const WordPairs& wp = *pairs_;
  // One side of a pair of the query: a run of words in the order of their texts (the last piece:
  // the words starting with it), of their reversed texts (the first piece: the words ending with
  // it), or one whole word (a piece between).
  struct Side {
    const std::vector<std::uint32_t>* order = nullptr;  // none: the one word `word`
    const std::vector<std::uint32_t>* placeOf = nullptr;
    std::size_t first = 0, last = 0;
    std::uint32_t word = 0;
    std::size_t size() const { return order ? last - first : 1; }
    std::uint32_t at(std::size_t k) const { return order ? (*order)[first + k] : word; }
    bool holds(std::uint32_t id) const {
      if (!order) return id == word;
      if (id >= placeOf->size()) return false;
      const std::uint32_t place = (*placeOf)[id];
      return place >= first && place < last;
    }
  };
  std::vector<Side> sides(pieces.size());
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    Side& side = sides[j];
    if (j == 0) {
      const std::string reversed(pieces[0].rbegin(), pieces[0].rend());
      std::tie(side.first, side.last) = WordPairs::run(wp.byReversed, wp.reversedWords, reversed);
      side.order = &wp.byReversed, side.placeOf = &wp.reversedPlace;
    } else if (j + 1 == pieces.size()) {
      std::tie(side.first, side.last) = WordPairs::run(wp.byText, wp.words, pieces[j]);
      side.order = &wp.byText, side.placeOf = &wp.textPlace;
    } else if (const auto id = wp.findWord(pieces[j])) {
      side.word = *id;
    } else {
      side.first = side.last = 0, side.order = &wp.byText, side.placeOf = &wp.textPlace;  // no text has it
    }
  }
  // The pairs each neighbouring two pieces allow, walked from the smaller side; a query whose
  // pairs would take long to gather (short pieces that many words end or start with) keeps the
  // candidates the signatures gave.
  const std::size_t songCount = songs_->size();
  const std::size_t budget = 4 * songCount + 4096;
  std::size_t spent = 0;
  std::vector<std::vector<std::uint32_t>> allowed(pieces.size() - 1);
  for (std::size_t j = 0; j + 1 < pieces.size(); ++j) {
    const Side& left = sides[j];
    const Side& right = sides[j + 1];
    const bool fromLeft = left.size() <= right.size();
    const Side& walk = fromLeft ? left : right;
    const Side& other = fromLeft ? right : left;
    for (std::size_t k = 0; k < walk.size(); ++k) {
      const std::uint32_t w = walk.at(k);
      const auto& next = fromLeft ? wp.after[w] : wp.before[w];
      spent += 1 + next.size();
      if (spent > budget) return false;
      for (const auto& [o, pair] : next)
        if (other.holds(o) && pair + 1 < pairStart_.size()) {
          allowed[j].push_back(pair);
          spent += pairStart_[pair + 1] - pairStart_[pair];
        }
      if (spent > budget) return false;
    }
  }
  // Each neighbouring two pieces keep the songs whose text holds one of their pairs.
  pairHits_.resize(words_);
  for (const auto& pairs : allowed) {
    std::fill(pairHits_.begin(), pairHits_.end(), 0);
    for (std::uint32_t pair : pairs)
      for (std::uint32_t at = pairStart_[pair]; at < pairStart_[pair + 1]; ++at)
        pairHits_[pairSongs_[at] / 64] |= std::uint64_t{1} << (pairSongs_[at] & 63);
    for (std::size_t w = 0; w < words_; ++w) candidates_[w] &= pairHits_[w];
  }
  return pieces.size() == 2;
}

void SongSearchIndex::prefetchText(std::size_t i) const {
  if (!candidatesExact_ && (candidates_[i / 64] >> (i & 63) & 1)) __builtin_prefetch(rows_[i].text);
}

bool SongSearchIndex::textContains(std::size_t i, std::string_view query) const {
  std::int32_t& known = hitAt_[i];
  if (known == kNoHit) return false;
  if (!(candidates_[i / 64] >> (i & 63) & 1)) {
    known = kNoHit;
    return false;
  }
  if (candidatesExact_) return true;
  ++textsRead_;
  const std::string_view text(rows_[i].text, rows_[i].textSize);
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
    const SongSearchIndex::Row& row = index.row(i);
    // The texts are blocks of their own across the heap: the start of one a few songs ahead is
    // fetched while this one is scored.
    if (queryActive && i + 8 < songs.size()) index.prefetchText(i + 8);
    if (!input.ignoreArchiveState && row.archived != input.showArchived) continue;
    if (input.minRating > 0 && row.rating < input.minRating) continue;
    if (input.workflowStatus > 0 && row.workflowStatus != input.workflowStatus) continue;
    const Song& song = songs[i];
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
      const std::string_view fields = index.fields();
      score = std::max({exactScore(fields.substr(row.titleAt, row.titleSize), q),
                        exactScore(fields.substr(row.artistAt, row.artistSize), q),
                        exactScore(fields.substr(row.albumAt, row.albumSize), q)});
      if (score == 0) {
        // Likeness (at most 40) or a text hit (30). The likeness scores need each field's own
        // bigrams; where none could beat a text hit, the text is asked first.
        const int titleBound = likenessBound(row.titleBigrams, row.titleMask, q);
        const int artistBound = likenessBound(row.artistBigrams, row.artistMask, q);
        const int albumBound = likenessBound(row.albumBigrams, row.albumMask, q);
        auto likeness = [&] {
          const std::uint64_t* bigrams = index.fieldBigrams().data() + row.bigramsAt;
          const std::span<const std::uint64_t> title(bigrams, row.titleBigrams);
          const std::span<const std::uint64_t> artist(bigrams + row.titleBigrams, row.artistBigrams);
          const std::span<const std::uint64_t> album(bigrams + row.titleBigrams + row.artistBigrams, row.albumBigrams);
          int best = 0;
          if (titleBound) best = likenessScore(title, q);
          if (artistBound > best) best = std::max(best, likenessScore(artist, q));
          if (albumBound > best) best = std::max(best, likenessScore(album, q));
          return best;
        };
        if (std::max({titleBound, artistBound, albumBound}) <= 30) {
          score = index.textContains(i, q.text) ? 30 : likeness();
        } else {
          score = likeness();
          if (score < 30 && index.textContains(i, q.text)) score = 30;
        }
      }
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
    constexpr int kScores = 128;
    std::vector<std::uint8_t> scoreOf(songs.size(), 0);  // score + 1 of a kept song, else 0
    std::size_t counts[kScores + 1] = {};
    for (const auto& [i, score] : kept) {
      const int s = queryActive ? std::clamp(score, 0, kScores - 1) : 0;
      scoreOf[i] = static_cast<std::uint8_t>(s + 1);
      ++counts[s];
    }
    // Where each score's songs start: the highest score first.
    std::size_t starts[kScores] = {};
    for (int s = kScores - 1, at = 0; s >= 0; --s) {
      starts[s] = static_cast<std::size_t>(at);
      at += static_cast<int>(counts[s]);
    }
    out.songs.resize(kept.size());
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
  for (std::uint64_t o : order) out.songs.push_back(&songs[o & 0xFFFFFFF]);
  return out;
}

}  // namespace qzv::library
