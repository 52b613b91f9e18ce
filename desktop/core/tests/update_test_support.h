// What the updater's tests share: throwaway minisign keys and signatures
// made with the real `minisign` tool, a throwaway CA made with the
// `openssl` tool, and a loopback HTTPS server that answers from a table
// of routes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "test_support.h"

namespace corvane::desktop::testing {

// Runs a shell command; true when it exited with 0.
inline bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A minisign key pair in `dir` under `name`, without a password.
struct MinisignKey {
  std::filesystem::path pub, sec;

  static MinisignKey make(const std::filesystem::path& dir, std::string_view name) {
    MinisignKey k{dir / (std::string(name) + ".pub"), dir / (std::string(name) + ".key")};
    sh("minisign -G -W -p " + k.pub.native() + " -s " + k.sec.native());
    return k;
  }
  // The base64 of the public key file, as the program keeps its key.
  [[nodiscard]] std::string encoded() const {
    const std::string text = slurp(pub);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(text[i]) << 16;
      if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
      if (i + 2 < text.size()) v |= static_cast<unsigned char>(text[i + 2]);
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
      out += i + 2 < text.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
  }
  // The signature file's text for `file`; the legacy form when `legacy`.
  [[nodiscard]] std::string sign(const std::filesystem::path& file, std::string_view trusted_comment,
                                 bool legacy = false) const {
    const auto sig = file.native() + ".minisig";
    std::filesystem::remove(sig);
    sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec.native() + " -m " + file.native() + " -x " +
       sig + " -t '" + std::string(trusted_comment) + "'");
    return slurp(sig);
  }
};

// A CA and a certificate it signed for 127.0.0.1.
struct TestCa {
  std::filesystem::path ca_cert, cert, key;

  static TestCa make(const std::filesystem::path& dir) {
    TestCa t{dir / "ca.crt", dir / "server.crt", dir / "server.key"};
    const std::string d = dir.native();
    spit(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    sh("openssl req -x509 -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout " + d + "/ca.key -out " +
       t.ca_cert.native() + " -subj '/CN=Corvane test CA' -days 2 -addext basicConstraints=critical,CA:TRUE");
    sh("openssl req -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout " + t.key.native() + " -out " + d +
       "/server.csr -subj /CN=127.0.0.1");
    sh("openssl x509 -req -in " + d + "/server.csr -CA " + t.ca_cert.native() + " -CAkey " + d +
       "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + t.cert.native());
    return t;
  }
};

// Serves GET requests on 127.0.0.1 over TLS, one connection at a time,
// from routes set with `route`; unknown paths get 404.
class HttpsTestServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;  // a Location header when not empty
  };

  HttpsTestServer(const std::filesystem::path& cert, const std::filesystem::path& key) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate_chain_file(ctx_.get(), cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_.get(), key.c_str(), SSL_FILETYPE_PEM);
    std::tie(fd_, port_) = listen_loopback(8);
    (void)!::pipe(stop_);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpsTestServer() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  [[nodiscard]] std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void serve() {
    while (true) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{5, 0};  // a client that goes quiet does not hold the server
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      answer(c);
      ::close(c);
    }
  }

  void answer(int c) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
    SSL_set_fd(ssl.get(), c);
    if (SSL_accept(ssl.get()) != 1) return;
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp = got.find(' ');
    const std::string path = got.substr(sp + 1, got.find(' ', sp + 1) - sp - 1);
    Reply reply{404, "not found", ""};
    {
      std::lock_guard lock(mutex_);
      if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " X\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
    out += "\r\n" + reply.body;
    for (std::size_t at = 0; at < out.size();) {
      const int n =
          SSL_write(ssl.get(), out.data() + at, static_cast<int>(std::min<std::size_t>(out.size() - at, 1 << 20)));
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
    SSL_shutdown(ssl.get());
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;  // guards routes_
  std::map<std::string, Reply> routes_;
};

}  // namespace corvane::desktop::testing
