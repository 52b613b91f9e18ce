#include "webserver/tls/local_ca.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"
#include "webserver/tls/tls_test_support.h"

namespace corvane::webserver::tls {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::shell;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// openssl's "SHA256 Fingerprint=AB:CD:..." in our form.
std::string openssl_fingerprint(const fs::path& cert) {
  auto r = shell("openssl x509 -noout -fingerprint -sha256 -in " + quoted(cert.string()));
  EXPECT_EQ(r.status, 0) << r.out;
  std::string hex = r.out.substr(r.out.find('=') + 1);
  std::string out = "sha256:";
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
  }
  return out;
}

class LocalCaTest : public testing::Test {
 protected:
  fs::path dir() const { return root_ / "cache" / "corvane" / "tls"; }
  fs::path cert() const { return dir() / "ca-cert.pem"; }
  fs::path key() const { return dir() / "ca-key.pem"; }
  corvane::test::TempDir root_;
};

TEST_F(LocalCaTest, FirstStartCreatesPrivateFilesAndLaterStartsReuseThem) {
  const mode_t old_mask = ::umask(0);  // the modes must not depend on the caller's mask
  auto ca = load_or_create_ca(dir());
  ::umask(old_mask);
  ASSERT_TRUE(ca) << ca.error().full();
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(key()), 0600u);
  EXPECT_EQ(mode_of(cert()), 0644u);
  EXPECT_EQ(ca->cert_pem, read(cert()));
  EXPECT_TRUE(read(key()).starts_with("-----BEGIN PRIVATE KEY-----\n"));  // PKCS#8
  for (const auto& e : fs::directory_iterator(dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "ca-cert.pem" || name == "ca-key.pem" || name == ".ca.lock") << name;
  }

  auto fingerprint = ca_fingerprint(dir());
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(fingerprint->size(), 71u);
  EXPECT_EQ(*fingerprint, openssl_fingerprint(cert()));

  const std::string key_before = read(key());
  auto again = load_or_create_ca(dir());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cert_pem, ca->cert_pem);
  EXPECT_EQ(read(key()), key_before);
  EXPECT_EQ(ca_fingerprint(dir()).value_or(""), *fingerprint);
}

TEST_F(LocalCaTest, CertificateIsALimitedCa) {
  ASSERT_TRUE(load_or_create_ca(dir()));
  auto r = shell("openssl x509 -noout -text -in " + quoted(cert().string()));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* want :
       {"Issuer: CN = Corvane Local CA", "Subject: CN = Corvane Local CA", "Not Before: Jan  1 00:00:00 2020 GMT",
        "Not After : Jan  1 00:00:00 2035 GMT", "Signature Algorithm: ecdsa-with-SHA256", "NIST CURVE: P-256",
        "X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0",
        "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign\n"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("Subject Alternative Name"), std::string::npos);
  EXPECT_EQ(r.out.find("Digital Signature"), std::string::npos);
}

TEST_F(LocalCaTest, EitherFileMissingMakesANewCa) {
  for (const char* gone : {"ca-key.pem", "ca-cert.pem"}) {
    SCOPED_TRACE(gone);
    ASSERT_TRUE(load_or_create_ca(dir()));
    const std::string before = ca_fingerprint(dir()).value_or("");
    const std::string key_before = read(key());
    fs::remove(dir() / gone);
    auto made = load_or_create_ca(dir());
    ASSERT_TRUE(made) << made.error().full();
    EXPECT_NE(ca_fingerprint(dir()).value_or(before), before);
    EXPECT_NE(read(key()), key_before);
    EXPECT_EQ(mode_of(key()), 0600u);
    // The new pair belongs together.
    auto from_cert = shell("openssl x509 -noout -pubkey -in " + quoted(cert().string()));
    auto from_key = shell("openssl pkey -pubout -in " + quoted(key().string()));
    EXPECT_EQ(from_cert.status, 0);
    EXPECT_EQ(from_cert.out, from_key.out);
    EXPECT_TRUE(load_ca(dir()));
  }
}

TEST_F(LocalCaTest, BrokenOrForeignFilesAreErrorsAndStayAsTheyAre) {
  ASSERT_TRUE(load_or_create_ca(dir()));
  const std::string good_cert = read(cert());
  const std::string good_key = read(key());

  std::ofstream(key()) << "-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n";
  auto broken = load_or_create_ca(dir());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "CA private key did not parse");
  EXPECT_EQ(read(cert()), good_cert);  // nothing is regenerated

  // A certificate of another CA beside the key never signs anything.
  corvane::test::TempDir other;
  ASSERT_TRUE(load_or_create_ca(other.path()));
  std::ofstream(key()) << good_key;
  fs::copy_file(other / "ca-cert.pem", cert(), fs::copy_options::overwrite_existing);
  auto foreign = load_or_create_ca(dir());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            "the CA certificate " + cert().string() + " does not belong to the key " + key().string());

  std::ofstream(cert()) << "garbage";
  auto bad_cert = load_ca(dir());
  ASSERT_FALSE(bad_cert);
  EXPECT_EQ(bad_cert.error().message(), "CA certificate PEM did not parse");
  auto bad_print = ca_fingerprint(dir());
  ASSERT_FALSE(bad_print);
  EXPECT_EQ(bad_print.error().message(), "CA certificate PEM did not parse");
}

TEST_F(LocalCaTest, AKeyOthersCanReadIsRefused) {
  ASSERT_TRUE(load_or_create_ca(dir()));
  const std::string good_key = read(key());
  fs::permissions(key(), fs::perms(0640));
  for (int i = 0; i < 2; ++i) {
    auto loaded = i == 0 ? load_or_create_ca(dir()) : load_ca(dir());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "the CA key " + key().string() +
                                            " is not private to this user (mode 0640); make it so (chmod 600) or "
                                            "remove the folder to make a new CA");
  }
  EXPECT_EQ(read(key()), good_key);  // left as it is
  fs::permissions(key(), fs::perms(0600));
  EXPECT_TRUE(load_ca(dir()));
}

TEST_F(LocalCaTest, LoadingNeverCreates) {
  auto none = load_ca(dir());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "reading " + cert().string());
  EXPECT_FALSE(ca_fingerprint(dir()));
  EXPECT_FALSE(fs::exists(dir()));

  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms(0755));
  std::ofstream(cert()) << "only a certificate";
  EXPECT_FALSE(load_ca(dir()));
  EXPECT_EQ(read(cert()), "only a certificate");
  EXPECT_FALSE(fs::exists(key()));

  // Creation tightens a folder made by someone else's mask.
  ASSERT_TRUE(load_or_create_ca(dir()));
  EXPECT_EQ(mode_of(dir()), 0700u);
}

TEST_F(LocalCaTest, ConcurrentFirstStartsMakeOneCa) {
  std::vector<std::expected<LocalCa, util::Error>> results(4, std::unexpected(util::Error("not run")));
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, this] { r = load_or_create_ca(dir()); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->cert_pem, read(cert()));
  }
}

TEST(WritePrivate, NeverThroughWhatLiesThere) {
  corvane::test::TempDir dir;
  std::ofstream(dir / "victim") << "precious";
  fs::create_symlink(dir / "victim", dir / "link");
  auto r = write_private(dir / "link", "secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(read(dir / "victim"), "precious");
  ASSERT_TRUE(write_private(dir / "new", "secret"));
  EXPECT_EQ(mode_of(dir / "new"), 0600u);
  EXPECT_FALSE(write_private(dir / "new", "again"));
  EXPECT_EQ(read(dir / "new"), "secret");
}

TEST(DerFingerprint, Form) {
  const unsigned char empty[1] = {0};
  EXPECT_EQ(der_fingerprint(std::span<const unsigned char>(empty, 0)),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace corvane::webserver::tls
