// The Wi-Fi sync server's TLS identity, derived from the LAN key so that every device of one
// account holds the same EC P-256 key pair (and so the same pin), the server's TLS certificate
// object, and the HTTPS client that accepts only a server with that same public key.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "lan_sync/der.h"

namespace qzv::lan_sync {

struct LanTlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;  // PKCS#8
  DerBytes publicKeyInfo;     // the DER of the certificate's SubjectPublicKeyInfo: the pin
};

// The identity of a 32-byte LAN key: the first HMAC of the TLS-key label and a counter that is a
// valid P-256 scalar, its public point, and a self-signed certificate valid from a day before now
// for 3650 days, signed with an RFC 6979 deterministic nonce.
LanTlsIdentity deriveLanTlsIdentity(DerView lanKey, std::int64_t nowUnixSeconds);
LanTlsIdentity deriveLanTlsIdentity(DerView lanKey);

// ECDSA P-256 over SHA-256 of the message with the private scalar (32 bytes), the nonce of
// RFC 6979: r and s as big-endian bytes.
struct EcdsaSignature {
  DerBytes r;
  DerBytes s;
};
EcdsaSignature signP256Deterministic(DerView scalar32, DerView message);

using TlsCertificatePtr = std::shared_ptr<GTlsCertificate>;
// The server's certificate chain and private key as one TLS certificate object.
TlsCertificatePtr lanServerTlsContext(const LanTlsIdentity& identity);

// Whether a server certificate (DER) carries exactly the pinned public key info, compared in
// constant time; a certificate that does not parse does not.
bool certificateMatchesPin(DerView certificateDer, DerView pin);

// The connections the pinned client keeps to one device at most (the server allows twice as many
// from one address): as many as a run has small downloads in flight.
inline constexpr int kLanConnectionsPerPeer = 8;

// The HTTPS client of one Wi-Fi sync service: trusts no authority, and accepts a server only when
// its certificate's public key info equals the own one. Host name, dates and signature are not
// looked at.
class LanPinnedHttpClient {
 public:
  explicit LanPinnedHttpClient(const LanTlsIdentity& identity);
  ~LanPinnedHttpClient();
  LanPinnedHttpClient(const LanPinnedHttpClient&) = delete;
  LanPinnedHttpClient& operator=(const LanPinnedHttpClient&) = delete;

  SoupSession* session() const { return session_; }
  // A new message (owned by the caller) whose server certificate is checked against the pin.
  SoupMessage* newMessage(const char* method, const std::string& uri) const;
  // Whether the message's server was refused by the pin.
  static bool pinRefused(SoupMessage* message);
  // Aborts every request in flight and drops the session's connections.
  void close();

 private:
  SoupSession* session_ = nullptr;
  std::shared_ptr<const DerBytes> pin_;
};

std::unique_ptr<LanPinnedHttpClient> lanPinnedHttpClient(const LanTlsIdentity& identity);

}  // namespace qzv::lan_sync
