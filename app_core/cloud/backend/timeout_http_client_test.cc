// The HTTP client's kept connections against a scripted server on 127.0.0.1: how answers end
// (length, chunks, the connection's end), interim heads, connections kept and given up, a kept
// connection the server closed meanwhile, malformed answers and requests.
#include "cloud/backend/timeout_http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::cloud {
namespace {

// One send may take only part of the text, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a write to a connection the client has closed into an error instead of a
// SIGPIPE that would end the test process; what is left of the text is then dropped.
void sendText(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The next request on `fd` (head and the body its Content-Length announces); empty at the end.
std::string readRequest(int fd) {
  std::string in;
  char buffer[4096];
  for (;;) {
    const auto head = in.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::size_t length = 0;
      // A length counts only inside the head; the same words within a body are passed over. With
      // the blank line found at 100 and a length of 12, the request is whole at 100 + 4 + 12 = 116
      // bytes.
      if (const auto at = in.find("Content-Length: "); at != std::string::npos && at < head)
        length = std::stoul(in.substr(at + 16));
      if (in.size() >= head + 4 + length) return in;
    }
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    // An error, an orderly close and a request cut off half way all read as empty, which ends a
    // script's loop.
    if (n <= 0) return "";
    in.append(buffer, static_cast<std::size_t>(n));
  }
}

// Accepts connections one after another on its own thread and hands each to the script with its
// number (0, 1, ...); the script answers and returns, after which the connection is closed.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd, int connection)>;

  // Port 0 lets the system pick a free port, and getsockname reads it back for the URL. The socket
  // listens before the thread starts, so a client may connect as soon as the constructor returns.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] {
      for (int n = 0; !stop_;) {
        pollfd p{listener_, POLLIN, 0};
        // The wait is cut into slices of 20 ms so that the loop notices `stop_` soon after the
        // destructor sets it.
        if (poll(&p, 1, 20) <= 0) continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // Counted before the script answers, so a client that holds an answer also finds its
        // connection in the count.
        connections_ = n + 1;
        script_(fd, n++);
        close(fd);
      }
    });
  }
  ~ScriptedServer() {
    // The join waits for a running script to return. The tests declare their client after the
    // server, so the client goes first and closes its kept connections, which ends a script still
    // waiting in readRequest.
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string url(std::string_view path = "/x") const { return url_ + std::string(path); }
  int connections() const { return connections_; }

 private:
  Script script_;
  int listener_;
  std::string url_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

// Runs one request to its end. The header "apikey: k" goes with each request made here and turns
// up again in the request text expected below.
HttpResponse fetch(TimeoutHttpClient& client, const std::string& url, std::string method = "GET",
                   std::string body = "") {
  return core::runUntilComplete(client.fetch({std::move(method), url, {{"apikey", "k"}}, std::move(body)}));
}

TEST(KeptConnections, AnswersEndByTheirFramingAndTheConnectionIsKept) {
  std::mutex seenLock;
  std::vector<std::string> seen;
  ScriptedServer server([&](int fd, int) {
    for (std::string request; !(request = readRequest(fd)).empty();) {
      {
        std::lock_guard lock(seenLock);
        seen.push_back(request);
      }
      const auto path = request.substr(0, request.find(" HTTP/1.1"));
      if (path == "POST /length") {
        // The body in two pieces, the second a little later.
        sendText(fd, "HTTP/1.1 201 Created\r\nContent-Length: 11\r\nContent-Range: */*\r\n\r\nhello");
        // The pause gives the client time to read the head and "hello" by themselves, so that the
        // missing 6 of the 11 bytes come from a later read.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sendText(fd, " world");
      } else if (path == "GET /chunks") {
        // The chunks hold 5 bytes, "[1,2,", and 2 bytes, "3]". Neither the extension after the
        // semicolon nor the trailer behind the last chunk may show up in the body.
        sendText(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\n[1,2,\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sendText(fd, "2\r\n3]\r\n0\r\nX-Trailer: t\r\n\r\n");
      } else if (path == "GET /interim") {
        sendText(fd, "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      } else if (path == "POST /empty") {
        sendText(fd, "HTTP/1.1 204 No Content\r\n\r\n");
      } else if (path == "HEAD /head") {
        // An answer to HEAD announces a length but carries no body; a client that waited for the
        // 500 bytes would stall.
        sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n");
      }
    }
  });
  TimeoutHttpClient client;
  const auto posted = fetch(client, server.url("/length"), "POST", R"([{"id":"a"}])");
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.reasonPhrase, "Created");
  EXPECT_EQ(posted.body, "hello world");
  EXPECT_EQ(posted.header("content-range"), "*/*");
  EXPECT_EQ(fetch(client, server.url("/chunks")).body, "[1,2,3]");
  const auto interim = fetch(client, server.url("/interim"));
  EXPECT_EQ(interim.status, 200);
  EXPECT_EQ(interim.body, "ok");
  EXPECT_EQ(fetch(client, server.url("/empty"), "POST").status, 204);
  const auto head = fetch(client, server.url("/head"), "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // All of them on one connection, each request whole: head and body.
  EXPECT_EQ(server.connections(), 1);
  std::lock_guard lock(seenLock);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0],
            "POST /length HTTP/1.1\r\nHost: 127.0.0.1:" + server.url("").substr(server.url("").rfind(':') + 1) +
                "\r\napikey: k\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n[{\"id\":\"a\"}]");
  // The fourth request is the POST without a body, which still has to announce a length of 0.
  EXPECT_NE(seen[3].find("Content-Length: 0\r\n"), std::string::npos) << seen[3];
}

TEST(KeptConnections, AnswersThatEndTheConnectionAndAConnectionClosedMeanwhile) {
  ScriptedServer server([](int fd, int connection) {
    auto request = readRequest(fd);
    if (connection == 0) {
      // No length: the body ends with the connection.
      sendText(fd, "HTTP/1.1 200 OK\r\n\r\nall of it");
    } else if (connection == 1) {
      sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
      // The next request meets a connection the server gives up without answering.
      readRequest(fd);
    } else {
      sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond");
    }
  });
  TimeoutHttpClient client;
  EXPECT_EQ(fetch(client, server.url()).body, "all of it");
  EXPECT_EQ(fetch(client, server.url()).body, "first");
  // Sent once more, on a new connection.
  EXPECT_EQ(fetch(client, server.url(), "POST", "{}").body, "second");
  // The first body ends with connection 0, the second answer leaves connection 1 kept, and the
  // POST starts on 1 and is answered on 2.
  EXPECT_EQ(server.connections(), 3);
}

TEST(KeptConnections, MalformedAnswersAndRequestsFail) {
  ScriptedServer server([](int fd, int connection) {
    // A failed answer costs its connection, so each round of the loop below arrives on a new one,
    // and the connection's number picks the fault: two lengths that differ, a chunk size that is
    // not hexadecimal, 5 bytes of an announced 10, and no HTTP at all.
    if (readRequest(fd).empty()) return;
    if (connection == 0) sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd");
    else if (connection == 1) sendText(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    else if (connection == 2) sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort");
    else if (connection == 3) sendText(fd, "SMTP ready\r\n\r\n");
  });
  TimeoutHttpClient client;
  for (const char* expected : {"Content-Length", "chunk size", "Connection terminated", "status line"}) {
    try {
      fetch(client, server.url());
      ADD_FAILURE() << "no failure for " << expected;
    } catch (const core::GioError& e) {
      EXPECT_NE(e.message().find(expected), std::string::npos) << e.message();
    }
  }
  // A line break in a header value would smuggle a header of its own: refused before sending.
  EXPECT_THROW(core::runUntilComplete(client.fetch({"GET", server.url(), {{"apikey", "k\r\nX-Admin: 1"}}, ""})),
               core::Exception);
  // The refused request did not open a fifth connection, since its head is checked before a
  // connection is asked for.
  EXPECT_EQ(server.connections(), 4);
}

TEST(KeptConnections, AHeadThatDoesNotComeTimesOut) {
  std::atomic<bool> release = false;
  ScriptedServer server([&](int fd, int) {
    // The request is taken whole and then left unanswered, so what runs out is the wait for the
    // head.
    readRequest(fd);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  TimeoutHttpClient client(std::chrono::milliseconds(200), std::chrono::milliseconds(200));
  try {
    fetch(client, server.url("/rest/v1/songs?id=eq.secret"), "POST", "{}");
    ADD_FAILURE() << "no time-out";
  } catch (const core::TimeoutException& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("Supabase request timed out: POST 127.0.0.1/rest/v1/songs"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
  }
  // Without this the script would never return, and the server's destructor would wait for its
  // thread for good.
  release = true;
}

}  // namespace
}  // namespace qzv::cloud
