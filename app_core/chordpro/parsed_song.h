// The parsed song: what every reader of a song (song view, editor preview, print layout, chord
// strip, key detection) works from. Built by the parser (parser.h) and shared, never changed.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chordpro/text_arena.h"

namespace qzv::chordpro {

enum class SectionType {
  verse,
  chorus,
  preChorus,
  bridge,
  intro,
  outro,
  tab,
  grid,
  lyrics,
  comment,
  commentItalic,
  commentBox,
  commentBlock,
  customBlock,
  newPage,
  columnBreak,
  chordDiagram,
};
std::string_view sectionTypeName(SectionType type);

enum class LineKind { lyric, comment, commentItalic, commentBox };
std::string_view lineKindName(LineKind kind);

// A chord diagram given by a "chord" directive.
struct ChordDefinition {
  std::string name = {};
  std::optional<std::string> display = std::nullopt;        // one word given after "display", as written
  std::optional<std::vector<int>> frets = std::nullopt;     // one per string, -1 for a muted string
  std::optional<std::vector<int>> fingers = std::nullopt;
  int baseFret = 1;                           // at least 1
  std::optional<std::vector<int>> keys = std::nullopt;      // keyboard keys
  bool operator==(const ChordDefinition&) const = default;
};

// The texts of a parsed song (chords, lyrics, labels, metadata) are views into storage that the
// song owns and that its copies share: one copy of the song text, beside the few texts the text
// does not hold as they stand (lower-cased names, joined continuation lines).
//
// The storage keeps lines and segments as compact records (32-bit offsets into the texts, -1 for
// none); a section's `lines` and a line's `segments` are lists over them that hand out `SongLine`
// and `LineSegment` values made on each read. So iterate and index them (`for (const LineSegment&
// seg : line.segments)`, `line.segments[i].chord`), and keep a segment by value or by its place,
// never by address. What is read from a song is valid as long as that song or a copy of it lives
// (the parse cache keeps its songs alive).
struct SongStorage;

// A chord and the lyric text that follows it. Offsets are UTF-16 code units of the song text.
struct LineSegment {
  int id = 0;                           // order of creation within the song, from 0; unique
  std::optional<std::string_view> chord = std::nullopt;  // as written between the brackets, trimmed
  std::string_view text = {};           // lyric text up to the next chord or the line end
  std::optional<int> chordOccurrence = std::nullopt;   // with a chord: earlier segments with the same chord text
  std::optional<int> textStart = std::nullopt;         // none when the text is empty, and on comment lines
  std::optional<int> chordStart = std::nullopt;        // the "["
  std::optional<int> chordEnd = std::nullopt;          // just behind the "]"
  bool operator==(const LineSegment&) const = default;
};

// How the storage keeps a segment, a segment's chord and a line.
struct SegmentRecord {
  std::uint32_t textOffset = 0;  // into the song's characters (`SongStorage::chars`)
  std::uint32_t textLength = 0;
  std::int32_t textStart = -1;   // -1: none
  std::int32_t chord = -1;       // index of its `ChordRecord`; -1: no chord
};
struct ChordRecord {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::int32_t occurrence = 0;
  std::int32_t start = 0;
  std::int32_t end = 0;
};
struct LineRecord {
  std::uint32_t firstSegment = 0;
  std::uint32_t segmentCount : 30 = 0;
  std::uint32_t kind : 2 = 0;  // LineKind
  std::uint32_t blockLabel = 0;  // 1 + index into `SongStorage::blockLabels`; 0: none
};

// A random-access iterator over a list that makes its elements on each read: `List::at(i)`.
template <class List, class Value>
class MadeIterator {
 public:
  using iterator_concept = std::random_access_iterator_tag;
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using reference = Value;
  using pointer = void;

  MadeIterator() = default;
  MadeIterator(List list, std::size_t at) : list_(list), at_(at) {}

  Value operator*() const { return list_.at(at_); }
  Value operator[](difference_type n) const { return list_.at(at_ + n); }
  MadeIterator& operator++() { ++at_; return *this; }
  MadeIterator operator++(int) { MadeIterator t = *this; ++at_; return t; }
  MadeIterator& operator--() { --at_; return *this; }
  MadeIterator operator--(int) { MadeIterator t = *this; --at_; return t; }
  MadeIterator& operator+=(difference_type n) { at_ += n; return *this; }
  MadeIterator& operator-=(difference_type n) { at_ -= n; return *this; }
  friend MadeIterator operator+(MadeIterator i, difference_type n) { return i += n; }
  friend MadeIterator operator+(difference_type n, MadeIterator i) { return i += n; }
  friend MadeIterator operator-(MadeIterator i, difference_type n) { return i -= n; }
  friend difference_type operator-(const MadeIterator& a, const MadeIterator& b) {
    return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
  }
  friend bool operator==(const MadeIterator& a, const MadeIterator& b) { return a.at_ == b.at_; }
  friend auto operator<=>(const MadeIterator& a, const MadeIterator& b) { return a.at_ <=> b.at_; }

 private:
  List list_{};
  std::size_t at_ = 0;
};

// The members a list of made elements shares: size, indexing, iteration.
template <class List, class Value>
class MadeList {
 public:
  using value_type = Value;
  using iterator = MadeIterator<List, Value>;
  using const_iterator = iterator;

  std::size_t size() const { return self().count_; }
  bool empty() const { return self().count_ == 0; }
  Value operator[](std::size_t i) const { return self().at(i); }
  Value front() const { return self().at(0); }
  Value back() const { return self().at(self().count_ - 1); }
  iterator begin() const { return iterator(self(), 0); }
  iterator end() const { return iterator(self(), self().count_); }

 private:
  const List& self() const { return static_cast<const List&>(*this); }
};

// A line's segments.
class SegmentList : public MadeList<SegmentList, LineSegment> {
 public:
  SegmentList() = default;
  SegmentList(const SongStorage* storage, std::uint32_t first, std::uint32_t count)
      : storage_(storage), first_(first), count_(count) {}
  LineSegment at(std::size_t i) const;
  // Segments `from` to `from + count` of this list.
  SegmentList sub(std::size_t from, std::size_t count) const {
    return {storage_, first_ + static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(count)};
  }

 private:
  friend class MadeList<SegmentList, LineSegment>;
  const SongStorage* storage_ = nullptr;
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
};

struct SongLine {
  SegmentList segments = {};  // never empty: a line without content has one empty segment
  LineKind kind = LineKind::lyric;
  std::optional<std::string_view> blockLabel = std::nullopt;  // lines of a custom block nested in an explicit section
  // Equal content: segments compared one by one.
  bool operator==(const SongLine& other) const;
};

// A section's lines: a run of the song's lines, or of lines a section keeps itself.
class LineList : public MadeList<LineList, SongLine> {
 public:
  LineList() = default;
  // `records` null: the song's own lines.
  LineList(const SongStorage* storage, const LineRecord* records, std::uint32_t first, std::uint32_t count)
      : storage_(storage), records_(records), first_(first), count_(count) {}
  SongLine at(std::size_t i) const;
  // The record of line `i` (for lists made from this one).
  const LineRecord& record(std::size_t i) const;
  const SongStorage* storage() const { return storage_; }

 private:
  friend class MadeList<LineList, SongLine>;
  const SongStorage* storage_ = nullptr;
  const LineRecord* records_ = nullptr;
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
};

struct SongSection {
  SectionType kind = SectionType::verse;
  bool isExplicit = false;              // opened by a directive (start, bare name, block)
  bool continuesLine = false;           // stays on the line of the section before
  LineList lines = {};      // empty for breaks and chord diagrams
  std::optional<std::string_view> label = std::nullopt;  // given label; grid attribute; custom block label
  // chordDiagram sections only: the definition, kept in the song's storage (few sections have one).
  const ChordDefinition* chordDefinition = nullptr;
  // The lines of a section made from another one with some of its lines left out
  // (`dropEmptySectionLines`); `lines` reads them. Null for the sections of a parsed song.
  std::shared_ptr<const std::vector<LineRecord>> ownLines = nullptr;
  // Equal content: lines compared one by one (where they are kept does not count).
  bool operator==(const SongSection& other) const;
};

// Records kept in room given to the list (a part of its storage's block); a list that outgrows
// that room moves to a larger one of its own.
template <class Record>
class RecordList {
 public:
  void place(Record* room, std::size_t capacity) {
    data_ = room;
    capacity_ = capacity;
  }
  [[gnu::always_inline]] Record& emplace_back() {
    if (size_ == capacity_) [[unlikely]] grow();
    return *std::construct_at(data_ + size_++);
  }
  std::size_t size() const { return size_; }

  // The end of a list, appended at by a loop that keeps the place in registers: the list's own
  // size is stale until `close` (and must not be read or appended at meanwhile).
  class Tail {
   public:
    explicit Tail(RecordList& list) : list_(&list), data_(list.data_), size_(list.size_), capacity_(list.capacity_) {}
    [[gnu::always_inline]] Record& append(const Record& record) {
      if (size_ == capacity_) [[unlikely]] {
        list_->size_ = size_;
        list_->grow();
        data_ = list_->data_;
        capacity_ = list_->capacity_;
      }
      return *std::construct_at(data_ + size_++, record);
    }
    std::size_t size() const { return size_; }
    void close() { list_->size_ = size_; }

   private:
    RecordList* list_;
    Record* data_;
    std::size_t size_;
    std::size_t capacity_;
  };

  Record* data() { return data_; }
  const Record* data() const { return data_; }
  Record& operator[](std::size_t i) { return data_[i]; }
  const Record& operator[](std::size_t i) const { return data_[i]; }

 private:
  [[gnu::noinline]] void grow() {
    const std::size_t capacity = capacity_ < 8 ? 16 : capacity_ * 2;
    auto room = std::make_unique_for_overwrite<Record[]>(capacity);
    std::copy(data_, data_ + size_, room.get());
    own_ = std::move(room);
    data_ = own_.get();
    capacity_ = capacity;
  }

  Record* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::unique_ptr<Record[]> own_;
};

// What the lines, segments and texts of a parsed song refer to. Filled by one build and never
// changed after it.
struct SongStorage {
  // The song text, with U+FFFD for each ill-formed UTF-8 sequence, in the storage's block.
  std::string_view text;
  std::string extra;  // segment texts that `text` does not hold as they stand, at offsets from text.size() on
  TextArena tokenTexts;  // token texts that `text` does not hold as they stand
  TextArena texts;       // other texts that `text` does not hold as they stand
  RecordList<SegmentRecord> segments;
  RecordList<ChordRecord> chords;
  RecordList<LineRecord> lines;
  std::vector<std::string_view> blockLabels;
  std::vector<ChordDefinition> chordDefinitions;  // one per chordDiagram section, in order

  // The block: a copy of the source text, then the first room of the three record lists. It mostly
  // lies in the same allocation as the storage itself and its count of owners (then this is null).
  std::unique_ptr<std::byte[]> ownBlock;

  // A storage with its block for `source` and the given numbers of records.
  static std::shared_ptr<SongStorage> make(std::string_view source, std::size_t lineRoom, std::size_t segmentRoom,
                                           std::size_t chordRoom);

  // The characters at `offset` (in `text`, or behind it in `extra`).
  std::string_view chars(std::uint32_t offset, std::uint32_t length) const {
    if (offset < text.size()) return {text.data() + offset, length};
    return {extra.data() + (offset - text.size()), length};
  }
};

inline LineSegment SegmentList::at(std::size_t i) const {
  const std::uint32_t index = first_ + static_cast<std::uint32_t>(i);
  const SegmentRecord& r = storage_->segments[index];
  LineSegment seg;
  seg.id = static_cast<int>(index);
  if (r.textLength) seg.text = storage_->chars(r.textOffset, r.textLength);
  if (r.textStart >= 0) seg.textStart = r.textStart;
  if (r.chord >= 0) {
    const ChordRecord& c = storage_->chords[static_cast<std::size_t>(r.chord)];
    seg.chord = c.length ? storage_->chars(c.offset, c.length) : std::string_view();
    seg.chordOccurrence = c.occurrence;
    seg.chordStart = c.start;
    seg.chordEnd = c.end;
  }
  return seg;
}

inline const LineRecord& LineList::record(std::size_t i) const {
  return (records_ ? records_ : storage_->lines.data())[first_ + i];
}

inline SongLine LineList::at(std::size_t i) const {
  const LineRecord& r = record(i);
  SongLine line;
  line.segments = SegmentList(storage_, r.firstSegment, r.segmentCount);
  line.kind = static_cast<LineKind>(r.kind);
  if (r.blockLabel) line.blockLabel = storage_->blockLabels[r.blockLabel - 1];
  return line;
}

struct ParsedSong {
  // Directive name (lower-cased, aliases mapped) to the first value given, in order of first
  // appearance.
  std::vector<std::pair<std::string_view, std::string_view>> metadata;
  std::vector<SongSection> sections;
  // What the views above and the sections' lines refer to; shared by copies.
  std::shared_ptr<const SongStorage> storage;

  // The value of a metadata key, or none.
  std::optional<std::string_view> meta(std::string_view key) const;
};

// Numbering of a repeated section kind: "Verse 2/3". One per section, see `numberRepeatedSections`.
struct SectionNumber {
  std::optional<int> number = std::nullopt;
  int total = 0;
  bool operator==(const SectionNumber&) const = default;
};

// The header fields of a song, as raw metadata values.
struct SongHeaderMeta {
  std::optional<std::string> title, artist, key, capo, album, duration, composer, lyricist, arranger, copyright;
};

}  // namespace qzv::chordpro
