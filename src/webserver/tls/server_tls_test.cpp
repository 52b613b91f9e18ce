/*
 * Checks the local CA, the leaves it signs and the server's TLS context in three ways: with the
 * openssl command line tool, with handshakes between two endpoints in memory, and with one real
 * connection on loopback. The fixture makes a CA in a temporary directory before each test; a test
 * then signs leaves with it directly or lets server_config() work on the same directory.
 * Certificates reach the tool as files there. The openssl tool must be on the path, and several
 * checks compare its printed text exactly.
 */
#include "webserver/tls/server_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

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

// Covers an IPv4 literal, an IPv6 literal and DNS names. The order matters: the text check below
// expects the subjectAltName entries in this order.
const std::vector<std::string> kNames{"127.0.0.1", "192.168.1.20", "::1", "box.local", "localhost"};

class ServerTls : public testing::Test {
 protected:
  void SetUp() override {
    auto ca = load_or_create_ca(dir_.path());
    // A fatal failure here makes gtest skip the test body, so tests may use ca_ without checking
    // it.
    ASSERT_TRUE(ca) << ca.error().full();
    ca_ = *ca;
  }
  // The stream is a temporary that is flushed and closed at the end of its statement, so the file
  // is complete before a command reads it. Saving under the same name replaces the file.
  fs::path save(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  std::string ca_file() const { return quoted(ca_cert_path(dir_.path()).string()); }

  corvane::test::TempDir dir_;
  LocalCa ca_;
};

TEST_F(ServerTls, LeafChainsToTheStoredCaWithTheNamesGiven) {
  auto leaf = issue_leaf(ca_, kNames);
  ASSERT_TRUE(leaf) << leaf.error().full();
  const std::string path = quoted(save("leaf.pem", leaf->cert_pem).string());

  // With the purpose given, the tool checks the key usages and the CA flag for a TLS server as
  // well as the signature chain.
  auto verified = shell("openssl verify -CAfile " + ca_file() + " -purpose sslserver " + path);
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find(": OK"), std::string::npos) << verified.out;
  for (const std::string check :
       {"-verify_hostname box.local", "-verify_hostname localhost", "-verify_ip 192.168.1.20", "-verify_ip ::1"}) {
    auto r = shell("openssl verify -CAfile " + ca_file() + " " + check + " " + path);
    EXPECT_EQ(r.status, 0) << check << ": " << r.out;
  }
  // The counterpart of the loop above: a check that accepted every name would pass there and fail
  // here.
  auto other = shell("openssl verify -CAfile " + ca_file() + " -verify_hostname other.local " + path);
  EXPECT_NE(other.status, 0) << other.out;

  auto text = shell("openssl x509 -noout -text -in " + path);
  ASSERT_EQ(text.status, 0);
  // The tool prints ::1 in its full form, 0:0:0:0:0:0:0:1. The newline straight after each usage
  // makes the check fail if a second usage is listed on that line.
  for (const char* want :
       {"Issuer: CN = Corvane Local CA", "Subject: CN = Corvane",
        "IP Address:127.0.0.1, IP Address:192.168.1.20, IP Address:0:0:0:0:0:0:0:1, "
        "DNS:box.local, DNS:localhost",
        "X509v3 Key Usage: critical\n                Digital Signature\n",
        "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n", "CA:FALSE"}) {
    EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
  }

  // Another leaf: a new key, the same CA.
  auto second = issue_leaf(ca_, kNames);
  ASSERT_TRUE(second);
  EXPECT_NE(second->key_pem, leaf->key_pem);
  EXPECT_EQ(
      shell("openssl verify -CAfile " + ca_file() + " " + quoted(save("second.pem", second->cert_pem).string())).status,
      0);
}

TEST_F(ServerTls, LeafValidity) {
  // A fixed clock makes the dates exact: one day before 2026-06-01 12:00 is May 31 2026, and 365
  // days after it is June 1 2027, as no February 29 lies between. The tool pads the day to two
  // columns, hence the two blanks in "Jun  1".
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} + std::chrono::hours(12);
  auto leaf = issue_leaf(ca_, kNames, now);
  ASSERT_TRUE(leaf);
  auto r = shell("openssl x509 -noout -startdate -enddate -in " + quoted(save("leaf.pem", leaf->cert_pem).string()));
  EXPECT_EQ(r.out, "notBefore=May 31 12:00:00 2026 GMT\nnotAfter=Jun  1 12:00:00 2027 GMT\n");
}

TEST_F(ServerTls, NamesACertificateCannotCarry) {
  // In turn: bytes outside ASCII, a blank, an empty name, and a comma that extension syntax would
  // read as the start of another entry. The good name "localhost" comes first, so one bad name
  // must fail the whole leaf.
  for (const std::string bad : {"h\xc3\xa9llo.local", "a b", "", "a,DNS:evil"}) {
    SCOPED_TRACE(bad);
    auto leaf = issue_leaf(ca_, std::vector<std::string>{"localhost", bad});
    ASSERT_FALSE(leaf);
    EXPECT_EQ(leaf.error().message(), "building leaf certificate params");
  }
}

// Drives a handshake between two SSL objects through memory.
bool handshake(SSL* client, SSL* server) {
  // Each round lets both sides go as far as the bytes at hand allow. WANT_READ only means waiting
  // for the peer; another error ends the attempt. The bound of 100 rounds turns a pair that never
  // finishes into a false instead of a hang. A side that is done returns 1 again, so it may wait
  // for the other.
  for (int i = 0; i < 100; ++i) {
    const int c = SSL_do_handshake(client);
    const int s = SSL_do_handshake(server);
    if (c == 1 && s == 1) return true;
    if (c <= 0 && SSL_get_error(client, c) != SSL_ERROR_WANT_READ) return false;
    if (s <= 0 && SSL_get_error(server, s) != SSL_ERROR_WANT_READ) return false;
  }
  return false;
}

using SslPtr = std::unique_ptr<SSL, void (*)(SSL*)>;

// A client and a server of these contexts joined through memory.
std::pair<SslPtr, SslPtr> joined(SSL_CTX* client_ctx, SSL_CTX* server_ctx) {
  SslPtr client(SSL_new(client_ctx), SSL_free);
  SslPtr server(SSL_new(server_ctx), SSL_free);
  BIO* a = nullptr;
  BIO* b = nullptr;
  // A size of 0 picks OpenSSL's default buffer. What is written to one half is read from the
  // other.
  if (BIO_new_bio_pair(&a, 0, &b, 0) == 1) {
    // Passing the same BIO for reading and writing hands over a single reference, so each SSL owns
    // its half and SSL_free releases it.
    SSL_set_bio(client.get(), a, a);
    SSL_set_bio(server.get(), b, b);
  }
  // SSL_do_handshake() needs to know the side it plays, so the roles must be set before
  // handshake() runs.
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  return {std::move(client), std::move(server)};
}

TEST_F(ServerTls, ServerContextHandshakesWithAClientThatTrustsTheCa) {
  auto ctx = server_config(dir_.path(), kNames);
  ASSERT_TRUE(ctx) << ctx.error().full();

  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> client_ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_EQ(SSL_CTX_load_verify_locations(client_ctx.get(), ca_cert_path(dir_.path()).c_str(), nullptr), 1);
  // A client does not fail on an unverified certificate by default; this makes a broken chain or a
  // wrong name end the handshake.
  SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_PEER, nullptr);
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    // Lowering only the maximum is enough, as the two sides settle on the highest version they
    // share. The setting reaches only SSL objects made afterwards, so joined() must come later.
    SSL_CTX_set_max_proto_version(client_ctx.get(), version);
    auto [client, server] = joined(client_ctx.get(), ctx->get());
    // Makes the name part of the verification, so X509_V_OK below covers the host as well as the
    // chain.
    ASSERT_EQ(SSL_set1_host(client.get(), "box.local"), 1);
    ASSERT_TRUE(handshake(client.get(), server.get())) << ERR_error_string(ERR_get_error(), nullptr);
    EXPECT_EQ(SSL_get_verify_result(client.get()), X509_V_OK);
    EXPECT_EQ(SSL_version(client.get()), version);
    EXPECT_EQ(sk_X509_num(SSL_get_peer_cert_chain(client.get())), 1);  // the leaf alone
  }
  // A second start: a new leaf, the same CA.
  const std::string before = ca_fingerprint(dir_.path()).value_or("");
  // Without this, two failed fingerprints would both become "" and compare equal.
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(server_config(dir_.path(), kNames));
  EXPECT_EQ(ca_fingerprint(dir_.path()).value_or(""), before);
}

// TLS 1.2 only with an ephemeral key exchange and an AEAD cipher; nothing
// older than 1.2.
TEST_F(ServerTls, OnlyForwardSecretAeadSuitesUnderTls12) {
  auto ctx = server_config(dir_.path(), kNames);
  ASSERT_TRUE(ctx) << ctx.error().full();
  struct Case {
    int version;
    const char* suites;
    bool agrees;
  };
  // The cipher list governs TLS 1.2 and older only, so each client is also capped at its case's
  // version; otherwise TLS 1.3 could agree despite the list. The last client offers 1.0 and 1.1,
  // with the security level lowered so that its own settings do not rule them out.
  const Case cases[] = {
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA", false},  // CBC
      {TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384", false},               // no ephemeral key
      {TLS1_1_VERSION, "ALL:@SECLEVEL=0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suites);
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> client_ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_min_proto_version(client_ctx.get(), c.version == TLS1_1_VERSION ? TLS1_VERSION : c.version);
    SSL_CTX_set_max_proto_version(client_ctx.get(), c.version);
    ASSERT_EQ(SSL_CTX_set_cipher_list(client_ctx.get(), c.suites), 1);
    auto [client, server] = joined(client_ctx.get(), ctx->get());
    EXPECT_EQ(handshake(client.get(), server.get()), c.agrees);
    // A refused handshake leaves entries in the thread's OpenSSL error queue. SSL_get_error()
    // consults that queue, so they would distort the next case.
    ERR_clear_error();
  }
}

TEST_F(ServerTls, OpensslClientSeesOneLeafOnLoopback) {
  auto ctx = server_config(dir_.path(), kNames);
  ASSERT_TRUE(ctx);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so the kernel picks a free one; getsockname() below reads it back for the
  // client.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const int port = ntohs(addr.sin_port);

  // One connection, served within a bounded wait.
  std::thread server([&] {
    pollfd p{listener, POLLIN, 0};
    // If the client never connects, the thread gives up after 20 seconds, so join() returns.
    if (::poll(&p, 1, 20'000) != 1) return;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // Limits each read to 10 seconds, so a client that stalls in the handshake cannot hold the
    // thread.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx->get());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      SSL_write(ssl, "hello\n", 6);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  });
  // The shell helper gives the command an empty standard input, so the client does not wait for
  // typing; timeout ends it after 20 seconds at the latest. -showcerts prints each certificate the
  // server sent, which the count below relies on.
  auto r = shell("timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                 " -servername localhost -verify_return_error -showcerts -CAfile " + ca_file());
  // The thread uses the listener and ctx by reference, so it must end before either goes away.
  server.join();
  ::close(listener);
  EXPECT_NE(r.out.find("Verify return code: 0 (ok)"), std::string::npos) << r.out;
  std::size_t blocks = 0;
  for (std::size_t at = r.out.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = r.out.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++blocks;
  }
  // Two blocks would mean that the CA certificate was sent along with the leaf.
  EXPECT_EQ(blocks, 1u) << r.out;
  EXPECT_NE(r.out.find("subject=CN = Corvane"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace corvane::webserver::tls
