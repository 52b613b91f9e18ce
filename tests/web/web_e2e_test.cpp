// The web server of the built `corvane`, driven with curl: pages and the
// command list, the access token and its cookie, the request guards, a
// taken port and Ctrl-C. Every run gets a fresh home and a free port.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "live_program.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"
#include "webserver/assets/assets.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own home and the helpers to start a server in it. Servers are locals of the
// test, so they are destroyed, and killed if still running, before the fixture's members go.
class WebServer : public testing::Test {
 protected:
  void SetUp() override {
    env_ = fresh_home_env(home_.path());
    env_["CORVANE_NO_OPEN"] = "1";
  }

  // Call it before start() when the test needs a configuration; a test that skips it runs the
  // server without one. A second call replaces the file.
  void write_config(std::string_view text) {
    const auto file = home_ / "config" / "corvane" / "config.yaml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // Starts corvane in web mode on a free port and waits for its banner.
  std::unique_ptr<LiveProgram> start(std::vector<std::string> args = {},
                                     std::map<std::string, std::string> extra = {}) {
    // A copy, so the extra variables hold for this one start and do not reach later servers or
    // curl.
    auto env = env_;
    for (auto& [k, v] : extra) env[k] = v;
    // port_ is 0 at first, which asks the system for a free port. After a start it holds the port
    // taken, so a second start() in the same test binds the same one unless the test sets port_
    // back to 0.
    args.insert(args.begin(), {"--bind", bind_host_ + ":" + std::to_string(port_)});
    auto p = std::make_unique<LiveProgram>(CORVANE_BIN, args, env, (home_ / "work").string());
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. The test goes on with whatever server it got.
    EXPECT_TRUE(p->wait_for_err("(Ctrl+C to quit)")) << p->err();
    if (auto port = banner_port(p->err())) port_ = *port;
    return p;
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // curl's output: the response head and body (-i), or what -w asks for.
  Ran curl(std::vector<std::string> args) {
    // Put in front of the caller's arguments, so a later --max-time from the test replaces this
    // one.
    args.insert(args.begin(), {"-s", "--max-time", "10"});
    // A server started without a token guards itself with the user's own;
    // a test that sends a cookie of its own sends only that.
    if (std::find(args.begin(), args.end(), "-b") == args.end()) {
      // Without a token file this is empty and the request goes out with no cookie, which is how
      // the 401 checks work on servers started with a token of their own.
      const auto cookie = user_token_cookie(home_.path().string());
      args.insert(args.begin(), cookie.begin(), cookie.end());
    }
    return run_program("/usr/bin/curl", args, env_, home_.path().string(), 20s);
  }

  Ran openssl(std::vector<std::string> args) {
    return run_program("/usr/bin/openssl", args, env_, home_.path().string(), 20s);
  }

  // The server creates this folder when it runs with --tls; the tests only read, check or remove
  // what is in it.
  fs::path tls_dir() const { return home_ / "cache" / "corvane" / "tls"; }
  std::string ca_file() const { return (tls_dir() / "ca-cert.pem").string(); }

  // The certificates the HTTPS server sends, as `openssl s_client` shows
  // them (it is asked to verify them against the CA on the way).
  std::vector<std::string> served_chain() {
    // -verify_return_error turns a failed check against the CA into a failed handshake, so the
    // status expected below also proves the chain.
    auto shown = openssl({"s_client", "-connect", "127.0.0.1:" + std::to_string(port_), "-servername", "localhost",
                          "-showcerts", "-verify_return_error", "-CAfile", ca_file()});
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    // Base64 text has no '-', so [^-]+ cannot run past the end of one certificate into the next.
    static const std::regex kPem("-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----\n");
    std::vector<std::string> chain;
    for (std::sregex_iterator it(shown.out.begin(), shown.out.end(), kPem), end; it != end; ++it) {
      chain.push_back(it->str());
    }
    return chain;
  }

  // What the start-up line "🔑 CA fingerprint: " shows.
  static std::string banner_fingerprint(const std::string& err) {
    static const std::regex kLine("🔑 CA fingerprint: (\\S*)\n");
    // Gives an empty string when the line is absent, which the tests catch through the expected
    // length of 71.
    std::smatch m;
    return std::regex_search(err, m, kLine) ? m[1].str() : "";
  }

  // `openssl x509 -fingerprint -sha256` of the stored CA (or of `file`).
  std::string openssl_ca_fingerprint(std::string file = {}) {
    return openssl_fingerprint(file.empty() ? ca_file() : file);
  }

  // Returns the path as a string, ready to be an argument for openssl or curl. Saving under the
  // same name again overwrites the file.
  std::string save(const std::string& name, const std::string& text) {
    const auto path = home_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  // A missing file reads as an empty string, so comparing with a known text also fails when the
  // file is gone.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // lstat reports on a symbolic link itself rather than its target. The mask drops the file type
    // bits and keeps the permission and set-id bits; a missing path gives 0, which matches none of
    // the modes expected.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  test::TempDir home_;
  std::map<std::string, std::string> env_;
  std::string bind_host_ = "127.0.0.1";
  int port_ = 0;
};

TEST_F(WebServer, ServesThePageAndTheCommands) {
  auto server = start({}, {{"DISPLAY", ":0"}});  // no configuration: the browser shows set-up
  auto page = curl({"-i", url("/")});
  EXPECT_TRUE(page.out.starts_with("HTTP/1.1 200 OK\r\n")) << page.out;
  EXPECT_NE(page.out.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
  // The built client's page when it is embedded, else the stub page.
  if (webserver::assets::Assets::embedded().get("index.html")) {
    EXPECT_NE(page.out.find("Content-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(page.out.find("<title>Corvane</title>"), std::string::npos);
  } else {
    EXPECT_NE(page.out.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(page.out.find("<title>Corvane — Web UI not built</title>"), std::string::npos);
  }

  auto commands = curl({"-i", url("/commands")});
  EXPECT_NE(commands.out.find("Content-Type: application/json\r\n"), std::string::npos);
  // The text ends in a comma, so it fixes the first command and requires that another follows,
  // without listing them.
  EXPECT_NE(commands.out.find(R"([{"name":"help","description":"List available commands","takes_args":false},)"),
            std::string::npos)
      << commands.out;
  // A plain GET with no upgrade headers, sent while there is no configuration.
  EXPECT_EQ(curl({"-w", "%{http_code}", "-o", "/dev/null", url("/ws")}).out, "503");

  // A DNS name re-pointed at loopback is no name of this server.
  EXPECT_EQ(curl({"-w", "%{http_code}", "-o", "/dev/null", "-H", "Host: rebound.example:80", url("/")}).out, "403");
  // Bodies are capped.
  const auto big = home_ / "big.txt";
  // 2 << 20 is 2097152 bytes, twice the limit of 1048576 that the settings tests see in the
  // refusal text.
  std::ofstream(big) << std::string(2u << 20, 'x');
  // --data-binary makes this a POST, which this path otherwise answers with 404; the 413 shows
  // that the size is judged first.
  EXPECT_EQ(curl({"-w", "%{http_code}", "-o", "/dev/null", "-H", "Content-Type: text/plain", "--data-binary",
                  "@" + big.string(), url("/api/config")})
                .out,
            "413");
  // Status 0 means that the server ended by itself on the interrupt; wait() gives -1 for a death
  // by signal and no value after a timeout.
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
}

TEST_F(WebServer, TheTokenGuardsEveryRouteAndBecomesACookie) {
  write_config(test::kOneProfileConfig);
  // The space in the token makes encoding visible: the query and the cookie carry "se%20cret",
  // while the sign-in form takes the plain text and lets curl encode it.
  auto server = start({}, {{"CORVANE_WEB_TOKEN", "se cret"}});
  // Standard error is no terminal here: the banner's URL leaves the token out.
  EXPECT_NE(server->err().find("🌐 Corvane web UI: " + url("/") + "  (Ctrl+C to quit)\n"), std::string::npos)
      << server->err();
  EXPECT_EQ(server->err().find("token="), std::string::npos) << server->err();
  // Covers the page, a JSON route, the socket and the API. No user token is kept for a server
  // given its own, so curl sends no cookie here.
  for (const char* path : {"/", "/commands", "/ws", "/api/conversations"}) {
    auto r = curl({"-i", url(path)});
    EXPECT_TRUE(r.out.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << path << r.out;
    // The blank line ends the head, so the body must be exactly this word.
    EXPECT_TRUE(r.out.ends_with("\r\n\r\nunauthorized")) << r.out;
  }
  // A person asking for the page learns how to get in, and signs in by a
  // form; the loopback cookie outlives the browser.
  auto page = curl({"-i", "-H", "Accept: text/html", url("/")});
  EXPECT_TRUE(page.out.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << page.out;
  EXPECT_NE(page.out.find("The token is the one in CORVANE_WEB_TOKEN when this server was started."), std::string::npos)
      << page.out;
  // Max-Age is 30 days: 30 * 86400 = 2592000 seconds. The sign-in form and the token in the query
  // must both set this same cookie.
  const std::string lasting =
      "Set-Cookie: corvane_token=se%20cret; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000\r\n";
  auto signed_in = curl({"-i", "--data-urlencode", "token=se cret", url("/sign-in")});
  EXPECT_TRUE(signed_in.out.starts_with("HTTP/1.1 303 See Other\r\n")) << signed_in.out;
  EXPECT_NE(signed_in.out.find(lasting), std::string::npos) << signed_in.out;
  // The token without its space is a different token and must not pass.
  EXPECT_TRUE(curl({"-i", "--data-urlencode", "token=secret", url("/sign-in")}).out.starts_with("HTTP/1.1 401"));
  auto first = curl({"-i", url("/commands?token=se%20cret")});
  EXPECT_TRUE(first.out.starts_with("HTTP/1.1 200 OK\r\n")) << first.out;
  EXPECT_NE(first.out.find(lasting), std::string::npos) << first.out;
  // Passing -b keeps curl() from adding a cookie of its own, so this request stands on the given
  // one alone.
  auto again = curl({"-i", "-b", "corvane_token=se%20cret", url("/commands")});
  EXPECT_TRUE(again.out.starts_with("HTTP/1.1 200 OK\r\n")) << again.out;
  // A request let in by its cookie does not get the cookie set again.
  EXPECT_EQ(again.out.find("Set-Cookie"), std::string::npos);
  EXPECT_TRUE(curl({"-i", "-b", "corvane_token=wrong", url("/commands")}).out.starts_with("HTTP/1.1 401"));
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
}

TEST_F(WebServer, ASocketFromAnotherSiteIsRefused) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  // The headers of a WebSocket handshake. An accepted connection stays open, so the 2 second limit
  // is what ends curl; -w still prints the status after that.
  const std::vector<std::string> upgrade = {"-H",         "Connection: Upgrade",
                                            "-H",         "Upgrade: websocket",
                                            "-H",         "Sec-WebSocket-Version: 13",
                                            "-H",         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                            "--max-time", "2",
                                            "-o",         "/dev/null",
                                            "-w",         "%{http_code}"};
  // Copies the common arguments for each request, so one case's Origin does not leak into the
  // next.
  auto with = [&](std::vector<std::string> extra) {
    auto a = upgrade;
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(url("/ws"));
    return curl(a).out;
  };
  EXPECT_EQ(with({"-H", "Origin: http://evil.example"}), "403");
  // url("") has no path, which is the form of an Origin header: scheme, host and port.
  EXPECT_EQ(with({"-H", "Origin: " + url("")}), "101");
  // A client that sends no Origin, as programs other than browsers do, is accepted.
  EXPECT_EQ(with({}), "101");
  // A changing request from another site is refused too.
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H", "Origin: http://evil.example",
                  url("/api/conversations/x/kill")})
                .out,
            "403");
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
}

TEST_F(WebServer, ASecondInstanceOnTheSamePortEndsWithTheInUseText) {
  write_config(test::kOneProfileConfig);
  auto first = start();
  // port_ now holds the port the first server took, so the second is sent to an address that is
  // surely in use.
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  // run_program fits here because this instance is expected to end by itself; the first must stay
  // up until it has.
  auto second = run_program(CORVANE_BIN, {"--bind", address}, env_, (home_ / "work").string(), 30s);
  EXPECT_EQ(second.status, 1);
  // All of standard error is compared, so a further log line would fail the test too.
  EXPECT_EQ(second.err, "Error: " + address +
                            " is already in use — a Corvane service may already be running.\n"
                            "         Check with: corvane service status\n"
                            "         To use a different port, start with: corvane --bind 127.0.0.1:<port>\n");
  first->signal(SIGINT);
  EXPECT_EQ(first->wait(10s), 0);
}

TEST_F(WebServer, HttpsServesWithTheLocalCaAndHandsItOut) {
  write_config(test::kOneProfileConfig);
  auto server = start({"--tls"}, {{"CORVANE_WEB_TOKEN", "t"}});
  // start() waits only for the line with the address; the fingerprint is awaited separately before
  // the output is copied.
  EXPECT_TRUE(server->wait_for_err("🔑 CA fingerprint: sha256:"));
  const std::string err = server->err();
  const std::string https = "https://127.0.0.1:" + std::to_string(port_);
  EXPECT_NE(err.find("🔒 Corvane web UI (HTTPS): " + https + "/  (Ctrl+C to quit)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("   iOS: after installing, enable it under Settings → General → About → Certificate Trust "
                     "Settings.\n"),
            std::string::npos);
  EXPECT_NE(err.find("   CA stored at " + tls_dir().string() + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("🔑 CA fingerprint: sha256:"), std::string::npos);
  // Handing this file to curl as --cacert means that the requests below succeed only if the
  // server's certificate verifies against the stored CA.
  const std::string ca = ca_file();
  // The CA download needs no token; everything else does, and the
  // cookie is Secure.
  auto cert = curl({"-i", "--cacert", ca, https + "/corvane-ca.crt"});
  EXPECT_TRUE(cert.out.starts_with("HTTP/1.1 200 OK\r\n")) << cert.out;
  EXPECT_NE(cert.out.find("Content-Disposition: attachment; filename=\"corvane-ca.crt\"\r\n"), std::string::npos);
  EXPECT_NE(cert.out.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  // curl() finds no kept token, as this server was given one, so the request carries none.
  EXPECT_EQ(curl({"--cacert", ca, "-o", "/dev/null", "-w", "%{http_code}", https + "/commands"}).out, "401");
  auto first = curl({"-i", "--cacert", ca, https + "/commands?token=t"});
  // The same cookie as over plain HTTP, with Secure added at the end.
  EXPECT_NE(
      first.out.find("Set-Cookie: corvane_token=t; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000; Secure\r\n"),
      std::string::npos)
      << first.out;
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
}

// The leaf the running server sends chains to the stored CA and carries
// every name asked for; the CA, its private files and its fingerprint
// outlive a restart while the leaf is new each time.
TEST_F(WebServer, HttpsLeafChainsToTheStoredCaWhichARestartKeeps) {
  write_config(test::kOneProfileConfig);
  // One DNS name and one IP address, because a certificate records them as different kinds of
  // entry.
  const std::vector<std::string> args = {"--tls", "--tls-name", "box.example", "--tls-name", "10.9.8.7"};
  auto server = start(args);
  ASSERT_TRUE(server->wait_for_err("🔑 CA fingerprint: sha256:")) << server->err();
  // The folder is open to its owner alone and the key is readable and writable by its owner alone.
  EXPECT_EQ(mode_of(tls_dir()), 0700u);
  EXPECT_EQ(mode_of(tls_dir() / "ca-key.pem"), 0600u);
  const std::string fingerprint = banner_fingerprint(server->err());
  // "sha256:" is 7 characters and the digest 64 hex digits, 71 together.
  EXPECT_EQ(fingerprint.size(), 71u) << server->err();
  EXPECT_EQ(fingerprint, openssl_ca_fingerprint());
  // Kept to compare with the file after the restart.
  const std::string ca_pem = read(ca_file());

  const auto chain = served_chain();
  ASSERT_EQ(chain.size(), 1u);  // the leaf alone, never the CA
  EXPECT_NE(chain[0], ca_pem);
  const std::string leaf = save("leaf.pem", chain[0]);
  // -purpose sslserver also checks that the leaf may be used by a server, which a plain chain
  // check does not.
  auto verified = openssl({"verify", "-CAfile", ca_file(), "-purpose", "sslserver", leaf});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out, leaf + ": OK\n");
  auto shown = openssl({"x509", "-in", leaf, "-noout", "-subject", "-ext", "subjectAltName"});
  EXPECT_NE(shown.out.find("subject=CN = Corvane\n"), std::string::npos) << shown.out;
  // The two names asked for, then three the server adds unasked. openssl prints ::1 in its long
  // form, hence the last entry.
  for (const char* san : {"DNS:box.example", "IP Address:10.9.8.7", "DNS:localhost", "IP Address:127.0.0.1",
                          "IP Address:0:0:0:0:0:0:0:1"}) {
    EXPECT_NE(shown.out.find(san), std::string::npos) << san << "\n" << shown.out;
  }
  for (std::vector<std::string> check : {std::vector<std::string>{"-verify_hostname", "box.example"},
                                         {"-verify_ip", "10.9.8.7"},
                                         {"-verify_hostname", "localhost"}}) {
    // After this insert the list reads verify, -CAfile, the CA file, the option, the name; so
    // check[4] in the message below is the name under test.
    check.insert(check.begin(), {"verify", "-CAfile", ca_file()});
    check.push_back(leaf);
    EXPECT_EQ(openssl(check).status, 0) << check[4];
  }
  // A name that was never asked for must fail, which shows that the checks above really compare
  // names.
  EXPECT_NE(openssl({"verify", "-CAfile", ca_file(), "-verify_hostname", "other.example", leaf}).status, 0);
  server->signal(SIGINT);
  // The first server must be gone before the next start, since port_ still holds its port and the
  // second one binds the same.
  ASSERT_EQ(server->wait(10s), 0);

  auto again = start(args);
  ASSERT_TRUE(again->wait_for_err("🔑 CA fingerprint: sha256:")) << again->err();
  // Same fingerprint and same file contents: the restart reused the stored CA.
  EXPECT_EQ(banner_fingerprint(again->err()), fingerprint);
  EXPECT_EQ(read(ca_file()), ca_pem);
  EXPECT_EQ(mode_of(tls_dir() / "ca-key.pem"), 0600u);
  const auto second = served_chain();
  ASSERT_EQ(second.size(), 1u);
  // The leaf differs from the one before the restart, yet it must still verify against the
  // unchanged CA.
  EXPECT_NE(second[0], chain[0]);
  EXPECT_EQ(openssl({"verify", "-CAfile", ca_file(), save("leaf2.pem", second[0])}).status, 0);
  // The download hands out the very file whose fingerprint was shown.
  EXPECT_EQ(curl({"--cacert", ca_file(), "https://127.0.0.1:" + std::to_string(port_) + "/corvane-ca.crt"}).out,
            ca_pem);
  again->signal(SIGINT);
  EXPECT_EQ(again->wait(10s), 0);
}

// The download only reads the CA: with its files gone it answers an
// error rather than making a CA other than the one this server signs with.
TEST_F(WebServer, TheCaDownloadNeverMakesACa) {
  write_config(test::kOneProfileConfig);
  auto server = start({"--tls"});
  ASSERT_TRUE(server->wait_for_err("🔑 CA fingerprint: sha256:")) << server->err();
  const std::string ca_pem = read(ca_file());
  // The copy lies outside the TLS folder, because curl still needs the CA to verify the server
  // after the stored files are removed.
  const std::string ca = save("trusted-ca.pem", ca_pem);
  fs::remove(tls_dir() / "ca-cert.pem");
  fs::remove(tls_dir() / "ca-key.pem");
  auto r = curl({"-i", "--cacert", ca, "https://127.0.0.1:" + std::to_string(port_) + "/corvane-ca.crt"});
  EXPECT_TRUE(r.out.starts_with("HTTP/1.1 500 ")) << r.out;
  // Neither file may come back: a CA made now would not be the one that signed the leaf in use.
  EXPECT_FALSE(fs::exists(tls_dir() / "ca-cert.pem"));
  EXPECT_FALSE(fs::exists(tls_dir() / "ca-key.pem"));
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
}

// Pairing links for other devices: every link names this server, carries
// the token and the fingerprint of the very CA the server hands out.
TEST_F(WebServer, PairingLinksCarryTheServedCaFingerprint) {
  write_config(test::kOneProfileConfig);
  // Listening on all interfaces gives the server addresses that another device can reach; the
  // requests below still go through loopback.
  bind_host_ = "0.0.0.0";
  auto server = start({"--tls", "--token", "t"});
  ASSERT_TRUE(server->wait_for_err("🔑 CA fingerprint: sha256:")) << server->err();
  const std::string https = "https://127.0.0.1:" + std::to_string(port_);
  // Saves what the download route sent, so the fingerprint is computed from the served bytes and
  // not from the file on disk.
  const std::string served = save("served-ca.crt", curl({"--cacert", ca_file(), https + "/corvane-ca.crt"}).out);
  const std::string fingerprint = openssl_ca_fingerprint(served);
  // The prefix of 7 and 64 hex digits; an empty result from a failed openssl stops the test here.
  ASSERT_EQ(fingerprint.size(), 7u + 64u) << fingerprint;

  EXPECT_EQ(curl({"--cacert", ca_file(), "-o", "/dev/null", "-w", "%{http_code}", https + "/api/pairing"}).out, "401");
  auto r = curl({"--cacert", ca_file(), "-w", "\n%{http_code} %{content_type}", https + "/api/pairing?token=t"});
  ASSERT_TRUE(r.out.ends_with("\n200 application/json")) << r.out;
  // The status line added by -w comes after the last newline, so cutting there leaves the JSON
  // alone.
  const auto reply = nlohmann::json::parse(r.out.substr(0, r.out.rfind('\n')));
  ASSERT_EQ(reply.size(), 1u);
  const auto& links = reply.at("Available").at("links");
  // With no links the loop below would check nothing and the test would pass without proof.
  ASSERT_FALSE(links.empty()) << reply;
  // Group 1 is the host and group 2 the fingerprint. regex_match needs the whole link to fit, so
  // an extra parameter fails.
  const std::regex kLink("https://([^/]+):" + std::to_string(port_) + "/\\?token=t&ca=(sha256:[0-9a-f]{64})");
  for (const auto& link : links) {
    std::smatch m;
    const std::string text = link.get<std::string>();
    ASSERT_TRUE(std::regex_match(text, m, kLink)) << text;
    EXPECT_EQ(m[2].str(), fingerprint);
    // A loopback host in a link would lead another device back to itself.
    for (const char* loopback : {"localhost", "127.0.0.1", "[::1]"}) EXPECT_NE(m[1].str(), loopback);
  }
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
}

TEST_F(WebServer, PairingIsRefusedWhileAProfileIsPinned) {
  write_config(test::kOneProfileConfig);
  bind_host_ = "0.0.0.0";
  // Same set-up as the test before plus --profile, so the refusal comes from the pinned profile.
  auto server = start({"--tls", "--token", "t", "--profile", "work"});
  ASSERT_TRUE(server->wait_for_err("🔑 CA fingerprint: sha256:")) << server->err();
  // The token is right, so this 403 is not about access.
  EXPECT_EQ(curl({"--cacert", ca_file(), "-w", "\n%{http_code}",
                  "https://127.0.0.1:" + std::to_string(port_) + "/api/pairing?token=t"})
                .out,
            R"({"error":"Settings are disabled while Corvane runs with --profile work."})"
            "\n403");
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
}

// The system routes before any configuration exists: the install copies
// this program into the fresh home, the service routes check what they are
// asked before anything runs, and a systemctl of the test's own stands
// first on PATH so no real service manager is ever asked.
TEST_F(WebServer, SystemRoutesInstallIntoTheHomeAndRefuseBadServiceRequests) {
  const fs::path bin = home_ / "fakebin";
  fs::create_directories(bin);
  const fs::path asked = home_ / "systemctl-asked";
  // The script notes its arguments in a file and prints "inactive"; whether that file exists tells
  // if it was ever run.
  std::ofstream(bin / "systemctl") << "#!/bin/sh\necho \"$@\" >> '" << asked.string() << "'\necho inactive\n";
  // Sets mode 0700; without the execute bit the search through PATH would pass over the script.
  fs::permissions(bin / "systemctl", fs::perms::owner_all);
  // A windowed session without a configuration starts the web set-up.
  auto server = start({"--token", "t"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"DISPLAY", ":0"}});
  // Returns "{body}\n{status}". `extra` carries the content type and other headers; without it
  // curl labels the body as form data.
  const auto post = [&](const std::string& path, const std::string& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-X", "POST", "--data-binary", body, "-w", "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url(path));
    return curl(args).out;
  };
  // The charset parameter is there on purpose: the routes must accept JSON with one.
  const std::vector<std::string> json_type = {"-H", "Content-Type: application/json; charset=utf-8"};

  // The removed set-up routes, whatever the body.
  const std::string gone =
      R"({"error":"the /api/setup routes were removed in 0.24 — use /api/settings and /api/system/*"})";
  EXPECT_EQ(curl({"-w", "\n%{http_code}", url("/api/setup?token=t")}).out, gone + "\n404");
  // The body is neither JSON nor labelled as such, yet the answer is the same 404 text, so the
  // path is judged before the content.
  EXPECT_EQ(post("/api/setup/config?token=t", "x", {"-H", "Content-Type: text/plain"}), gone + "\n404");
  EXPECT_EQ(curl({"-X", "DELETE", "-w", "\n%{http_code}", url("/api/setup/service?token=t")}).out, gone + "\n404");

  // They change the machine: the token and the Origin rule hold.
  const fs::path target = home_ / ".local" / "bin" / "corvane";
  // Nothing in this request carries the token, so it stops at the access check.
  EXPECT_EQ(post("/api/system/install", "{}", json_type), "unauthorized\n401");
  auto foreign = json_type;
  foreign.insert(foreign.end(), {"-H", "Origin: http://evil.example"});
  // Right token and right content type, so the foreign Origin alone causes the 403.
  EXPECT_TRUE(post("/api/system/install?token=t", "{}", foreign).ends_with("\n403"));
  // No content type is passed, so curl's default for form data goes out and is refused.
  EXPECT_EQ(post("/api/system/install?token=t", "{}"), R"({"error":"Content-Type must be application/json"})"
                                                       "\n415");
  // None of the three refused requests may have installed anything.
  EXPECT_FALSE(fs::exists(target));

  const std::string first = post("/api/system/install?token=t", "{}", json_type);
  ASSERT_TRUE(first.ends_with("\n200")) << first;
  const auto installed = nlohmann::json::parse(first.substr(0, first.rfind('\n')));
  EXPECT_EQ(installed["action"], "installed");
  // The expected path is made canonical, with links resolved, so it matches even if the build
  // folder is reached through a link.
  EXPECT_EQ(installed["source"], fs::canonical(CORVANE_BIN).string());
  EXPECT_EQ(installed["target"], target.string());
  EXPECT_EQ(installed["path"]["status"], "absent");
  EXPECT_EQ(installed["notes"].size(), 1u);
  // Equal sizes stand in for a comparison of the bytes, enough to catch a copy cut short.
  EXPECT_EQ(fs::file_size(target), fs::file_size(CORVANE_BIN));
  // 0100 is the owner's execute bit.
  EXPECT_NE(mode_of(target) & 0100, 0u);
  // The target now exists, so the same request reports "replaced". The body null is accepted like
  // {}.
  const std::string again = post("/api/system/install?token=t", "null", json_type);
  EXPECT_EQ(nlohmann::json::parse(again.substr(0, again.rfind('\n')))["action"], "replaced") << again;

  struct Case {
    std::string body, answer;
  };
  // The j delimiter is needed where the text itself holds )", which would end a plain raw string.
  // The third case has no op and is refused for its bind; the fourth shows that a token of blanks
  // counts as none.
  const Case cases[] = {
      {R"({"op":"restart"})",
       R"j({"error":"unknown service op: \"restart\" (expected install, status, or uninstall)"})j"
       "\n422"},
      {"[1]", R"({"error":"expected `op` in {status,install,uninstall}"})"
              "\n422"},
      {R"({"bind":"localhost:80"})", R"({"error":"bind is not a valid SocketAddr: invalid socket address syntax"})"
                                     "\n422"},
      {R"({"op":"install","bind":"0.0.0.0:7823","token":"  "})",
       R"j({"error":"refusing to plan a service on non-loopback 0.0.0.0:7823: a token is required (set --token or CORVANE_WEB_TOKEN)"})j"
       "\n422"},
      {"", "\n400"},
  };
  for (const auto& c : cases) {
    const std::string answer = post("/api/system/service?token=t", c.body, json_type);
    // For an empty body the rest of the message is the parser's own wording, so only its start and
    // the status are compared.
    if (c.body.empty()) {
      EXPECT_TRUE(answer.starts_with(R"({"error":"body is not valid JSON: )")) << answer;
      EXPECT_TRUE(answer.ends_with(c.answer)) << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.body;
    }
  }

  // Only a status is asked for real; without a user manager it is 501.
  const std::string status = curl({"-w", "\n%{http_code}", url("/api/system/service?token=t")}).out;
  // The outcome depends on the machine running the test, so this folder decides which of the two
  // answers to expect.
  if (!fs::exists("/run/systemd/user")) {
    ASSERT_TRUE(status.ends_with("\n501")) << status;
    const auto body = nlohmann::json::parse(status.substr(0, status.rfind('\n')));
    EXPECT_TRUE(body["error"].get<std::string>().starts_with("no systemd user session here")) << body;
    EXPECT_FALSE(body.contains("problems"));
  } else {
    EXPECT_TRUE(status.ends_with("\n200")) << status;
  }
  // The file appears only if the script ran; its contents, the arguments used, go into the failure
  // text.
  EXPECT_FALSE(fs::exists(asked)) << read(asked);
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
}

TEST_F(WebServer, AZeroReaperPeriodIsRefused) {
  // The rest of the configuration is the one the other tests start with, so the zero alone is to
  // blame for the refusal.
  write_config(test::kOneProfileConfig + "general:\n  web: {reaper_tick_secs: 0}\n");
  // The program must end by itself with an error, so no LiveProgram is needed; the 30 seconds
  // bound a wrongly accepted value.
  auto ran = run_program(CORVANE_BIN, {"--bind", "127.0.0.1:0"}, env_, (home_ / "work").string(), 30s);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "Error: general.web.reaper_tick_secs must be at least 1 — it is how often idle sessions are looked for\n");
}

TEST_F(WebServer, CtrlCEndsItWhileAClientHoldsAConnection) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  // A connection that never finishes its request.
  std::thread holder([&] { (void)curl({"--max-time", "15", "-o", "/dev/null", url("/api/notify/stream")}); });
  // Announces 100 bytes and sends one, so the server is left waiting for a body that does not
  // come.
  std::thread slow([&] {
    (void)curl(
        {"--max-time", "15", "-o", "/dev/null", "-H", "Content-Length: 100", "--data-binary", "x", url("/api/config")});
  });
  // Gives both requests time to reach the server; an earlier signal would find no connection held.
  std::this_thread::sleep_for(300ms);
  server->signal(SIGINT);
  // The grace is 3 seconds; a server that waited for the client would
  // still be running after 8.
  EXPECT_EQ(server->wait(8s), 0) << server->err();
  // Both threads must be joined before they are destroyed, or the process is terminated. curl's
  // limit of 15 seconds bounds the wait.
  holder.join();
  slow.join();
}

// The configuration routes: the snapshot's key order, a GET then a PUT
// with its digest, a stale digest, two saves from one base at once, and
// the body cap, two servers saving at once.
class SettingsRoutes : public WebServer {
 protected:
  // A PUT of `body` (a JSON text, through a file so any size fits):
  // "{status}\n{body}".
  std::string put(const std::string& body, const std::string& name = "body.json") {
    // `name` picks the file that holds the body, so two saves running at once must pass different
    // names.
    const auto file = home_ / name;
    std::ofstream(file, std::ios::binary) << body;
    return curl({"-X", "PUT", "-H", "Content-Type: application/json", "--data-binary", "@" + file.string(), "-w",
                 "\n%{http_code}", url("/api/config")})
        .out;
  }
  static std::string save_body(const std::string& text, const nlohmann::json& base) {
    // `base` is the digest the edit started from; it may also be null, which is sent as a JSON
    // null.
    return nlohmann::json({{"scope", "global"}, {"text", text}, {"base_sha256", base}}).dump();
  }
  fs::path global() const { return home_ / "config" / "corvane" / "config.yaml"; }
};

TEST_F(SettingsRoutes, TheSnapshotKeysComeInByteOrder) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  const std::string body = curl({url("/api/settings")}).out;
  const auto snap = nlohmann::json::parse(body);
  // Listed in byte order, as the test expects to meet them in the text. nlohmann sorts keys when
  // it parses, so the order is checked on the raw body.
  const std::vector<std::string> keys = {"boot",        "builtin_persona", "builtin_tools", "facts",
                                         "global_path", "legacy_layout",   "mcp_status",    "migrate_error",
                                         "needs_setup", "repo_exists",     "repo_path",     "settings_available",
                                         "skills",      "tab_names"};
  // The equal count rules out a key that is not in the list.
  EXPECT_EQ(snap.size(), keys.size());
  std::size_t at = 0;
  for (const auto& k : keys) {
    // Each search starts where the last key was found, so a key that comes too early is not found
    // and fails.
    const auto found = body.find("\"" + k + "\":", at);
    ASSERT_NE(found, std::string::npos) << k << " after " << at << " in " << body;
    at = found;
  }
  EXPECT_EQ(snap["global_path"], global().string());
  EXPECT_EQ(snap["needs_setup"], false);
  EXPECT_EQ(snap["repo_path"], (home_ / "work" / ".corvane" / "config.yaml").string());
  EXPECT_EQ(snap["boot"]["token_source"], "none");
  EXPECT_EQ(snap["boot"]["bind"], "127.0.0.1:" + std::to_string(port_));  // the port taken, not 0
  // POST is not the save route: the JSON 404.
  EXPECT_EQ(curl({"-X", "POST", "-w", "\n%{http_code}", url("/api/config")}).out, "{\"error\":\"not found\"}\n404");
}

TEST_F(SettingsRoutes, ASaveNeedsTheDigestItWasEditedFrom) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  // The text and its digest come from one answer, which is the pair a save has to build on.
  const auto got = nlohmann::json::parse(curl({url("/api/config?scope=global")}).out);
  ASSERT_EQ(got["text"], test::kOneProfileConfig);
  const std::string edited = test::kOneProfileConfig + "# edited\n";
  const std::string saved = put(save_body(edited, got["sha256"]));
  ASSERT_TRUE(saved.ends_with("\n200")) << saved;
  // The save keeps the former text beside the file and names that copy in its answer.
  EXPECT_EQ(nlohmann::json::parse(saved.substr(0, saved.rfind('\n')))["backup"], global().string() + ".bak");
  const auto again = nlohmann::json::parse(curl({url("/api/config?scope=global")}).out);
  EXPECT_EQ(again["text"], edited);
  // The digest read first is stale now.
  EXPECT_EQ(
      put(save_body("x: 1\n", got["sha256"])),
      nlohmann::json({{"error", global().string() +
                                    " changed on disk since you opened Settings — reload to see the new version."}})
              .dump() +
          "\n409");
  // Reading the file itself shows that the stale save left the first edit in place.
  std::ifstream in(global());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), edited);
}

TEST_F(SettingsRoutes, TwoSavesFromOneBaseAtOnceLetOneThrough) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  const auto got = nlohmann::json::parse(curl({url("/api/config?scope=global")}).out);
  // Each thread writes to its own string, and both are read only after the joins, so no lock is
  // needed.
  std::string a, b;
  std::thread first([&] { a = put(save_body(test::kOneProfileConfig + "# a\n", got["sha256"]), "a.json"); });
  std::thread second([&] { b = put(save_body(test::kOneProfileConfig + "# b\n", got["sha256"]), "b.json"); });
  first.join();
  second.join();
  // put() ends with a newline and the status, so the last three characters are the code.
  const std::string codes = a.substr(a.size() - 3) + b.substr(b.size() - 3);
  // Either save may win, but one must get 200 and the other 409. Two times 200 would mean that one
  // edit was silently lost.
  EXPECT_TRUE(codes == "200409" || codes == "409200") << a << "\n" << b;
}

// Two servers on one home save the global file 60 times each at once:
// every save is checked against the file as it is and lands whole, so
// the file is always one of the texts sent.
TEST_F(SettingsRoutes, TwoProcessesSavingAtOnceNeverLeaveABrokenFile) {
  write_config(test::kOneProfileConfig);
  auto one = start();
  int ports[2] = {port_, 0};
  // Back to 0 so that the second server takes a free port instead of the one the first still
  // holds.
  port_ = 0;
  auto two = start();
  ports[1] = port_;
  // The starting text belongs to the set because the file holds it until the first save lands.
  // With 2 * 60 texts added, the set has 121 entries.
  std::set<std::string> texts = {test::kOneProfileConfig};
  for (int p = 0; p < 2; ++p) {
    for (int n = 0; n < 60; ++n) {
      // The 204800 filler characters make a write long enough for a half-written file to be
      // noticed, and stay below the body limit of 1048576. The text must be built just as the
      // savers build it below.
      texts.insert(test::kOneProfileConfig + "# " + std::to_string(p) + "/" + std::to_string(n) +
                   std::string(200 * 1024, '#') + "\n");
    }
  }
  // Atomic because both savers change these counters while the main thread reads `running`.
  std::atomic<int> saved{0};
  std::atomic<int> running{2};
  std::vector<std::thread> savers;
  for (int p = 0; p < 2; ++p) {
    savers.emplace_back([&, p] {
      // Each saver talks to its own server; url() would send both to the second one, whose port is
      // in port_ now.
      const std::string base = "http://127.0.0.1:" + std::to_string(ports[p]);
      for (int n = 0; n < 60; ++n) {
        // The last argument turns off exceptions: a bad answer gives a discarded value, and a null
        // digest is sent instead. An exception leaving a thread would end the whole test program.
        const auto got = nlohmann::json::parse(curl({base + "/api/config?scope=global"}).out, nullptr, false);
        const std::string text = test::kOneProfileConfig + "# " + std::to_string(p) + "/" + std::to_string(n) +
                                 std::string(200 * 1024, '#') + "\n";
        // One body file per saver, so neither overwrites what the other is sending.
        const auto file = home_ / ("save" + std::to_string(p) + ".json");
        std::ofstream(file, std::ios::binary) << save_body(text, got.is_object() ? got["sha256"] : nlohmann::json());
        const std::string code =
            curl({"-X", "PUT", "-H", "Content-Type: application/json", "--data-binary", "@" + file.string(), "-o",
                  "/dev/null", "-w", "%{http_code}", base + "/api/config"})
                .out;
        // A save may well lose against the other server's and be refused as stale, so only the
        // accepted ones are counted.
        if (code == "200") ++saved;
      }
      // Counted down as the saver's last act; the reading loop below ends when both have done so.
      --running;
    });
  }
  int torn = 0;
  while (running.load() > 0) {
    // A file that is missing for a moment reads as an empty string, which is not in the set, so it
    // counts as torn too.
    if (!texts.contains(read(global()))) ++torn;
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(torn, 0);
  // Without one accepted save the file would never have changed, and the check for torn texts
  // would prove nothing.
  EXPECT_GT(saved.load(), 0);
  EXPECT_TRUE(texts.contains(read(global())));
  // Looks for temporary files left behind once all the saves are over.
  for (const auto& e : fs::directory_iterator(global().parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp.")) << e.path();
  }
}

TEST_F(SettingsRoutes, ABodyPastTheCapIsRefusedWithJson) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  // 1 << 20 is 1048576 characters for the text alone; the JSON around it takes the body past the
  // limit.
  const std::string answer = put(save_body(std::string(std::size_t{1} << 20, '#'), nullptr));
  EXPECT_EQ(answer, "{\"error\":\"request body too large (the limit is 1048576 bytes)\"}\n413");
  // A save leaves a .bak file, so its absence shows that the refused body was never stored.
  EXPECT_FALSE(fs::exists(global().string() + ".bak"));
}

// The draft check from outside: POST /api/config/validate and the save
// route refuse a bad draft with every problem, list indexes as numbers.
class DraftCheck : public SettingsRoutes {
 protected:
  // "{status}\n{body}" of a request with a JSON body sent as `type`.
  std::string send(const std::string& method, const std::string& path, const nlohmann::json& body,
                   const std::string& type = "application/json", std::vector<std::string> extra = {}) {
    // Every call reuses this one file, so calls must not overlap.
    const auto file = home_ / "draft.json";
    std::ofstream(file, std::ios::binary) << body.dump();
    std::vector<std::string> args = {
        "-X", method, "-H", "Content-Type: " + type, "--data-binary", "@" + file.string(), "-w", "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url(path));
    const std::string out = curl(args).out;
    // curl gives the body first and the status last. Splitting at the last newline and swapping
    // the parts lets tests check the status with starts_with, even when the body has newlines of
    // its own.
    const auto nl = out.rfind('\n');
    return out.substr(nl + 1) + "\n" + out.substr(0, nl);
  }
  std::string validate(const std::string& text, std::vector<std::string> extra = {}) {
    return send("POST", "/api/config/validate", {{"scope", "global"}, {"text", text}}, "application/json",
                std::move(extra));
  }
  // The full answer expected for a bind that needs a token: one problem, whose path points at the
  // missing token and not at the bind. dump() writes the keys in sorted order, and the comparison
  // relies on the server doing the same.
  static std::string exposed(const std::string& bind) {
    return "422\n" +
           nlohmann::json(
               {{"error", "config is not valid"},
                {"errors",
                 {{{"file", "global"},
                   {"message", "\"" + bind + "\" is reachable from other devices and requires an access token."},
                   {"path", {"general", "web", "token"}}}}}})
               .dump();
  }
};

TEST_F(DraftCheck, ABadDraftIsRefusedWithEveryProblemAndNothingIsWritten) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  // Two faults of different kinds in one draft, so an answer that stopped at the first would not
  // match.
  const std::string bad = test::kOneProfileConfig + "mcps:\n  - {name: a, type: stdio}\n  - {name: b, type: sse}\n";
  const std::string want =
      "422\n"
      R"({"error":"config is not valid","errors":[)"
      R"({"file":"global","message":"MCP server 'a': 'command' is required for stdio transport","path":["mcps",0]},)"
      R"({"file":"global","message":"MCP server 'b': 'url' is required for sse transport","path":["mcps",1]}]})";
  EXPECT_EQ(validate(bad), want);
  // The save below carries the current digest, so the draft itself is the only ground for refusing
  // it.
  const auto got = nlohmann::json::parse(curl({url("/api/config?scope=global")}).out);
  EXPECT_EQ(send("PUT", "/api/config", {{"scope", "global"}, {"text", bad}, {"base_sha256", got["sha256"]}}), want);
  // The file must still hold its first text, and there must be no backup beside it.
  std::ifstream in(global());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), test::kOneProfileConfig);
  EXPECT_FALSE(fs::exists(global().string() + ".bak"));
  // A repository draft is checked against the global file on disk.
  const auto repo = send("POST", "/api/config/validate",
                         {{"scope", "repo"}, {"text", "profiles:\n  here:\n    agents:\n      main: {model: nope}\n"}});
  // The model "nope" is not configured anywhere, and the problem is reported under "repo", the
  // draft it came from.
  EXPECT_TRUE(repo.starts_with("422\n")) << repo;
  EXPECT_NE(repo.find(R"({"file":"repo","message":)"), std::string::npos) << repo;
  EXPECT_NE(repo.find(R"("path":["profiles","here","agents","main","model"])"), std::string::npos) << repo;
  // Neither the draft nor a token reaches the log.
  EXPECT_EQ(server->err().find("stdio"), std::string::npos) << server->err();
}

TEST_F(DraftCheck, AGoodDraftNamesTheSectionsThatWaitForARestart) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  // An unchanged text has no sections waiting for a restart.
  EXPECT_EQ(validate(test::kOneProfileConfig), "200\n"
                                               R"({"ok":true,"restart_required":[],"warnings":[]})");
  // One addition at the top level and one inside general: the first is named whole, the second by
  // its dotted path.
  EXPECT_EQ(validate(test::kOneProfileConfig + "mcps:\n  - {name: fs, type: stdio, command: x}\n"
                                               "general:\n  uploads: {max_files: 3}\n"),
            "200\n"
            R"({"ok":true,"restart_required":["mcps","general.uploads"],"warnings":[]})");
  // The save answers the same list; what runs is not changed.
  const auto got = nlohmann::json::parse(curl({url("/api/config?scope=global")}).out);
  // A valid change that a running server cannot take up, which the last check of this test relies
  // on.
  const std::string tls = test::kOneProfileConfig + "general:\n  web: {tls: true}\n";
  const std::string saved =
      send("PUT", "/api/config", {{"scope", "global"}, {"text", tls}, {"base_sha256", got["sha256"]}});
  ASSERT_TRUE(saved.starts_with("200\n")) << saved;
  // "200\n" is four characters, so the JSON begins at index 4.
  EXPECT_EQ(nlohmann::json::parse(saved.substr(4))["restart_required"], nlohmann::json({"general.web"}));
  // `boot` tells how the server was started, so it still says false after the file has been saved
  // with tls: true.
  EXPECT_EQ(nlohmann::json::parse(curl({url("/api/settings")}).out)["boot"]["tls"], false);
}

TEST_F(DraftCheck, AnAllInterfacesBindNeedsAToken) {
  write_config(test::kOneProfileConfig);
  {
    auto server = start();
    EXPECT_EQ(validate(test::kOneProfileConfig + "general:\n  web: {bind: '0.0.0.0:7823'}\n"), exposed("0.0.0.0:7823"));
    // An IPv4 loopback address written in IPv6-mapped form still needs a token, while the plain
    // [::1] further down passes without one.
    EXPECT_EQ(validate(test::kOneProfileConfig + "general:\n  web: {bind: '[::ffff:127.0.0.1]:7823'}\n"),
              exposed("[::ffff:127.0.0.1]:7823"));
    EXPECT_TRUE(
        validate(test::kOneProfileConfig + "general:\n  web: {bind: '0.0.0.0:7823', token: t}\n").starts_with("200\n"));
    EXPECT_TRUE(validate(test::kOneProfileConfig + "general:\n  web: {bind: '[::1]:7823'}\n").starts_with("200\n"));
    // Stopped inside the block because the next start() binds the same port.
    server->signal(SIGINT);
    EXPECT_EQ(server->wait(10s), 0);
  }
  // A token on the command line outlives the file's absence of one.
  // Logging everything, neither the token nor a draft shows.
  auto server = start({"--token", "s3cret"}, {{"RUST_LOG", "trace"}});
  // Sent explicitly, since curl() would otherwise look for a kept user token and this server has
  // its own.
  const std::vector<std::string> cookie = {"-b", "corvane_token=s3cret"};
  // The same draft was refused above; the running server's own token now satisfies the rule.
  EXPECT_TRUE(
      validate(test::kOneProfileConfig + "general:\n  web: {bind: '0.0.0.0:7823'}\n", cookie).starts_with("200\n"));
  EXPECT_TRUE(curl({"-w", "%{http_code}", "-o", "/dev/null", url("/api/settings?token=s3cret")}).out == "200");
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(10s), 0);
  // Put together after the server has ended, so that lines written during the stop are looked at
  // as well.
  const std::string logged = server->out() + server->err();
  EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
  // This address occurs in the draft but not in the server's own bind, so finding it would mean
  // that the draft was logged.
  EXPECT_EQ(logged.find("0.0.0.0:7823"), std::string::npos) << logged;
}

TEST_F(DraftCheck, TheRouteFrame) {
  write_config(test::kOneProfileConfig);
  auto server = start();
  const nlohmann::json body = {{"scope", "global"}, {"text", test::kOneProfileConfig}};
  EXPECT_EQ(send("POST", "/api/config/validate", body, "text/plain"),
            "415\n"
            R"({"error":"Content-Type must be application/json"})");
  // "application/jsonp" begins with the right type, so a check of the prefix alone would wrongly
  // let it in.
  EXPECT_EQ(send("PUT", "/api/config", body, "application/jsonp"),
            "415\n"
            R"({"error":"Content-Type must be application/json"})");
  // The media type is compared without regard to case, and a parameter after it is allowed.
  EXPECT_TRUE(send("POST", "/api/config/validate", body, "Application/JSON; charset=utf-8").starts_with("200\n"));
  // The body sent is {"scope":"global"}, 18 characters long; the missing field is noticed at its
  // closing brace, hence column 18.
  EXPECT_EQ(send("POST", "/api/config/validate", {{"scope", "global"}}),
            "400\n"
            R"({"error":"invalid JSON body: missing field `text` at line 1 column 18"})");
  // Unknown paths under /api/ answer JSON whatever the method; a routed
  // path asked with another method is the plain 405.
  for (const std::string method : {"GET", "DELETE", "POST"}) {
    const auto r = curl({"-i", "-X", method, url("/api/config/validate/more")});
    EXPECT_TRUE(r.out.starts_with("HTTP/1.1 404")) << r.out;
    EXPECT_NE(r.out.find("Content-Type: application/json\r\n"), std::string::npos) << r.out;
    // The body must be exactly this JSON, for each of the three methods.
    EXPECT_TRUE(r.out.ends_with("\r\n\r\n{\"error\":\"not found\"}")) << r.out;
  }
  // The body is not discarded here, so output of just "405" also shows that the answer has no
  // body.
  EXPECT_EQ(curl({"-w", "%{http_code}", url("/api/config/validate")}).out, "405");
}

}  // namespace
}  // namespace corvane::e2e
