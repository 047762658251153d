// The header and footer placeholder language, expanded in one left-to-right pass.
#include "printing/compose/header_footer_template.h"

#include <cstdio>

namespace qzv::printing {
namespace {

// Finds placeholders in header and footer text and replaces them with values or the current date
// and time. forEachPlaceholder is the one scanner, used by both expansion and mentionsPageOrTotal,
// so the two agree on what counts as a placeholder. A name starts with an ASCII letter or
// underscore, may go on with digits, and must touch both braces.
bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string twoDigits(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Calls `visit(start, end, lowered name)` for every placeholder, left to right.
template <class F>
void forEachPlaceholder(std::string_view text, F&& visit) {
  // After a failed match the search resumes one character past the brace, not where the scan
  // stopped, so in "{a{page}" the inner placeholder is still found.
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    std::size_t i = at + 1;
    if (i >= text.size() || !nameStart(text[i])) continue;
    while (i < text.size() && nameChar(text[i])) ++i;
    if (i >= text.size() || text[i] != '}') continue;
    // The end is one past the closing brace: "{page}" at the start of a text is visited as 0, 6
    // and "page".
    visit(at, i + 1, lowered(text.substr(at + 1, i - at - 1)));
    at = i;
  }
}

}  // namespace

std::string expandHeaderFooterTemplate(std::string_view text, const HeaderFooterValues& values,
                                       std::optional<std::tm> now) {
  if (text.find('{') == std::string_view::npos) return std::string(text);
  // The clock is read once, so date and time in one text belong to the same moment, even around
  // midnight.
  if (!now) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    now = local;
  }
  const std::string date =
      std::to_string(now->tm_year + 1900) + "-" + twoDigits(now->tm_mon + 1) + "-" + twoDigits(now->tm_mday);
  const std::string time = twoDigits(now->tm_hour) + ":" + twoDigits(now->tm_min);
  std::string out;
  std::size_t copied = 0;
  forEachPlaceholder(text, [&](std::size_t start, std::size_t end, const std::string& name) {
    std::optional<std::string> replacement;
    auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : std::string(); };
    if (name == "title") replacement = values.title.value_or("");
    else if (name == "artist") replacement = values.artist.value_or("");
    else if (name == "key") replacement = values.key.value_or("");
    else if (name == "setlist") replacement = values.setlist.value_or("");
    else if (name == "page") replacement = number(values.page);
    else if (name == "total") replacement = number(values.total);
    else if (name == "date") replacement = date;
    else if (name == "time") replacement = time;
    else if (name == "datetime") replacement = date + " " + time;
    else if (name == "year") replacement = std::to_string(now->tm_year + 1900);
    else if (name == "month") replacement = twoDigits(now->tm_mon + 1);
    else if (name == "day") replacement = twoDigits(now->tm_mday);
    // An unknown name leaves `copied` alone, so its text goes out with the next stretch. In "{foo}
    // - {title}" the visit of title at 8 first appends "{foo} - ", then the value, and sets
    // `copied` to 15.
    if (!replacement) return;
    out.append(text.substr(copied, start - copied));
    // Values go straight to the output and are not scanned again, so braces in a song title stay
    // as they are.
    out += *replacement;
    copied = end;
  });
  out.append(text.substr(copied));
  return out;
}

bool mentionsPageOrTotal(std::string_view text) {
  if (text.find('{') == std::string_view::npos) return false;
  bool found = false;
  forEachPlaceholder(text, [&](std::size_t, std::size_t, const std::string& name) {
    found |= name == "page" || name == "total";
  });
  return found;
}

}  // namespace qzv::printing
