/*
 * Builds throwaway X.509 certificates with OpenSSL and hands them on as PEM text, so no OpenSSL
 * object outlives a call. A self-signed CA comes first; its PEM pair is parsed again to sign
 * server certificates, and its certificate alone is what a TLS context is later told to trust.
 * Certificate building goes through the same helpers: fresh key, unsigned certificate, issuer
 * name, extensions, then the signature, which must come last because it covers everything before
 * it. Failures while making certificates throw, whereas the trust and fingerprint functions report
 * bad PEM through their return value.
 */
#include "testing/test_certs.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "util/hex.h"

namespace corvane::test {

namespace {

// The free function is a template argument, not a stored pointer, so the deleter has no state and
// each alias below gets its own type.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Turns an OpenSSL failure into an exception; the owners already built in the caller then release
// their objects during unwinding.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The pointer from BIO_get_mem_data still belongs to the BIO, so the bytes are copied by length
// before the caller's BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  return bio_text(bio.get());
}

// The null cipher and password arguments leave the key unencrypted, which lets read_key load it
// without a passphrase.
std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
  return bio_text(bio.get());
}

// Returns null when the text holds no readable certificate; make_server_cert checks for that. The
// BIO only reads from `pem`, which must stay alive during the call.
Cert read_cert(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key read_key(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Value strings such as "hash" and "keyid:always" are worked out from the two certificates in the
// context, so `cert` needs its public key and `issuer` its subject key identifier beforehand.
// X509_add_ext stores a copy, hence the free afterwards; -1 appends.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Leaves the issuer name, extensions and signature to the caller.
Cert new_cert(EVP_PKEY* key, std::string_view common_name) {
  // Shared by all certificates of the process, so two with the same issuer name never carry the
  // same serial number; atomic because tests may use threads.
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  check(cert != nullptr, "allocation");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Starting an hour back keeps the certificate valid if the peer's clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  const std::string cn(common_name);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

TestCertificate make_test_ca(std::string_view common_name) {
  Key key = new_key();
  Cert cert = new_cert(key.get(), common_name);
  // Issuer equal to subject, together with signing by its own key below, makes this a self-signed
  // root.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");
  return TestCertificate{cert_pem(cert.get()), key_pem(key.get())};
}

TestCertificate make_server_cert(const TestCertificate& ca, const std::vector<std::string>& dns_names,
                                 const std::vector<std::string>& ip_addresses) {
  Cert ca_cert = read_cert(ca.cert_pem);
  Key ca_key = read_key(ca.key_pem);
  check(ca_cert && ca_key, "bad CA");
  Key key = new_key();
  Cert cert = new_cert(key.get(), dns_names.empty() ? "test server" : dns_names.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  std::string names;
  for (const auto& d : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca_cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, names);
  // The CA's key signs here, while the returned PEM carries the server's own new key.
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "signing");
  return TestCertificate{cert_pem(cert.get()), key_pem(key.get())};
}

bool trust_only(ssl_ctx_st* ctx, std::string_view ca_pem) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  Bio bio(BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())));
  int added = 0;
  // Each read takes the next PEM block and yields null at the end or at the first unreadable one.
  // The store takes its own reference, so `cert` can be released every round.
  while (Cert cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
  }
  ERR_clear_error();  // the read past the last certificate left one; TLS calls want the queue empty
  // Until the context takes the store over, it is ours to free; on this path `ctx` keeps the store
  // it had.
  if (added == 0) {
    X509_STORE_free(store);
    return false;
  }
  SSL_CTX_set_cert_store(ctx, store);  // takes ownership
  return true;
}

std::string pem_fingerprint(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  unsigned char digest[32];
  unsigned int n = 0;
  if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &n) != 1) return "";
  return "sha256:" + util::hex(std::span<const std::uint8_t>(digest, n));
}

}  // namespace corvane::test
