// The instruments of a line-up entry's role text.
#include "bands/line_up_instruments.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>

#include "chordpro/text_util.h"

namespace qzv::bands {

namespace {

struct KeywordList {
  InstrumentKind kind;
  std::vector<std::string_view> keywords;
};

// In the order they are tried; the first list whose keyword the token contains decides.
const std::vector<KeywordList>& keywordLists() {
  static const std::vector<KeywordList> lists = {
      {InstrumentKind::strings, {"violin", "geige", "viola", "cello", "kontrabass", "streich"}},
      {InstrumentKind::ukulele, {"ukulele", "ukelele", "uke"}},
      {InstrumentKind::bass, {"bass"}},
      {InstrumentKind::vocals, {"vocal", "voice", "singer", "sing", "gesang", "stimme", "s\u00e4nger", "saenger"}},
      {InstrumentKind::guitarLead, {"leadguitar", "leadgitarre", "leadgit"}},
      {InstrumentKind::guitarElectric, {"electricguitar", "eguitar", "egitarre", "elgitarre"}},
      {InstrumentKind::guitar, {"guitar", "gitarre", "git", "akustik", "acoustic"}},
      {InstrumentKind::drums, {"drum", "drums", "schlagzeug", "percussion", "perkussion", "cajon"}},
      {InstrumentKind::saxophone, {"sax", "saxophon", "saxofon"}},
      {InstrumentKind::trumpet, {"trumpet", "trompete"}},
      {InstrumentKind::horn, {"horn"}},
      {InstrumentKind::panflute, {"panflute", "panfl\u00f6te", "panfloete"}},
      {InstrumentKind::flute, {"flute", "fl\u00f6te", "floete", "querfl\u00f6te", "querfloete"}},
      {InstrumentKind::synthesizer, {"synth", "synthesizer"}},
      {InstrumentKind::piano, {"piano", "keys", "keyboard", "klavier", "organ", "orgel", "rhodes", "hammond"}},
  };
  return lists;
}

}  // namespace

InstrumentKind instrumentFromRoleText(std::string_view token) {
  std::string normalised;
  for (const char c : chordpro::toLowerCase(chordpro::trimView(token))) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') continue;
    normalised += c;
  }
  if (normalised.empty()) return InstrumentKind::generic;
  for (const auto& list : keywordLists())
    for (const auto keyword : list.keywords)
      if (normalised.find(keyword) != std::string::npos) return list.kind;
  return InstrumentKind::generic;
}

std::vector<InstrumentKind> instrumentsFromRoleText(std::string_view text) {
  const std::string trimmed = chordpro::trim(text);
  if (trimmed.empty()) return {};
  static const std::regex separator(R"([,;/&+|]|\s(?:und|and|u\.)\s)", std::regex::icase | std::regex::ECMAScript);
  std::vector<InstrumentKind> out;
  for (std::sregex_token_iterator it(trimmed.begin(), trimmed.end(), separator, -1), end; it != end; ++it) {
    const InstrumentKind kind = instrumentFromRoleText(it->str());
    if (kind == InstrumentKind::generic || std::find(out.begin(), out.end(), kind) != out.end()) continue;
    out.push_back(kind);
  }
  return out;
}

}  // namespace qzv::bands
