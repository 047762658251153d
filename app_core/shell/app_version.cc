// The application's version order.
#include "shell/app_version.h"

#include <charconv>
#include <vector>

namespace qzv::shell {

namespace {

std::string_view trimView(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::optional<long long> integerOf(std::string_view s) {
  s = trimView(s);
  if (s.empty()) return std::nullopt;
  long long value = 0;
  const char* begin = s.data();
  if (*begin == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> out;
  for (std::size_t pos = 0;;) {
    const auto next = s.find(at, pos);
    out.push_back(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) return out;
    pos = next + 1;
  }
}

template <class T>
int order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

AppVersion parseAppVersion(std::string_view text) {
  AppVersion v;
  text = trimView(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = integerOf(text.substr(plus + 1)).value_or(0);
    text = text.substr(0, plus);
  }
  std::string_view core = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.preRelease = std::string(text.substr(dash + 1));
    core = text.substr(0, dash);
  }
  const auto pieces = split(core, '.');
  long long* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3 && i < pieces.size(); ++i) *fields[i] = integerOf(pieces[i]).value_or(0);
  return v;
}

int compareAppVersions(const AppVersion& a, const AppVersion& b, bool includeBuild) {
  if (int c = order(a.major, b.major)) return c;
  if (int c = order(a.minor, b.minor)) return c;
  if (int c = order(a.patch, b.patch)) return c;
  if (a.preRelease.has_value() != b.preRelease.has_value()) return a.preRelease ? -1 : 1;
  if (a.preRelease) {
    const auto pa = split(*a.preRelease, '-'), pb = split(*b.preRelease, '-');
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
      const auto na = integerOf(pa[i]), nb = integerOf(pb[i]);
      const int c = na && nb ? order(*na, *nb) : order(pa[i], pb[i]);
      if (c) return c;
    }
    if (int c = order(pa.size(), pb.size())) return c;
  }
  return includeBuild ? order(a.build, b.build) : 0;
}

bool isVersionAtLeast(std::string_view a, std::string_view b) {
  return compareAppVersions(parseAppVersion(a), parseAppVersion(b), false) >= 0;
}

}  // namespace qzv::shell
