// Derivation of the TLS identity (OpenSSL for the curve arithmetic, GnuTLS for the RFC 6979
// signature), the server's certificate object and the pinned HTTPS client.
#include "lan_sync/lan_tls_identity.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <chrono>
#include <stdexcept>

#include "cloud/e2ee/box_formats.h"
#include "core/product.h"
#include "lan_sync/lan_auth.h"
#include "lan_sync/lan_labels.h"

namespace qzv::lan_sync {

namespace {

// A LAN key is turned into a P-256 key pair and a self-signed certificate, built by hand in DER
// and handed out as PEM. The key pair depends on the LAN key alone, so devices that share it reach
// the same public key info, and the client pins exactly that. The time enters only the validity
// dates, so certificates may differ while the pin still matches. The server side loads the PEM
// into a GIO certificate; the client side checks the pin in a handler attached to each message it
// creates.
constexpr std::int64_t kDaySeconds = 86400;
constexpr const char* kEcdsaSha256 = "1.2.840.10045.4.3.2";
constexpr const char* kEcPublicKey = "1.2.840.10045.2.1";
constexpr const char* kPrime256v1 = "1.2.840.10045.3.1.7";
constexpr const char* kCommonName = "2.5.4.3";
// The certificate names the product (the pin never looks at it).
constexpr std::string_view kIssuerName = core::kProductName;

// Clears the number's memory before freeing it, because some of these hold the private scalar.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Always throws; callers rely on that and go on without a further check of the failed value.
void failed(const char* what) { throw std::runtime_error(std::string("TLS identity: ") + what); }

// Fixed width keeps leading zeros: the value 1 becomes 31 zero bytes and 0x01. The offsets into
// the 65-byte point depend on it.
DerBytes bnBytes32(const BIGNUM* value) {
  DerBytes out(32);
  if (BN_bn2binpad(value, out.data(), 32) != 32) failed("a number longer than 32 bytes");
  return out;
}

// The public point 0x04 ‖ X ‖ Y of a scalar.
DerBytes publicPoint(const EC_GROUP* group, const BIGNUM* d) {
  std::unique_ptr<EC_POINT, PointFree> q(EC_POINT_new(group));
  Bn x(BN_new()), y(BN_new());
  // The scalar stands in the generator's slot and no second point is given, so the result is d
  // times the curve's generator.
  if (!q || !x || !y || EC_POINT_mul(group, q.get(), d, nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_get_affine_coordinates(group, q.get(), x.get(), y.get(), nullptr) != 1) {
    failed("scalar multiplication");
  }
  DerBytes point{0x04};
  const DerBytes xs = bnBytes32(x.get()), ys = bnBytes32(y.get());
  point.insert(point.end(), xs.begin(), xs.end());
  point.insert(point.end(), ys.begin(), ys.end());
  return point;
}

// Owns a buffer that GnuTLS allocated. It must not be copied, as both copies would free the same
// memory, nor hold the borrowed result of view().
struct Datum {
  gnutls_datum_t d{nullptr, 0};
  ~Datum() { gnutls_free(d.data); }
};

// Borrows the bytes without copying, so they must outlive the datum. The cast is there because the
// GnuTLS struct has no const pointer.
gnutls_datum_t view(DerView bytes) { return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())}; }

DerBytes algorithmIdentifier() { return derSequence({derOid(kEcPublicKey), derOid(kPrime256v1)}); }

DerBytes byteArrayOf(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  // The getter hands over a reference of its own, which is released after the copy.
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return {};
  DerBytes out(der->data, der->data + der->len);
  g_byte_array_unref(der);
  return out;
}

constexpr const char* kPinRefusedKey = "qzv-lan-pin-refused";

// The verification flags are ignored, since a self-signed certificate cannot pass the usual check;
// the pin alone decides. A refusal is marked on the message, because the request's own error would
// not tell pinRefused the cause.
gboolean acceptCertificate(SoupMessage* message, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data) {
  const auto* pin = static_cast<const std::shared_ptr<const DerBytes>*>(data);
  const bool accepted = certificateMatchesPin(byteArrayOf(certificate), **pin);
  if (!accepted) g_object_set_data(G_OBJECT(message), kPinRefusedKey, GINT_TO_POINTER(1));
  return accepted ? TRUE : FALSE;
}

}  // namespace

EcdsaSignature signP256Deterministic(DerView scalar32, DerView message) {
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Bn d(BN_bin2bn(scalar32.data(), static_cast<int>(scalar32.size()), nullptr));
  if (!group || !d) failed("curve set-up");
  // The raw key import needs the public coordinates beside the scalar, so they are computed again
  // here.
  const DerBytes point = publicPoint(group.get(), d.get());
  const DerBytes k = scalarBytes32(scalar32);
  gnutls_privkey_t key = nullptr;
  if (gnutls_privkey_init(&key) < 0) failed("key set-up");
  // Declared right after the key exists, so the throwing steps below still release it.
  struct KeyFree {
    gnutls_privkey_t k;
    ~KeyFree() { gnutls_privkey_deinit(k); }
  } keyFree{key};
  // Byte 0 is the 0x04 prefix, X fills bytes 1 to 32 and Y bytes 33 to 64.
  const gnutls_datum_t x = view(DerView(point).subspan(1, 32)), y = view(DerView(point).subspan(33, 32)), kd = view(k);
  if (gnutls_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_SECP256R1, &x, &y, &kd) < 0) failed("key import");
  std::uint8_t digest[32];
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, message.data(), message.size(), digest) < 0) failed("SHA-256");
  const gnutls_datum_t hash{digest, sizeof digest};
  Datum signature;
  // The reproducible flag derives the nonce from key and digest instead of drawing it at random,
  // so equal input gives an equal signature.
  if (gnutls_privkey_sign_hash2(key, GNUTLS_SIGN_ECDSA_SHA256, GNUTLS_PRIVKEY_FLAG_REPRODUCIBLE, &hash, &signature.d) < 0) {
    failed("signature");
  }
  Datum r, s;
  if (gnutls_decode_rs_value(&signature.d, &r.d, &s.d) < 0) failed("signature decoding");
  return {DerBytes(r.d.data, r.d.data + r.d.size), DerBytes(s.d.data, s.d.data + s.d.size)};
}

LanTlsIdentity deriveLanTlsIdentity(DerView lanKey, std::int64_t now) {
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) failed("curve set-up");
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  Bn d;
  // A candidate that is zero or not below the group order is discarded, not reduced, and the next
  // counter is tried: the label with "0" appended, then with "1". Holders of the same key
  // therefore stop at the same scalar.
  for (std::uint64_t counter = 0;; ++counter) {
    Bytes candidate = hmacSha256(lanKey, std::string(kLanTlsKeyLabel) + std::to_string(counter));
    d.reset(BN_bin2bn(candidate.data(), static_cast<int>(candidate.size()), nullptr));
    cloud::e2ee::wipeBytes(candidate);
    if (!d) failed("scalar");
    if (!BN_is_zero(d.get()) && BN_cmp(d.get(), order) < 0) break;
  }
  DerBytes scalar = bnBytes32(d.get());
  const DerBytes point = publicPoint(group.get(), d.get());

  const DerBytes algorithm = algorithmIdentifier();
  const DerBytes publicKeyInfo = derSequence({algorithm, derBitString(point)});
  const DerBytes signatureAlgorithm = derSequence({derOid(kEcdsaSha256)});
  const DerBytes name = derSequence({derSet({derSequence(
      {derOid(kCommonName),
       derTlv(kDerUtf8String, DerView(reinterpret_cast<const std::uint8_t*>(kIssuerName.data()), kIssuerName.size()))})})});
  // Valid from one day back, which tolerates a peer whose clock runs behind, to 3650 days ahead.
  // For now = 1000000000 that is 999913600 to 1315360000.
  const DerBytes validity = derSequence({derUtcTime(now - kDaySeconds), derUtcTime(now + 3650 * kDaySeconds)});
  // X.509 counts versions from zero, so 2 means version 3.
  const DerBytes version = derTlv(kDerContext0, derInteger(std::uint64_t{2}));
  // The name appears twice, as issuer and as subject, which makes the certificate self-issued.
  // These exact bytes are signed and then embedded unchanged; encoding them differently would
  // break the signature.
  const DerBytes toBeSigned =
      derSequence({version, derInteger(std::uint64_t{1}), signatureAlgorithm, name, validity, name, publicKeyInfo});
  const EcdsaSignature signature = signP256Deterministic(scalar, toBeSigned);
  const DerBytes signatureValue = derBitString(derSequence({derInteger(signature.r), derInteger(signature.s)}));
  const DerBytes certificate = derSequence({toBeSigned, signatureAlgorithm, signatureValue});

  DerBytes ecPrivateKey = derSequence({derInteger(std::uint64_t{1}), derTlv(kDerOctetString, scalar),
                                       derTlv(kDerContext1, derBitString(point))});
  DerBytes privateKeyInfo = derSequence({derInteger(std::uint64_t{0}), algorithm, derTlv(kDerOctetString, ecPrivateKey)});
  LanTlsIdentity identity{pemEncode("CERTIFICATE", certificate), pemEncode("PRIVATE KEY", privateKeyInfo), publicKeyInfo};
  // Cleared only now, as the PEM encoding above still needed them. The returned identity carries
  // the private key in its PEM text.
  cloud::e2ee::wipeBytes(scalar);
  cloud::e2ee::wipeBytes(ecPrivateKey);
  cloud::e2ee::wipeBytes(privateKeyInfo);
  return identity;
}

LanTlsIdentity deriveLanTlsIdentity(DerView lanKey) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return deriveLanTlsIdentity(lanKey, now);
}

TlsCertificatePtr lanServerTlsContext(const LanTlsIdentity& identity) {
  const std::string chain = identity.certificatePem + identity.privateKeyPem;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(chain.c_str(), static_cast<gssize>(chain.size()), &error);
  if (!certificate) {
    // The text is copied before the GError that owns it is freed.
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("TLS server certificate: " + message);
  }
  return TlsCertificatePtr(certificate, g_object_unref);
}

// Compares the public key info only; dates, names and signature play no part. A certificate from
// which none can be extracted does not match.
bool certificateMatchesPin(DerView certificateDer, DerView pin) {
  const auto info = extractPublicKeyInfo(certificateDer);
  return info && cloud::e2ee::constantTimeEqual(*info, pin);
}

// With no TLS database, no certificate authority can vouch for a server, so the decision falls to
// the accept-certificate handler. Only the public key info of the identity is kept.
LanPinnedHttpClient::LanPinnedHttpClient(const LanTlsIdentity& identity)
    : session_(soup_session_new_with_options("tls-database", nullptr, "max-conns-per-host", kLanConnectionsPerPeer, nullptr)),
      pin_(std::make_shared<const DerBytes>(identity.publicKeyInfo)) {}

LanPinnedHttpClient::~LanPinnedHttpClient() {
  close();
  g_object_unref(session_);
}

// Aborts pending requests but keeps the session object, so the destructor can call it again after
// the service has.
void LanPinnedHttpClient::close() { soup_session_abort(session_); }

SoupMessage* LanPinnedHttpClient::newMessage(const char* method, const std::string& uri) const {
  SoupMessage* message = soup_message_new(method, uri.c_str());
  if (!message) throw std::invalid_argument("not a request URI: " + uri);
  // The handler gets its own heap copy of the shared pin, deleted with the closure, so a message
  // may outlive the client. A message made elsewhere would lack this check.
  g_signal_connect_data(message, "accept-certificate", G_CALLBACK(acceptCertificate),
                        new std::shared_ptr<const DerBytes>(pin_),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<const DerBytes>*>(data); },
                        GConnectFlags(0));
  return message;
}

bool LanPinnedHttpClient::pinRefused(SoupMessage* message) {
  return g_object_get_data(G_OBJECT(message), kPinRefusedKey) != nullptr;
}

std::unique_ptr<LanPinnedHttpClient> lanPinnedHttpClient(const LanTlsIdentity& identity) {
  return std::make_unique<LanPinnedHttpClient>(identity);
}

}  // namespace qzv::lan_sync
