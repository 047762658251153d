// Audio links: share-link rewriting and the other rules as data, and downloads from a loopback
// server playing the share services' roles (warning page, sign-in redirect, a server without
// HEAD, an oversized body, web pages and text, a silent body), none leaving a file behind.
#include "audio/link_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/loopback_web_site.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::audio {
namespace {

// These rules are checked as plain input and output pairs, with no server or file involved, so a
// failure here points at the string handling alone.
TEST(AudioLinkRulesTest, ShareLinksBecomeDownloadLinks) {
  EXPECT_EQ(resolveShareLink("https://drive.google.com/file/d/ABC123/view?usp=sharing").url,
            "https://drive.usercontent.google.com/download?id=ABC123&export=download&confirm=t");
  EXPECT_EQ(resolveShareLink("https://drive.google.com/open?id=XYZ").url,
            "https://drive.usercontent.google.com/download?id=XYZ&export=download&confirm=t");
  // A folder link carries no file id to build a download from, so it comes back unchanged.
  EXPECT_EQ(resolveShareLink("https://drive.google.com/drive/folders").url, "https://drive.google.com/drive/folders");
  // The existing dl=0 is turned into dl=1 rather than a second dl being added. The name hint is
  // the last path segment with its percent codes decoded, so %20 becomes a space.
  const auto dropbox = resolveShareLink("https://www.dropbox.com/s/k3y/My%20Song.mp3?dl=0");
  EXPECT_EQ(dropbox.url, "https://www.dropbox.com/s/k3y/My%20Song.mp3?dl=1");
  EXPECT_EQ(dropbox.fileNameHint, "My Song.mp3");
  // A last segment without an extension gives no hint, since it may be just an id or a title.
  EXPECT_FALSE(resolveShareLink("https://www.dropbox.com/s/k3y/noext").fileNameHint);
  // This link already has a query, so the new parameter is joined with "&"; a second "?" would
  // become part of the value of e.
  EXPECT_EQ(resolveShareLink("https://team.sharepoint.com/:u:/g/x?e=1").url, "https://team.sharepoint.com/:u:/g/x?e=1&download=1");
  // Rewriting does not judge links: an unsupported scheme passes through untouched and is turned
  // down by validateAudioUrl below.
  EXPECT_EQ(resolveShareLink("ftp://x/y.mp3").url, "ftp://x/y.mp3");

  EXPECT_EQ(validateAudioUrl("  "), AudioDownloadError::invalidUrl);
  EXPECT_EQ(validateAudioUrl("ftp://host/a.mp3"), AudioDownloadError::invalidUrl);
  EXPECT_EQ(validateAudioUrl("https://host/a.mp3"), std::nullopt);
  EXPECT_TRUE(isSignInRedirect("https://accounts.google.com/ServiceLogin"));
  EXPECT_TRUE(isSignInRedirect("https://www.dropbox.com/login?cont=x"));
  EXPECT_FALSE(isSignInRedirect(std::nullopt));
  // Only the name=value pair is kept. Attributes such as Path belong to Set-Cookie and have no
  // place in the Cookie header of a later request.
  EXPECT_EQ(downloadWarningCookie("download_warning_13058876669334088843_1Y=AbCd; Path=/"),
            "download_warning_13058876669334088843_1Y=AbCd");
  // The extended form names its character set and percent-codes the bytes: C3 A4 is the UTF-8 pair
  // for "ä".
  EXPECT_EQ(fileNameFromContentDisposition("attachment; filename*=UTF-8''B%C3%A4r%20Song.mp3"), "Bär Song.mp3");
  EXPECT_EQ(fileNameFromContentDisposition("attachment; filename=\"take 2.wav\""), "take 2.wav");
  EXPECT_EQ(AudioDownloadException(AudioDownloadError::tooLarge, "5").what(),
            std::string("AudioDownloadException(AudioDownloadError.tooLarge: 5)"));
}

// In the classification cases nullopt means the answer is accepted as audio; anything else is the
// reason for refusing it.
TEST(AudioLinkRulesTest, ClassificationExtensionsAndNames) {
  // A generic byte type says nothing about the content, so the ending of the URL decides, in upper
  // or lower case. The next check shows the extension coming out in lower case.
  EXPECT_EQ(classifyAudioResponse(10, "application/octet-stream", std::nullopt, std::nullopt, "http://h/A.MP3"), std::nullopt);
  EXPECT_EQ(chooseAudioExtension("http://h/A.MP3", "application/octet-stream", std::nullopt, std::nullopt), ".mp3");
  // A type that plainly names something other than audio outweighs an .mp3 ending, for text here
  // and for video below.
  EXPECT_EQ(classifyAudioResponse(10, "text/plain", std::nullopt, std::nullopt, "http://h/a.mp3"),
            AudioDownloadError::notDirectAudio);
  EXPECT_EQ(classifyAudioResponse(10, "video/mp4", std::nullopt, std::nullopt, "http://h/a.mp3"),
            AudioDownloadError::notDirectAudio);
  // The limit is inclusive: exactly kMaxAudioDownloadBytes passes and one byte more is too large.
  EXPECT_EQ(classifyAudioResponse(kMaxAudioDownloadBytes, "audio/mpeg", std::nullopt, std::nullopt, "http://h/x"), std::nullopt);
  EXPECT_EQ(classifyAudioResponse(kMaxAudioDownloadBytes + 1, "audio/mpeg", std::nullopt, std::nullopt, "http://h/x"),
            AudioDownloadError::tooLarge);
  // With no extension in the URL, the content type supplies it.
  EXPECT_EQ(chooseAudioExtension("http://h/x", "audio/webm", std::nullopt, std::nullopt), ".webm");
  // Blanks, dots and slashes at the edges go, and each run between words becomes one underscore,
  // so the name cannot climb out of its parent folder with "..".
  EXPECT_EQ(songFolderName("  ../a b//c "), "a_b_c");
  // A name with nothing usable left falls back to a fixed word, so the folder name is never empty.
  EXPECT_EQ(songFolderName("///"), "song");

  auto& home = core::installTempHome();
  const auto now = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01T00:00:00Z
  // The clock is passed in, so the stamp in the name can be compared exactly. The 80 letters are
  // cut to 60 and ".MP3" is lowered to ".mp3".
  const auto first = newAudioImportFile(home.root(), ".MP3", std::string(80, 'a'), "song-1", now);
  EXPECT_EQ(first.filename(), "20260101-000000-" + std::string(60, 'a') + ".mp3");
  // Creating the file makes the first name taken. The same request then gets "-1" after the
  // shortened title, so an earlier import is not overwritten.
  std::ofstream(first) << "x";
  EXPECT_EQ(newAudioImportFile(home.root(), ".mp3", std::string(80, 'a'), "song-1", now).filename(),
            "20260101-000000-" + std::string(60, 'a') + "-1.mp3");
  // The extension may come without its dot, and a title with no usable characters becomes "audio".
  EXPECT_EQ(newAudioImportFile(home.root(), "wav", "!!!", "song-1", now).filename(), "20260101-000000-audio.wav");
}

// Returning void lets a handler write "return answer(...)" and so reply and leave in one
// statement.
void answer(SoupServerMessage* msg, int status, const char* type, const std::string& body) {
  core::LoopbackWebSite::respond(msg, status, type, body);
}

// Each test works in a temp home installed by SetUp and judges leftovers by counting files under
// its import folder.
class AudioDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { home = &core::installTempHome(); }
  std::filesystem::path imports() const { return home->root() / "audio_imports"; }
  // Counts regular files at any depth and under any name, so a partial download would be counted
  // as well. Empty folders do not count, and a missing import folder gives 0.
  std::size_t filesLeft() const {
    std::size_t n = 0;
    if (std::filesystem::exists(imports())) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(imports())) n += e.is_regular_file();
    }
    return n;
  }
  // Runs a download that is expected to fail and returns its error. If it succeeds, ADD_FAILURE
  // marks the test as failed, so the network value returned afterwards cannot make a wrong result
  // pass. Exceptions of other types are not caught here.
  AudioDownloadError failure(AudioLinkDownloader& d, const std::string& url) {
    try {
      core::runUntilComplete(d.download(url, nullptr, "song-1"));
    } catch (const AudioDownloadException& e) {
      return e.error();
    }
    ADD_FAILURE() << "no failure for " << url;
    return AudioDownloadError::network;
  }
  core::TempHome* home = nullptr;
};

TEST_F(AudioDownloadTest, DirectAudioIsStoredAndWebPagesTextAndOversizedFilesAreRefused) {
  // The handler captures this by reference, so it is declared before the server and outlives it.
  const std::string audio(50000, 'A');
  core::LoopbackWebSite server([&](SoupServerMessage* msg, const std::string& path) {
    const std::string method = soup_server_message_get_method(msg);
    auto* headers = soup_server_message_get_response_headers(msg);
    if (path == "/song.mp3") return answer(msg, 200, "audio/mpeg", audio);
    if (path == "/page") return answer(msg, 200, "text/html", "<html></html>");
    if (path == "/notes.mp3") return answer(msg, 200, "text/plain", "la la");
    // The size is only announced, one byte over the limit, and no body is supplied, so the refusal
    // has to come from the header.
    if (path == "/big.mp3") {
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_replace(headers, "content-type", "audio/mpeg");
      soup_message_headers_set_content_length(headers, kMaxAudioDownloadBytes + 1);
      return;
    }
    // This path refuses HEAD with 405, answers a range request with one byte and a plain GET with
    // the whole file, so the downloader must find out about the file without HEAD.
    if (path == "/nohead") {
      if (method == "HEAD") return answer(msg, 405, "text/plain", "");
      const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "range");
      soup_message_headers_replace(headers, "content-disposition", "attachment; filename=\"Live Take.FLAC\"");
      if (range) {
        // "0-0" is the first byte alone; the number after the slash is the full size, 50000.
        soup_message_headers_replace(headers, "content-range", "bytes 0-0/50000");
        return answer(msg, 206, "application/octet-stream", "A");
      }
      return answer(msg, 200, "application/octet-stream", audio);
    }
    answer(msg, 404, "text/plain", "");
  });
  AudioLinkDownloader d(imports());
  double lastProgress = 0;
  const auto file = core::runUntilComplete(
      d.download(server.base + "/song.mp3", [&](double f) { lastProgress = f; }, "song-1"));
  EXPECT_EQ(std::filesystem::file_size(file), audio.size());
  EXPECT_EQ(file.extension(), ".mp3");
  // The last report has to be exactly 1.0, so a caller can take it as completion.
  EXPECT_EQ(lastProgress, 1.0);
  const auto headless = core::runUntilComplete(d.download(server.base + "/nohead", nullptr, "song-1"));
  // Neither the path nor the generic type gives an extension, so both the ending and the name come
  // from "Live Take.FLAC" in the content-disposition header, lowered and with the blank replaced.
  EXPECT_EQ(headless.extension(), ".flac");
  EXPECT_NE(headless.filename().string().find("live_take"), std::string::npos);
  EXPECT_EQ(filesLeft(), 2u);

  EXPECT_EQ(failure(d, server.base + "/page"), AudioDownloadError::notDirectAudio);
  EXPECT_EQ(failure(d, server.base + "/notes.mp3"), AudioDownloadError::notDirectAudio);
  EXPECT_EQ(failure(d, server.base + "/big.mp3"), AudioDownloadError::tooLarge);
  // The 404 is reported as an HTTP error although its text/plain body would otherwise count as not
  // being audio: the status comes first.
  EXPECT_EQ(failure(d, server.base + "/missing.mp3"), AudioDownloadError::httpError);
  EXPECT_EQ(failure(d, "not a link"), AudioDownloadError::invalidUrl);
  // Still the two files from the successful downloads: none of the five refusals added one.
  EXPECT_EQ(filesLeft(), 2u);
}

TEST_F(AudioDownloadTest, TheDriveWarningPageGivesTheConfirmedLinkAndItsCookieStaysOnItsHost) {
  // One entry per request, in order, as "path?query" plus the cookie if one was sent. The "?" is
  // written even when the query is empty.
  std::vector<std::string> seen;
  core::LoopbackWebSite server([&](SoupServerMessage* msg, const std::string& path) {
    auto* q = soup_server_message_get_uri(msg);
    // g_uri_get_query returns null when there is no query, and a std::string must not be built
    // from null.
    const std::string query = g_uri_get_query(q) ? g_uri_get_query(q) : "";
    const char* cookie = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "cookie");
    seen.push_back(path + "?" + query + (cookie ? " cookie=" + std::string(cookie) : ""));
    // The page is answered whole (a real server cuts it to the range asked for).
    soup_message_headers_remove(soup_server_message_get_request_headers(msg), "range");
    // The same path plays both steps: without the token it gives the warning page and the cookie,
    // with the token it redirects to the file.
    if (path == "/uc" && query.find("confirm=TOKEN") == std::string::npos) {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "set-cookie",
                                   "download_warning_1_abc=WARN; Path=/");
      return answer(msg, 200, "text/html; charset=utf-8",
                    "<form><input type=\"hidden\" name=\"confirm\" value=\"TOKEN\">"
                    "<input type=\"hidden\" name=\"uuid\" value=\"U-1\"></form>");
    }
    if (path == "/uc") {
      // Confirmed: the file itself lies on another host.
      const std::string port = std::to_string(g_uri_get_port(q));
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "location",
                                   ("http://localhost:" + port + "/file.mp3").c_str());
      return answer(msg, 302, "text/plain", "");
    }
    if (path == "/file.mp3") return answer(msg, 200, "audio/mpeg", std::string(1000, 'B'));
    if (path == "/login-wall") {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "location",
                                   "http://signin.test/ServiceLogin");
      return answer(msg, 302, "text/plain", "");
    }
    answer(msg, 404, "text/plain", "");
  });
  // The loopback address takes the role of the Drive host. Names under .test are reserved, so no
  // real site answers there and requiresSignIn must come from the redirect's target.
  ShareHosts hosts;
  hosts.driveDownload = "127.0.0.1";
  hosts.googleSignIn = "signin.test";
  AudioLinkDownloader d(imports(), hosts);
  const auto file = core::runUntilComplete(d.download(server.base + "/uc?id=F1", nullptr, "song-1"));
  EXPECT_EQ(std::filesystem::file_size(file), 1000u);
  // An ASSERT, because the index size - 2 below would run out of range on a shorter list.
  ASSERT_GE(seen.size(), 3u);
  // Counted from the end, so that extra probing requests earlier on do not matter: the last entry
  // is the file and the one before it the confirmed request.
  const auto& confirmed = seen[seen.size() - 2];
  EXPECT_NE(confirmed.find("confirm=TOKEN"), std::string::npos);
  EXPECT_NE(confirmed.find("uuid=U-1"), std::string::npos);
  EXPECT_NE(confirmed.find("cookie=download_warning_1_abc=WARN"), std::string::npos);
  // The other host never sees the cookie.
  EXPECT_EQ(seen.back(), "/file.mp3?");

  // A redirect to the sign-in host: refused, nothing stored.
  const auto before = filesLeft();
  EXPECT_EQ(failure(d, server.base + "/login-wall"), AudioDownloadError::requiresSignIn);
  EXPECT_EQ(filesLeft(), before);
}

TEST_F(AudioDownloadTest, ABodyPastTheLimitOrSilentTooLongLeavesNoPartFile) {
  core::LoopbackWebSite server([&](SoupServerMessage* msg, const std::string& path) {
    const std::string method = soup_server_message_get_method(msg);
    if (path == "/endless.mp3") {
      // HEAD looks like ordinary audio, so the limit must be enforced while the body of the GET is
      // being read.
      if (method == "HEAD") return answer(msg, 200, "audio/mpeg", "");
      soup_server_message_set_status(msg, 200, nullptr);
      auto* headers = soup_server_message_get_response_headers(msg);
      // Chunked encoding sends no content length, so the client cannot know the size in advance.
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
      soup_message_headers_replace(headers, "content-type", "audio/mpeg");
      auto* body = soup_server_message_get_response_body(msg);
      // 100 chunks of 1 MiB and one more byte make 104,857,601 bytes, just past 100 MiB.
      const std::string chunk(1 << 20, 'C');
      for (int i = 0; i < 100; ++i) soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
      soup_message_body_append(body, SOUP_MEMORY_COPY, "C", 1);
      soup_message_body_complete(body);
      return;
    }
    if (path == "/silent.mp3") {
      if (method == "HEAD") return answer(msg, 200, "audio/mpeg", "");
      soup_server_message_set_status(msg, 200, nullptr);
      auto* headers = soup_server_message_get_response_headers(msg);
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
      soup_message_headers_replace(headers, "content-type", "audio/mpeg");
      // Two bytes arrive, so the download has begun and a partial file may exist when the silence
      // sets in.
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, "CC", 2);
      return;  // the body never ends
    }
    answer(msg, 404, "text/plain", "");
  });
  // A wait of 300 ms keeps the silent case short; it ends as a network error.
  AudioLinkDownloader d(imports(), {}, std::chrono::milliseconds(300));
  EXPECT_EQ(failure(d, server.base + "/endless.mp3"), AudioDownloadError::tooLarge);
  EXPECT_EQ(filesLeft(), 0u);
  EXPECT_EQ(failure(d, server.base + "/silent.mp3"), AudioDownloadError::network);
  EXPECT_EQ(filesLeft(), 0u);
}

}  // namespace
}  // namespace qzv::audio
