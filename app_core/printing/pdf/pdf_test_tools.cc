// The command-line PDF oracles run from tests: pdftotext, pdffonts, pdfinfo and qpdf --check.
#include "printing/pdf/pdf_test_tools.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace qzv::printing::testing {
namespace {

// Each helper writes the PDF bytes to a numbered file in one temporary folder, runs a command-line
// tool on it and turns the captured output into text, words, font rows or page facts. run() starts
// the tool and collects both output streams with the status. A tool that cannot start is recorded
// as a test failure, and so is a non-zero status everywhere but in qpdfProblems. Neither stops the
// test, so the parsers still go over whatever was printed, possibly nothing.
struct Run {
  std::string out, err;
  int status = -1;
};

// Takes the arguments by value because argv holds writable pointers into these very strings, which
// must stay put until the call returns. The list must hold at least the program name.
Run run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run result;
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  // The status is the raw wait status, not the exit code: on Unix an exit code of 3 arrives as
  // 768. Only a comparison with 0 is meaningful.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &result.status,
                    &error)) {
    ADD_FAILURE() << "could not run " << args[0] << ": " << (error ? error->message : "?");
    g_clear_error(&error);
    return result;
  }
  result.out = out ? out : "";
  result.err = err ? err : "";
  g_free(out);
  g_free(err);
  return result;
}

std::filesystem::path tempFolder() {
  // Kept for the whole program (never destroyed), so that the exit handler can still remove it.
  static const std::filesystem::path* folder = [] {
    // g_mkdtemp overwrites the X characters in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qzv-pdf-XXXXXX").string();
    const char* made = g_mkdtemp(pattern.data());
    auto* path = new std::filesystem::path(made ? made : pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return path;
  }();
  return *folder;
}

std::string unescape(std::string text) {
  // The ampersand comes last: "&amp;lt;" stands for the text "&lt;" and would end up as "<" if it
  // were decoded first.
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                          {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // Each replacement is one character long, so the search goes on just behind it and a decoded
    // "&" is not read again: "&amp;amp;" gives "&amp;".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::char_traits<char>::length(from), to);
    }
  }
  return text;
}

}  // namespace

std::string writeTempPdf(const std::string& bytes) {
  static int counter = 0;
  const auto path = tempFolder() / ("doc" + std::to_string(++counter) + ".pdf");
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before a tool
  // gets the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string pdfTextOf(const std::string& bytes, int page) {
  std::vector<std::string> args{"pdftotext", "-layout", "-enc", "UTF-8"};
  // Page 3 becomes "-f 3 -l 3"; zero or a negative number leaves the range out.
  if (page > 0) args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  args.insert(args.end(), {writeTempPdf(bytes), "-"});
  const Run r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::vector<PdfWord> pdfWordsOf(const std::string& bytes) {
  const Run r = run({"pdftotext", "-bbox-layout", "-enc", "UTF-8", writeTempPdf(bytes), "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<PdfWord> words;
  int page = 0;
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Counted before the words below it are read, so words of the first page get 1.
    if (line.find("<page ") != std::string::npos) ++page;
    std::smatch m;
    if (std::regex_search(line, m, word)) {
      words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), unescape(m[5])});
    }
  }
  return words;
}

std::vector<PdfFontRow> pdfFontsOf(const std::string& bytes) {
  const Run r = run({"pdffonts", writeTempPdf(bytes)});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<PdfFontRow> rows;
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);  // heading
  std::getline(lines, line);  // dashes
  // name type encoding emb sub uni object ID: the last five columns are fixed words.
  static const std::regex row(R"re(^(\S+)\s+(.+?)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)re");
  // The type may hold spaces, so the fixed columns at the end decide where it stops: in "Sans CID
  // TrueType Identity-H yes yes yes 5 0" it is "CID TrueType". Lines of another shape are skipped.
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows.push_back({m[1], m[2], m[4] == "yes", m[5] == "yes"});
  }
  return rows;
}

PdfInfo pdfInfoOf(const std::string& bytes) {
  const Run r = run({"pdfinfo", writeTempPdf(bytes)});
  EXPECT_EQ(r.status, 0) << r.err;
  PdfInfo info;
  std::smatch m;
  // A line that is not found leaves its fields at 0.
  if (std::regex_search(r.out, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
  if (std::regex_search(r.out, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+))"))) {
    info.width = std::stod(m[1]);
    info.height = std::stod(m[2]);
  }
  return info;
}

std::string qpdfProblems(const std::string& bytes) {
  const Run r = run({"qpdf", "--check", writeTempPdf(bytes)});
  // A non-zero status is the answer here, not a test failure, so a test can expect problems.
  return r.status == 0 ? std::string() : r.out + r.err;
}

}  // namespace qzv::printing::testing
