#include "webserver/web_server.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "log/log.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "runtime/race.h"
#include "runtime/signal.h"
#include "runtime/task.h"
#include "util/descriptor_limit.h"
#include "util/paths.h"
#include "util/text.h"
#include "webserver/banner.h"
#include "webserver/router.h"
#include "webserver/stream_services.h"
#include "webserver/tls/local_ca.h"
#include "webserver/tls/local_names.h"
#include "webserver/tls/server_tls.h"
#include "webserver/user_token.h"
#include "webserver/web_connection.h"
#include "webserver/web_state.h"

namespace corvane::webserver {
namespace {

using namespace detail;
using tcp = asio::ip::tcp;

constexpr auto kGrace = 3s;

void say(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, tcp::socket socket, std::uint64_t id) {
  struct Leave {
    Server& s;
    std::uint64_t id;
    ~Leave() { s.connections.leave(id); }
  } leave{*server, id};
  TcpStream plain{beast::tcp_stream(std::move(socket))};
  beast::flat_buffer buffer;
  if (!server->tls) {
    if (!co_await serve_requests(server, plain, buffer, id)) co_return;
    beast::error_code ignored;
    tcp_of(plain).socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }
  TlsStream stream{beast::ssl_stream<TcpStream>(std::move(plain), *server->tls)};
  // A handshake that does not finish in time is dropped.
  tcp_of(stream).expires_after(kHandshakeTime);
  auto [eh] = co_await stream.next_layer().async_handshake(asio::ssl::stream_base::server, kUse);
  if (eh) co_return;
  // A moved-from TLS stream has no state left to shut down.
  if (!co_await serve_requests(server, stream, buffer, id)) co_return;
  tcp_of(stream).expires_after(kHandshakeTime);
  auto [es] = co_await stream.next_layer().async_shutdown(kUse);
  (void)es;
}

// The address a connection comes from, an IPv4 one however the socket
// was bound, so that its heads count together.
std::string peer_address(const tcp::socket& socket) {
  beast::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server, tcp::acceptor& acceptor) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kUse);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: the listener itself is fine.
      log::warn(kTarget, "accept failed: {}", ec.message());
      co_await runtime::sleep(100ms);
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const std::string peer = peer_address(socket);
    server->connections.spawn(ex, peer,
                              [&](std::uint64_t id) { return serve_connection(server, std::move(socket), id); });
  }
}

// The CA certificate, to install on the devices that open this server.
// Only read: the start made it, and a CA made here would not be the one
// this server's leaf chains to.
Response ca_cert_response(const std::filesystem::path& dir) {
  auto ca = tls::load_ca(dir);
  if (!ca) return Response::text(500, "CA certificate unavailable: " + ca.error().full());
  Response r = Response::with(200, "application/x-x509-ca-cert", ca->cert_pem);
  r.headers.push_back({"Content-Disposition", "attachment; filename=\"corvane-ca.crt\""});
  return r;
}

std::vector<std::string> host_names(const boot::WebLaunch& launch) {
  std::vector<std::string> names = launch.tls_names;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    names.emplace_back(host);
    names.push_back(std::string(host) + ".local");
  }
  return names;
}

}  // namespace

namespace detail {

Server::Server(Router r, WebState s, HeadCaps caps) : router(std::move(r)), state(std::move(s)), connections(caps) {}
Server::~Server() = default;

}  // namespace detail

runtime::Awaitable<std::expected<void, util::Error>> run_web(boot::WebLaunch launch, SessionStarter start) {
  using Result = std::expected<void, util::Error>;
  const auto ex = co_await asio::this_coro::executor;
  // Sessions run on the whole pool, not on this task's strand.
  auto pool = ex;
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) pool = strand->get_inner_executor();
  // Without a configured token the machine's other users could reach the
  // port: the per-user one guards it then.
  const auto data_dir = util::app_data_dir();
  if (!launch.token) {
    if (!data_dir) co_return std::unexpected(util::Error("no data folder to keep the web access token in (set HOME)"));
    auto made = co_await runtime::spawn_blocking([&] { return user_token(*data_dir); });
    if (!made) co_return std::unexpected(std::move(made.error()));
    launch.token = std::move(*made);
  }
  auto state = make_web_state(launch, std::move(start), pool);
  if (!state) co_return std::unexpected(util::Error(std::move(state.error())));
  // The printed and the opened address carry one-time sign-in values,
  // never the token: browsers keep what they open in their history.
  const auto sign_in = std::make_shared<SignInCodes>();
  auto banner_link = [&]() -> std::optional<std::string> {
    if (isatty(STDERR_FILENO) != 1) return std::nullopt;
    return sign_in->issue();
  };

  // Watch for Ctrl-C before anything is printed, so an early one counts; a
  // stop request or a closed terminal ends the server the same way.
  auto signals = runtime::SignalWatch::create(ex, {SIGINT, SIGTERM, SIGHUP});
  if (!signals) co_return std::unexpected(util::Error(signals.error().message));

  beast::error_code ec;
  const auto address = asio::ip::make_address(launch.bind.ip, ec);
  if (ec) co_return std::unexpected(util::Error(ec.message()));
  const tcp::endpoint endpoint(address, launch.bind.port);
  tcp::acceptor acceptor(ex);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Port 0 binds a free port: the banner and the Host check use that one.
  config::SocketAddress bound = launch.bind;
  if (!ec) bound.port = acceptor.local_endpoint(ec).port();

  // HTTPS: the local CA (made on first use) signs a fresh leaf for every
  // name of this machine; its lines come before a bind failure's text.
  std::unique_ptr<asio::ssl::context> tls;
  std::optional<std::filesystem::path> tls_dir;
  if (launch.tls) {
    auto dir = tls::default_tls_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    const auto names = tls::local_sans(bound, launch.tls_names);
    auto context = tls::server_config(*dir, names);
    if (!context) co_return std::unexpected(std::move(context.error()));
    tls = std::make_unique<asio::ssl::context>(context->release());
    tls_dir = *dir;
    say(start_banner(bound, banner_link(), true, isatty(STDERR_FILENO) == 1));
    say(fmt::format("📲 Install the CA on your phone once: https://{}:{}/corvane-ca.crt", tls::primary_lan_host(bound),
                    bound.port));
    say("   iOS: after installing, enable it under Settings → General → About → Certificate Trust Settings.");
    say(fmt::format("   CA stored at {}", util::display_path(*dir)));
    auto fingerprint = tls::ca_fingerprint(*dir);
    if (!fingerprint) co_return std::unexpected(std::move(fingerprint.error()));
    say("🔑 CA fingerprint: " + *fingerprint);
  }
  if (ec == asio::error::address_in_use) co_return std::unexpected(util::Error(format_addr_in_use(launch.bind)));
  if (ec) co_return std::unexpected(util::Error(ec.message()));

  RouterOptions options(RequestGuard(bound, host_names(launch), launch.tls));
  options.token = launch.token;
  options.tls = launch.tls;
  options.lasting_cookie = config::is_loopback(bound);
  options.sign_in = sign_in;
  options.token_where =
      token_whereabouts(launch.settings.token_source, config::is_loopback(bound), launch.settings.config_dir, data_dir);
  options.sessions = state->deps != nullptr;
  options.notifications = state->turn_end.has_value();
  options.conversations = state->conversations;
  if (state->settings_facts) {
    state->settings_facts->bind = bound.to_string();
    state->settings_facts->tls_dir = tls_dir;
  }
  options.settings = state->settings;
  options.system = state->system;
  options.cloud = state->cloud;
  options.upload_body_limit = state->upload_body_limit;
  options.uploads = state->uploads;
  options.upload_head = state->upload_head;
  if (tls_dir) options.ca_cert = [dir = *tls_dir](const Request&) { return ca_cert_response(dir); };
  // Streams other devices open are served from here on.
  if (launch.cloud && launch.cloud->inbound) launch.cloud->inbound->set(cloud_inbound(*state, pool));
  auto server =
      std::make_shared<Server>(Router(std::move(options)), std::move(*state), head_caps(util::descriptor_limit()));
  server->tls = std::move(tls);
  start_reaper(server->state, ex);

  if (!launch.tls) say(start_banner(bound, banner_link(), false, isatty(STDERR_FILENO) == 1));
  const auto getenv = boot::process_getenv();
  if (should_open_browser(bound, getenv) && data_dir) {
    // Through a private page: a command line with the token in it would
    // show in every user's process list.
    const std::string url = sign_in_url(entry_url(bound, std::nullopt, launch.tls), sign_in->issue());
    auto page = co_await runtime::spawn_blocking([&] { return write_open_page(*data_dir, url); });
    if (page) {
      open_browser(page->string());
    } else {
      log::warn(kTarget, "browser not opened: {}", page.error().full());
    }
  }

  auto served = co_await runtime::race(accept_loop(server, acceptor), signals->wait());
  (void)served;
  std::optional<runtime::JoinHandle<void>> winding;
  if (launch.wind_down) winding.emplace(runtime::spawn(ex, launch.wind_down()));
  beast::error_code ignored;
  acceptor.close(ignored);
  server->connections.stop();
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  while (server->connections.count() > 0 && std::chrono::steady_clock::now() < deadline) {
    co_await runtime::sleep(20ms);
  }
  if (winding) (void)co_await winding->join();
  co_return Result{};
}

}  // namespace corvane::webserver
