// The message catalog of one locale: `AppLocalizations`.
#include "l10n/app_localizations.h"

#include <glib.h>

#include <charconv>

namespace qzv::l10n {

namespace {

// The table indexes of the locales, in the order of supportedLocales(); the pseudo-locale last.
enum : std::uint8_t {
  // The values also index kLanguages in lookupAppLocalizations, so moving or inserting a locale
  // means changing both lists and the generated tables together.
  kCs, kDa, kDe, kEn, kEs, kEs419, kFi, kFr, kHi, kId, kIt, kJa, kKo,
  kNb, kNl, kPl, kPt, kPtBr, kRu, kSv, kTr, kUk, kZh, kZhHans, kPseudo
};
static_assert(kPseudo + 1 == kLocaleTableSize);

constexpr std::uint8_t kOpArg = 1, kOpPlural = 2;  // 3 is a select

void appendNumber(std::string& out, std::int64_t n) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// Reads a case body at pos: two length bytes, high byte first, then the body; 01 04 means 260
// bytes. Leaves pos behind the body. The result is a view into the pattern, not a copy.
std::string_view takeCase(std::string_view& p, std::size_t& pos) {
  const std::size_t len = (std::size_t(std::uint8_t(p[pos])) << 8) | std::uint8_t(p[pos + 1]);
  pos += 2;
  std::string_view body = p.substr(pos, len);
  pos += len;
  return body;
}

}  // namespace

// Defined only here, so other sources cannot create a Key and the public constructor stays out of
// their reach. That keeps catalogs under a shared_ptr, which MessageArea relies on.
struct AppLocalizations::Key {};

AppLocalizations::AppLocalizations(const Key&, std::string localeName, std::vector<std::uint8_t> chain, PluralRules rules)
    : localeName_(std::move(localeName)), chain_(std::move(chain)), rules_(rules) {}

std::string_view AppLocalizations::pattern(const detail::AreaData& area, std::size_t index) const {
  for (std::uint8_t id : chain_) {
    const std::string_view* table = area.locales[id];
    // Absence is a null data pointer, not a length of 0: a text that is present but empty ends the
    // search.
    if (table && table[index].data()) return table[index];
  }
  return {};
}

std::string AppLocalizations::format(std::string_view pattern, std::span<const MessageArg> args) const {
  std::string out;
  out.reserve(pattern.size() + 32);
  formatInto(out, pattern, args, rules_);
  return out;
}

// Walks the chain itself instead of calling pattern(), because the plural rules depend on which
// table the text came from.
std::string AppLocalizations::format(const detail::AreaData& area, std::size_t index,
                                     std::span<const MessageArg> args) const {
  for (std::uint8_t id : chain_) {
    const std::string_view* table = area.locales[id];
    if (!table || !table[index].data()) continue;
    const std::string_view pattern = table[index];
    std::string out;
    out.reserve(pattern.size() + 32);
    // Regional variants share their parent's language; English texts keep English rules.
    formatInto(out, pattern, args, id == kEn || id == kPseudo ? PluralRules::oneOther : rules_);
    return out;
  }
  return {};
}

// Copies literal text and replaces each operation: an operation byte, an argument index, and for
// plural and select a case count with the cases. Inserted values are appended without being
// scanned, so control bytes in a title stay plain text.
void AppLocalizations::formatInto(std::string& out, std::string_view p, std::span<const MessageArg> args,
                                  PluralRules rules) const {
  std::size_t pos = 0;
  while (pos < p.size()) {
    const std::size_t next = p.find_first_of(std::string_view("\1\2\3", 3), pos);
    if (next == std::string_view::npos) {
      out.append(p.substr(pos));
      return;
    }
    out.append(p.substr(pos, next - pos));
    const std::uint8_t op = p[next];
    // The index byte is used unchecked; the caller must pass at least as many arguments as the
    // pattern refers to.
    const MessageArg& arg = args[std::uint8_t(p[next + 1])];
    pos = next + 2;
    if (op == kOpArg) {
      if (arg.isNumber())
        appendNumber(out, arg.number());
      else
        out.append(arg.text());
      continue;
    }
    const unsigned cases = std::uint8_t(p[pos++]);
    std::string_view chosen;
    bool found = false;
    if (op == kOpPlural) {
      // Exact 0, 1 and 2 take the zero, one and two forms where the message has them; otherwise
      // the locale's category decides, falling back as the rules say.
      std::string_view forms[6];
      bool has[6] = {};
      // All cases are read, even after a usable one, since pos must end behind the plural for the
      // rest of the pattern to continue. Form bytes run from 0 (zero) to 5 (other).
      for (unsigned c = 0; c < cases; ++c) {
        const std::uint8_t form = p[pos++];
        forms[form] = takeCase(p, pos);
        has[form] = true;
      }
      const std::int64_t n = arg.number();
      int form = -1;
      // A count of 1 takes the one form even in Japanese, whose rules have no such category; a 0
      // without a zero form goes on to the rules.
      if (n >= 0 && n <= 2 && has[n]) form = int(n);
      if (form < 0) {
        switch (pluralCategory(rules, n)) {
          case PluralCategory::zero: form = has[0] ? 0 : 5; break;
          case PluralCategory::one: form = has[1] ? 1 : 5; break;
          case PluralCategory::two: form = has[2] ? 2 : has[3] ? 3 : 5; break;
          case PluralCategory::few: form = has[3] ? 3 : 5; break;
          case PluralCategory::many: form = has[4] ? 4 : 5; break;
          case PluralCategory::other: form = 5; break;
        }
      }
      chosen = forms[form];
      // Without the selected form nothing is inserted, whereas a select with no matching case
      // throws.
      found = has[form];
    } else {
      // The exact case, else the case named like the part after the last ".", else "other".
      const std::string_view value = arg.text();
      // "WorkflowStatus.green" is first compared whole, then as "green". A value without a dot
      // skips the second comparison.
      const std::size_t dot = value.rfind('.');
      const std::string_view member = dot == std::string_view::npos ? std::string_view{} : value.substr(dot + 1);
      std::string_view byMember, other;
      bool hasMember = false, hasOther = false;
      for (unsigned c = 0; c < cases; ++c) {
        const std::size_t nameLen = std::uint8_t(p[pos++]);
        const std::string_view name = p.substr(pos, nameLen);
        pos += nameLen;
        const std::string_view body = takeCase(p, pos);
        if (!found && name == value) {
          chosen = body;
          found = true;
        }
        if (!hasMember && dot != std::string_view::npos && name == member) {
          byMember = body;
          hasMember = true;
        }
        if (name == "other") {
          other = body;
          hasOther = true;
        }
      }
      if (!found && hasMember) {
        chosen = byMember;
        found = true;
      }
      if (!found && hasOther) {
        chosen = other;
        found = true;
      }
      if (!found) throw std::logic_error("The 'other' case must be specified");
    }
    // The chosen case is a pattern too and may hold placeholders or further plurals; they refer to
    // the same argument list.
    if (found) formatInto(out, chosen, args, rules);
  }
}

// shared_from_this needs a catalog already owned by a shared_ptr, else it throws
// std::bad_weak_ptr. The area data is kept as a bare pointer and must outlive this object.
MessageArea::MessageArea(const AppLocalizations& catalog, const detail::AreaData& area)
    : catalog_(catalog.shared_from_this()), area_(&area) {}

// Returns the stored pattern unassembled, so it suits only messages without placeholders or cases.
std::string_view MessageArea::text(std::size_t index) const { return catalog_->pattern(*area_, index); }

std::string MessageArea::format(std::size_t index, std::initializer_list<MessageArg> args) const {
  return catalog_->format(*area_, index, std::span<const MessageArg>(args.begin(), args.size()));
}

MessageFunction MessageArea::bind(std::size_t index) const { return MessageFunction(catalog_, *area_, index); }

std::string MessageFunction::operator()(std::string_view text) const {
  const MessageArg arg(text);
  return catalog_->format(*area_, index_, std::span<const MessageArg>(&arg, 1));
}

bool pseudoLocaleAvailable() {
#ifdef QZV_L10N_PSEUDO
  return true;
#else
  return false;
#endif
}

std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const Locale& locale) {
  const std::string language = currentLanguageCode(locale.language);
  const std::string country = currentCountryCode(locale.country);
  auto make = [](std::string name, std::vector<std::uint8_t> chain, std::string_view rulesOf) {
    return std::make_shared<const AppLocalizations>(AppLocalizations::Key{}, std::move(name), std::move(chain),
                                                    pluralRulesFor(rulesOf));
  };
  // Regional variants are tested before the loop below, which compares the language alone and
  // would give their parent. Each takes its parent's plural rules.
  if (language == "zh" && locale.script == "Hans") return make("zh_Hans", {kZhHans, kZh, kEn}, "zh");
  if (language == "es" && country == "419") return make("es_419", {kEs419, kEs, kEn}, "es");
  if (language == "pt" && country == "BR") return make("pt_BR", {kPtBr, kPt, kEn}, "pt");
  if (pseudoLocaleAvailable() && language == "en" && country == "XA") return make("en_XA", {kPseudo, kEn}, "en");
  // A code's position is its table index: "fi" stands at 6 because kEs419 occupies 5.
  static constexpr std::string_view kLanguages[] = {"cs", "da", "de", "en", "es", "", "fi", "fr", "hi", "id", "it", "ja",
                                                    "ko", "nb", "nl", "pl", "pt", "", "ru", "sv", "tr", "uk", "zh"};
  for (std::uint8_t id = 0; id < std::size(kLanguages); ++id) {
    if (!language.empty() && kLanguages[id] == language) {
      std::vector<std::uint8_t> chain{id};
      // English ends each chain and is not entered twice in its own.
      if (id != kEn) chain.push_back(kEn);
      return make(language, std::move(chain), language);
    }
  }
  throw UnsupportedLocaleError("AppLocalizations.delegate failed to load unsupported locale \"" + locale.toString() +
                               "\". This is likely an issue with the localizations generation tool. Please file an "
                               "issue with a small program that reproduces the problem and the message files from "
                               "which the catalog was generated.");
}

const AppLocalizations::Delegate AppLocalizations::delegate{};

std::shared_ptr<const AppLocalizations> AppLocalizations::Delegate::load(const Locale& locale) const {
  return lookupAppLocalizations(locale);
}

std::shared_ptr<const AppLocalizations> lookupAppLocalizationsOrEnglish(const Locale& locale) {
  // The pseudo-locale is checked separately, so it passes even if isAppLocaleSupported does not
  // accept it.
  const bool pseudo = pseudoLocaleAvailable() && locale == localeFromCode(kPseudoLocaleCode);
  return lookupAppLocalizations(pseudo || isAppLocaleSupported(locale) ? locale : Locale{"en", "", ""});
}

std::string forMarkup(std::string_view finishedMessage) {
  // The length is passed because a string_view need not end in a null byte; the returned buffer
  // belongs to the caller and is released with g_free.
  gchar* escaped = g_markup_escape_text(finishedMessage.data(), gssize(finishedMessage.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

}  // namespace qzv::l10n
