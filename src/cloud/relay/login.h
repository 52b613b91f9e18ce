// Browser sign-in to the relay: the OAuth 2 authorisation-code flow with
// PKCE (S256), this device being a public client with a one-shot loopback
// redirect. plan_login makes the sign-in page's URL; the sign-in task then
// serves http://127.0.0.1:PORT/cb for at most 300 s, checks the state,
// exchanges the code for the relay token, stores it and hands it on. Its
// outcome is only the text it leaves behind. Asio stays in login.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/cloud_error.h"
#include "cloud/relay/relay_http.h"
#include "cloud/secret.h"
#include "runtime/awaitable.h"

namespace corvane::cloud::crypto {
class Rng;
}  // namespace corvane::cloud::crypto

namespace corvane::cloud {

class SeedStore;

inline constexpr std::chrono::seconds kLoginLimit{300};
// How long one browser connection may take to send its request head: one
// local process that connects and says nothing must not hold the listener.
inline constexpr std::chrono::seconds kCallbackReadLimit{10};

struct LoginPlan {
  std::string auth_url;  // the relay's sign-in page with its four query pairs
  std::string redirect;  // "http://127.0.0.1:" + port + "/cb"
  std::string challenge;
  std::string state;
  std::string verifier;  // sent only in the token exchange
};

// 43-character base64url texts from 32 random bytes each (the challenge:
// of the verifier's SHA-256); the page is "login" under the relay URL.
[[nodiscard]] std::expected<LoginPlan, CloudError> plan_login(crypto::Rng& rng, const net::HttpUrl& relay_url,
                                                              const std::string& callback_url);

// The loopback listener of one sign-in, bound to 127.0.0.1 on a port of the
// system's choosing, on the calling coroutine's executor's context.
class LoginListener {
 public:
  [[nodiscard]] static runtime::Awaitable<std::expected<std::unique_ptr<LoginListener>, CloudError>> bind();
  virtual ~LoginListener() = default;
  [[nodiscard]] virtual std::uint16_t port() const = 0;
};

// Hands the stored token to the actor (the handle sends LoginToken).
using TokenSink = std::function<runtime::Awaitable<void>(SessionToken)>;

// Serves callbacks, one connection at a time, until one decides.
[[nodiscard]] runtime::Awaitable<std::expected<void, CloudError>> accept_one(LoginListener& listener,
                                                                             const LoginPlan& plan, RelayHttp& relay,
                                                                             const TokenSink& deliver,
                                                                             const SeedStore& store);

// The whole sign-in within its 300 s: none on success, else the failure
// text to show ("login timed out", "idp error: …", the relay's text, …).
[[nodiscard]] runtime::Awaitable<std::optional<std::string>> sign_in(std::unique_ptr<LoginListener> listener,
                                                                     LoginPlan plan, std::shared_ptr<RelayHttp> relay,
                                                                     TokenSink deliver,
                                                                     std::shared_ptr<const SeedStore> store,
                                                                     std::chrono::milliseconds limit = kLoginLimit);

}  // namespace corvane::cloud
