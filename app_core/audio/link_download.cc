// Share-link rules and the streamed download on libsoup.
#include "audio/link_download.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>

#include "audio/http_stream.h"
#include "audio/support.h"
#include "core/gio_async.h"
#include "core/timeout.h"

namespace qzv::audio {
namespace {

// Turns a public link into an audio file in a song's import folder. Most free functions here are
// rules on strings; newAudioImportFile also touches the disk. AudioLinkDownloader joins them with
// the requests: a link is checked, rewritten to its download address, taken past a Drive warning
// page if there is one, and probed for its headers. Only when these pass is a file name chosen and
// the body fetched. A cookie found at the warning page goes along with the later requests, and
// cancelling acts through the one cancellable that the requests share.
constexpr std::array<std::string_view, 17> kAudioTypes{
    "audio/mpeg", "audio/mp3",  "audio/mp4",      "audio/aac",  "audio/x-aac",  "audio/m4a",
    "audio/x-m4a", "audio/wav", "audio/x-wav",    "audio/wave", "audio/vnd.wave", "audio/flac",
    "audio/x-flac", "audio/ogg", "audio/opus",    "application/ogg", "audio/webm"};
// Refused before any file extension is looked at, so an HTML page served under a URL ending in
// .mp3 is not taken for audio.
constexpr std::array<std::string_view, 7> kNonAudioTypes{"text/html",  "application/xhtml+xml", "application/json",
                                                         "text/plain", "text/css",              "application/javascript",
                                                         "text/javascript"};



// A parsed http(s) URL (GUri); none for anything else.
struct Url {
  // Components stay percent-encoded, as they stood in the text. A port of -1 means that none was
  // given.
  std::string scheme, host, path, query;
  int port = -1;
  std::string userinfo;
};

// Relative references fail, since g_uri_parse wants a scheme. Other schemes than http(s) do parse,
// so callers that need a web address test the scheme themselves. A fragment is not kept.
std::optional<Url> parseUrl(std::string_view text) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // The strings belong to the GUri and are copied before it is released; a component that is
  // absent comes back as null and is stored as empty.
  Url u;
  u.scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  u.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  u.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  u.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
  u.port = g_uri_get_port(uri);
  u.userinfo = g_uri_get_userinfo(uri) ? g_uri_get_userinfo(uri) : "";
  g_uri_unref(uri);
  return u;
}

// Inverse of parseUrl apart from the fragment. Empty user info and an empty query are passed as
// null, so that no stray "@" or "?" appears.
std::string joinUrl(const Url& u) {
  gchar* s = g_uri_join(G_URI_FLAGS_ENCODED, u.scheme.c_str(), u.userinfo.empty() ? nullptr : u.userinfo.c_str(),
                        u.host.c_str(), u.port, u.path.c_str(), u.query.empty() ? nullptr : u.query.c_str(), nullptr);
  std::string out(s);
  g_free(s);
  return out;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Splits without decoding, which lets encodeQuery put the pieces back unchanged. Empty parts are
// skipped and a name without "=" gets an empty value: "a=1&&b" gives (a, 1) and (b, "").
Params parseQuery(const std::string& query) {
  Params out;
  std::size_t at = 0;
  while (at <= query.size() && !query.empty()) {
    auto end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const auto part = query.substr(at, end - at);
    if (!part.empty()) {
      const auto eq = part.find('=');
      out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    }
    if (end == query.size()) break;
    at = end + 1;
  }
  return out;
}

// Joins the pairs as they are; names and values must already be percent-encoded.
std::string encodeQuery(const Params& params) {
  std::string out;
  for (const auto& [k, v] : params) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

// One value per name, the named one set (replaced in place, or added at the end).
Params withParam(Params params, const std::string& name, const std::string& value) {
  // The first occurrence of a name decides its place and value, later ones are dropped: setting dl
  // to 1 in "a=1&dl=0&a=2" gives "a=1&dl=1".
  Params out;
  bool set = false;
  for (auto& [k, v] : params) {
    if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == k; })) continue;
    if (k == name) {
      out.emplace_back(k, value);
      set = true;
    } else {
      out.emplace_back(k, v);
    }
  }
  if (!set) out.emplace_back(name, value);
  return out;
}

// Empty segments are left out, so "/file//d/abc/" gives file, d and abc.
std::vector<std::string> pathSegments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < path.size()) {
    auto end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Lower case and without the dot: "a/Song.MP3" gives "mp3". A name whose only dot comes first,
// such as ".mp3", counts as having no extension.
std::string extensionOf(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower(base.substr(dot + 1));
}

// Uses the same rule for the dot as extensionOf, so ".mp3" is returned whole and "a/b.c.mp3" gives
// "b.c".
std::string stemOf(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot));
}

// Gives the decoded path, for looking at file names. If the escapes are malformed,
// g_uri_unescape_string returns null and the encoded path is used instead.
std::string pathOf(std::string_view url) {
  const auto u = parseUrl(url);
  if (!u) return {};
  gchar* unescaped = g_uri_unescape_string(u->path.c_str(), nullptr);
  std::string out = unescaped ? unescaped : u->path;
  g_free(unescaped);
  return out;
}



// Digits only, which rules out signs, blanks and the "*" of an unknown total. A number too large
// for stoll throws and also ends as none.
std::optional<std::int64_t> parseInt(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  try {
    return std::stoll(s);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// The base is initialised before the members, so its text is built from message before message is
// moved away.
AudioDownloadException::AudioDownloadException(AudioDownloadError error, std::optional<std::string> message)
    : core::Exception("AudioDownloadException(" + core::enumTextForm(error) + (message ? ": " + *message : "") + ")"),
      error_(error),
      message_(std::move(message)) {}

std::optional<AudioDownloadError> validateAudioUrl(std::string_view text) {
  const auto t = trim(text);
  if (t.empty()) return AudioDownloadError::invalidUrl;
  const auto u = parseUrl(t);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return AudioDownloadError::invalidUrl;
  return std::nullopt;
}

// The segment after "d" comes first, then a non-empty id parameter: "/file/d/abc/view" and
// "/open?id=abc" both give "abc". A "d" at the very end of the path falls through to the query.
std::optional<std::string> googleDriveFileId(std::string_view url) {
  const auto u = parseUrl(url);
  if (!u) return std::nullopt;
  const auto segments = pathSegments(u->path);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] == "d") {
      if (i + 1 < segments.size()) return segments[i + 1];
      break;
    }
  }
  for (const auto& [k, v] : parseQuery(u->query)) {
    if (k == "id" && !v.empty()) return v;
  }
  return std::nullopt;
}

// Text that is no http(s) URL comes back untouched, blanks included; links of other hosts come
// back trimmed but otherwise unchanged. Hosts are compared in lower case.
ResolvedAudioLink resolveShareLink(std::string_view text, const ShareHosts& h) {
  const auto t = trim(text);
  auto u = parseUrl(t);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return {std::string(text), std::nullopt};
  const auto host = lower(u->host);
  if (host == h.driveFile || host == h.docs) {
    // The link is built anew from the id alone, so other parameters of the original are dropped.
    // Without an id the link falls through to the end and is returned as it is.
    if (auto id = googleDriveFileId(t)) {
      Url d{"https", h.driveDownload, "/download", encodeQuery({{"id", *id}, {"export", "download"}, {"confirm", "t"}}), -1, ""};
      return {joinUrl(d), std::nullopt};
    }
  }
  if (host == h.dropboxWeb || host == h.dropboxDomain || host == h.dropboxContent) {
    u->query = encodeQuery(withParam(parseQuery(u->query), "dl", "1"));
    const auto segments = pathSegments(u->path);
    std::optional<std::string> hint;
    // Only a last segment with a dot can name a file; it is decoded for the hint, while the URL
    // itself stays encoded.
    if (!segments.empty() && segments.back().find('.') != std::string::npos) {
      gchar* name = g_uri_unescape_string(segments.back().c_str(), nullptr);
      hint = name ? name : segments.back();
      g_free(name);
    }
    return {joinUrl(*u), hint};
  }
  // The length test demands something in front of the suffix, so the bare suffix is not accepted
  // as a host.
  if (host == h.oneDriveShort || host == h.oneDriveWeb ||
      (host.size() > h.sharePointSuffix.size() && host.ends_with(h.sharePointSuffix))) {
    u->query = encodeQuery(withParam(parseQuery(u->query), "download", "1"));
    return {joinUrl(*u), std::nullopt};
  }
  return {t, std::nullopt};
}

// Decides whether the warning-page request is made at all. A true result also means that the URL
// parses, which prepareGoogleDriveLink relies on.
bool isGoogleDriveDownloadUri(std::string_view url, const ShareHosts& h) {
  const auto u = parseUrl(url);
  if (!u) return false;
  const auto host = lower(u->host);
  return host == h.driveDownload || (host == h.driveFile && u->path == "/uc");
}

// A relative location has no scheme, fails to parse and so does not count as a sign-in.
bool isSignInRedirect(std::optional<std::string_view> location, const ShareHosts& h) {
  if (!location || location->empty()) return false;
  const auto u = parseUrl(*location);
  if (!u) return false;
  const auto host = lower(u->host);
  if (host == h.googleSignIn || host == h.microsoftOrgSignIn || host == h.microsoftSignIn) return true;
  return host.ends_with(h.dropboxDomain) && u->path.find("login") != std::string::npos;
}

// Cuts out the name and value alone: "download_warning_x=abc; Path=/" gives
// "download_warning_x=abc", ready to be sent back as a cookie.
std::optional<std::string> downloadWarningCookie(std::optional<std::string_view> setCookie) {
  if (!setCookie) return std::nullopt;
  static const std::regex re("(download_warning[^=]*=[^;]+)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(setCookie->begin(), setCookie->end(), m, re)) return std::nullopt;
  return m[1].str();
}

// The extended form is tried first and wins when both are present:
// "filename*=UTF-8''My%20Song.mp3" gives "My Song.mp3".
std::optional<std::string> fileNameFromContentDisposition(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  const std::string h(*header);
  static const std::regex star(R"re(filename\*\s*=\s*[^']*''([^;]+))re", std::regex::icase);
  static const std::regex plain(R"re(filename\s*=\s*"?([^";]+)"?)re", std::regex::icase);
  std::smatch m;
  if (std::regex_search(h, m, star)) {
    const auto raw = trim(m[1].str());
    gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    // The declared charset is not consulted: decoded bytes are accepted only as valid UTF-8,
    // otherwise the still encoded text is returned.
    if (decoded && g_utf8_validate(decoded, -1, nullptr)) {
      std::string out(decoded);
      g_free(decoded);
      return out;
    }
    g_free(decoded);
    return raw;
  }
  if (std::regex_search(h, m, plain)) return trim(m[1].str());
  return std::nullopt;
}

// "Audio/MPEG; x=1" gives "audio/mpeg". Without a semicolon, find returns npos and substr takes
// the whole value.
std::string mediaTypeEssence(std::optional<std::string_view> contentType) {
  if (!contentType) return {};
  return lower(trim(contentType->substr(0, contentType->find(';'))));
}

// Expects the lower-case result of mediaTypeEssence. The prefix admits audio types outside the
// table; application/ogg passes only through the table.
bool isAudioMediaType(std::string_view essence) {
  if (essence.empty()) return false;
  return std::find(kAudioTypes.begin(), kAudioTypes.end(), essence) != kAudioTypes.end() ||
         essence.starts_with("audio/");
}

bool hasAudioExtension(std::optional<std::string_view> name) {
  if (!name || name->empty()) return false;
  const auto ext = extensionOf(*name);
  return std::find(audioFileExtensions.begin(), audioFileExtensions.end(), ext) != audioFileExtensions.end();
}

// None means that the response may be downloaded. The type is judged before the size, so a large
// web page is reported as notDirectAudio and not as tooLarge.
std::optional<AudioDownloadError> classifyAudioResponse(std::optional<std::int64_t> contentLength,
                                                        std::optional<std::string_view> contentType,
                                                        std::optional<std::string_view> dispositionName,
                                                        std::optional<std::string_view> fileNameHint,
                                                        std::string_view url) {
  const auto essence = mediaTypeEssence(contentType);
  if (std::find(kNonAudioTypes.begin(), kNonAudioTypes.end(), essence) != kNonAudioTypes.end()) {
    return AudioDownloadError::notDirectAudio;
  }
  // A missing or generic binary type says nothing about the content, so one of the three names
  // must then carry an audio extension.
  if (!isAudioMediaType(essence)) {
    if (!essence.empty() && essence != "application/octet-stream" && essence != "binary/octet-stream") {
      return AudioDownloadError::notDirectAudio;
    }
    if (!hasAudioExtension(pathOf(url)) && !hasAudioExtension(dispositionName) && !hasAudioExtension(fileNameHint)) {
      return AudioDownloadError::notDirectAudio;
    }
  }
  // Exactly 104857600 bytes still pass. An unknown length passes too, and download counts the
  // bytes as they arrive.
  if (contentLength && *contentLength > kMaxAudioDownloadBytes) return AudioDownloadError::tooLarge;
  return std::nullopt;
}

std::string chooseAudioExtension(std::string_view url, std::optional<std::string_view> contentType,
                                 std::optional<std::string_view> dispositionName,
                                 std::optional<std::string_view> fileNameHint) {
  // Kept in a local because the list below holds a view into it.
  const std::string path = pathOf(url);
  // Names go before the content type, and the server's own name before the hint and the path. A
  // disposition name "x.OGG" gives ".ogg" even when the type is audio/mpeg.
  for (const std::optional<std::string_view>& name : {dispositionName, fileNameHint, std::optional<std::string_view>(path)}) {
    if (hasAudioExtension(name)) return "." + extensionOf(*name);
  }
  const auto essence = mediaTypeEssence(contentType);
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"audio/mpeg", ".mp3"}, {"audio/mp3", ".mp3"},   {"audio/mp4", ".m4a"},   {"audio/m4a", ".m4a"},
      {"audio/x-m4a", ".m4a"}, {"audio/aac", ".aac"},   {"audio/x-aac", ".aac"}, {"audio/wav", ".wav"},
      {"audio/x-wav", ".wav"}, {"audio/wave", ".wav"},  {"audio/vnd.wave", ".wav"}, {"audio/flac", ".flac"},
      {"audio/x-flac", ".flac"}, {"audio/ogg", ".ogg"}, {"application/ogg", ".ogg"}, {"audio/opus", ".opus"},
      {"audio/webm", ".webm"}};
  for (const auto& [type, ext] : kTable) {
    if (type == essence) return std::string(ext);
  }
  return ".mp3";
}

// Makes one folder name out of any id. Each run of other characters becomes one underscore, and
// leading dots and underscores go, so no result is "." or "..": "../a b" becomes ".._a_b" and then
// "a_b". An id with nothing left becomes "song".
std::string songFolderName(std::string_view songId) {
  std::string out;
  bool run = false;
  for (char c : trim(songId)) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    if (ok) {
      out.push_back(c);
      run = false;
    } else if (!run) {
      out.push_back('_');
      run = true;
    }
  }
  const auto start = out.find_first_not_of("._");
  out = start == std::string::npos ? "" : out.substr(start);
  return out.empty() ? "song" : out;
}

std::filesystem::path newAudioImportFile(const std::filesystem::path& importsFolder, std::string_view extension,
                                         std::string_view baseName, std::string_view songId,
                                         std::chrono::system_clock::time_point now) {
  const auto folder = importsFolder / songFolderName(songId);
  std::filesystem::create_directories(folder);
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // The stamp is in UTC, so it does not depend on the device's time zone.
  gmtime_r(&t, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string slug;
  bool run = false;
  for (char c : lower(trim(baseName))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
      run = false;
    } else if (!run) {
      slug.push_back('_');
      run = true;
    }
  }
  auto stripUnderscores = [](std::string s) {
    const auto b = s.find_first_not_of('_');
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of('_') - b + 1);
  };
  slug = stripUnderscores(slug);
  // Stripped a second time because the cut at 60 can leave an underscore at the end.
  if (slug.size() > 60) slug = stripUnderscores(slug.substr(0, 60));
  if (slug.empty()) slug = "audio";
  std::string suffix;
  auto ext = lower(trim(extension));
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char c : ext) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) suffix.push_back(c);
  }
  if (!suffix.empty()) suffix = "." + suffix;
  auto candidate = folder / (std::string(stamp) + "-" + slug + suffix);
  // Names already taken get "-1", "-2" and so on before the extension. The path is not reserved:
  // until a file is put there, a second call in the same second can return it again.
  for (int n = 1; std::filesystem::exists(candidate); ++n) {
    candidate = folder / (std::string(stamp) + "-" + slug + "-" + std::to_string(n) + suffix);
  }
  return candidate;
}


// The session and the cancellable each start with one reference, held by this object and given
// back in the destructor.
AudioLinkDownloader::AudioLinkDownloader(std::filesystem::path importsFolder, ShareHosts hosts,
                                         std::chrono::milliseconds stallLimit)
    : importsFolder_(std::move(importsFolder)),
      hosts_(std::move(hosts)),
      stallLimit_(stallLimit),
      session_(soup_session_new()),
      cancellable_(g_cancellable_new()) {}

AudioLinkDownloader::~AudioLinkDownloader() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_object_unref(session_);
}

// A cancelled GCancellable stays cancelled, so a fresh one takes its place; otherwise the next
// download would fail at once.
void AudioLinkDownloader::cancel() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = g_cancellable_new();
}


core::Task<AudioLinkDownloader::Prepared> AudioLinkDownloader::prepareGoogleDriveLink(std::string url) {
  if (!isGoogleDriveDownloadUri(url, hosts_)) co_return Prepared{std::nullopt, url};
  // Redirects are not followed here, so that the location can be checked for a sign-in page. The
  // range asks for the first 16384 bytes, enough to look for the form.
  HttpStreamResponse r = co_await httpSend(session_, cancellable_, "GET", url, {{"range", "bytes=0-16383"}}, std::nullopt, false);
  const auto setCookie = r.header("set-cookie");
  auto cookie = downloadWarningCookie(setCookie.empty() ? std::nullopt : std::optional<std::string_view>(setCookie));
  if (r.status >= 300 && r.status <= 399) {
    co_await drain(r.body, cancellable_);
    const auto location = r.header("location");
    if (isSignInRedirect(location, hosts_)) throw AudioDownloadException(AudioDownloadError::requiresSignIn, location);
    co_return Prepared{cookie, url};
  }
  const auto essence = mediaTypeEssence(r.header("content-type"));
  // Anything but HTML means there is no warning page to pass, and the URL stays as it was.
  if (essence != "text/html" && essence != "application/xhtml+xml") {
    co_await drain(r.body, cancellable_);
    co_return Prepared{cookie, url};
  }
  const auto page = co_await readText(r.body, cancellable_, 16384);
  if (!g_utf8_validate(page.data(), static_cast<gssize>(page.size()), nullptr)) {
    throw core::StateError("the download warning page is not UTF-8");
  }
  static const std::regex hiddenConfirm(R"re(name="confirm"\s+value="([^"]+)")re");
  static const std::regex hiddenUuid(R"re(name="uuid"\s+value="([^"]+)")re");
  static const std::regex queryConfirm(R"re([?&]confirm=([0-9A-Za-z_\-]+))re");
  std::smatch m;
  std::optional<std::string> token;
  // The hidden form field is preferred; a confirm parameter in a link on the page is the second
  // choice. The token is copied out, since m is reused for the uuid below.
  if (std::regex_search(page, m, hiddenConfirm) || std::regex_search(page, m, queryConfirm)) token = m[1].str();
  if (!token) co_return Prepared{cookie, url};
  // Can be dereferenced because isGoogleDriveDownloadUri has already parsed this same URL.
  // withParam then replaces a confirm value that the link already carries.
  auto u = *parseUrl(url);
  auto params = withParam(parseQuery(u.query), "confirm", *token);
  if (std::regex_search(page, m, hiddenUuid)) params = withParam(params, "uuid", m[1].str());
  u.query = encodeQuery(params);
  co_return Prepared{cookie, joinUrl(u)};
}

core::Task<AudioProbe> AudioLinkDownloader::probe(std::string url, std::optional<std::string> cookie) {
  // The header accessor returns an empty string for a missing header, which becomes none here; a
  // length that is not a plain number does too.
  auto fromHeaders = [](const HttpStreamResponse& r) {
    AudioProbe p;
    if (auto v = r.header("content-type"); !v.empty()) p.contentType = v;
    if (auto v = r.header("content-disposition"); !v.empty()) p.contentDisposition = v;
    p.contentLength = parseInt(r.header("content-length"));
    return p;
  };
  try {
    HttpStreamResponse head = co_await httpSend(session_, cancellable_, "HEAD", url, {}, cookie, true);
    // A status outside 200 to 299 falls through to the GET below, just as an exception does.
    if (head.status >= 200 && head.status <= 299) co_return fromHeaders(head);
  } catch (...) {
    // A server that refuses HEAD is asked for one byte instead.
  }
  HttpStreamResponse r = co_await httpSend(session_, cancellable_, "GET", url, {{"range", "bytes=0-0"}}, cookie, true);
  co_await drain(r.body, cancellable_);
  if (r.status < 200 || r.status > 399) {
    throw AudioDownloadException(AudioDownloadError::httpError, "HTTP " + std::to_string(r.status));
  }
  auto p = fromHeaders(r);
  const auto range = r.header("content-range");
  // The content length of a partial answer covers only the part sent, so the total after the slash
  // replaces it: "bytes 0-0/12345" gives 12345.
  if (const auto slash = range.find('/'); !range.empty() && slash != std::string::npos) {
    if (auto total = parseInt(range.substr(slash + 1))) p.contentLength = total;
  }
  co_return p;
}

core::Task<std::filesystem::path> AudioLinkDownloader::download(std::string link, std::function<void(double)> progress,
                                                                 std::string songId) {
  // Checked again after the rewriting below, so that no request goes out for an address that is
  // not http(s).
  if (auto e = validateAudioUrl(link)) throw AudioDownloadException(*e, link);
  const auto resolved = resolveShareLink(link, hosts_);
  if (auto e = validateAudioUrl(resolved.url)) throw AudioDownloadException(*e, resolved.url);
  const auto prepared = co_await prepareGoogleDriveLink(trim(resolved.url));
  const auto p = co_await probe(prepared.url, prepared.cookie);
  const auto dispositionName = fileNameFromContentDisposition(p.contentDisposition);
  // The views point into p, resolved and dispositionName, which must therefore stay alive and
  // unchanged while the views are in use.
  const auto opt = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  if (auto e = classifyAudioResponse(p.contentLength, opt(p.contentType), opt(dispositionName),
                                     opt(resolved.fileNameHint), prepared.url)) {
    throw AudioDownloadException(*e, p.contentType);
  }
  const std::string base = dispositionName ? stemOf(*dispositionName)
                           : resolved.fileNameHint ? stemOf(*resolved.fileNameHint)
                                                   : stemOf(pathOf(prepared.url));
  const auto extension =
      chooseAudioExtension(prepared.url, opt(p.contentType), opt(dispositionName), opt(resolved.fileNameHint));
  const auto target = newAudioImportFile(importsFolder_, extension, base, songId, std::chrono::system_clock::now());
  // The suffix is added to the whole name, as in "x.mp3.part", so an unfinished file does not look
  // like audio.
  const auto part = std::filesystem::path(target.string() + ".part");

  HttpStreamResponse r = co_await httpSend(session_, cancellable_, "GET", prepared.url, {}, prepared.cookie, true);
  if (r.status < 200 || r.status > 299) {
    throw AudioDownloadException(AudioDownloadError::httpError, "HTTP " + std::to_string(r.status));
  }
  // The length of this very response goes before the probed one; 0 stands for unknown and turns
  // progress reports off.
  const std::int64_t expected = soup_message_headers_get_content_length(soup_message_get_response_headers(r.message)) > 0
                                    ? soup_message_headers_get_content_length(soup_message_get_response_headers(r.message))
                                    : p.contentLength.value_or(0);
  if (expected > kMaxAudioDownloadBytes) {
    throw AudioDownloadException(AudioDownloadError::tooLarge, std::to_string(expected));
  }
  // The error is carried out of the block so that the stream is closed before the partial file is
  // removed.
  std::exception_ptr failure;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    std::int64_t total = 0;
    try {
      if (!out) throw AudioDownloadException(AudioDownloadError::network, "cannot write " + part.string());
      for (;;) {
        // The limit holds for each read and not for the whole transfer, so a slow download goes on
        // as long as chunks keep arriving in time.
        auto chunk = core::withTimeout(readChunk(r.body, cancellable_), stallLimit_, core::clock(), "audio download");
        GBytes* b = co_await std::move(chunk);
        // Null means cancelled and an empty chunk means the end, so null is tested before the data
        // is touched.
        if (!b) throw AudioDownloadException(AudioDownloadError::network, "cancelled");
        gsize n = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(b, &n));
        if (n == 0) {
          g_bytes_unref(b);
          break;
        }
        total += static_cast<std::int64_t>(n);
        // Counted here as well because the announced length may be missing or too small.
        if (total > kMaxAudioDownloadBytes) {
          g_bytes_unref(b);
          throw AudioDownloadException(AudioDownloadError::tooLarge, std::to_string(total));
        }
        out.write(data, static_cast<std::streamsize>(n));
        g_bytes_unref(b);
        // With 400 bytes expected and 100 received, this reports 0.25.
        if (expected > 0 && progress) progress(static_cast<double>(total) / static_cast<double>(expected));
      }
      out.flush();
      // Buffered data can fail as late as the flush; testing before the rename keeps a truncated
      // file from getting the final name.
      if (!out) throw AudioDownloadException(AudioDownloadError::network, "cannot write " + part.string());
      out.close();
      std::filesystem::rename(part, target);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    std::error_code ec;
    // With an error code, a failed removal does not throw and so cannot hide the original failure.
    std::filesystem::remove(part, ec);
    // Rethrown to sort it by type: the downloader's own errors pass unchanged, while a timeout and
    // other standard exceptions become network errors. A limit of 30000 ms reads as "no data for
    // 30 s".
    try {
      std::rethrow_exception(failure);
    } catch (const AudioDownloadException&) {
      throw;
    } catch (const core::TimeoutException&) {
      cancel();  // ends the read still waiting for data
      throw AudioDownloadException(AudioDownloadError::network, "no data for " + std::to_string(stallLimit_.count() / 1000) + " s");
    } catch (const std::exception& e) {
      throw AudioDownloadException(AudioDownloadError::network, e.what());
    }
  }
  co_return target;
}

}  // namespace qzv::audio
