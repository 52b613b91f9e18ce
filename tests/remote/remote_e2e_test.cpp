// The direct client of another machine, from this process's directory to
// real servers: a second `corvane --tls` with a home of its own (its CA
// pinned with the fingerprint `openssl x509 -fingerprint -sha256` prints),
// and `openssl s_server -WWW` serving certificates the openssl program
// made, for what a corvane never serves (an expired leaf, a leaf for other
// names, an HTML page in place of the CA).
#include <signal.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "../web/live_program.h"
#include "remote/directory.h"
#include "runtime/test_runtime.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using remote::RemoteError;

class RemoteClient : public test::RuntimeTest {
 protected:
  void SetUp() override {
    env_ = fresh_home_env(home_.path());
    env_["CORVANE_NO_OPEN"] = "1";
    client_env_.var = [dir = (client_home_ / "config").string()](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return dir;
      return std::nullopt;
    };
    client_env_.user_home = [dir = client_home_.path()]() -> std::optional<fs::path> { return dir; };
  }

  void TearDown() override {
    if (server_) {
      server_->signal(SIGINT);
      EXPECT_EQ(server_->wait(10s), 0) << server_->err();
    }
  }

  Ran openssl(std::vector<std::string> args, const fs::path& cwd) {
    return run_program("/usr/bin/openssl", args, env_, cwd.string(), 30s);
  }

  // The second machine: corvane in web mode over TLS, guarded by the token
  // it keeps for its user.
  void start_corvane(std::vector<std::string> args = {}) {
    const auto file = home_ / "config" / "corvane" / "config.yaml";
    fs::create_directories(file.parent_path());
    // A session starts without calling the model, so its address may lead nowhere.
    std::ofstream(file) << "providers:\n"
                           "  - {name: fake, type: openai, api_key: k, base_url: 'http://127.0.0.1:9/v1',\n"
                           "     models: [{name: fake-model, alias: fast}]}\n"
                           "profiles:\n"
                           "  work:\n"
                           "    agents:\n"
                           "      main: {model: fast}\n";
    args.insert(args.begin(), {"--bind", "127.0.0.1:0", "--tls"});
    server_ = std::make_unique<LiveProgram>(CORVANE_BIN, args, env_, (home_ / "work").string());
    ASSERT_TRUE(server_->wait_for_err("🔑 CA fingerprint: sha256:")) << server_->err();
    port_ = banner_port(server_->err()).value_or(0);
    ASSERT_NE(port_, 0) << server_->err();
    token_ = kept_user_token(home_.path().string());
    ASSERT_FALSE(token_.empty());
    pin_ = openssl_fingerprint((home_ / "cache" / "corvane" / "tls" / "ca-cert.pem").string());
  }

  // This machine's config.yaml with the one remote profile "lab".
  void write_lab(const std::string& ca, const std::string& token, int port) {
    const auto file = client_home_ / "config" / "corvane" / "config.yaml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << test::kOneProfileConfig << "  lab:\n    remote: {url: 'https://127.0.0.1:" << port
                        << "', token: '" << token << "', ca: '" << ca << "', profile: work}\n";
  }

  std::shared_ptr<remote::Directory> directory() {
    return std::make_shared<remote::Directory>(remote::DirectoryOptions{client_env_, nullptr, {30, 1800}, {}});
  }

  // The client of "lab", then its socket; the first failure's text, or
  // "open" with the client and the socket handed back.
  std::string connect(std::shared_ptr<const remote::Client>* client = nullptr,
                      std::optional<net::WsConnection>* socket = nullptr) {
    auto dir = directory();
    auto made = run(dir->client("lab"));
    if (!made) return to_string(made.error());
    if (client) *client = *made;
    const auto& direct = std::get<remote::DirectClient>((*made)->value);
    auto ws = run(direct.dial());
    if (!ws) return to_string(ws.error());
    if (socket) socket->emplace(std::move(*ws));
    return "open";
  }

  // The answer to one attach on a fresh socket to "lab": the first error's
  // text, or the first other reply's type.
  std::string attach_answer(const std::string& attach) {
    std::optional<net::WsConnection> socket;
    if (const auto opened = connect(nullptr, &socket); opened != "open") return opened;
    auto sent = run(socket->send_text(attach));
    if (!sent) return sent.error().message;
    auto frame = run(socket->receive());
    if (!frame || !*frame) return "closed";
    const auto reply = nlohmann::json::parse(**frame);
    return reply["type"] == "error" ? reply["message"].get<std::string>() : reply["type"].get<std::string>();
  }

  test::TempDir home_;         // the second machine's
  test::TempDir client_home_;  // this one's
  std::map<std::string, std::string> env_;
  util::DirEnv client_env_;
  std::unique_ptr<LiveProgram> server_;
  int port_ = 0;
  std::string token_, pin_;
};

TEST_F(RemoteClient, ThePinnedCorvaneOpensItsSocketAndItsApi) {
  ASSERT_NO_FATAL_FAILURE(start_corvane());
  write_lab(pin_, token_, port_);
  std::shared_ptr<const remote::Client> client;
  std::optional<net::WsConnection> socket;
  ASSERT_EQ(connect(&client, &socket), "open");

  // The socket speaks the frontend protocol: an attach is answered.
  auto sent = run(socket->send_text(R"({"type":"attach"})"));
  ASSERT_TRUE(sent) << sent.error().message;
  std::vector<std::string> types;
  while (std::find(types.begin(), types.end(), "attached") == types.end() && types.size() < 20) {
    auto frame = run(socket->receive());
    ASSERT_TRUE(frame) << frame.error().message;
    ASSERT_TRUE(frame->has_value()) << "closed after " << types.size() << " messages" << server_->err();
    types.push_back(nlohmann::json::parse(**frame).value("type", ""));
  }
  EXPECT_EQ(types.back(), "attached");
  (void)rt_.block_on(socket->close());

  // The API takes the token from the cookie the client sends.
  const auto& direct = std::get<remote::DirectClient>(client->value);
  auto listed = run(direct.http().send(direct.request("GET", "api/conversations")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->status, 200) << listed->body;
  EXPECT_TRUE(nlohmann::json::parse(listed->body).contains("items")) << listed->body;
}

TEST_F(RemoteClient, TheCorvaneRefusesAWrongTokenOrPin) {
  ASSERT_NO_FATAL_FAILURE(start_corvane());
  write_lab(pin_, token_ + "x", port_);
  EXPECT_EQ(connect(), "Remote profile 'lab' rejected its token. Update the token in Settings → Profiles.");

  std::string other = pin_;
  other.back() = other.back() == '0' ? '1' : '0';
  write_lab(other, token_, port_);
  EXPECT_EQ(connect(),
            "Remote profile 'lab': the server's CA is " + pin_ + ", but the config pins " + other +
                ". Refusing to connect. If the server's CA was rotated, update `ca` in Settings → Profiles.");

  // Its own CA is in no system store.
  write_lab("system", token_, port_);
  const std::string system = connect();
  EXPECT_TRUE(system.starts_with("Remote profile 'lab': TLS handshake failed: certificate of 127.0.0.1 not accepted: "))
      << system;
}

// A remote profile of the second machine is not reached through it: not
// by another machine's bridge, and by nobody while it is pinned to one
// profile. config.yaml is read anew, so the profile added after the start
// counts.
TEST_F(RemoteClient, TheRemoteRefusesToBridgeOnToItsOwnRemoteProfiles) {
  ASSERT_NO_FATAL_FAILURE(start_corvane());
  write_lab(pin_, token_, port_);
  const auto file = home_ / "config" / "corvane" / "config.yaml";
  std::ofstream(file, std::ios::app) << "  far:\n    remote: {url: 'http://127.0.0.1:9', token: t, profile: work}\n";
  EXPECT_EQ(attach_answer(R"({"type":"attach","profile":"far","relayed":true})"),
            "profile 'far' on this server is itself a remote profile — chaining remote profiles isn't supported");
  EXPECT_EQ(attach_answer(R"({"type":"attach","profile":"work","relayed":true})"), "attached");
  // Not relayed: the bridge dials far, where nothing listens.
  const std::string dialled = attach_answer(R"({"type":"attach","profile":"far"})");
  EXPECT_TRUE(dialled.starts_with("Can't reach remote profile 'far' at 127.0.0.1:9: ")) << dialled;

  server_->signal(SIGINT);
  ASSERT_EQ(server_->wait(10s), 0) << server_->err();
  ASSERT_NO_FATAL_FAILURE(start_corvane({"--profile", "work"}));
  write_lab(pin_, token_, port_);
  std::ofstream(file, std::ios::app) << "  far:\n    remote: {url: 'http://127.0.0.1:9', token: t, profile: work}\n";
  EXPECT_EQ(attach_answer(R"({"type":"attach","profile":"far"})"),
            "This server is pinned to profile 'work' (--profile).");
}

// openssl s_server -WWW serving the files of a folder of its own, which
// holds the CA as "corvane-ca.crt"; each file it serves shows as "FILE:"
// on its standard error.
class OpensslServer {
 public:
  OpensslServer(const fs::path& dir, const std::map<std::string, std::string>& env) {
    server_ = std::make_unique<LiveProgram>(
        "/usr/bin/openssl",
        std::vector<std::string>{"s_server", "-accept", "127.0.0.1:0", "-cert", "leaf.pem", "-key", "leaf.key", "-WWW"},
        env, dir.string());
    for (int i = 0; i < 400 && server_->out().find("ACCEPT") == std::string::npos; ++i)
      std::this_thread::sleep_for(25ms);
    const std::string out = server_->out();
    const auto colon = out.find(':', out.find("ACCEPT"));
    if (colon != std::string::npos) port_ = std::atoi(out.c_str() + colon + 1);
    EXPECT_NE(port_, 0) << out << server_->err();
  }
  ~OpensslServer() { server_->signal(SIGTERM); }

  [[nodiscard]] int port() const { return port_; }
  // How many files it has served, once `n` have been (or 10 s passed).
  std::size_t served(std::size_t n) const {
    std::size_t count = 0;
    for (int i = 0; i < 400; ++i) {
      const std::string out = server_->err();
      count = 0;
      for (auto at = out.find("FILE:"); at != std::string::npos; at = out.find("FILE:", at + 1)) ++count;
      if (count >= n) break;
      std::this_thread::sleep_for(25ms);
    }
    return count;
  }

 private:
  std::unique_ptr<LiveProgram> server_;
  int port_ = 0;
};

class RemoteClientOpenssl : public RemoteClient {
 protected:
  void SetUp() override {
    RemoteClient::SetUp();
    const fs::path d = home_.path();
    auto made = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         "ca.key", "-out", "ca.pem", "-subj", "/CN=Remote Test CA", "-days", "30", "-addext",
                         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
                        d);
    ASSERT_EQ(made.status, 0) << made.err;
    pin_ = openssl_fingerprint((d / "ca.pem").string());
  }

  // A folder for one s_server: a leaf from our CA for `san` valid for
  // `days` (negative: expired already), and `ca_file` as "corvane-ca.crt".
  fs::path site(const std::string& name, const std::string& san, int days, const std::string& ca_file = "") {
    const fs::path d = home_ / name;
    fs::create_directories(d);
    auto key = openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "leaf.key",
                        "-out", "leaf.csr", "-subj", "/CN=leaf"},
                       d);
    EXPECT_EQ(key.status, 0) << key.err;
    std::ofstream(d / "ext.cnf") << "subjectAltName=" << san << "\n";
    auto signed_ = openssl(
        {"x509", "-req", "-in", "leaf.csr", "-CA", (home_ / "ca.pem").string(), "-CAkey", (home_ / "ca.key").string(),
         "-CAcreateserial", "-out", "leaf.pem", "-days", std::to_string(days), "-extfile", "ext.cnf"},
        d);
    EXPECT_EQ(signed_.status, 0) << signed_.err;
    if (ca_file.empty()) {
      fs::copy_file(home_ / "ca.pem", d / "corvane-ca.crt");
    } else {
      std::ofstream(d / "corvane-ca.crt") << ca_file;
    }
    return d;
  }
};

TEST_F(RemoteClientOpenssl, CertificatesTheDialRefuses) {
  struct Case {
    std::string name, san;
    int days;
    std::string want;
  };
  const Case cases[] = {
      // The CA fetch takes any name and any date; the dial takes neither.
      {"expired", "IP:127.0.0.1", -1,
       "Remote profile 'lab': TLS handshake failed: certificate of 127.0.0.1 not accepted: certificate has expired."},
      {"other-name", "DNS:other.example", 30,
       "Remote profile 'lab': the certificate isn't valid for '127.0.0.1'. On the server, add it with --tls-name "
       "127.0.0.1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpensslServer server(site(c.name, c.san, c.days), env_);
    write_lab(pin_, "t0k", server.port());
    EXPECT_EQ(connect(), c.want);
    EXPECT_EQ(server.served(1), 1u);
  }
}

TEST_F(RemoteClientOpenssl, AnHtmlPageIsNoCaAndTheSystemPinFetchesNothing) {
  OpensslServer html(site("html", "IP:127.0.0.1", 30, "<!doctype html><html><body>Welcome!</body></html>\n"), env_);
  write_lab(pin_, "t0k", html.port());
  EXPECT_EQ(connect(),
            "Remote profile 'lab': TLS handshake failed: the server's /corvane-ca.crt is not a PEM certificate.");

  OpensslServer plain(site("system", "IP:127.0.0.1", 30), env_);
  write_lab("system", "t0k", plain.port());
  const std::string system = connect();
  EXPECT_TRUE(system.starts_with("Remote profile 'lab': TLS handshake failed: certificate of 127.0.0.1 not accepted: "))
      << system;
  // One fetch of our own shows that the client's would have shown.
  auto fetched =
      run_program("/usr/bin/curl",
                  {"-sk", "-o", "/dev/null", "https://127.0.0.1:" + std::to_string(plain.port()) + "/corvane-ca.crt"},
                  env_, home_.path().string(), 20s);
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(plain.served(1), 1u);
}

}  // namespace
}  // namespace corvane::e2e
