// The message checker and the generator's refusals, run on the real message files and on small
// catalogs; ICU's plural rules say which forms each language needs.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the Python message tool as a child process on catalogs written to a temporary folder, and
// judges it by its exit status and printed findings. The fixture gives each test a fresh folder
// holding the plural categories that ICU reports and an empty messages folder. A test then writes
// an English file and some locale files, calls the check or the generator, and searches the
// combined output for exact phrases. Files must be written before the tool is started, and a
// changed wording in the tool's findings has to be matched here.
const char* const kLanguages[] = {"cs", "da", "de", "en", "es", "fi", "fr", "hi", "id", "it", "ja",
                                  "ko", "nb", "nl", "pl", "pt", "ru", "sv", "tr", "uk", "zh"};

// {"cs": ["few", "one", "other"], ..., "@oneBeyondOne": ["fr", ...]}: the categories whole
// numbers below a million take, and the languages whose one category takes numbers besides 1.
std::string icuCategories() {
  // Builds the JSON by hand. The set sorts the categories and drops repeats, so the same ICU rules
  // give the same text each time; Czech gives few, one, other.
  std::string json = "{";
  std::string beyondOne;
  for (const char* language : kLanguages) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(language), status));
    std::set<std::string> categories;
    bool oneBeyondOne = false;
    // Only 0 to 9999 are tried. Forms that a language keeps for fractions, such as Czech many, or
    // for round millions, such as French many, therefore stay out, and no catalog is asked for
    // them.
    for (int n = 0; n < 10000; ++n) {
      std::string k;
      rules->select(double(n)).toUTF8String(k);
      categories.insert(k);
      // French sets this at 0, and Russian at 21. German gives the one form to 1 alone and stays
      // out of the list.
      oneBeyondOne = oneBeyondOne || (k == "one" && n != 1);
    }
    if (oneBeyondOne) beyondOne += std::string(beyondOne.empty() ? "\"" : ", \"") + language + "\"";
    // The opening brace makes the size 1, so the comma is left out before the first language only.
    json += std::string(json.size() > 1 ? ", " : "") + "\"" + language + "\": [";
    bool first = true;
    for (const std::string& c : categories) {
      json += (first ? "\"" : ", \"") + c + "\"";
      first = false;
    }
    json += "]";
  }
  return json + ", \"@oneBeyondOne\": [" + beyondOne + "]}";
}

// Owns one temporary folder per test and the helpers that fill it and start the tool. Paths given
// to `write` are relative to that folder, while `check` takes a full path so that it can also be
// pointed at the real messages.
class MessageTool : public testing::Test {
 protected:
  void SetUp() override {
    gchar* dir = g_dir_make_tmp("l10n-check-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    // The static is computed once per process, since asking ICU for 10000 numbers in each of the
    // languages is slow; the file itself is written anew into each test's folder.
    static const std::string categories = icuCategories();
    write("categories.json", categories);
    // An output stream does not create folders, so this one must exist before a test writes
    // "messages/en.json".
    g_mkdir_with_parents((dir_ + "/messages").c_str(), 0700);
  }
  void TearDown() override {
    std::vector<std::string> argv{"rm", "-rf", dir_};
    run(argv);
  }

  // The temporary stream is flushed and closed at the end of the statement, so the child process
  // sees the whole text. An existing file of that name is replaced.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

  // `status` is 0 for a clean exit, 1 for any other end of the process and -1 when it could not be
  // started. A test expecting 1 therefore also proves that the tool ran.
  struct Result {
    int status;
    std::string output;
  };

  // Starts the program directly, without a shell, so arguments need no quoting. Standard output
  // and standard error are collected separately and joined in that order, which means the text
  // does not show how the two were interleaved.
  Result run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which must outlive the call; the list has to
    // end with a null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error);
    // Both buffers can still be null after a failed start, hence the fallback to empty text.
    Result r{error ? -1 : (g_spawn_check_wait_status(status, nullptr) ? 0 : 1),
             std::string(out ? out : "") + (err ? err : "")};
    g_free(out);
    g_free(err);
    if (error) g_error_free(error);
    return r;
  }

  // The folder macro must expand to a string literal, because it is joined to the path after it at
  // compile time.
  Result check(const std::string& folder) {
    return run({QZV_PYTHON, QZV_L10N_DIR "/gen_messages.py", "--check", folder, dir_ + "/categories.json",
                "--define", "supportEmail=support@example.com"});
  }
  // Unlike `check`, this passes no plural categories, so what the generator refuses here does not
  // depend on the language's forms.
  Result generate() {
    return run({QZV_PYTHON, QZV_L10N_DIR "/gen_messages.py", dir_ + "/messages", dir_ + "/out"});
  }

  std::string dir_;
};

// Holds one message of each kind the tests need: a plural, a placeholder, a text shared by all
// locales, a file name and a select. Several tests name these keys in their expected findings, so
// a new message here also has to be added to the complete Czech catalog below.
const char* const kSmallEnglish = R"({
 "songs": {
  "songCount": {"text": "{count, plural, one{1 song} other{{count} songs}}", "args": {"count": "int"}},
  "songTitle": {"text": "Title: {title}", "args": {"title": "text"}},
  "bpmUnit": {"text": "BPM", "same": true},
  "manualName": {"text": "User_Manual", "fileName": true},
  "status": {"text": "{s, select, red{red} other{none}}", "args": {"s": "text"}}
 }
})";

TEST_F(MessageTool, TheRealMessagesPass) {
  const Result r = check(QZV_L10N_DIR "/messages");
  EXPECT_EQ(r.status, 0) << r.output;
}

// Czech needs one for 1, few for 2 to 4 and other for the rest, and the plural gives all three.
TEST_F(MessageTool, ACompleteSmallCatalogPasses) {
  write("messages/en.json", kSmallEnglish);
  write("messages/cs.json", R"({"songs": {
    "songCount": "{count, plural, one{1 píseň} few{{count} písně} other{{count} písní}}",
    "songTitle": "Název: {title}", "bpmUnit": "BPM", "manualName": "Prirucka",
    "status": "{s, select, red{červená} other{žádný}}"}})");
  const Result r = check(dir_ + "/messages");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(MessageTool, FindsWhatALocaleGotWrong) {
  write("messages/en.json", kSmallEnglish);
  // Czech without its few form, with a renamed placeholder, a changed "same" text, a file name
  // with a slash, and without the status message.
  write("messages/cs.json", R"({"songs": {
    "songCount": "{count, plural, one{1 píseň} other{{count} písní}}",
    "songTitle": "Název: {name}", "bpmUnit": "ÚZM", "manualName": "../Prirucka"}})");
  const Result r = check(dir_ + "/messages");
  EXPECT_EQ(r.status, 1);
  // The needed forms few, one and other, less the given one and other, leave few; the brackets and
  // quotes are those of a printed Python list.
  EXPECT_NE(r.output.find("cs.json songs.songCount: plural on count lacks the forms ['few']"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("cs.json songs.songTitle: unknown placeholder {name}"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cs.json songs.bpmUnit: the text is the same in all locales"), std::string::npos);
  EXPECT_NE(r.output.find("cs.json songs.manualName: a file name must not hold"), std::string::npos);
  // The Czech file does not declare itself partial, so a left-out message is a finding.
  EXPECT_NE(r.output.find("cs.json: songs.status is missing"), std::string::npos);
}

TEST_F(MessageTool, LineBreaksAsEnglishAndNoMarkup) {
  // In a raw string the backslash and n reach the file as a JSON escape, and become a line break
  // only when the tool parses it.
  write("messages/en.json", R"({"notes": {
    "details": {"text": "Details: {d}\n\nSend a report.", "args": {"d": "text"}},
    "failed": {"text": "{n, plural, one{1 file failed.\nRetry?} other{{n} files failed.\nRetry?}}", "args": {"n": "int"}},
    "plain": "Plain text"}})");
  write("messages/de.json", R"({"notes": {
    "details": "Details: {d}\nBericht senden.",
    "failed": "{n, plural, one{1 Datei fehlgeschlagen.\nErneut?} other{{n} Dateien fehlgeschlagen. Erneut?}}",
    "plain": "<b>Einfacher</b> Text"}})");
  const Result r = check(dir_ + "/messages");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("de.json notes.details: 1 line breaks where English has 2"), std::string::npos) << r.output;
  // Line breaks are compared form by form: the German other form has 0 where the English one has
  // 1. Sums over both forms would read 1 against 2.
  EXPECT_NE(r.output.find("de.json notes.failed: 0 line breaks where English has 1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("de.json notes.plain: a text carries no markup"), std::string::npos) << r.output;
}

TEST_F(MessageTool, AFixedOneWhereTheOneFormServesMoreCountsAndFrenchSpacing) {
  write("messages/en.json", R"({"songs": {
    "songCount": {"text": "{count, plural, one{1 song} other{{count} songs}}", "args": {"count": "int"}},
    "deleteTag": "Delete tag?"}})");
  // French gives 0 the one form, Russian 21: neither may write a fixed 1 there; German may.
  write("messages/fr.json", R"({"songs": {"songCount": "{count, plural, one{1 morceau} other{{count} morceaux}}",
    "deleteTag": "Supprimer l’étiquette ?"}})");
  write("messages/de.json", R"({"songs": {"songCount": "{count, plural, one{1 Song} other{{count} Songs}}",
    "deleteTag": "Tag löschen?"}})");
  const Result r = check(dir_ + "/messages");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("fr.json songs.songCount: the one form writes a fixed 1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("fr.json songs.deleteTag: a French text puts a narrow no-break space"), std::string::npos)
      << r.output;
  // German takes the one form for 1 alone, so its fixed 1 is right and the file must not be
  // mentioned at all.
  EXPECT_EQ(r.output.find("de.json"), std::string::npos) << r.output;
}

TEST_F(MessageTool, PartialLocalesAndDeclaredFewerForms) {
  write("messages/en.json", kSmallEnglish);
  // Turkish has the forms one and other. The file declares that songCount does without one, and
  // its partial status excuses the messages it leaves out, so no finding may name it.
  write("messages/tr.json", R"({"@status": "partial", "@fewerForms": {"songCount": ["one"]},
    "songs": {"songCount": "{count, plural, other{{count} şarkı}}"}})");
  write("messages/ru.json", R"({"@status": "partial", "songs": {"songTitle": "Название"}})");
  // A regional file holds only the texts that differ from its parent's.
  write("messages/es.json", R"({"@status": "partial", "songs": {"songTitle": "Título: {title}", "bpmUnit": "BPM"}})");
  write("messages/es_419.json", R"({"songs": {"songTitle": "Título: {title}"}})");
  const Result r = check(dir_ + "/messages");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.find("tr.json"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("es_419.json songs.songTitle: the text repeats es.json"), std::string::npos) << r.output;
  // The search includes "songs" because the finding about es_419.json itself ends by naming
  // es.json; the bare file name would match there.
  EXPECT_EQ(r.output.find("es.json songs"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ru.json songs.songTitle: placeholders [] differ from English ['title']"),
            std::string::npos)
      << r.output;
}

// With a list of the regional messages, a regional file holds exactly those: one it lists as its
// own must be there, any other is refused.
TEST_F(MessageTool, ARegionalFileHoldsTheListedMessagesOnly) {
  write("messages/en.json", kSmallEnglish);
  write("messages/es.json", R"({"@status": "partial", "songs": {"songTitle": "Título: {title}"}})");
  write("messages/es_419.json", R"({"songs": {"songCount": "{count, plural, one{1 canción} other{{count} canciones}}"}})");
  // songCount is in neither list and is refused, while songTitle is listed as the region's own but
  // absent, so one file yields both findings.
  write("messages/regional.json", R"({"es_419": {"own": ["songTitle"], "either": []}})");
  const Result r = check(dir_ + "/messages");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("es_419.json songs.songCount: not a regional message"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("es_419.json: songs.songTitle is a regional message without its text"), std::string::npos)
      << r.output;
}

TEST_F(MessageTool, TheGeneratorRefusesAmbiguousOrIncompleteMessages) {
  // Each pair is an English file and a phrase from the refusal it must cause. The first two show
  // that a key must be unique across sections as well as within one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a": {"x": "one"}, "b": {"x": "two"}})", "key 'x' defined twice"},
      {R"({"a": {"x": "one", "x": "two"}})", "key 'x' defined twice"},
      {R"({"a": {"x": {"text": "{s, select, red{red}}", "args": {"s": "text"}}}})", "a select without an 'other' case"},
      {R"({"a": {"x": {"text": "{n, plural, one{1}}", "args": {"n": "int"}}}})", "a plural without an 'other' case"},
      {R"({"a": {"x": {"text": "{n, plural, one{1} other{n}}", "args": {"n": "text"}}}})", "needs a int placeholder"},
      {R"({"a": {"x": "Hello {name}"}})", "unknown placeholder {name}"},
      {R"({"a": {"x": {"text": "Hello {name", "args": {"name": "text"}}}})", "expected ','"},
  };
  for (const auto& [en, why] : cases) {
    // Each case overwrites the same file, so it is judged alone, and the non-fatal expectations
    // let the remaining cases run after a failure.
    write("messages/en.json", en);
    const Result r = generate();
    EXPECT_EQ(r.status, 1) << en;
    EXPECT_NE(r.output.find(why), std::string::npos) << en << "\n" << r.output;
  }
}

}  // namespace
