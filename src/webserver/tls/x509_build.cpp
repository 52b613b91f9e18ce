/*
 * Builds X.509 certificates with OpenSSL and writes certificates and keys as PEM text. Both
 * builders follow one path: start_certificate() sets version, serial, subject and public key, then
 * the builder adds issuer, validity and extensions, and signs last because the signature covers
 * all of these. The first step that fails ends the build with an error naming that step, and the
 * owning wrappers free the partly built certificate.
 */
#include "webserver/tls/x509_build.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "util/ip_address.h"

namespace corvane::webserver::tls {
namespace {

using Result = std::expected<void, util::Error>;

// For the helpers that return Result; functions that return a value wrap ossl::failure()
// themselves.
Result fail(std::string context) { return std::unexpected(ossl::failure(std::move(context))); }

// A random positive serial of 127 bits, so two certificates of this CA
// never share one.
Result set_random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("drawing a serial number");
  // Together with the next line this makes the first byte odd and between 0x01 and 0x7f: 0x80
  // becomes 0x01 and 0xff becomes 0x7f. With the top bit clear the number is positive in DER
  // without a leading zero byte, so it takes exactly 16 bytes.
  bytes[0] &= 0x7f;
  bytes[0] |= 0x01;  // never zero, never shorter than it should be
  std::unique_ptr<BIGNUM, ossl::Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  // Writes into the certificate's own serial field, so there is no separate integer to free.
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) return fail("setting the serial number");
  return {};
}

Result set_common_name(X509* cert, const char* cn) {
  // Points into the certificate: the entry added below changes the subject in place, and the name
  // must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) !=
      1) {
    return fail("setting the common name");
  }
  return {};
}

// Turns a value in OpenSSL's configuration syntax into an extension. The context names issuer and
// subject because "hash" is computed from the subject's public key and "keyid" is read from the
// issuer, so the key must be set before this is called.
Result add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return fail("building the extension " + std::string(OBJ_nid2sn(nid)));
  const int added = X509_add_ext(cert, ext, -1);
  // X509_add_ext() stores a copy, so this one is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  if (added != 1) return fail("adding the extension " + std::string(OBJ_nid2sn(nid)));
  return {};
}

// DNS entries are IA5 text; the configuration syntax of the extension
// would also read a comma as the start of another entry.
bool is_dns_text(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Lets through 0x21 to 0x7e except the comma: "a b" fails at 0x20 and "a,b" at the comma. An
    // empty name would pass the loop, hence the test before it.
    if (c <= 0x20 || c >= 0x7f || c == ',') return false;
  }
  return true;
}

Result add_subject_alt_names(X509* cert, std::span<const std::string> names) {
  if (names.empty()) return {};  // an empty list is no valid extension
  GENERAL_NAMES* list = sk_GENERAL_NAME_new_null();
  if (!list) return fail("building leaf certificate params");
  // Frees the list with the entries already in it on every return below, also when a later name is
  // refused.
  std::unique_ptr<GENERAL_NAMES, void (*)(GENERAL_NAMES*)> owned(list, GENERAL_NAMES_free);
  for (const auto& name : names) {
    GENERAL_NAME* entry = nullptr;
    if (util::parse_ip_address(name)) {
      entry = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, name.c_str(), 0);
    } else if (is_dns_text(name)) {
      entry = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_DNS, name.c_str(), 0);
    } else {
      // OpenSSL has reported nothing at this point, so the error is made here and wrapped in the
      // same context as the other failures.
      return std::unexpected(util::Error("the name " + name + " is neither an IP address nor a DNS name")
                                 .wrap("building leaf certificate params"));
    }
    if (!entry) return fail("building leaf certificate params");
    sk_GENERAL_NAME_push(list, entry);
  }
  // Encodes the list into the certificate, so the list remains ours to free. The 0 marks the
  // extension as not critical.
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, list, 0, X509V3_ADD_DEFAULT) != 1) {
    return fail("building leaf certificate params");
  }
  return {};
}

// A version 3 certificate with a fresh serial, the subject `cn` and `key`.
std::expected<ossl::Cert, util::Error> start_certificate(const char* cn, EVP_PKEY* key, const char* context) {
  ossl::Cert cert(X509_new());
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  // `context` is used for this step only; later steps bring their own text.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return std::unexpected(ossl::failure(context));
  if (auto ok = set_random_serial(cert.get()); !ok) return std::unexpected(ok.error());
  if (auto ok = set_common_name(cert.get(), cn); !ok) return std::unexpected(ok.error());
  if (X509_set_pubkey(cert.get(), key) != 1) return std::unexpected(ossl::failure("setting the certificate key"));
  return cert;
}

}  // namespace

std::expected<ossl::Key, util::Error> new_p256_key() {
  ossl::Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::unexpected(ossl::failure("generating a P-256 key"));
  return key;
}

std::expected<ossl::Cert, util::Error> build_ca_certificate(EVP_PKEY* key) {
  auto cert = start_certificate("Corvane Local CA", key, "building CA certificate params");
  if (!cert) return std::unexpected(cert.error());
  X509* c = cert->get();
  // Issuer and subject are equal in a self-signed certificate. The name is copied, so the subject
  // must be complete by now.
  if (X509_set_issuer_name(c, X509_get_subject_name(c)) != 1)
    return std::unexpected(ossl::failure("setting the issuer"));
  // Constant dates: the validity does not depend on when the CA is made.
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(c), "20200101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(c), "20350101000000Z") != 1) {
    return std::unexpected(ossl::failure("setting the CA validity"));
  }
  // The order matters. The certificate is its own issuer here, so "keyid:always" reads the subject
  // key identifier added just before it and would fail without it.
  for (const auto& [nid, value] :
       {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
        std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"}, std::pair{NID_subject_key_identifier, "hash"},
        std::pair{NID_authority_key_identifier, "keyid:always"}}) {
    if (auto ok = add_extension(c, c, nid, value); !ok) return std::unexpected(ok.error());
  }
  // Returns the signature's size on success, hence the test for more than zero. Anything changed
  // after this would invalidate the signature.
  if (X509_sign(c, key, EVP_sha256()) <= 0) return std::unexpected(ossl::failure("signing"));
  return std::move(*cert);
}

// `ca_key` must be the private key of `ca_cert`. Signing does not compare the two, so a mismatch
// would show only when a client verifies the leaf.
std::expected<ossl::Cert, util::Error> build_leaf_certificate(EVP_PKEY* leaf_key, X509* ca_cert, EVP_PKEY* ca_key,
                                                              std::span<const std::string> names,
                                                              std::chrono::system_clock::time_point now) {
  auto cert = start_certificate("Corvane", leaf_key, "building leaf certificate params");
  if (!cert) return std::unexpected(cert.error());
  X509* c = cert->get();
  if (X509_set_issuer_name(c, X509_get_subject_name(ca_cert)) != 1) {
    return std::unexpected(ossl::failure("setting the issuer"));
  }
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Offsets in days from `now`, not from the system clock: 2026-01-10 gives 2026-01-09 to
  // 2027-01-10. The day before lets a client whose clock runs slightly behind accept a new leaf.
  if (!X509_time_adj_ex(X509_getm_notBefore(c), -1, 0, &t) || !X509_time_adj_ex(X509_getm_notAfter(c), 365, 0, &t)) {
    return std::unexpected(ossl::failure("setting the leaf validity"));
  }
  for (const auto& [nid, value] :
       {std::pair{NID_basic_constraints, "critical,CA:FALSE"}, std::pair{NID_key_usage, "critical,digitalSignature"},
        std::pair{NID_ext_key_usage, "serverAuth"}, std::pair{NID_subject_key_identifier, "hash"},
        // A CA made elsewhere may lack a key identifier.
        std::pair{NID_authority_key_identifier, "keyid"}}) {
    // With the CA as issuer, the authority identifier comes from the CA while "hash" still uses
    // the leaf's own key.
    if (auto ok = add_extension(c, ca_cert, nid, value); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = add_subject_alt_names(c, names); !ok) return std::unexpected(ok.error());
  if (X509_sign(c, ca_key, EVP_sha256()) <= 0) return std::unexpected(ossl::failure("signing the leaf certificate"));
  return std::move(*cert);
}

std::expected<std::string, util::Error> certificate_pem(X509* cert) {
  ossl::Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::unexpected(ossl::failure("writing PEM"));
  return ossl::memory_text(bio.get());
}

std::expected<std::string, util::Error> private_key_pem(EVP_PKEY* key) {
  ossl::Bio bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase callback: this is what leaves the key as plain text in the result.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(ossl::failure("writing PEM"));
  }
  return ossl::memory_text(bio.get());
}

}  // namespace corvane::webserver::tls
