#include "http_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace corvane::desktop {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxStatusLine = 4096;

struct Target {
  bool tls = false;
  std::string host;       // an address literal, without brackets
  std::string authority;  // as written in the URL, for the Host header
  std::uint16_t port = 0;
  std::string path;  // path and query
};

// Only what our own URLs look like: "http[s]://address[:port]/rest".
std::optional<Target> parse(std::string_view url) {
  Target t;
  if (url.starts_with("https://")) t.tls = true, url.remove_prefix(8);
  else if (url.starts_with("http://")) url.remove_prefix(7);
  else return std::nullopt;
  const std::size_t slash = url.find_first_of("/?#");
  t.authority = std::string(url.substr(0, slash));
  t.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (t.path.starts_with('?')) t.path = "/" + t.path;
  if (const auto hash = t.path.find('#'); hash != std::string::npos) t.path.erase(hash);
  std::string_view rest = t.authority;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    t.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    t.host = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
  }
  t.port = t.tls ? 443 : 80;
  if (!rest.empty()) {
    if (!rest.starts_with(':')) return std::nullopt;
    rest.remove_prefix(1);
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), t.port);
    if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  }
  return t;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

bool connect_to(Socket& s, const Target& t, Clock::time_point deadline) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, t.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(t.port);
    len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, t.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(t.port);
    len = sizeof(sockaddr_in6);
  } else {
    return false;  // the backend is always reached by address, never by name
  }
  s.fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return false;
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (!wait_for(s.fd, POLLOUT, deadline)) return false;
  int err = 0;
  socklen_t err_len = sizeof(err);
  return ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 && err == 0;
}

// Plain or TLS reads and writes with the deadline, on a non-blocking socket.
class Channel {
 public:
  Channel(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  bool start_tls(const Target& t, const std::filesystem::path& ca_file) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_ || SSL_CTX_load_verify_locations(ctx_.get(), ca_file.c_str(), nullptr) != 1) return false;
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) return false;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str()) != 1) return false;
    return tls_call([&] { return SSL_connect(ssl_.get()); });
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = 0;
      if (ssl_) {
        std::size_t written = 0;
        if (!tls_call([&] { return SSL_write_ex(ssl_.get(), data.data(), data.size(), &written); })) return false;
        n = static_cast<ssize_t>(written);
      } else {
        n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          if (!wait_for(fd_, POLLOUT, deadline_)) return false;
          continue;
        }
        if (n < 0) return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Some bytes, or 0 at the end, or -1 on failure or time-out.
  ssize_t read_some(char* buf, std::size_t size) {
    if (ssl_) {
      std::size_t got = 0;
      if (!tls_call([&] { return SSL_read_ex(ssl_.get(), buf, size, &got); })) return last_eof_ ? 0 : -1;
      return static_cast<ssize_t>(got);
    }
    while (true) {
      const ssize_t n = ::recv(fd_, buf, size, 0);
      if (n >= 0) return n;
      if (errno != EAGAIN && errno != EINTR) return -1;
      if (!wait_for(fd_, POLLIN, deadline_)) return -1;
    }
  }

 private:
  template <class F>
  bool tls_call(F&& f) {
    while (true) {
      ERR_clear_error();
      const int r = f();
      if (r == 1) return true;
      const int e = SSL_get_error(ssl_.get(), r);
      last_eof_ = e == SSL_ERROR_ZERO_RETURN;
      if (e == SSL_ERROR_WANT_READ && wait_for(fd_, POLLIN, deadline_)) continue;
      if (e == SSL_ERROR_WANT_WRITE && wait_for(fd_, POLLOUT, deadline_)) continue;
      return false;
    }
  }

  int fd_;
  Clock::time_point deadline_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
  bool last_eof_ = false;
};

// "HTTP/1.x NNN ..." gives NNN; anything else is no answer.
std::optional<int> status_of(std::string_view line) {
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') return std::nullopt;
  int status = 0;
  const auto [end, ec] = std::from_chars(line.data() + 9, line.data() + 12, status);
  if (ec != std::errc{} || end != line.data() + 12 || status < 100) return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  return status;
}

}  // namespace

Probe http_probe(std::string_view url, const std::optional<std::filesystem::path>& ca_file,
                 std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto target = parse(url);
  if (!target) return Probe::unreachable();
  Socket s;
  if (!connect_to(s, *target, deadline)) return Probe::unreachable();
  Channel ch(s.fd, deadline);
  if (target->tls && (!ca_file || !ch.start_tls(*target, *ca_file))) return Probe::unreachable();
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: corvane-desktop\r\nAccept: */*\r\nConnection: close\r\n\r\n",
      target->path, target->authority);
  if (!ch.write_all(request)) return Probe::unreachable();
  std::string head;
  std::array<char, 1024> buf;
  while (head.find("\r\n") == std::string::npos) {
    if (head.size() > kMaxStatusLine) return Probe::unreachable();
    const ssize_t n = ch.read_some(buf.data(), buf.size());
    if (n <= 0) return Probe::unreachable();
    head.append(buf.data(), static_cast<std::size_t>(n));
  }
  const auto status = status_of(std::string_view(head).substr(0, head.find("\r\n")));
  return status ? Probe::of(*status) : Probe::unreachable();
}

}  // namespace corvane::desktop
