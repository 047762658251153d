// The gateway under hostile and heavy clients, against a gateway of its own with short limits in
// front of the program's cluster: oversized bodies are refused while they arrive, slow headers and
// bodies and idle connections are cut, many idle connections from one address do not lock out the
// next client, a large insert does not hold up another client's read, and the memory of large
// bodies is given back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cluster.h"
#include "http.h"

namespace qzv::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPerAddress = 100;

// A second gateway process on the program's cluster with short time-outs (seconds).
struct LimitedGateway {
  pid_t pid = -1;
  std::string url;
  int port = 0;
  std::string storage;

  LimitedGateway() {
    char pattern[] = "/tmp/qzv-gateway-limits-XXXXXX";
    storage = mkdtemp(pattern);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string database =
        "host=" + Cluster::socketDir + " port=" + Cluster::port + " dbname=postgres user=authenticator";
    const std::string secret = Cluster::folder() + "/jwt_secret";
    const std::string perAddress = std::to_string(kPerAddress);
    std::vector<const char*> argv = {QZV_BACKEND_GATEWAY, "--database", database.c_str(), "--jwt-secret-file",
                                     secret.c_str(), "--storage", storage.c_str(), "--idle-timeout", "2",
                                     "--header-timeout", "2", "--body-timeout", "2", "--connections-per-address",
                                     perAddress.c_str(), "--database-connections", "4", nullptr};
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (!line.starts_with("URL=")) throw std::runtime_error("the gateway did not start: " + line);
    url = line.substr(4);
    port = std::stoi(url.substr(url.rfind(':') + 1));
  }
  ~LimitedGateway() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(storage);
  }

  int sockets() const {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code ec;
      n += std::filesystem::read_symlink(fd.path(), ec).string().starts_with("socket:");
    }
    return n;
  }
  long residentKb() const { return statusKb("VmRSS:"); }
  long peakResidentKb() const { return statusKb("VmHWM:"); }
  long statusKb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
  }
};

// A raw client connection to 127.0.0.1:`port`.
struct Raw {
  int fd = -1;
  explicit Raw(int port, bool blocking = true) {
    fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Raw() {
    if (fd >= 0) close(fd);
  }
  Raw(Raw&& o) noexcept : fd(o.fd) { o.fd = -1; }
  bool send(const std::string& s) const { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // What arrives within `ms` (until the peer closes or the time is up).
  std::string receive(int ms) const {
    std::string in;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (poll(&p, 1, std::max(left, 0)) <= 0) break;
      char buf[4096];
      const auto n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, size_t(n));
    }
    return in;
  }
  // True when the peer closed the connection within `ms`.
  bool closedWithin(int ms) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[256];
        const auto n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
      }
    }
    return false;
  }
};

std::string head(const std::string& method, const std::string& extra) {
  return method + " /rest/v1/songs HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + Cluster::publishableKey +
         "\r\nContent-Type: application/json\r\n" + extra + "\r\n";
}

class GatewayLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, auth.users cascade");
    admin.must("insert into auth.users (id, email) values ($1, 'alice@example.com'), ($2, 'bob@example.com')",
               {kAlice, kBob});
  }
  Db admin{"postgres"};
  LimitedGateway gateway;
};

// A body past the limit is answered 413 at once, whether its length is declared or only arrives,
// and the gateway keeps no more of it than the limit.
TEST_F(GatewayLimits, RefusesAnOversizedBodyWhileItArrives) {
  Raw declared(gateway.port);
  ASSERT_TRUE(declared.send(head("POST", "Content-Length: 1073741824\r\n") + "[{\"id\":"));
  const auto refused = declared.receive(3000);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;

  Raw chunked(gateway.port);
  ASSERT_TRUE(chunked.send(head("POST", "Transfer-Encoding: chunked\r\n")));
  const std::string piece(1 << 20, ' ');
  char size[32];
  snprintf(size, sizeof size, "%zx\r\n", piece.size());
  const std::string chunk = size + piece + "\r\n";
  std::string answer;
  for (int sent = 0; sent < 64 && answer.empty(); ++sent) {
    if (!chunked.send(chunk)) break;
    pollfd p{chunked.fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) answer = chunked.receive(500);
  }
  if (answer.empty()) answer = chunked.receive(3000);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 200);
  EXPECT_LT(gateway.peakResidentKb(), 200 * 1024);
  // Still serving.
  EXPECT_EQ(Http(gateway.url).send("GET", "/rest/v1/songs", tokenFor(kAlice)).status, 200);
}

// Headers or a body trickled in slower than their time-outs, and a connection that sends nothing,
// are closed; a request that keeps to them is served.
TEST_F(GatewayLimits, CutsSlowHeadersSlowBodiesAndIdleConnections) {
  Raw slowHeaders(gateway.port), slowBody(gateway.port), idle(gateway.port);
  ASSERT_TRUE(slowHeaders.send("GET /rest/v1/songs HTTP/1.1\r\n"));
  ASSERT_TRUE(slowBody.send(head("POST", "Content-Length: 1000\r\n") + "["));
  const auto start = Clock::now();
  bool headersCut = false, bodyCut = false;
  // One byte each half second keeps every single wait short of the idle time-out.
  for (int i = 0; i < 16 && !(headersCut && bodyCut); ++i) {
    headersCut = headersCut || !slowHeaders.send("X-Slow: 1\r\n") || slowHeaders.closedWithin(0);
    bodyCut = bodyCut || !slowBody.send(" ") || slowBody.closedWithin(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(headersCut);
  EXPECT_TRUE(bodyCut);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(7));
  EXPECT_TRUE(idle.closedWithin(3000));
}

// 2,000 idle connections from one address: the gateway holds at most its cap of them, and the
// next client is served at once.
TEST_F(GatewayLimits, IdleConnectionsDoNotLockOutTheNextClient) {
  std::vector<Raw> idle;
  idle.reserve(2000);
  for (int i = 0; i < 2000; ++i) idle.emplace_back(gateway.port, false);
  // Accepted (and the oldest closed) as they arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(gateway.sockets(), int(kPerAddress) + 16);
  const auto start = Clock::now();
  EXPECT_EQ(Http(gateway.url).send("GET", "/rest/v1/songs", tokenFor(kAlice)).status, 200);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

// One client's large insert and another's one-row read side by side: the read is answered while
// the insert is still being written.
TEST_F(GatewayLimits, ALargeInsertDoesNotHoldUpAnotherRead) {
  admin.must("insert into public.songs (id, owner_id, title) values ('b1', $1, 'Bob''s')", {kBob});
  nlohmann::json rows = nlohmann::json::array();
  const std::string text(10000, 'x');
  for (int i = 0; i < 2000; ++i) rows.push_back({{"id", "a" + std::to_string(i)}, {"title", "A"}, {"chordpro_text", text}});
  const std::string body = rows.dump();  // about 20 MB
  auto insert = std::async(std::launch::async, [&] {
    return Http(gateway.url).send("POST", "/rest/v1/songs", tokenFor(kAlice), body).status;
  });
  // The insert's body is on its way, or its statement runs.
  for (int i = 0; i < 100 && admin.must("select count(*) from pg_stat_activity where query like '%insert%songs%' "
                                        "and state = 'active' and pid <> pg_backend_pid()").rows[0][0] == "0";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  const auto read = Http(gateway.url).send("GET", "/rest/v1/songs?id=eq.b1&select=title", tokenFor(kBob));
  const auto took = Clock::now() - start;
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, nlohmann::json::parse(R"([{"title":"Bob's"}])"));
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(insert.get(), 201);
  EXPECT_EQ(admin.must("select count(*) from songs where owner_id = $1", {kAlice}).rows[0][0], "2000");
}

// Whether this build's programs allocate through AddressSanitizer, whose allocator keeps freed
// memory in its quarantine (a quarter of a gigabyte by default) instead of giving it back.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kQuarantinedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kQuarantinedAllocator = true;
#else
constexpr bool kQuarantinedAllocator = false;
#endif
#else
constexpr bool kQuarantinedAllocator = false;
#endif

// Large inserts one after the other: the memory a body took is given back after its request, so
// the gateway's size stays near where it started instead of growing by each body (checked where
// the gateway's allocator is the C library's; under AddressSanitizer the inserts still run).
TEST_F(GatewayLimits, MemoryIsReturnedAfterALargeBody) {
  Http http(gateway.url);
  const auto alice = tokenFor(kAlice);
  ASSERT_EQ(http.send("POST", "/rest/v1/songs", alice, R"({"id":"w","title":"Warm"})").status, 201);
  const long before = gateway.residentKb();
  constexpr long kKeptKb = 64 * 1024;  // less than one body's copies
  const std::string text(10000, 'x');
  std::vector<long> after;
  for (int round = 0; round < 4; ++round) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 2500; ++i)
      rows.push_back({{"id", "r" + std::to_string(round) + "-" + std::to_string(i)}, {"title", "A"}, {"chordpro_text", text}});
    const std::string body = rows.dump();  // about 25 MB
    ASSERT_EQ(http.send("POST", "/rest/v1/songs", alice, body).status, 201);
    after.push_back(gateway.residentKb());
  }
  std::string figures = "resident before " + std::to_string(before / 1024) + " MB, after each insert:";
  for (const long kb : after) figures += " " + std::to_string(kb / 1024);
  figures += " MB, peak " + std::to_string(gateway.peakResidentKb() / 1024) + " MB";
  std::cout << figures << "\n";
  if (!kQuarantinedAllocator)
    for (const long kb : after) EXPECT_LT(kb - before, kKeptKb) << figures;
  EXPECT_EQ(admin.must("select count(*) from songs where owner_id = $1", {kAlice}).rows[0][0], "10001");
}

}  // namespace
}  // namespace qzv::backend::testing

namespace qzv::backend::testing {
namespace {

// A request runs under its role's statement timeout (read again with the schema): a statement past
// it is cancelled and answered as such, and the next request is served.
TEST_F(GatewayLimits, ARequestRunsUnderItsRolesStatementTimeout) {
  admin.must("create function public.qzv_limits_sleep() returns int language sql as $$ select 1 from pg_sleep(2) $$");
  admin.must("grant execute on function public.qzv_limits_sleep() to anon");
  admin.must("alter role anon set statement_timeout = '200ms'");
  admin.must("notify pgrst, 'reload schema'");
  Http http(gateway.url);
  // The gateway reads the schema again when the notice reaches it, a moment after the notify: until
  // then the function is not known (PGRST202) and the request is asked again (for at most 10 s).
  auto start = Clock::now();
  auto slow = http.send("POST", "/rest/v1/rpc/qzv_limits_sleep", "", "{}");
  auto took = Clock::now() - start;
  for (int i = 0; i < 100 && slow.body.is_object() && slow.body.value("code", "") == "PGRST202"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start = Clock::now();
    slow = http.send("POST", "/rest/v1/rpc/qzv_limits_sleep", "", "{}");
    took = Clock::now() - start;
  }
  admin.must("alter role anon set statement_timeout = '3s'");
  admin.must("drop function public.qzv_limits_sleep()");
  admin.must("notify pgrst, 'reload schema'");
  EXPECT_EQ(slow.body["code"], "57014") << slow.text;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(http.send("GET", "/rest/v1/songs", tokenFor(kAlice)).status, 200);
}

}  // namespace
}  // namespace qzv::backend::testing
