#include "trust_store.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

// "AAEC" is the bytes 00 01 02.
constexpr std::string_view kSha1 = "0C7A623FD2BBC05B06423BE359E4021D36E721AD";

TEST(CorvaneCaParse, Table) {
  struct Case {
    const char* name;
    std::string pem;
    std::string want;  // the digest, or the error text
  };
  const Case cases[] = {
      {"one block", "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n", std::string(kSha1)},
      {"the first of two",
       "junk\n-----BEGIN CERTIFICATE-----\nAA\r\n\tEC\n-----END CERTIFICATE-----\n"
       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       std::string(kSha1)},
      {"Unicode blanks inside", "-----BEGIN CERTIFICATE-----\nAA\u00a0EC\u2028\n-----END CERTIFICATE-----",
       std::string(kSha1)},
      {"no block", "-----BEGIN PRIVATE KEY-----\nAAEC\n", "no CERTIFICATE block in the CA PEM"},
      {"no end", "-----BEGIN CERTIFICATE-----\nAAEC\n", "CA PEM has no END CERTIFICATE line"},
      {"a stray character", "-----BEGIN CERTIFICATE-----\nAA*C\n-----END CERTIFICATE-----",
       "CA PEM body is not valid base64: invalid symbol at offset 2"},
      {"padding missing", "-----BEGIN CERTIFICATE-----\nAAE\n-----END CERTIFICATE-----",
       "CA PEM body is not valid base64: length is not a multiple of 4"},
      {"non-canonical padding bits", "-----BEGIN CERTIFICATE-----\nAB==\n-----END CERTIFICATE-----",
       "CA PEM body is not valid base64: non-canonical trailing bits at offset 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ca = CorvaneCa::parse("/c/ca-cert.pem", c.pem);
    EXPECT_EQ(ca ? ca->sha1 : ca.error(), c.want);
    if (ca) {
      EXPECT_EQ(ca->path, "/c/ca-cert.pem");
    }
  }
  EXPECT_EQ(CorvaneCa::parse("/c/\xff.pem", "").error(), "non-UTF-8 CA path: /c/\xEF\xBF\xBD.pem");
}

TEST(TrustStore, CommandsAndVerdicts) {
  const CorvaneCa ca{"/c/ca-cert.pem", std::string(kSha1)};
  EXPECT_FALSE(TrustStore::for_platform(Platform::Linux, "/h"));
  const auto win = TrustStore::for_platform(Platform::Windows, "/h");
  ASSERT_TRUE(win);
  EXPECT_EQ(win->check_cmd(ca).display(), "certutil.exe -user -store Root " + std::string(kSha1));
  EXPECT_EQ(win->add_cmd(ca).display(), "certutil.exe -user -addstore Root /c/ca-cert.pem");
  const std::string listing =
      "Serial Number: 1\nCert Hash(sha1): 0c 7a 62 3f d2 bb c0 5b 06 42 3b e3 59 e4 02 1d 36 e7 21 ad\n";
  EXPECT_TRUE(win->is_trusted(ca, RunOutput{listing, "", 0}));
  EXPECT_FALSE(win->is_trusted(ca, RunOutput{listing, "", 1}));
  EXPECT_FALSE(win->is_trusted(ca, RunOutput{"Cert Hash(sha1): 00\n", "", 0}));

  const auto mac = TrustStore::for_platform(Platform::MacOs, "/Users/u");
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->check_cmd(ca).display(), "/usr/bin/security verify-cert -c /c/ca-cert.pem -p ssl -l -L -R offline");
  EXPECT_EQ(mac->add_cmd(ca).display(),
            "/usr/bin/security add-trusted-cert -r trustRoot -p ssl -k /Users/u/Library/Keychains/login.keychain-db "
            "/c/ca-cert.pem");
  EXPECT_TRUE(mac->is_trusted(ca, RunOutput{"", "", 0}));
  EXPECT_FALSE(mac->is_trusted(ca, RunOutput{"", "", std::nullopt}));
}

}  // namespace
}  // namespace corvane::desktop
