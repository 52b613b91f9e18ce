// HttpClient through a real forward proxy (tinyproxy, from scripts/deps.sh)
// on loopback: plain http in absolute form, https through a CONNECT tunnel,
// the proxy's credentials, and no_proxy.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/net_test_support.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certs.h"

namespace corvane::net {
namespace {

using test::describe;
using test::ReceivedRequest;
using test::Reply;

// A port nobody listens on right now.
std::uint16_t free_port() {
  // The address is zeroed and its port left at 0, which makes bind choose an unused port;
  // getsockname then reads that port back. The socket is closed before returning so that someone
  // else can bind the number, or nobody, when a test wants a dead proxy.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  (void)::bind(s, reinterpret_cast<sockaddr*>(&addr), len);
  (void)::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// Makes a real TCP connection and drops it at once. On loopback a port without a listener refuses
// immediately, so this can be polled to see whether the proxy is up.
bool accepts(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

// tinyproxy in the foreground on a loopback port, for clients from
// 127.0.0.1, tunnelling only to `connect_port`, asking for user "user" and
// password "p.ss" when `auth`.
class Tinyproxy {
 public:
  // Picks the port, writes it to the configuration, starts the proxy and returns once it accepts
  // connections, so a test can send its first request straight away.
  Tinyproxy(std::uint16_t connect_port, bool auth) : port_(free_port()) {
    const auto conf = dir_ / "tinyproxy.conf";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the fork, so the proxy reads a complete configuration.
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 16\n"
                        << "ConnectPort " << connect_port << "\nLogLevel Critical\n"
                        << (auth ? "BasicAuth user p.ss\n" : "");
    pid_ = ::fork();
    // In the child, execlp returns only on failure. _exit then ends the copy of the test process
    // without running its exit handlers or flushing stdio buffers inherited from the parent.
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits up to about 5 seconds (250 tries, 20 ms apart) and stops at the first accepted
    // connection.
    for (int i = 0; i < 250 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // ADD_FAILURE is used because the fatal assertions return from the function, which a
    // constructor does not allow.
    if (!accepts(port_)) ADD_FAILURE() << "tinyproxy did not start (is it installed? scripts/deps.sh)";
  }
  // A copy would signal and reap the same process a second time.
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  ~Tinyproxy() {
    // The check matters when fork failed: kill with -1 would signal every process the user may
    // signal. Waiting afterwards leaves no zombie, and the proxy has exited before dir_ is
    // destroyed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)::waitpid(pid_, nullptr, 0);
    }
  }

  // "http://[userinfo@]127.0.0.1:port"
  [[nodiscard]] std::string url(std::string_view userinfo = "") const {
    return "http://" + std::string(userinfo) + (userinfo.empty() ? "" : "@") + "127.0.0.1:" + std::to_string(port_);
  }

 private:
  // Declared first, so it exists when the constructor writes the configuration into it.
  test::TempDir dir_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// Clears every proxy variable the client reads, then sets those given.
class ProxyEnv {
 public:
  ProxyEnv(const char* http, const char* https, const char* no_proxy) {
    // These names have no constructor parameter, but a value inherited from the developer's shell
    // would change the route. HTTP_PROXY is left out because the client does not read it.
    for (const char* name : {"HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY"}) {
      vars_.push_back(std::make_unique<test::ScopedEnv>(name, nullptr));
    }
    // A null argument leaves its variable cleared, like those above.
    vars_.push_back(std::make_unique<test::ScopedEnv>("http_proxy", http));
    vars_.push_back(std::make_unique<test::ScopedEnv>("https_proxy", https));
    vars_.push_back(std::make_unique<test::ScopedEnv>("no_proxy", no_proxy));
  }

 private:
  std::vector<std::unique_ptr<test::ScopedEnv>> vars_;
};

// Two origin servers, one plain and one TLS, that report in the response body what reached them,
// so a test can tell which route a request took.
class NetProxy : public test::NetTest {
 protected:
  NetProxy() {
    // The body is target|via|proxy-authorization|authorization with "-" for an absent header: a
    // direct request for /p without credentials gives "/p|-|-|-".
    const auto echo = [](const ReceivedRequest& r) {
      return Reply::text(r.target + "|" + r.header("via").value_or("-") + "|" +
                         r.header("proxy-authorization").value_or("-") + "|" + r.header("authorization").value_or("-"));
    };
    plain_.route("/p", echo);
    tls_.route("/s", echo);
  }

  HttpClient trusting_ca() const { return test::client_trusting(ca_.cert_pem); }

  test::HttpTestServer plain_;
  // The order of these members matters: leaf_ is signed with ca_, and tls_ is started with leaf_.
  test::TestCertificate ca_ = test::make_test_ca("Corvane Proxy Test CA");
  // Names only localhost, so https requests that should succeed pass "localhost" to tls_.url.
  test::TestCertificate leaf_ = test::make_server_cert(ca_, {"localhost"}, {});
  test::HttpTestServer tls_{test::TlsIdentity{leaf_.cert_pem, leaf_.key_pem}};
};

TEST_F(NetProxy, PlainHttpGoesToTheProxyWithItsCredentials) {
  Tinyproxy proxy(tls_.port(), true);
  struct Case {
    std::string userinfo;
    int status;
  };
  // tinyproxy asks for credentials with 407 and refuses wrong ones with 401.
  const Case cases[] = {{"user:p.ss", 200}, {"user:wrong", 401}, {"", 407}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userinfo);
    ProxyEnv env(proxy.url(c.userinfo).c_str(), nullptr, nullptr);
    // The origin gets credentials of its own, different from the proxy's, so that the echoed
    // headers show which ones arrived where.
    auto r = send(ClientBuilder().build(), Request::get(plain_.url("/p?q=1", "u:pw@127.0.0.1")));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->status, c.status);
    // The 401 and 407 replies come from the proxy itself and carry no echo.
    if (c.status == 200) {
      // Through the proxy (its Via), which kept its own credentials; the
      // origin's still arrive.
      EXPECT_EQ(r->body.substr(0, 5), "/p?q=");
      EXPECT_NE(r->body.find("tinyproxy"), std::string::npos) << r->body;
      // "-" shows that no Proxy-Authorization reached the origin; the base64 text is "u:pw" from
      // the URL.
      EXPECT_NE(r->body.find("|-|Basic dTpwdw=="), std::string::npos) << r->body;
    }
  }
}

TEST_F(NetProxy, HttpsGoesThroughATunnel) {
  Tinyproxy proxy(tls_.port(), true);
  {
    ProxyEnv env(nullptr, proxy.url("user:p.ss").c_str(), nullptr);
    auto r = send(trusting_ca(), Request::get(tls_.url("/s", "localhost")));
    ASSERT_TRUE(r) << describe(r);
    // The origin sees what the client sent inside TLS: neither the proxy's
    // Via nor its credentials.
    EXPECT_EQ(r->body, "/s|-|-|-");
  }
  {
    ProxyEnv env(nullptr, proxy.url("user:wrong").c_str(), nullptr);
    auto r = send(trusting_ca(), Request::get(tls_.url("/s", "localhost")));
    ASSERT_FALSE(r) << describe(r);
    // Unlike plain http, where the proxy's 401 is handed back as the response, a refused tunnel is
    // an error, since the origin never answered.
    EXPECT_EQ(r.error().code, Error::Code::Connect) << r.error().to_string();
    EXPECT_NE(r.error().message.find("refused the tunnel: status 401"), std::string::npos) << r.error().message;
    // "wrong" is the proxy password here, and it must not show up in the error text.
    EXPECT_EQ(r.error().to_string().find("wrong"), std::string::npos) << r.error().to_string();
  }
  {
    // The certificate is still checked for the origin's name.
    ProxyEnv env(nullptr, proxy.url("user:p.ss").c_str(), nullptr);
    auto r = send(trusting_ca(), Request::get(tls_.url("/s")));
    ASSERT_FALSE(r) << describe(r);
    EXPECT_EQ(r.error().code, Error::Code::TlsName) << r.error().to_string();
  }
  // Of the three requests only the first reached the handler: the second got no tunnel, and the
  // third stopped in the TLS handshake.
  EXPECT_EQ(tls_.requests().size(), 1u);
}

TEST_F(NetProxy, NoProxyGoesDirect) {
  // Nothing listens on this port, so a request succeeds only if it goes around the proxy.
  const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
  struct Case {
    const char* no_proxy;
    bool direct;
  };
  const Case cases[] = {{"127.0.0.1", true}, {"example.com, 127.0.0.0/8", true}, {"*", true}, {"example.com", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_proxy);
    ProxyEnv env(dead.c_str(), dead.c_str(), c.no_proxy);
    auto r = send(ClientBuilder().build(), Request::get(plain_.url("/p")));
    if (c.direct) {
      ASSERT_TRUE(r) << describe(r);
      EXPECT_EQ(r->body, "/p|-|-|-");
    } else {
      ASSERT_FALSE(r) << describe(r);
      EXPECT_EQ(r.error().code, Error::Code::Connect) << r.error().to_string();
      // The word "proxy" in the message shows that the connection to the proxy failed, not one to
      // the origin.
      EXPECT_NE(r.error().message.find("proxy"), std::string::npos) << r.error().message;
    }
  }
}

// A client built direct() reads none of the proxy variables.
TEST_F(NetProxy, ADirectClientIgnoresTheProxyVariables) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
  // no_proxy stays unset, so only direct() can explain why the requests below succeed.
  ProxyEnv env(dead.c_str(), dead.c_str(), nullptr);
  auto r = send(ClientBuilder().direct().build(), Request::get(plain_.url("/p")));
  ASSERT_TRUE(r) << describe(r);
  EXPECT_EQ(r->body, "/p|-|-|-");
  auto https = send(test::builder_trusting(ca_.cert_pem).direct().build(), Request::get(tls_.url("/s", "localhost")));
  ASSERT_TRUE(https) << describe(https);
  EXPECT_EQ(https->body, "/s|-|-|-");
}

}  // namespace
}  // namespace corvane::net
