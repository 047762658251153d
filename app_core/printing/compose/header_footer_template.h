// The placeholder language of page headers and footers: "{title} – page {page} of {total}".
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qzv::printing {

struct HeaderFooterValues {
  std::optional<std::string> title, artist, key, setlist;
  std::optional<int> page, total;
  HeaderFooterValues withPageAndTotal(std::optional<int> newTotal, std::optional<int> newPage) const {
    HeaderFooterValues out = *this;
    out.total = newTotal;
    out.page = newPage;
    return out;
  }
  bool operator==(const HeaderFooterValues&) const = default;
};

// Replaces {title}, {artist}, {key}, {setlist}, {page}, {total}, {date}, {time}, {datetime},
// {year}, {month}, {day} (names in any case, no blanks inside the braces) in one pass; absent values
// give empty text and unknown names stay as written. `now` is the local time (read once when none).
std::string expandHeaderFooterTemplate(std::string_view text, const HeaderFooterValues& values,
                                       std::optional<std::tm> now = std::nullopt);

// True when the text holds the placeholder {page} or {total} (any case).
bool mentionsPageOrTotal(std::string_view text);

}  // namespace qzv::printing
