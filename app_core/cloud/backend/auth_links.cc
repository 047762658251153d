// Classifying the application's auth links.
#include "cloud/backend/auth_links.h"

#include "cloud/backend/trim_blanks.h"
#include <glib.h>

#include <algorithm>
#include <cctype>

namespace qzv::cloud {

namespace {
// Reads an incoming link in stages: its parameters are decoded from query and fragment, its path
// is lower-cased, and both together decide the flags and then one route. The notice helpers work
// from that result, so a link has to be classified before a notice can be chosen. Everything here
// is stateless except the duplicate filter, which remembers the last accepted link and its time.
std::string lowerCased(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Decoded "a=b&c=d"; false when a part cannot be decoded.
bool parseParams(std::string_view text, std::map<std::string, std::string>& out) {
  // Pairs are collected in a local map first, so a part that fails to decode leaves the caller's
  // map untouched.
  std::map<std::string, std::string> read;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // Without a further '&' the end is the text's size, and pos then becomes size + 1, which ends
    // the loop.
    const auto end = std::min(text.find('&', pos), text.size());
    const auto part = text.substr(pos, end - pos);
    if (!part.empty()) {
      const auto eq = part.find('=');
      std::string key(part.substr(0, eq)), value(eq == std::string_view::npos ? "" : part.substr(eq + 1));
      // Plus signs become spaces before the percent-decoding, so an escaped "%2B" still comes out
      // as a real plus.
      std::replace(key.begin(), key.end(), '+', ' ');
      std::replace(value.begin(), value.end(), '+', ' ');
      char* k = g_uri_unescape_string(key.c_str(), nullptr);
      char* v = g_uri_unescape_string(value.c_str(), nullptr);
      // GLib returns null for a malformed escape such as "%zz"; g_free accepts null, so both
      // results are released either way.
      const bool ok = k && v;
      if (ok) read[k] = v;
      g_free(k);
      g_free(v);
      if (!ok) return false;
    }
    pos = end + 1;
  }
  // Overwrites keys already present, which is what makes fragment values win over query values.
  for (auto& [k, v] : read) out[k] = v;
  return true;
}

std::optional<std::string> param(const std::map<std::string, std::string>& p, const char* key) {
  const auto it = p.find(key);
  if (it == p.end()) return std::nullopt;
  return it->second;
}
}  // namespace

std::map<std::string, std::string> linkQueryParameters(std::string_view link) {
  std::map<std::string, std::string> out;
  const auto hash = link.find('#');
  const auto beforeFragment = link.substr(0, hash);
  if (const auto q = beforeFragment.find('?'); q != std::string_view::npos) {
    std::map<std::string, std::string> query;
    if (parseParams(beforeFragment.substr(q + 1), query)) out = std::move(query);
  }
  if (hash != std::string_view::npos) {
    auto fragment = link.substr(hash + 1);
    if (fragment.starts_with('?')) fragment.remove_prefix(1);
    parseParams(fragment, out);  // an unreadable fragment leaves the query's parameters alone
  }
  return out;
}

std::string linkPathLower(std::string_view link) {
  auto rest = link.substr(0, std::min(link.find('?'), link.find('#')));
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  return lowerCased(std::string(rest));
}

bool hasImplicitSessionTokens(const std::map<std::string, std::string>& params) {
  const auto access = param(params, "access_token");
  const auto refresh = param(params, "refresh_token");
  // One non-empty token is enough; a present but empty one counts as absent.
  return (access && !access->empty()) || (refresh && !refresh->empty());
}

DeepLinkInfo classifyAuthLink(std::string_view link) {
  const auto params = linkQueryParameters(link);
  DeepLinkInfo info;
  if (auto t = param(params, "type")) info.type = lowerCased(*t);
  std::optional<std::string> code;
  // Trimmed before the emptiness check below, so blanks around a code do not reach the exchange.
  if (auto c = param(params, "code")) code = trimBlanks(*c);
  const auto path = linkPathLower(link);
  const auto has = [&](const char* s) { return path.find(s) != std::string::npos; };
  // The path is searched for substrings, while the type must match whole, so either one alone can
  // set the flag.
  info.isRecovery = has("recovery") || has("update-password") || info.type == "recovery";
  info.isSignup = has("signup") || has("confirm") || info.type == "signup";
  info.isMagicLink = info.type == "magiclink";
  info.isInvite = info.type == "invite";
  info.isEmailChange = info.type == "email_change";
  // Links of no known purpose keep the default route even when they carry a code or tokens;
  // "songs/open?code=1" stops here, so its code is not passed on.
  if (!info.isRecovery && !info.isSignup && !info.isMagicLink && !info.isInvite && !info.isEmailChange) return info;
  std::optional<std::string> error = param(params, "error_description");
  if (!error) error = param(params, "error_code");
  if (!error) error = param(params, "error");
  // The order sets the priority: a usable code beats an error, an error beats implicit tokens, and
  // the bare route is what remains.
  if (code && !code->empty()) {
    info.route = AuthLinkRoute::exchangeCode;
    info.code = code;
  } else if (error && !error->empty()) {
    info.route = AuthLinkRoute::codelessError;
    info.error = error;
  } else if (hasImplicitSessionTokens(params)) {
    info.route = AuthLinkRoute::implicitSession;
  } else {
    info.route = AuthLinkRoute::codelessBare;
  }
  return info;
}

bool isMissingCodeVerifier(std::string_view errorText) {
  return errorText.find("Code verifier could not be found") != std::string_view::npos;
}

bool AuthLinkDeduper::isDuplicate(std::string_view link) {
  const auto now = clock_->now();
  if (lastLink_ && *lastLink_ == link && lastAt_) {
    // The distance is taken in both directions, so a clock that was set back does not produce a
    // negative difference that would pass as recent.
    const auto diff = now > *lastAt_ ? now - *lastAt_ : *lastAt_ - now;
    if (diff < std::chrono::seconds(5)) return true;
  }
  // Only an accepted link updates the memory. Repeats do not extend the window: with deliveries at
  // 0 s, 4.999 s and 5 s, the second is a duplicate and the third is accepted.
  lastLink_ = std::string(link);
  lastAt_ = now;
  return false;
}

std::optional<CodelessNotice> codelessLinkNotice(const DeepLinkInfo& info, bool signedIn) {
  // The bare link takes the three-way notice; a link with implicit tokens shows none (the session
  // it carries is not taken: sessions come from a code exchange only).
  if (info.route != AuthLinkRoute::codelessBare) return std::nullopt;
  // Recovery is tested first, so its notice is the same whether or not someone is signed in.
  if (info.isRecovery) return CodelessNotice::linkFailed;
  return signedIn ? CodelessNotice::signedInLink : CodelessNotice::signedOutLink;
}

std::chrono::milliseconds authLinkNoticeDuration(std::string_view text) {
  // Counts UTF-8 characters, not bytes, so accented text is not shown longer. Three characters
  // give 4180 ms, and the cap applies from 134 characters on.
  const auto chars = static_cast<long>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  return std::chrono::milliseconds(std::min(4000L + 60L * chars, 12000L));
}

}  // namespace qzv::cloud
