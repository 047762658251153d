// Tests of the DER encoder, the derived TLS identity (read back by openssl and certtool), the
// deterministic signature and the pinned client against a loopback server.
#include "lan_sync/lan_tls_identity.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/fake_clock.h"
#include "lan_sync/lan_auth.h"

namespace qzv::lan_sync {
namespace {

namespace fs = std::filesystem;

// Checks the DER encoder against fixed hex, the signature against a published test vector, the
// derived identity against outside tools, and the pinned client against a live HTTPS server.
// Identities come from LAN keys made of one repeated byte; their PEM text is either decoded back
// to DER for the pin check or written to a temporary folder for openssl and certtool, which must
// be on the path. In the client test, server and client share the default main context, so the
// loop in the fetch helper drives both ends.
std::string derHex(DerView bytes) { return cloud::e2ee::hexEncode(bytes); }

// Takes two digits at a time, so "C9AF" gives the bytes C9 and AF; the i + 1 bound leaves out an
// odd last digit.
DerBytes derFromHex(std::string_view text) {
  DerBytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// Expects a single well-formed PEM block: the body lies between the first line break and the last
// END marker, and its line breaks are dropped so the decoder gets one unbroken string.
DerBytes derOfPem(const std::string& pem) {
  std::string body;
  std::size_t start = pem.find('\n') + 1, end = pem.rfind("-----END");
  for (char c : pem.substr(start, end - start)) {
    if (c != '\n') body += c;
  }
  return *cloud::e2ee::base64Decode(body);
}

// The status is the raw one of pclose, or -1 when the command could not be started. Zero means
// exit code 0, while on Linux an exit code of 1 shows as 256, so the tests compare with 0 only.
struct Output {
  int status;
  std::string text;
};
// Standard error is merged into the text so that a failed assertion can print the tool's own
// complaint. The pipe is read to its end before pclose, because a child with much output would
// otherwise block on a full pipe.
Output run(const std::string& command) {
  Output out{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.text.append(buffer.data(), n);
  out.status = pclose(pipe);
  return out;
}

struct TempDir {
  // The process id keeps parallel test runs apart; rand is unseeded and so repeats its sequence in
  // every run, but it separates the folders within one process.
  fs::path path = fs::temp_directory_path() / ("lan-tls-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  std::string write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before its path goes into a command.
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

// The user id is fixed, so the same fill byte gives the same LAN key every time, as two devices of
// one account would have; another byte stands for another account.
SecretKey lanKeyOf(std::uint8_t fill) { return deriveLanKey(SecretKey(Bytes(32, fill)), "user"); }

TEST(LanDerTest, EncodesLengthsIntegersOidsAndTimes) {
  EXPECT_EQ(derHex(derTlv(0x04, DerBytes(3, 0xAA))), "0403aaaaaa");
  // Lengths from 128 need the long form: 200 is 81 c8, one length byte, and 300 is 82 01 2c, two
  // bytes with 1 * 256 + 44.
  EXPECT_EQ(derHex(derTlv(0x04, DerBytes(200, 0))).substr(0, 6), "0481c8");
  EXPECT_EQ(derHex(derTlv(0x04, DerBytes(300, 0))).substr(0, 8), "0482012c");
  EXPECT_EQ(derHex(derInteger(std::uint64_t{0})), "020100");
  EXPECT_EQ(derHex(derInteger(std::uint64_t{127})), "02017f");
  // 128 is 0x80, whose top bit would make the integer negative, so a zero byte goes in front; 127
  // needs none.
  EXPECT_EQ(derHex(derInteger(std::uint64_t{128})), "02020080");
  EXPECT_EQ(derHex(derInteger(DerBytes{0x00, 0x00, 0x01, 0x00})), "02020100");
  // The byte after the length counts the unused bits of the last byte, here none.
  EXPECT_EQ(derHex(derBitString(DerBytes{0x04, 0x05})), "03030004" "05");
  // The first two arcs share a byte, 1 * 40 + 2 = 42 = 2a. Larger arcs are split into groups of
  // seven bits with the top bit set on all but the last: 840 = 6 * 128 + 72 gives 86 48.
  EXPECT_EQ(derHex(derOid("1.2.840.10045.2.1")), "06072a8648ce3d0201");
  EXPECT_EQ(derHex(derOid("2.5.4.3")), "0603550403");
  EXPECT_THROW(derOid("1"), std::invalid_argument);
  EXPECT_THROW(derOid("1.x.3"), std::invalid_argument);
  // 2049-12-31 23:59:59 UTC.
  const DerBytes time = derUtcTime(2524607999);
  // Skips the tag and length bytes. UTCTime has two year digits, and 49 is the last one read as
  // 20xx.
  EXPECT_EQ(std::string(time.begin() + 2, time.end()), "491231235959Z");
  EXPECT_EQ(derHex(scalarBytes32(DerBytes{0x00, 0x01})), std::string(62, '0') + "01");
  // 48 of the 49 bytes fill one line of 64 characters; the byte left over becomes "/w==" on a
  // second line.
  EXPECT_EQ(pemEncode("X", DerBytes(49, 0xFF)),
            "-----BEGIN X-----\n" + std::string(64, '/') + "\n" + "/w==\n-----END X-----\n");
}

TEST(LanDerTest, ThePublicKeyInfoReaderRefusesWhatIsNotExactlyACertificate) {
  const LanTlsIdentity identity = deriveLanTlsIdentity(lanKeyOf(1).bytes());
  DerBytes certificate = derOfPem(identity.certificatePem);
  ASSERT_EQ(extractPublicKeyInfo(certificate), identity.publicKeyInfo);
  DerBytes trailing = certificate;
  trailing.push_back(0);
  EXPECT_EQ(extractPublicKeyInfo(trailing), std::nullopt);
  EXPECT_EQ(extractPublicKeyInfo(DerView(certificate).first(certificate.size() - 1)), std::nullopt);
  // The outer length in five bytes (0x85): refused even though the value fits.
  const DerBytes body(certificate.begin() + 4, certificate.end());  // the certificate's length is 0x82 + 2 bytes
  // The four-byte header cut off above is only right for this length form, so the test stops here
  // if the certificate has another size class.
  ASSERT_EQ(certificate[1], 0x82);
  // Five length bytes, three zeros and then the real two: the value is correct, but DER demands
  // the shortest form.
  DerBytes five{0x30, 0x85, 0, 0, 0, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  five.insert(five.end(), body.begin(), body.end());
  EXPECT_EQ(extractPublicKeyInfo(five), std::nullopt);
  EXPECT_EQ(extractPublicKeyInfo(DerBytes{}), std::nullopt);
  // 0x80 is the indefinite length, which BER knows and DER forbids.
  EXPECT_EQ(extractPublicKeyInfo(DerBytes{0x30, 0x80}), std::nullopt);
  EXPECT_FALSE(certificateMatchesPin(trailing, identity.publicKeyInfo));
}

TEST(LanTlsIdentityTest, SignaturesReproduceRfc6979) {
  // RFC 6979 A.2.5, P-256 with SHA-256, message "sample".
  const DerBytes x = derFromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  const std::string message = "sample";
  const EcdsaSignature s = signP256Deterministic(x, DerView(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  // Both numbers are brought to 32 bytes first, so the comparison does not depend on how many
  // leading zeros the signer keeps.
  EXPECT_EQ(derHex(scalarBytes32(s.r)), "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
  EXPECT_EQ(derHex(scalarBytes32(s.s)), "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
}

TEST(LanTlsIdentityTest, OneKeyOnePinAndTheCertificateReadsBack) {
  const SecretKey key = lanKeyOf(1);
  const LanTlsIdentity now = deriveLanTlsIdentity(key.bytes(), 1'800'000'000);
  // One day later, 86,400 seconds: only the certificate's dates, and with them its signature, may
  // differ.
  const LanTlsIdentity later = deriveLanTlsIdentity(key.bytes(), 1'800'086'400);
  const LanTlsIdentity other = deriveLanTlsIdentity(lanKeyOf(2).bytes(), 1'800'000'000);
  EXPECT_EQ(now.publicKeyInfo, later.publicKeyInfo);
  EXPECT_EQ(now.privateKeyPem, later.privateKeyPem);
  EXPECT_NE(now.certificatePem, later.certificatePem);
  EXPECT_NE(now.publicKeyInfo, other.publicKeyInfo);
  EXPECT_TRUE(certificateMatchesPin(derOfPem(later.certificatePem), now.publicKeyInfo));
  EXPECT_FALSE(certificateMatchesPin(derOfPem(other.certificatePem), now.publicKeyInfo));
  // The same derivation at the same moment gives the same bytes: the signature is deterministic.
  EXPECT_EQ(deriveLanTlsIdentity(key.bytes(), 1'800'000'000).certificatePem, now.certificatePem);
  // The identity of a LanAuth is derived once.
  const LanAuth auth(key, std::make_shared<core::FakeClock>());
  // Compares addresses, not contents: a second derivation with equal bytes would fail here.
  EXPECT_EQ(&auth.tlsIdentity(), &auth.tlsIdentity());
  EXPECT_EQ(auth.tlsIdentity().publicKeyInfo, now.publicKeyInfo);

  TempDir dir;
  const std::string cert = dir.write("cert.pem", now.certificatePem), pkey = dir.write("key.pem", now.privateKeyPem);
  const Output text = run("openssl x509 -noout -text -in " + cert);
  ASSERT_EQ(text.status, 0) << text.text;
  // 1,800,000,000 is 15 January 2027, 08:00 UTC. The start is one day earlier, and the end is 3650
  // days after that moment itself, not after the start; the three leap days in between make it 12
  // January.
  for (const char* expected : {"Version: 3 (0x2)", "Serial Number: 1 (0x1)", "ecdsa-with-SHA256",
                               "Issuer: CN = Tamberlo Korvel", "Subject: CN = Tamberlo Korvel", "prime256v1",
                               "Not Before: Jan 14 08:00:00 2027 GMT", "Not After : Jan 12 08:00:00 2037 GMT"}) {
    EXPECT_NE(text.text.find(expected), std::string::npos) << expected << "\n" << text.text;
  }
  EXPECT_EQ(text.text.find("X509v3 extensions"), std::string::npos);
  // The self-signature verifies, and the key belongs to the certificate.
  const Output verify = run("openssl verify -no_check_time -check_ss_sig -CAfile " + cert + " " + cert);
  EXPECT_EQ(verify.status, 0) << verify.text;
  // Both commands print the public key in the same PEM form, so equal text means that the private
  // key belongs to the certificate.
  const Output certKey = run("openssl x509 -noout -pubkey -in " + cert);
  const Output keyPub = run("openssl pkey -pubout -in " + pkey);
  EXPECT_EQ(certKey.status, 0);
  EXPECT_EQ(certKey.text, keyPub.text);
  // A second reader, built on GnuTLS, so that an encoding which only openssl tolerates does not
  // pass.
  const Output certtool = run("certtool -i --infile " + cert);
  EXPECT_EQ(certtool.status, 0) << certtool.text;
  EXPECT_NE(certtool.text.find("Signature Algorithm: ECDSA-SHA256"), std::string::npos) << certtool.text;
  const Output keyInfo = run("certtool -k --infile " + pkey);
  EXPECT_EQ(keyInfo.status, 0) << keyInfo.text;
}

TEST(LanTlsIdentityTest, AShortScalarStillFillsThirtyTwoBytes) {
  // About one LAN key in 256 has a scalar with a leading zero byte; find one.
  for (int i = 0; i < 4000; ++i) {
    // The counter only varies the key; the sequence is fixed, so every run stops at the same key.
    // With a chance of 1 in 256 each, 4000 tries miss about once in six million.
    const Bytes lanKey = hmacSha256(Bytes(32, 9), std::to_string(i));
    const LanTlsIdentity identity = deriveLanTlsIdentity(lanKey, 1'800'000'000);
    const DerBytes info = derOfPem(identity.privateKeyPem);
    // The start of the inner EC private key: INTEGER 1, then an OCTET STRING of 0x20 = 32 bytes. A
    // scalar written without its leading zero would have length 1f, the marker would be absent and
    // the assertion below would fail.
    const DerBytes marker{0x02, 0x01, 0x01, 0x04, 0x20};
    const auto at = std::search(info.begin(), info.end(), marker.begin(), marker.end());
    ASSERT_NE(at, info.end());
    // The marker is five bytes long, so this is the first byte of the scalar.
    if (*(at + 5) != 0) continue;
    TempDir dir;
    const Output parsed = run("openssl pkey -noout -text -in " + dir.write("k.pem", identity.privateKeyPem));
    EXPECT_EQ(parsed.status, 0) << parsed.text;
    const Output pub = run("openssl pkey -pubout -in " + dir.write("k2.pem", identity.privateKeyPem));
    const Output certPub = run("openssl x509 -noout -pubkey -in " + dir.write("c.pem", identity.certificatePem));
    EXPECT_EQ(pub.text, certPub.text);
    return;
  }
  FAIL() << "no scalar with a leading zero found";
}

// A loopback HTTPS server with a certificate, answering 200 "pong".
struct LoopbackServer {
  SoupServer* server;
  int port = 0;
  explicit LoopbackServer(const LanTlsIdentity& identity) {
    const TlsCertificatePtr certificate = lanServerTlsContext(identity);
    server = soup_server_new("tls-certificate", certificate.get(), nullptr);
    // The null path makes this the handler for every path, so the one that the client asks for
    // does not matter.
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          soup_server_message_set_status(message, 200, nullptr);
          // The literal lives as long as the program, so the response may point to it without a
          // copy.
          soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "pong", 4);
        },
        nullptr, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free one, read back below; IPv4 only, as the client connects
    // to 127.0.0.1.
    soup_server_listen_local(server, 0, SoupServerListenOptions(SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY), &error);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      // Leaves the port at 0; the failure is already recorded for the running test.
      return;
    }
    GSList* uris = soup_server_get_uris(server);
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The caller owns the list and a reference to each entry, so both are released.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackServer() {
    soup_server_disconnect(server);
    g_object_unref(server);
  }
};

struct Fetched {
  guint status = 0;
  std::string body;
  bool failed = false;
  bool pinRefused = false;
};

Fetched fetch(const LanPinnedHttpClient& client, int port) {
  SoupMessage* message = client.newMessage("GET", "https://127.0.0.1:" + std::to_string(port) + "/ping");
  // Lives on this function's stack; the callback fills it through the pointer and sets done last.
  struct State {
    bool done = false;
    GBytes* bytes = nullptr;
    GError* error = nullptr;
  } state;
  soup_session_send_and_read_async(
      client.session(), message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &s->error);
        s->done = true;
      },
      &state);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  Fetched out;
  out.failed = state.error != nullptr;
  if (state.error) g_error_free(state.error);
  if (state.bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(state.bytes, &size));
    out.body.assign(data, size);
    g_bytes_unref(state.bytes);
  }
  // Status and pin result are read from the message itself, so its reference is dropped only after
  // both; without a response the status stays 0.
  out.status = soup_message_get_status(message);
  out.pinRefused = LanPinnedHttpClient::pinRefused(message);
  g_object_unref(message);
  return out;
}

TEST(LanPinnedHttpClientTest, AcceptsOnlyAServerOfTheSameKey) {
  const LanTlsIdentity mine = deriveLanTlsIdentity(lanKeyOf(1).bytes());
  // Its certificate dates from 2023, so its bytes differ from the client's own while the key is
  // equal.
  const LanTlsIdentity sibling = deriveLanTlsIdentity(lanKeyOf(1).bytes(), 1'700'000'000);
  const LanTlsIdentity stranger = deriveLanTlsIdentity(lanKeyOf(2).bytes());
  const auto client = lanPinnedHttpClient(mine);
  {
    LoopbackServer server(sibling);  // another device of the account: other dates, same key
    const Fetched got = fetch(*client, server.port);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, "pong");
    EXPECT_FALSE(got.pinRefused);
  }
  {
    LoopbackServer server(stranger);
    const Fetched got = fetch(*client, server.port);
    EXPECT_TRUE(got.failed);
    // Tells a refusal by the pin from any other failed connection, which would set only the failed
    // flag.
    EXPECT_TRUE(got.pinRefused);
    EXPECT_EQ(got.body, "");
  }
}

}  // namespace
}  // namespace qzv::lan_sync
