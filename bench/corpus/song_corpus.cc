// The generated songs: each song's own random stream (from the seed and its place, so that the first
// hundred songs of a thousand are the hundred songs), a size drawn first, then a header and blocks
// of lines until the size is reached.
#include "corpus/song_corpus.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace qzv::bench {

namespace {

// splitmix64: the same numbers everywhere (the standard distributions differ between libraries).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state only moves by a fixed step, with unsigned wrap-around, and the lines below mix a
    // copy of it. A seed of 0 therefore works like any other, and the nth number depends on
    // nothing but the seed and n.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // `n` has to be positive, as 0 would divide by zero. A next() of 17 with n = 5 gives 2.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: between(2, 3) is 2 + below(2), so 2 or 3. `high` must not be less than
  // `low`.
  int between(int low, int high) { return low + below(high - low + 1); }
  bool oneIn(int n) { return below(n) == 0; }
  // Takes one number from the stream whatever `p` is; 0 never holds and 100 always does.
  bool percent(int p) { return below(100) < p; }
  // The table's length comes from its type and is the modulus of the draw, so adding or removing
  // one word in a table changes which words are picked from it, and with them the generated songs.
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(static_cast<int>(N))];
  }

 private:
  // The whole state of a stream. Each draw moves it on, so one draw added, dropped or moved
  // changes all that the same stream yields afterwards.
  std::uint64_t state_;
};

const char* const kEnglish[] = {
    "river",  "lantern", "morning", "harbour", "ember",   "willow",  "stone",  "meadow", "whisper", "thunder",
    "silver", "hollow",  "candle",  "orchard", "shadow",  "window",  "across", "gentle", "wander",  "follow",
    "quiet",  "bright",  "over",    "under",   "the",     "a",       "my",     "your",   "and",     "we",
    "sing",   "hold",    "carry",   "road",    "sky",     "sea",     "home",   "light",  "I",       "you",
    "never",  "again",   "down",    "where",   "heart",   "tonight", "love",   "time",   "rain",    "fire",
    "going",  "cold",    "wind",    "old",     "train",   "mountain", "blue",  "long",   "little",  "come",
    "back",   "believe", "dream",   "falling", "highway", "dancing", "golden", "sweet",  "darling", "ever"};
// Latin lyrics with accents: mostly plain words, some accented ones among them.
const char* const kAccented[] = {"café",   "corazón", "mañana", "canción", "über",   "schön",  "Träume",
                                 "déjà",   "noël",    "garçon", "São",     "coração", "naïve", "señor",
                                 "año",    "Mädchen", "Straße", "été",     "âme",    "où",     "très",
                                 "ça",     "mío",     "niño",   "adiós",   "jamás",  "früh",   "żal",
                                 "miłość", "łąka",    "příběh", "jeszcze", "çok",    "güzel",  "ılık"};
// Words of the same languages without accents, mixed in by word() so that accented lines don't
// consist of accented words alone.
const char* const kAccentedPlain[] = {"la",  "de",  "mi",   "el",   "y",    "que",  "te",    "amor",
                                      "und", "die", "nicht", "le",  "les",  "toi",  "moi",   "nous",
                                      "sol", "mar", "luna", "vida", "noche", "nacht", "liebe", "ciel"};
const char* const kCyrillic[] = {"река",  "ночь",  "песня", "дорога", "звезда", "ветер",  "сердце", "любовь",
                                 "снег",  "поле",  "город", "свет",   "мой",    "твой",   "и",      "в",
                                 "над",   "тихо",  "домой", "весна",  "берег",  "огонь",  "зима",   "небо",
                                 "пою",   "иду",   "ждать", "родная", "вечер",  "окно",   "луна",   "сон"};
const char* const kDevanagari[] = {"नदी",  "रात",   "गीत",  "दिल",   "प्यार", "सपना",  "चाँद", "रास्ता",
                                   "हवा",  "घर",    "मेरा", "तेरा",  "और",    "में",   "है",   "आज",
                                   "बारिश", "सुबह", "तारे", "आँखें", "गाना",  "साथ",   "कभी",  "दूर"};
// Written without spaces between words, as Japanese and Chinese lyrics are.
const char* const kCjk[] = {"夜の", "川", "歌を", "月が", "光", "我们", "一起", "唱歌", "春天", "风",
                            "心",   "雨", "道",   "星空", "海", "君と", "遠く", "花",   "朝",   "夢"};
const char* const kGreek[] = {"ποτάμι", "νύχτα", "τραγούδι", "δρόμος", "αστέρι", "αέρας", "καρδιά", "αγάπη",
                              "θάλασσα", "φως",    "μου",      "σου",    "και",    "στο",   "ήλιος",  "βροχή"};
const char* const kArmenian[] = {"գետ",  "գիշեր", "երգ",  "ճանապարհ", "աստղ", "քամի", "սիրտ", "սեր",
                                 "ծով",  "լույս", "իմ",   "քո",       "և",    "տուն", "արև",  "անձրև"};
const char* const kAccidentalLines[] = {"in B♭ tonight", "down to E♭", "F♯ minor blues", "the C♯ string",
                                        "A♭ and D♭ again", "half a step up to G♯"};

const char* const kArtists[] = {"The Harbour Lights", "Maria Santos",      "Old Crow Band",    "Jonas Berg",
                                "The Willow Sisters", "Sam Okafor",        "Ruth Calloway",    "Blue Orchard",
                                "Tom Reilly",         "The Night Trains",  "Ana Lima",         "Duncan McLeod",
                                "Grace & Ivy",        "The Stone Meadows", "Lena Novak",       "Traditional",
                                "Eli Hart",           "Paper Lanterns",    "Kofi Mensah",      "The Rivermen"};
const char* const kArtistsAbroad[] = {"Léa Dubois", "Мария Иванова", "Jürgen Schäfer", "अनुराधा पौडवाल",
                                      "山田 花子",   "José Martín",   "Zoë Lefèvre",    "Владимир Высоцкий",
                                      "Ewa Łukasik", "王 菲"};
const char* const kComments[] = {"Repeat x2",   "Slowly",       "Chorus",         "Capo 2",      "Let ring",
                                 "Instrumental", "Fade out",    "Key change",     "Spoken:",     "Half time",
                                 "Build up",    "All together", "Stop on the one", "Tacet verse", "Whistle the melody"};
const char* const kCommentForms[] = {"comment", "c", "comment_italic", "ci", "comment_box"};
const char* const kTimes[] = {"4/4", "3/4", "6/8", "2/4", "12/8"};
const char* const kSubtitles[] = {"Live version", "Acoustic", "from the album Home", "Radio edit", "Reprise",
                                  "Demo",         "Unplugged", "Folk arrangement"};

// Indexed by semitones above C. The two tables differ in the five places between the natural
// notes: 10 is "A#" here and "Bb" in the next one.
const char* const kSharpNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const kFlatNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

enum class Script { english, accented, cyrillic, devanagari, cjk, greek, armenian };

// `tonic` counts semitones above C, and `flats` chooses the spelling of every note named in this
// key.
struct Key {
  int tonic;
  bool minor;
  bool flats;
};
// Ten major keys, then nine minor ones. Each row carries the spelling that suits it: {5, false,
// true} is F major, whose fourth degree then reads "Bb" and not "A#".
const Key kKeys[] = {{0, false, false}, {7, false, false}, {2, false, false}, {9, false, false},
                     {4, false, false}, {11, false, false}, {5, false, true},  {10, false, true},
                     {3, false, true},  {8, false, true},  {9, true, false},  {4, true, false},
                     {11, true, false}, {6, true, false},  {1, true, false},  {2, true, true},
                     {7, true, true},   {0, true, true},   {5, true, true}};

// Takes any semitone, also past the octave or below zero, because % keeps the sign of its left
// side in C++: 14 gives index 2, and -1 gives -1 + 12 = 11, "B".
std::string noteName(const Key& key, int semitone) {
  return (key.flats ? kFlatNames : kSharpNames)[((semitone % 12) + 12) % 12];
}

// The chords a song uses: its key's degrees, decorated as far as the song's style goes (plain
// triads, sevenths and suspensions, or extensions and slash chords).
std::vector<std::string> chordPalette(Random& r, const Key& key, int complexity) {
  // `offset` is in semitones above the tonic. `quality` is the suffix of the plain triad, empty
  // for a major one.
  struct Degree {
    int offset;
    const char* quality;
  };
  static const Degree kMajor[] = {{0, ""}, {2, "m"}, {4, "m"}, {5, ""}, {7, ""}, {9, "m"}};
  // The fifth degree is listed twice, as a minor and as a major chord, since songs in minor keys
  // use both.
  static const Degree kMinor[] = {{0, "m"}, {3, ""}, {5, "m"}, {7, "m"}, {8, ""}, {10, ""}, {7, ""}};
  static const char* const kLight[] = {"7", "maj7", "sus4", "sus2", "add9", "6", "7sus4"};
  static const char* const kMinorLight[] = {"m7", "m6", "m9", "m(add9)"};
  static const char* const kRich[] = {"maj9", "9", "13", "7#9", "7b9", "11", "aug", "dim7", "6/9", "7#11"};
  static const char* const kMinorRich[] = {"m7b5", "m11", "m9", "mMaj7", "dim"};
  std::vector<std::string> chords;
  // Up to 4, 6 or 8 draws for complexity 0, 1 and 2. Repeated chords are dropped below, so the
  // palette can be shorter, but the first chord always goes in: the result is never empty, which
  // SongWriter::chord() relies on.
  const int count = r.between(3, 4 + complexity * 2);
  for (int i = 0; i < count; ++i) {
    const Degree& d = key.minor ? r.pick(kMinor) : r.pick(kMajor);
    // An empty quality is safe to index, as its first character is the terminating zero.
    const bool minorChord = d.quality[0] == 'm';
    std::string chord = noteName(key, key.tonic + d.offset);
    // At complexity 0 the chord stays a plain triad and no number is drawn for the choice.
    // Otherwise four chords in ten stay plain.
    if (complexity == 0 || r.percent(40)) {
      chord += d.quality;
    } else if (complexity == 1) {
      chord += minorChord ? r.pick(kMinorLight) : r.pick(kLight);
    } else {
      chord += minorChord ? r.pick(kMinorRich) : r.pick(kRich);
    }
    // A chance of 15% at complexity 1 and 30% at 2. The search for a slash leaves out "6/9", which
    // would otherwise get a second one.
    if (complexity > 0 && r.percent(complexity * 15) && chord.find('/') == std::string::npos) {
      static const int kBasses[] = {4, 7, 3, 10, 2};
      // The bass is counted from the chord's root, not from the key's tonic. In C major, degree 7
      // is G, and a bass of 4 is semitone 11, so "G7" becomes "G7/B".
      chord += "/" + noteName(key, key.tonic + d.offset + r.pick(kBasses));
    }
    if (std::find(chords.begin(), chords.end(), chord) == chords.end()) chords.push_back(chord);
  }
  // A chord from outside the key for the richest style: in C major it is "C#m7b5/G".
  if (complexity == 2 && r.percent(30)) chords.push_back(noteName(key, key.tonic + 1) + "m7b5/" + noteName(key, key.tonic + 7));
  return chords;
}

// Changes only an ASCII letter in first place. A word such as "über" starts with a byte of a
// longer UTF-8 sequence and comes back as it was.
std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// What one song is made of, drawn once per song.
struct SongPlan {
  // The defaults are overwritten by drawPlan(), and for directive sheets makeSong() sets the
  // script once more.
  Script script = Script::english;
  Key key{};
  // From 0 for plain triads to 2 for extended and slash chords.
  int complexity = 0;
  // Must hold at least one chord before a writer uses the plan.
  std::vector<std::string> chords;
  bool defines = false, tab = false, grid = false, comments = false, sections = true, accidentals = false;
};

// Builds one song's text by appending to it. Most lines go through add(), which keeps to the
// target size in bytes, while forced lines and block ends may pass it. Random draws and text
// growth are interleaved, so the order of the calls decides the result. One writer serves for one
// song.
class SongWriter {
 public:
  SongWriter(Random& r, SongPlan plan, std::size_t target) : r_(r), plan_(std::move(plan)), target_(target) {}

  std::string word() {
    switch (plan_.script) {
      case Script::english:
        return r_.pick(kEnglish);
      case Script::accented:
        // About 35% accented words; the other 65% are shared evenly by the unaccented words of
        // those languages and the English ones.
        return r_.percent(35) ? r_.pick(kAccented) : r_.percent(50) ? r_.pick(kAccentedPlain) : r_.pick(kEnglish);
      case Script::cyrillic:
        return r_.pick(kCyrillic);
      case Script::devanagari:
        return r_.pick(kDevanagari);
      case Script::cjk:
        return r_.pick(kCjk);
      case Script::greek:
        return r_.pick(kGreek);
      case Script::armenian:
        return r_.pick(kArmenian);
    }
    // Reached by no enumerator of Script; it gives the function a value on every path.
    return "la";
  }
  // Needs a palette that isn't empty, because below(0) would divide by zero.
  std::string chord() { return plan_.chords[r_.below(static_cast<int>(plan_.chords.size()))]; }

  // One to three words, only the first capitalised, and joined without spaces for the cjk script.
  std::string title() {
    std::string t = capitalised(word());
    const int words = r_.between(0, 2);
    for (int i = 0; i < words; ++i) t += (plan_.script == Script::cjk ? "" : " ") + word();
    return t;
  }

  std::string lyricLine() {
    const char* space = plan_.script == Script::cjk ? "" : " ";
    const int words = r_.between(3, 9);
    // A chord may stand before every second or every third word. With 7 words and a step of 3 the
    // places are words 0, 3 and 6, and each is filled 85 times in 100.
    const int chordEvery = r_.between(2, 3);
    std::string line;
    for (int w = 0; w < words; ++w) {
      if (w > 0) line += space;
      if (w % chordEvery == 0 && r_.percent(85)) line += "[" + chord() + "]";
      line += w == 0 ? capitalised(word()) : word();
    }
    // These phrases hold real flat and sharp signs, so even a line of plain words is no longer
    // ASCII once one is added.
    if (plan_.accidentals && r_.oneIn(6)) line += std::string(space) + r_.pick(kAccidentalLines);
    // One line in five gets an ending: half of those a comma, a quarter "!" and a quarter "...".
    if (r_.oneIn(5)) line += r_.oneIn(2) ? "," : (r_.oneIn(2) ? "!" : "...");
    // A chord after the last word, with no lyric behind it to stand over.
    if (r_.oneIn(12)) line += " [" + chord() + "]";
    return line;
  }

  // Two to six bracketed chords without lyrics, so a reader meets a line whose chords have no text
  // under them.
  std::string chordLine() {
    std::string line = r_.oneIn(2) ? "Intro: " : "";
    const int bars = r_.between(2, 6);
    for (int b = 0; b < bars; ++b) line += (b ? " [" : "[") + chord() + "]";
    return line;
  }

  std::string comment(const std::string& text) {
    commented_ = true;
    return "{" + std::string(r_.pick(kCommentForms)) + ": " + text + "}";
  }

  // The frets and fingers are random numbers and not a real shape of the named chord; only the
  // form of the directive is right. A result looks like "{define: G base-fret 1 frets 3 x 0 2 0
  // 3}".
  std::string define(const std::string& name) {
    std::string line = "{define: " + name + " base-fret " + std::to_string(r_.percent(70) ? 1 : r_.between(2, 9)) + " frets";
    for (int s = 0; s < 6; ++s) line += r_.oneIn(7) ? " x" : " " + std::to_string(r_.between(0, 4));
    if (r_.oneIn(3)) {
      line += " fingers";
      for (int s = 0; s < 6; ++s) line += " " + std::to_string(r_.between(0, 4));
    }
    return line + "}";
  }

  // Appends the line unless it would pass the size (`force`: appends it anyway, for a block's end).
  bool add(const std::string& line, bool force = false) {
    // The 1 is the newline. With a target of 100 and 80 bytes written, a line of 19 bytes fits and
    // one of 20 is refused, leaving the text as it was. Sizes are bytes, so a Cyrillic line uses
    // up the room sooner than a Latin one of equal length.
    if (!force && text_.size() + line.size() + 1 > target_) return false;
    text_ += line;
    text_ += '\n';
    return true;
  }
  // Counts as full with fewer than 24 bytes left, so the loops stop while there is hardly room for
  // another line. For a target of 1000 that is from 977 bytes on.
  bool full() const { return text_.size() + 24 > target_; }

  // A block of lines between its start and end directives (none for a plain paragraph); nothing
  // when not even its first line fits.
  bool block(const char* start, const char* end, const std::string& label, int lines, bool chords = true) {
    // Without chords, as in a text block, a line is just three words.
    const auto line = [&] { return chords ? lyricLine() : capitalised(word()) + " " + word() + " " + word(); };
    const std::string opening =
        !start ? "" : label.empty() ? std::string("{") + start + "}\n" : std::string("{") + start + ": " + label + "}\n";
    const std::string closing = end ? std::string("{") + end + "}\n" : "";
    // The first line is made before the size is checked because its length is part of the check. A
    // refused block has therefore still taken numbers from the stream.
    const std::string first = line();
    // The opening and closing carry their own newlines; the 2 stands for the newline of the first
    // line and for the blank line after the block.
    if (text_.size() + opening.size() + first.size() + closing.size() + 2 > target_) return false;
    text_ += opening;
    add(first, true);
    for (int l = 1; l < lines; ++l)
      if (!add(line())) break;
    // Written whether or not the lines used up the room, so that an opened section is always
    // closed. A verse can pass the target by up to 16 bytes this way: 15 for "{end_of_verse}" with
    // its newline and 1 for the blank line.
    text_ += closing;
    add("", true);
    return true;
  }

  // Every line is forced, so the target isn't looked at here: a tab takes between 133 and 293
  // bytes. The long and short forms of the start and end are drawn separately and may be mixed.
  void tab() {
    add(r_.oneIn(2) ? "{start_of_tab}" : "{sot}", true);
    // Drawn once for all six strings, so that their lines are equally long and the columns match.
    const int length = r_.between(16, 40);
    for (const char* string : {"e", "B", "G", "D", "A", "E"}) {
      std::string line = std::string(string) + "|";
      // The cast makes both branches a char; otherwise the digit would be an int and the dash
      // would be widened with it.
      for (int i = 0; i < length; ++i) line += r_.oneIn(5) ? static_cast<char>('0' + r_.below(10)) : '-';
      add(line + "|", true);
    }
    add(r_.oneIn(2) ? "{end_of_tab}" : "{eot}", true);
    add("", true);
  }

  // Forced throughout, like tab(), so that a grid is never cut off in the middle.
  void grid() {
    add(r_.oneIn(3) ? "{start_of_grid: 4x4}" : "{start_of_grid}", true);
    const int rows = r_.between(1, 4);
    for (int row = 0; row < rows; ++row) {
      // Drawn once per row and used at both ends, so that an opening "|:" always has its ":|".
      const bool repeat = r_.oneIn(3);
      std::string line = repeat ? "|:" : "|";
      for (int bar = 0; bar < 4; ++bar) {
        if (bar > 0) line += " |";
        // Each bar has four cells or a single "%", which ChordPro reads as a repeat of the bar
        // before. A row can read "| C . . . | % | F . G . | C . . . |".
        line += r_.oneIn(8) ? " %" : " " + chord() + (r_.oneIn(2) ? " . . ." : " . " + chord() + " .");
      }
      add(line + (repeat ? " :|" : " |"), true);
    }
    add("{end_of_grid}", true);
    add("", true);
  }

  // One song: header, then verses, choruses, a bridge and the song's tab and grid until full.
  void song(std::string& title, std::string& artist, std::optional<int>& tempo, std::optional<int>& capo,
            std::string& keyName) {
    // The parameter hides the method of the same name, hence `this->`.
    title = this->title();
    add(std::string(r_.oneIn(6) ? "{t: " : "{title: ") + title + "}", true);
    // The size is tested before the draw, so a short song takes no number here. The same holds for
    // the size limits further down.
    if (target_ > 300 && r_.percent(30)) add(std::string(r_.oneIn(4) ? "{st: " : "{subtitle: ") + r_.pick(kSubtitles) + "}");
    if (r_.percent(80)) {
      artist = plan_.script != Script::english && r_.percent(60) ? r_.pick(kArtistsAbroad) : r_.pick(kArtists);
      add(std::string(r_.oneIn(8) ? "{a: " : "{artist: ") + artist + "}");
    }
    keyName = noteName(plan_.key, plan_.key.tonic) + (plan_.key.minor ? "m" : "");
    // The name given back has to agree with the text: it is cleared when no key line is wanted and
    // when the line didn't fit.
    if (r_.percent(60)) {
      if (!add("{key: " + keyName + "}")) keyName.clear();
    } else {
      keyName.clear();
    }
    if (target_ > 250 && r_.percent(20)) {
      capo = r_.between(1, 7);
      add("{capo: " + std::to_string(*capo) + "}");
    }
    if (target_ > 250 && r_.percent(30)) {
      tempo = r_.between(60, 180);
      add("{tempo: " + std::to_string(*tempo) + "}");
    }
    if (target_ > 250 && r_.percent(25)) add(std::string("{time: ") + r_.pick(kTimes) + "}");
    if (target_ > 250 && r_.percent(15)) {
      // From 1:35 to 7:00. The two-digit seconds matter: 125 is written as 2:05.
      const int seconds = r_.between(95, 420);
      char duration[16];
      std::snprintf(duration, sizeof duration, "%d:%02d", seconds / 60, seconds % 60);
      add(std::string("{duration: ") + duration + "}");
    }
    if (target_ > 2500 && r_.oneIn(6)) add("{columns: 2}");
    if (r_.oneIn(20)) add("{transpose: " + std::to_string(r_.between(-3, 4)) + "}");
    if (plan_.defines) {
      // A short file with definitions is mostly a chord-definition example: the first always goes in.
      const int defines = std::min<int>(r_.between(2, 6), static_cast<int>(plan_.chords.size()));
      for (int i = 0; i < defines; ++i) add(define(plan_.chords[i]), i == 0);
    }
    if (plan_.comments && r_.percent(60)) add(comment(plan_.accidentals && r_.oneIn(2) ? "Capo 1, sounds in E♭" : r_.pick(kComments)));
    // The blank line that ends the header goes in whatever the size.
    add("", true);
    if (target_ > 400 && r_.oneIn(3)) {
      add(chordLine());
      add("");
    }

    // A part that the plan doesn't want counts as done from the start, so each flag that is still
    // false means something to be written.
    bool tabDone = !plan_.tab, gridDone = !plan_.grid, textBlockDone = !r_.oneIn(30), bridgeDone = false;
    bool chorusWritten = false;
    const bool recallChorus = r_.percent(30);
    // The limit of 40 rounds ends the loop when the room left is over 24 bytes but too small for a
    // block: every block is then refused, and full() might never become true.
    for (int round = 0; !full() && round < 40; ++round) {
      // The comma puts both the call and the flag under the `if`.
      if (round == 1 && !gridDone) grid(), gridDone = true;
      if (round == 2 && !tabDone) tab(), tabDone = true;
      if (plan_.comments && r_.oneIn(4)) add(comment(r_.pick(kComments)));
      if (!plan_.sections) {
        block(nullptr, nullptr, "", r_.between(2, 6));
      } else if (round % 2 == 0) {
        // The number counts even rounds, among them those that become plain paragraphs: round 4
        // gives "Verse 3" even if round 2 had no verse directive.
        const bool labelled = r_.oneIn(3);
        if (r_.oneIn(2))
          block("start_of_verse", "end_of_verse", labelled ? "Verse " + std::to_string(round / 2 + 1) : "", r_.between(3, 8));
        else
          block(nullptr, nullptr, "", r_.between(3, 8));
      } else if (round == 5 && !bridgeDone) {
        block(r_.oneIn(2) ? "start_of_bridge" : "sob", r_.oneIn(2) ? "end_of_bridge" : "eob", "", r_.between(2, 4));
        bridgeDone = true;
      } else if (chorusWritten && recallChorus) {
        add("{chorus}");
        add("");
      } else {
        const bool shortName = r_.oneIn(3);
        // block() stands on the left so that it always runs. The other way round, `||` would skip
        // it once a chorus exists, and later choruses would never be written.
        chorusWritten =
            block(shortName ? "soc" : "start_of_chorus", shortName ? "eoc" : "end_of_chorus", "", r_.between(2, 6)) ||
            chorusWritten;
      }
      if (round == 3 && !textBlockDone) {
        add("{start_of_textblock}", true);
        block(nullptr, nullptr, "", r_.between(1, 3), false);
        add("{end_of_textblock}", true);
        textBlockDone = true;
      }
    }
    // A short song can fill up before rounds 1 and 2. The grid and the tab that the plan asks for
    // are then added here, past the target if need be.
    if (!gridDone) grid();
    if (!tabDone) tab();
    // If neither the header nor the loop called comment(), a plan with comments still gets one,
    // whatever the size.
    if (plan_.comments && !commented_) add(comment(r_.pick(kComments)), true);
    while (text_.size() < std::min<std::size_t>(target_, 100)) add(lyricLine(), true);
  }

  // A short file that is mostly directives, as chord-definition examples and formatting showcases
  // collected from the web are: several titles, meta directives, {define} lines with fingers and
  // base frets, {chord} lines and chord lists, font, size and colour directives, comments of the
  // three kinds, a grid with bar lines and repeat marks, a tab, an image and an ABC block, line
  // continuations, and a few lyric lines between them.
  void directiveSheet(std::string& title, std::string& artist, std::string& keyName) {
    static const char* const kMeta[] = {"composer", "lyricist", "arranger", "copyright", "year", "album"};
    static const char* const kNames[] = {"Jonas Berg", "Ruth Calloway", "Ana Lima", "Traditional", "Eli Hart"};
    static const char* const kFonts[] = {"textfont: serif",   "textsize: 12",       "textcolour: #336699",
                                         "chordfont: sans",   "chordsize: 11",      "chordcolour: red",
                                         "titlesize: 18",     "tabfont: monospace", "tabsize: 9",
                                         "textfont: Georgia", "chordcolour: #aa2200", "footersize: 8"};
    title = this->title();
    add("{title: " + title + "}", true);
    // Several titles and subtitles: the first title is the song's.
    if (r_.oneIn(2)) add("{title: " + this->title() + "}");
    add(std::string(r_.oneIn(2) ? "{subtitle: " : "{st: ") + r_.pick(kSubtitles) + "}");
    if (r_.oneIn(3)) add(std::string("{subtitle: ") + r_.pick(kSubtitles) + "}");
    if (r_.percent(60)) {
      artist = r_.pick(kArtists);
      add("{artist: " + artist + "}");
    }
    keyName = noteName(plan_.key, plan_.key.tonic) + (plan_.key.minor ? "m" : "");
    // The key line is always tried here, unlike in song(), but the name is again cleared when the
    // line is refused.
    if (!add("{key: " + keyName + "}")) keyName.clear();
    // Counts the accepted lines that begin with neither a brace nor "Chords: "; if there are none,
    // one lyric line is forced at the end.
    int lyrics = 0;
    // A line continued on the next in one sheet of four, once (many readers take none).
    bool continuation = r_.oneIn(4);
    for (int round = 0; !full() && round < 60; ++round) {
      // Drawn in every round, also when the chosen kind of line has no use for it.
      const std::string name = chord();
      std::string line;
      // Sixteen equally likely kinds. Cases 0 to 14 are written out, so `default` is the single
      // value 15, and a definition comes up twice in sixteen.
      switch (r_.below(16)) {
        case 0:
        case 1:
          line = define(name);
          break;
        case 2:
          line = "{chord: " + name + "}";
          break;
        // The braces give `n` a scope of its own; without them the later cases would jump over its
        // initialisation, which C++ forbids.
        case 3: {
          line = r_.oneIn(2) ? "Chords: " : "";
          const int n = r_.between(3, 6);
          for (int i = 0; i < n; ++i) line += (i ? " " : "") + chord();
          break;
        }
        case 4:
        case 5:
          line = std::string("{") + r_.pick(kFonts) + "}";
          break;
        case 6:
          line = std::string("{meta: ") + r_.pick(kMeta) + " " + r_.pick(kNames) + "}";
          break;
        case 7:
          line = std::string("{") + (r_.oneIn(2) ? "composer" : "copyright") + ": " + r_.pick(kNames) + "}";
          break;
        case 8:
          line = std::string("{") + (r_.oneIn(3) ? "comment_box" : r_.oneIn(2) ? "comment_italic" : "comment") + ": " +
                 r_.pick(kComments) + "}";
          break;
        case 9:  // a directive continued on the next line
          // std::exchange gives back the flag and clears it, so cases 9 and 14 together use at
          // most one backslash continuation in a sheet.
          line = std::string("{comment: ") + r_.pick(kComments) +
                 (std::exchange(continuation, false) ? " \\\n    " : " ") + r_.pick(kComments) + "}";
          break;
        case 10:
          // The unsigned subtraction can't wrap here: the loop runs only while full() is false, so
          // at least 24 bytes are left.
          if (target_ - text_.size() > 180) {
            grid();
            // grid() has already written its lines. Going on to the add() below would append an
            // empty one and then look at its first character; the same goes for the tab and the
            // ABC block.
            continue;
          }
          line = "| " + chord() + " . | " + chord() + " . :|";
          break;
        case 11:
          if (target_ - text_.size() > 260) {
            tab();
            continue;
          }
          line = "{chord: " + name + "}";
          break;
        case 12:
          line = "{image: src=images/" + std::to_string(r_.between(1, 40)) + ".png width=" +
                 std::to_string(r_.between(100, 400)) + (r_.oneIn(2) ? " center" : "") + "}";
          break;
        case 13:
          // The block takes at most 64 bytes, so with more than 90 left its forced lines stay
          // within the target.
          if (target_ - text_.size() > 90) {
            add("{start_of_abc}", true);
            add("X:1", true);
            add("M:" + std::string(r_.pick(kTimes)), true);
            add("K:" + noteName(plan_.key, plan_.key.tonic), true);
            add("GABc d2e2|f2e2 d4|]", true);
            add("{end_of_abc}", true);
            continue;
          }
          line = "{comment_italic: " + std::string(r_.pick(kComments)) + "}";
          break;
        case 14:  // a lyric line continued on the next
          line = lyricLine() + (std::exchange(continuation, false) ? " \\\n  " : " ") + word() + " " + word();
          break;
        default:
          line = lyricLine();
          break;
      }
      if (add(line) && line[0] != '{' && line.find("Chords: ") != 0) ++lyrics;
    }
    if (lyrics == 0) add(lyricLine(), true);
  }

  const std::string& text() const { return text_; }

 private:
  // Kept by reference: the draws go on in the caller's stream, which has to outlive the writer.
  Random& r_;
  SongPlan plan_;
  std::size_t target_;
  std::string text_;
  bool commented_ = false;
};

// Tabs and grids go into songs of 400 B and more, as often as one in seven and one in eight songs
// of the whole corpus have them (a songbook's files under 400 B are about a third of it).
SongPlan drawPlan(Random& r, std::size_t size, bool library) {
  SongPlan plan;
  if (r.percent(25)) {
    // Of the quarter that is not English, 40% are accented, 25% Cyrillic, 15% Devanagari and 20%
    // cjk. Greek and Armenian are never chosen here; they occur only in directive sheets.
    const int which = r.below(100);
    plan.script = which < 40 ? Script::accented : which < 65 ? Script::cyrillic : which < 80 ? Script::devanagari : Script::cjk;
    plan.accidentals = r.oneIn(3);
  }
  plan.key = r.pick(kKeys);
  const int style = r.below(10);
  // Half of the songs use plain triads, three in ten sevenths and suspensions, two in ten the rich
  // chords.
  plan.complexity = style < 5 ? 0 : style < 8 ? 1 : 2;
  // Has to follow the key and the complexity, which it is made from.
  plan.chords = chordPalette(r, plan.key, plan.complexity);
  plan.defines = r.oneIn(6);
  plan.tab = size >= 400 && r.percent(library ? 14 : 21);
  plan.grid = size >= 400 && r.percent(library ? 12 : 18);
  plan.comments = r.percent(40);
  plan.sections = r.percent(75);
  return plan;
}

// A file's size as songbooks hold them: a quarter under 200 B, half under 900 B, three quarters
// under 2.5 KB, a tenth over 4 KB, none over 9 KB (a few of the smallest grow past 200 B: their
// title and first lines go in whole).
std::size_t songbookSize(Random& r) {
  // In thousandths: 265 files of 100 to 199 bytes, 235 up to 900, 250 up to 2500, 150 up to 4000
  // and the last 100 up to 9000.
  const int u = r.below(1000);
  if (u < 265) return r.between(100, 199);
  if (u < 500) return r.between(200, 900);
  if (u < 750) return r.between(901, 2500);
  if (u < 900) return r.between(2501, 4000);
  return r.between(4001, 9000);
}

// Has the form of a version 4 UUID: the third group starts with a fixed 4, and the 0x8000 over 14
// random bits makes the fourth start with 8, 9, a or b. As the bits come from the stream, the same
// stream gives the same id. The buffer holds 36 characters and the closing zero.
std::string uuidFrom(Random& r) {
  const std::uint64_t a = r.next(), b = r.next();
  char out[37];
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return out;
}

// Song `index` of the corpus: a library's songs are one song a text, a songbook's files may hold a few.
CorpusSong makeSong(std::uint64_t seed, int index, std::size_t size, bool library, Random& r) {
  CorpusSong song;
  // The id has its own stream, so making it takes no number from the song's text. It rests on the
  // seed and the place alone. The + 1 keeps index 0 from cancelling the multiplier, which would
  // make this stream and `kind` below start alike.
  Random ids(seed ^ (0x5bd1e995ULL * static_cast<std::uint64_t>(index + 1)));
  song.id = uuidFrom(ids);
  // One songbook file in four under 1 KB is mostly directives (an eighth of the songbook), decided by
  // a stream of its own so that every other song keeps its bytes.
  Random kind(seed ^ (0xc2b2ae3d27d4eb4fULL * static_cast<std::uint64_t>(index + 1)));
  if (!library && size < 1000 && kind.oneIn(4)) {
    // The plan and the text are both drawn from `kind`, so `r` is left untouched.
    SongPlan plan = drawPlan(kind, size, false);
    static const Script kScripts[] = {Script::english, Script::accented, Script::cyrillic, Script::greek,
                                      Script::armenian, Script::devanagari, Script::cjk};
    // Replaces the plan's script by one of seven with equal chances. The chords can stay, as they
    // don't depend on the script.
    plan.script = kind.pick(kScripts);
    SongWriter writer(kind, std::move(plan), size);
    writer.directiveSheet(song.title, song.artist, song.key);
    song.chordPro = writer.text();
    song.mostlyDirectives = true;
    return song;
  }
  // The condition covers the whole && chain: one songbook file in 25 from 600 bytes up holds two
  // or three songs, and all others hold one.
  const int songs = !library && size >= 600 && r.oneIn(25) ? r.between(2, 3) : 1;
  for (int s = 0; s < songs; ++s) {
    // The size is shared out evenly: 1000 bytes for three songs are 333 each.
    const std::size_t target = std::max<std::size_t>(100, size / songs);
    SongWriter writer(r, drawPlan(r, target, library), target);
    std::string title, artist, key;
    std::optional<int> tempo, capo;
    writer.song(title, artist, tempo, capo, key);
    // A file with several songs is described by the data of its first.
    if (s == 0) {
      song.title = title, song.artist = artist, song.key = key, song.tempo = tempo, song.capo = capo;
    } else {
      // Goes between two songs, so a file with one song has none.
      song.chordPro += "{new_song}\n";
    }
    song.chordPro += writer.text();
  }
  return song;
}

std::vector<CorpusSong> corpusOf(int count, std::uint64_t seed, bool library) {
  std::vector<CorpusSong> songs;
  // A negative count reserves nothing and runs no round, so the result is empty.
  songs.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    // Each song starts a fresh stream from the seed and its place, with unsigned wrap-around, and
    // never from the song before it. The count thus has no effect on any single song.
    Random r(seed * 0x100000001b3ULL + static_cast<std::uint64_t>(i));
    // A library song of 1 to 4 KB: its blocks stop up to a line short of the size drawn, or pass it by a
    // block's end.
    const std::size_t size = library ? static_cast<std::size_t>(r.between(1100, 3850)) : songbookSize(r);
    songs.push_back(makeSong(seed, i, size, library, r));
  }
  return songs;
}

// Every byte of a multi-byte UTF-8 character is 0x80 or more. The cast is needed because a plain
// char may be signed, and such bytes would then compare as negative.
bool nonAscii(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::vector<CorpusSong> songbookCorpus(int count, std::uint64_t seed) { return corpusOf(count, seed, false); }
std::vector<CorpusSong> libraryCorpus(int count, std::uint64_t seed) { return corpusOf(count, seed, true); }

// Creates the folder with its parents if needed and overwrites files of the same name. Other files
// stay, so a smaller corpus written over a larger one leaves the rest of the old songs there.
void writeChordProFolder(const std::vector<CorpusSong>& songs, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < songs.size(); ++i) {
    char name[32];
    // Numbered from 1 and padded to four digits, so names sort in corpus order up to song 9999.
    std::snprintf(name, sizeof name, "song-%04zu.cho", i + 1);
    // Binary mode keeps the newlines as they are, so that a file has the very bytes that were
    // generated.
    std::ofstream out(folder / name, std::ios::binary);
    out << songs[i].chordPro;
    // A file that couldn't be opened leaves the stream failed as well, so that case ends here too.
    // The songs before it have been written by then.
    if (!out) throw std::runtime_error("could not write " + (folder / name).string());
  }
}

std::string describeCorpus(const std::vector<CorpusSong>& songs) {
  // Needed before the statistics: the percentiles and sizes.back() read at least one entry.
  if (songs.empty()) return "no songs";
  std::vector<std::size_t> sizes;
  std::size_t bytes = 0;
  int foreign = 0, defines = 0, tabs = 0, grids = 0, comments = 0, several = 0;
  for (const auto& s : songs) {
    const std::string& t = s.chordPro;
    sizes.push_back(t.size());
    bytes += t.size();
    // Each test adds 0 or 1, so these are counts of files and not of occurrences, and one file can
    // be in several of them.
    foreign += nonAscii(t);
    defines += t.find("{define:") != std::string::npos;
    tabs += t.find("{start_of_tab}") != std::string::npos || t.find("{sot}") != std::string::npos;
    // The closing brace is left out so that "{start_of_grid: 4x4}" is found too.
    grids += t.find("{start_of_grid") != std::string::npos;
    // "{comment" also covers the italic and the box form. The short forms are searched with their
    // colon, so that "{c: " doesn't match "{capo: " or "{chord: ".
    comments += t.find("{c: ") != std::string::npos || t.find("{comment") != std::string::npos ||
                t.find("{ci: ") != std::string::npos;
    several += t.find("{new_song}") != std::string::npos;
  }
  std::sort(sizes.begin(), sizes.end());
  // Relies on the sorted sizes. The position is rounded down and held to the last entry: of 10
  // songs, the median is entry 5, the sixth smallest, and p90 is entry 9, the largest.
  const auto at = [&](double q) { return sizes[std::min(sizes.size() - 1, static_cast<std::size_t>(q * sizes.size()))]; };
  char line[400];
  std::snprintf(line, sizeof line,
                "%zu songs, %zu bytes (p25 %zu, median %zu, p90 %zu, max %zu B); not ASCII %d, {define} %d, tab %d, "
                "grid %d, comments %d, several songs %d",
                songs.size(), bytes, at(0.25), at(0.5), at(0.9), sizes.back(), foreign, defines, tabs, grids, comments,
                several);
  return line;
}

}  // namespace qzv::bench
