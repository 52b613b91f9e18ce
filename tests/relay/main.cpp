// corvane_test_relay --port N [--origin URL] [--cert FILE --key FILE] [--ca FILE]
// The relay service of Cloud Mode for tests, on 127.0.0.1:N (0: any free
// port): plain HTTP and WebSocket, or TLS with the certificate chain and key
// given. --ca is the CA certificate (PEM) served as "/corvane-ca.crt".
// --origin is the relay URL as devices know it, which their hellos sign
// (default: the URL printed). Prints "listening on {url}" once it accepts
// connections; runs until SIGINT or SIGTERM, then exits with 0.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "connection.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using corvane::test_relay::Relay;

// Exit code 2 stands for a bad command line or an unusable certificate, key or CA file; a port
// that can't be listened on gives 1.
int usage(const std::string& why) {
  std::cerr << "corvane_test_relay: " << why
            << "\nusage: corvane_test_relay --port N [--origin URL] [--cert FILE --key FILE] [--ca FILE]\n";
  return 2;
}

// An empty file gives an empty string; nullopt means only that the file couldn't be opened.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The acceptor and the TLS context are borrowed: both live in main() and must outlast the loop and
// the connections it spawns. Each connection runs as its own detached coroutine, so a slow one
// doesn't hold up the next accept.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<Relay> relay, asio::ssl::context* tls) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // A cancelled or closed acceptor ends the loop. Other errors concern one attempt, such as a
    // client that left early, and the loop goes on.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    if (tls) {
      asio::co_spawn(acceptor.get_executor(), corvane::test_relay::serve_tls(relay, *tls, std::move(socket)),
                     asio::detached);
    } else {
      asio::co_spawn(acceptor.get_executor(), corvane::test_relay::serve_plain(relay, std::move(socket)),
                     asio::detached);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<long> port;
  std::string origin, cert, key, ca;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Each option takes a value, so a lone "--help" is reported as a missing value, not as an
    // unknown option.
    if (i + 1 >= argc) return usage("missing value after an option");
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      // "80x" stops at the x and is refused. An empty value would parse as 0 with nothing left
      // over, hence its own test.
      if (value.empty() || *end != '\0' || n < 0 || n > 65535) return usage("--port takes a number from 0 to 65535");
      port = n;
    } else if (arg == "--origin") {
      origin = value;
    } else if (arg == "--cert") {
      cert = value;
    } else if (arg == "--key") {
      key = value;
    } else if (arg == "--ca") {
      ca = value;
    } else {
      return usage("unknown option " + std::string(arg));
    }
  }
  if (!port) return usage("--port is required");
  // True when exactly one of the two is given; both or neither pass.
  if (cert.empty() != key.empty()) return usage("--cert and --key go together");

  Relay::Options options;
  if (!ca.empty()) {
    auto pem = read_file(ca);
    if (!pem) return usage("cannot read " + ca);
    options.ca_pem = std::move(*pem);
  }

  // Only main() runs this context, so the relay's state is touched by one thread and needs no
  // locks.
  asio::io_context io{1};
  std::optional<asio::ssl::context> tls;
  if (!cert.empty()) {
    tls.emplace(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    tls->use_certificate_chain_file(cert, ec);
    // Skipped after a failed certificate, so that ec still holds the first error for the message.
    if (!ec) tls->use_private_key_file(key, asio::ssl::context::pem, ec);
    if (ec) return usage("cannot use " + cert + " and " + key + ": " + ec.message());
  }
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(*port));
  acceptor.open(at.protocol(), ec);
  // Lets a restarted relay bind a fixed port while old connections on it are still in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "corvane_test_relay: cannot listen on 127.0.0.1:" << *port << ": " << ec.message() << "\n";
    return 1;
  }
  // The port is read back from the bound socket, because with --port 0 the system has just chosen
  // it.
  const std::string url =
      std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  options.origin = origin.empty() ? url : origin;
  auto relay = std::make_shared<Relay>(std::move(options));

  // Registered before the URL is printed, so a parent that reads the line and signals at once
  // still gets exit code 0.
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  asio::co_spawn(io, accept_loop(acceptor, relay, tls ? &*tls : nullptr), asio::detached);
  // std::endl flushes, which a parent reading through a pipe depends on. The socket already
  // listens, so a client that connects before run() waits in the backlog.
  std::cout << "listening on " << url << std::endl;
  io.run();
  return 0;
}
