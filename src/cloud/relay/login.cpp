/*
 * Runs a browser sign-in from the first random text to the stored token. plan_login fixes the
 * secrets and the page URL, which needs a callback URL with the port, so the listener has to be
 * bound before the plan is made. sign_in then puts a time limit on accept_one, which answers
 * connections in turn until one carries the plan's state with either an error or a code. A code
 * goes through finish, which redeems it, stores the token and delivers it, in that order. The same
 * plan has to serve both ends, since the callback is checked against its state and the exchange
 * sends its verifier.
 */
#include "cloud/relay/login.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>

#include <array>
#include <map>

#include "cloud/crypto/rng.h"
#include "cloud/store/seed_store.h"
#include "net/form.h"
#include "runtime/blocking.h"
#include "runtime/timeout.h"
#include "util/base64.h"

namespace corvane::cloud {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Bounds the single read of a request: a head whose closing blank line lies beyond this many bytes
// counts as incomplete.
constexpr std::size_t kHeadLimit = 8192;

std::unexpected<CloudError> relay_error(std::string text) {
  return std::unexpected(CloudError{CloudError::Relay{std::move(text)}});
}

std::string random_text(crypto::Rng& rng) {
  std::array<std::uint8_t, 32> bytes;
  rng.fill(bytes);
  return util::base64url_encode(bytes);
}

class AsioListener final : public LoginListener {
 public:
  explicit AsioListener(tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}
  // Asks the socket itself, because bind requests port 0 and the real number exists only after
  // that.
  [[nodiscard]] std::uint16_t port() const override { return acceptor_.local_endpoint().port(); }
  tcp::acceptor& acceptor() { return acceptor_; }

 private:
  tcp::acceptor acceptor_;
};

// The exact minimal answer: status line, length, close, nothing else.
asio::awaitable<void> respond(tcp::socket& socket, int status, std::string_view reason, std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                      std::string(body);
  // A browser that has gone away must not end the sign-in, so the result of the write is dropped.
  boost::system::error_code ignored;
  co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ignored));
}

// The request target of a head that came whole in one read, or none.
std::optional<std::string> target_of(std::string_view received) {
  const auto end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // For "GET /cb?x=1 HTTP/1.1" the scan skips the method and the blanks after it and yields
  // "/cb?x=1". The version is not required: "GET /cb" yields "/cb". A single word such as
  // "nonsense" has no blank after it and yields none.
  const std::string_view line = received.substr(0, received.find("\r\n"));
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return std::nullopt;
  at = line.find_first_of(" \t", at);  // past the method
  if (at == std::string_view::npos) return std::nullopt;
  at = line.find_first_not_of(" \t", at);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t stop = line.find_first_of(" \t", at);
  return std::string(line.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at));
}

// Invalid UTF-8 becomes U+FFFD, so that the target and query are text.
std::string as_text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length: 0xC3 means 2, 0xE2 means 3, 0xF0 means 4. A stray
    // continuation byte such as 0x80 gives 0 and is treated as invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length test comes first, so the loop below never reads past the end of a sequence that
    // is cut short.
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xc0) == 0x80;
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      // Steps over one byte only, so that good text right after a bad lead survives: 0xC3 followed
      // by "A" becomes U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

// Stores before it delivers, so a token that could not be kept is never handed on and the sign-in
// fails instead.
asio::awaitable<std::expected<void, CloudError>> finish(const std::string& code, const LoginPlan& plan,
                                                        RelayHttp& relay, const TokenSink& deliver,
                                                        const SeedStore& store) {
  auto token = co_await relay.redeem_token(code, plan.verifier);
  if (!token) co_return std::unexpected(std::move(token).error());
  // Lives in this coroutine's frame, which stays suspended while the blocking task uses it by
  // reference; only afterwards is it moved to the sink.
  SessionToken secret(std::move(*token));
  // The keyring may take a while (an unlock prompt): not on the event loop.
  auto stored = co_await runtime::spawn_blocking([&store, &secret] { return store.store_token(secret); });
  if (!stored) co_return relay_error(stored.error().message);
  co_await deliver(std::move(secret));
  co_return std::expected<void, CloudError>{};
}

}  // namespace

std::expected<LoginPlan, CloudError> plan_login(crypto::Rng& rng, const net::HttpUrl& relay_url,
                                                const std::string& callback_url) {
  LoginPlan plan;
  plan.verifier = random_text(rng);
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // Hashes the verifier's base64url text, not the 32 random bytes behind it, as PKCE's S256 method
  // requires.
  EVP_Digest(plan.verifier.data(), plan.verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  plan.challenge = util::base64url_encode(digest);
  plan.state = random_text(rng);
  plan.redirect = callback_url;
  const auto page = relay_url.resolve("login");
  if (!page) return relay_error("the relay URL has no place for login");
  // An array rather than a map, so the pairs keep this order in the URL.
  const std::pair<std::string, std::string> pairs[] = {
      {"code_challenge", plan.challenge},
      {"code_challenge_method", "S256"},
      {"redirect_uri", callback_url},
      {"state", plan.state},
  };
  plan.auth_url = page->href() + "?" + net::form_encode(pairs);
  return plan;
}

runtime::Awaitable<std::expected<std::unique_ptr<LoginListener>, CloudError>> LoginListener::bind() {
  const auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  tcp::acceptor acceptor(ex);
  // Loopback only, so other machines cannot reach the callback; port 0 lets the system pick a free
  // one.
  const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(where.protocol(), ec);
  // Each step runs only if the one before succeeded, so `ec` still holds the first failure at the
  // check below.
  if (!ec) acceptor.bind(where, ec);
  // Listening starts before the coroutine returns, so a browser that is quicker than accept_one
  // waits in the queue instead of being refused.
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return relay_error(ec.message());
  co_return std::unique_ptr<LoginListener>(std::make_unique<AsioListener>(std::move(acceptor)));
}

// Returns on a provider error, on the outcome of a token exchange or on a dead listener; anything
// else goes round the loop. The socket belongs to one pass, so `continue` also closes the
// connection.
runtime::Awaitable<std::expected<void, CloudError>> accept_one(LoginListener& listener, const LoginPlan& plan,
                                                               RelayHttp& relay, const TokenSink& deliver,
                                                               const SeedStore& store) {
  // An unchecked cast: the listener must be one that LoginListener::bind made.
  auto& acceptor = static_cast<AsioListener&>(listener).acceptor();
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // A connection that went away before it was taken, or a shortage of
      // descriptors, is worth another try; anything else is the end.
      if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
          ec == asio::error::no_buffer_space || ec == asio::error::interrupted) {
        continue;
      }
      co_return relay_error("login listener closed");
    }
    std::array<char, kHeadLimit> buffer;
    // One read has to bring the whole head. A head that arrives in pieces is not put together; its
    // connection is closed and the next one awaited.
    auto read = co_await runtime::timeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(kCallbackReadLimit),
        socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec)));
    if (!read || ec) continue;  // closed without an answer
    const auto target = target_of(as_text(std::string_view(buffer.data(), *read)));
    if (!target) continue;

    // "/cb?code=c" splits into "/cb" and "code=c". Without a "?" the whole target is the path, and
    // the query needs its own case because npos + 1 wraps to 0.
    const auto mark = target->find('?');
    const std::string path = target->substr(0, mark);
    const std::string query = mark == std::string::npos ? "" : target->substr(mark + 1);
    if (path != "/cb") {
      co_await respond(socket, 404, "Not Found", "no such path");
      continue;
    }
    std::map<std::string, std::string> fields;
    // A query that does not decode leaves the map empty and so ends as a state mismatch.
    if (auto pairs = net::form_decode_pairs(query)) {
      for (auto& [name, value] : *pairs) fields[name] = value;  // a name given twice keeps its last value
    }
    const auto state = fields.find("state");
    // Checked before `error` and `code` are looked at: a request that does not know the state can
    // neither end the sign-in nor have a code redeemed.
    if (state == fields.end() || state->second != plan.state) {
      co_await respond(socket, 400, "Bad Request", "state mismatch");
      continue;
    }
    if (const auto error = fields.find("error"); error != fields.end()) {
      co_return relay_error("idp error: " + error->second);
    }
    const auto code = fields.find("code");
    if (code == fields.end()) {
      co_await respond(socket, 400, "Bad Request", "missing code");
      continue;
    }
    // The browser's connection stays open during the exchange, so that the closing message is sent
    // only once the token is stored and delivered.
    auto done = co_await finish(code->second, plan, relay, deliver, store);
    if (!done) co_return done;
    co_await respond(socket, 200, "OK", "You can close this tab.");
    co_return done;
  }
}

// Takes everything by value or shared pointer: accept_one works on references, and this frame
// keeps their targets alive while it waits.
runtime::Awaitable<std::optional<std::string>> sign_in(std::unique_ptr<LoginListener> listener, LoginPlan plan,
                                                       std::shared_ptr<RelayHttp> relay, TokenSink deliver,
                                                       std::shared_ptr<const SeedStore> store,
                                                       std::chrono::milliseconds limit) {
  auto outcome = co_await runtime::timeout(limit, accept_one(*listener, plan, *relay, deliver, *store));
  // Two layers: the outer one is empty when the limit ran out, the inner one holds the sign-in's
  // own error.
  if (!outcome) co_return std::string("login timed out");
  if (!*outcome) co_return outcome->error().text();
  co_return std::nullopt;
}

}  // namespace corvane::cloud
