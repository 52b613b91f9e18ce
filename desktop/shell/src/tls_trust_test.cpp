/*
 * Checks signed_by_ca against certificates made in memory with OpenSSL, so no stored certificate
 * can run out. make builds and signs a certificate, Made owns it together with its key, and gtls
 * passes its PEM text to GIO to get the type the checked function takes. The CA is written to a
 * temporary directory, because signed_by_ca reads its authority from a path. One test covers the
 * verdict, the other the error for an unusable CA file.
 */
#include "tls_trust.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "test_support.h"

namespace corvane::desktop::shell::tls_trust {
namespace {

// A certificate for `name`, valid from `from` to `to` days from now,
// issued by `issuer` (self-signed without one).
struct Made {
  // Both are owned here; make reads the issuer's key and subject only during its call, so an
  // issuer may go before its leaves.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Made() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  [[nodiscard]] std::string pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The BIO still owns these bytes and they carry no terminator, so they are copied by length
    // before BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  }
};

std::unique_ptr<Made> make(const char* name, long from_days, long to_days, const Made* issuer, bool ca) {
  auto m = std::make_unique<Made>();
  m->key = EVP_EC_gen("P-256");
  m->cert = X509_new();
  // X.509 counts versions from zero: 2 means v3, which extensions need.
  X509_set_version(m->cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(m->cert), static_cast<long>(std::hash<std::string>{}(name)&0x7fffffff));
  // Days become seconds from now: to_days of -1 ends the validity 86400 seconds ago.
  X509_gmtime_adj(X509_getm_notBefore(m->cert), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(m->cert), to_days * 86400);
  X509_set_pubkey(m->cert, m->key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(m->cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // A self-signed certificate copies its own subject, so the name must be set before this.
  X509_set_issuer_name(m->cert, issuer ? X509_get_subject_name(issuer->cert) : X509_get_subject_name(m->cert));
  if (ca) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, m->cert, m->cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(m->cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers every field set above, so signing comes last.
  X509_sign(m->cert, issuer ? issuer->key : m->key, EVP_sha256());
  return m;
}

GTlsCertificate* gtls(const Made& m) {
  const std::string pem = m.pem();
  return g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
}

TEST(SignedByCa, OnlyALeafOfTheCaWithinItsValidity) {
  testing::TempDir dir;
  const auto ca = make("Corvane local CA", -1, 365, nullptr, true);
  const auto foreign = make("Someone else", -1, 365, nullptr, true);
  testing::spit(dir / "ca-cert.pem", ca->pem());

  struct Case {
    const char* what;
    std::unique_ptr<Made> leaf;
    bool want;
  };
  // The first four share one subject, so only issuer and dates can decide their verdicts.
  Case cases[] = {
      {"a current leaf of the CA", make("127.0.0.1", -1, 30, ca.get(), false), true},
      {"a leaf of another CA", make("127.0.0.1", -1, 30, foreign.get(), false), false},
      {"an expired leaf of the CA", make("127.0.0.1", -30, -1, ca.get(), false), false},
      {"a leaf of the CA not valid yet", make("127.0.0.1", 2, 30, ca.get(), false), false},
      {"the other CA itself", make("Someone else 2", -1, 30, nullptr, true), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    GTlsCertificate* cert = gtls(*c.leaf);
    ASSERT_TRUE(cert);
    const auto got = signed_by_ca(cert, dir / "ca-cert.pem");
    // This checks that there is a verdict at all; the next line checks which.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
    g_object_unref(cert);
  }
}

TEST(SignedByCa, AnUnusableCaFileIsAnError) {
  testing::TempDir dir;
  const auto ca = make("Corvane local CA", -1, 365, nullptr, true);
  const auto leaf = make("127.0.0.1", -1, 30, ca.get(), false);
  GTlsCertificate* cert = gtls(*leaf);
  ASSERT_TRUE(cert);
  // Tests the expected itself: an error is wanted here, not a verdict of false.
  EXPECT_FALSE(signed_by_ca(cert, dir / "missing.pem"));
  testing::spit(dir / "junk.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  EXPECT_FALSE(signed_by_ca(cert, dir / "junk.pem"));
  g_object_unref(cert);
}

}  // namespace
}  // namespace corvane::desktop::shell::tls_trust
