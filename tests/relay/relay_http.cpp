// The relay's HTTP endpoints: the sign-in page (an automatic one: it signs
// in the account the test named and sends the browser straight back), the
// token exchange with its PKCE check, sign-out, the CA download, and the
// "/_test/" routes through which tests set faults and look at the state.
#include <openssl/sha.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/crypto/rng.h"
#include "net/form.h"
#include "net/http_url.h"
#include "relay.h"
#include "util/base64.h"
#include "util/hex.h"

namespace corvane::test_relay {

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kCodeLife = std::chrono::minutes(10);
// Both caps bound what the relay keeps in memory: codes waiting to be redeemed, and tokens not yet
// signed out.
constexpr std::size_t kCodesMax = 1024;
constexpr std::size_t kTokensMax = 4096;
// The largest entry the chain format allows (a genesis or approval with a
// 64-byte device name): a full page of them still fits a device's decode
// budget.
constexpr std::size_t kEntryMax = 6671;
// What a flood may ask for: more than a device holds of anything.
constexpr std::size_t kFloodCountMax = 100000;
constexpr std::size_t kFloodBytesMax = 2097152;

HttpAnswer text(int status, std::string body) { return {status, "text/plain", std::move(body), {}, false}; }
HttpAnswer json(int status, const Json& body) { return {status, "application/json", body.dump(), {}, false}; }
HttpAnswer oauth_error(std::string_view error) { return json(400, Json{{"error", error}}); }

// 32 random bytes are 256 bits, which base64url writes as 43 characters; codes and tokens are both
// made this way.
std::string random_text() {
  std::array<std::uint8_t, 32> bytes{};
  cloud::crypto::Os().fill(bytes);
  return util::base64url_encode(bytes);
}

// RFC 7636: 43 to 128 characters of letters, digits and "-._~".
bool valid_verifier(std::string_view v) {
  // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
  return v.size() >= 43 && v.size() <= 128 && std::ranges::all_of(v, [](char ch) {
           return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
         });
}

// The S256 form of a verifier: the base64url text of its SHA-256 digest, comparable as a string
// with the challenge given at sign-in.
std::string s256(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return util::base64url_encode(digest);
}

// Only a loopback callback: the page must never send a code elsewhere.
bool loopback_redirect(std::string_view uri) {
  // The host is taken from the parsed URL, not from a text prefix, so a name that merely begins
  // with localhost does not match. A fragment is refused because login appends its query at the
  // end of the URL, and what follows a # is not sent to the server.
  const auto url = net::HttpUrl::parse(uri);
  if (!url || url->scheme() != "http" || url->has_credentials() || url->has_fragment()) return false;
  const std::string& host = url->host().text;
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

bool valid_account(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
  });
}

using util::hex;

// Reads lower-case hex only, two digits a byte: "1f" gives 1 << 4 | 15 = 31. An odd length or any
// other character gives nothing, while an empty text gives an empty blob, which the caller has to
// refuse itself.
std::optional<cloud::Blob> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  cloud::Blob out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto digit = [](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      return -1;
    };
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<Point> point_of(const Json& v) {
  if (v == "start") return Point::Start;
  if (v == "fetch") return Point::Fetch;
  if (v == "hello") return Point::Hello;
  if (v == "live_fetch") return Point::LiveFetch;
  return std::nullopt;
}

// The faults of a POST /_test/faults body, or the text saying what is wrong.
std::expected<Faults, std::string> parse_faults(const Json& body) {
  // Starts from a Faults with its defaults and sets only the keys in the body. As the result
  // replaces the relay's whole set, posting {} clears every fault, and a fault left out of a later
  // post is switched off.
  if (!body.is_object()) return std::unexpected("the faults must be a JSON object");
  Faults f;
  for (const auto& [key, v] : body.items()) {
    if (key == "upgrade_status" && v.is_number_integer() && v.get<int>() >= 200 && v.get<int>() <= 599) {
      f.upgrade_status = v.get<int>();
    } else if (key == "stray" && (v == "text" || v == "ping" || v == "chain_head")) {
      f.stray = v == "text" ? Stray::Text : v == "ping" ? Stray::Ping : Stray::ChainHead;
    } else if (key == "stray_at" && point_of(v)) {
      f.stray_at = *point_of(v);
    } else if (key == "stall_at" && point_of(v)) {
      f.stall_at = point_of(v);
    } else if (bool* flag = key == "drop_pipes"          ? &f.drop_pipes
                            : key == "duplicate_letters" ? &f.duplicate_letters
                            : key == "conflict_once"     ? &f.conflict_once
                            : key == "endless_pages"     ? &f.endless_pages
                            : key == "welcome_pending"   ? &f.welcome_pending
                            : key == "hold_fetch"        ? &f.hold_fetch
                                                         : nullptr;
               flag && v.is_boolean()) {
      *flag = v.get<bool>();
    } else if (key == "flood" && v.is_object()) {
      // A missing count or bytes becomes null here and fails the unsigned check, so both must be
      // given; a negative number fails it too.
      const Json count = v.value("count", Json()), bytes = v.value("bytes", Json());
      if (!count.is_number_unsigned() || !bytes.is_number_unsigned() || count.get<std::size_t>() > kFloodCountMax ||
          bytes.get<std::size_t>() > kFloodBytesMax) {
        return std::unexpected("flood must be {\"count\": 0 to 100000, \"bytes\": 0 to 2097152}");
      }
      f.flood = Faults::Flood{count.get<std::size_t>(), bytes.get<std::size_t>()};
    } else if (key == "answers" && v.is_object()) {
      for (const auto& [path, a] : v.items()) {
        const std::string shape = "answers." + path + " must be {\"status\", \"body\", \"silent\"}";
        if (!a.is_object()) return std::unexpected(shape);
        // Each field may be left out: an empty object stands for status 200 with an empty body
        // that is not silent.
        const Json status = a.value("status", Json(200)), text = a.value("body", Json("")),
                   silent = a.value("silent", Json(false));
        if (!status.is_number_integer() || status.get<int>() < 200 || status.get<int>() > 599 || !text.is_string() ||
            !silent.is_boolean()) {
          return std::unexpected(shape);
        }
        f.answers[path] = Canned{status.get<int>(), text.get<std::string>(), silent.get<bool>()};
      }
    } else {
      // Reached by an unknown key and also by a known one with an unfit value: {"stall_at":
      // "later"} yields "bad fault: stall_at". Nothing is applied then, not even the keys read
      // before it.
      return std::unexpected("bad fault: " + key);
    }
  }
  return f;
}

}  // namespace

// Splits the query from the path, then looks for a canned answer before any real route. A canned
// answer matches on the path alone, so it replaces the endpoint for every method and query. Paths
// under /_test/ are exempt; otherwise a test could lock itself out of the route that clears the
// faults.
HttpAnswer Relay::http(const HttpRequest& request) {
  const std::string_view target = request.target;
  const auto q = target.find('?');
  const std::string path(target.substr(0, q));
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  const auto canned = path.starts_with("/_test/") ? faults_.answers.end() : faults_.answers.find(path);
  if (canned != faults_.answers.end()) {
    return {canned->second.status, "text/plain", canned->second.body, {}, canned->second.silent};
  }
  const auto only = [&](std::string_view method) { return request.method == method; };
  if (path == "/login") return only("GET") ? login(query) : text(405, "GET only");
  if (path == "/token") return only("POST") ? token(request.body) : text(405, "POST only");
  if (path == "/logout") return only("POST") ? logout(request.authorization) : text(405, "POST only");
  if (path == "/corvane-ca.crt") {
    if (!only("GET")) return text(405, "GET only");
    if (options_.ca_pem.empty()) return text(404, "no CA");
    // Counted only when the certificate is really served, so a 404 or a canned answer does not
    // show up in the state.
    ++ca_downloads_;
    return {200, "application/x-pem-file", options_.ca_pem, {}, false};
  }
  if (path == "/ws") return text(426, "WebSocket upgrade expected");
  if (path.starts_with("/_test/")) return control(path, request);
  return text(404, "no such path");
}

HttpAnswer Relay::login(std::string_view query) {
  auto pairs = net::form_decode_pairs(query);
  if (!pairs) return text(400, pairs.error());
  std::map<std::string, std::string> q;
  for (const auto& [k, v] : *pairs) q[k] = v;  // the last of a repeated name counts
  // Indexing the map gives an empty string for a missing name, so the checks below need no
  // separate case for absent parameters.
  const std::string redirect = q["redirect_uri"];
  // Checked before all else, because the later errors are reported by sending the browser to this
  // address. Until it is accepted, an error can only be a plain 400.
  if (!loopback_redirect(redirect)) return text(400, "redirect_uri must be a loopback http URL");

  net::FormPairs back;
  const std::string& challenge = q["code_challenge"];
  // An account in the query wins over the one set through /_test/login. An empty account= still
  // counts as given and is then refused by valid_account.
  const std::string account = q.contains("account") ? q["account"] : login_account_;
  // A SHA-256 digest in base64url is exactly 43 characters, so any other length could never match
  // a verifier.
  const bool challenge_ok = challenge.size() == 43 && util::base64url_decode(challenge).has_value();
  const auto now = std::chrono::steady_clock::now();
  // Expired codes go first, so that only codes still valid count towards kCodesMax.
  std::erase_if(codes_, [&](const auto& code) { return code.second.expires <= now; });
  // An error set by a test comes before the checks on the request, and no code is made for it.
  if (login_error_) {
    back.emplace_back("error", *login_error_);
  } else if (q["code_challenge_method"] != "S256" || !challenge_ok || !valid_account(account)) {
    back.emplace_back("error", "invalid_request");
  } else if (codes_.size() >= kCodesMax) {
    back.emplace_back("error", "temporarily_unavailable");
  } else {
    std::string code = random_text();
    // The key is copied into the map before the code itself is moved into the redirect. The
    // challenge and account stay with it for the token exchange.
    codes_[code] = Code{challenge, account, now + kCodeLife};
    back.emplace_back("code", std::move(code));
  }
  if (q.contains("state")) back.emplace_back("state", q["state"]);
  // A callback that already has a query gets its new pairs after an &: /cb?x=1 becomes
  // /cb?x=1&code=..., and /cb becomes /cb?code=...
  const char joint = redirect.find('?') == std::string::npos ? '?' : '&';
  return {302, "text/plain", {}, redirect + joint + net::form_encode(back), false};
}

HttpAnswer Relay::token(std::string_view body) {
  // With exceptions off, a malformed body parses to a discarded value, which is not an object and
  // so ends as invalid_request.
  const Json request = Json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("code") || !request["code"].is_string() ||
      !request.contains("code_verifier") || !request["code_verifier"].is_string()) {
    return oauth_error("invalid_request");
  }
  const auto found = codes_.find(request["code"].get<std::string>());
  if (found == codes_.end()) return oauth_error("invalid_grant");
  // Spent by any attempt, so a code cannot be tried against many verifiers.
  const Code code = std::move(found->second);
  // The entry's contents were moved out above, since erasing it makes found invalid.
  codes_.erase(found);
  const std::string verifier = request["code_verifier"].get<std::string>();
  // An expired code, a malformed verifier and a wrong one all get the same answer as an unknown
  // code.
  if (code.expires <= std::chrono::steady_clock::now() || !valid_verifier(verifier) ||
      s256(verifier) != code.challenge) {
    return oauth_error("invalid_grant");
  }
  // The code is already spent at this point, so after a 503 the client has to sign in again.
  if (tokens_.size() >= kTokensMax) return json(503, Json{{"error", "temporarily_unavailable"}});
  std::string token = random_text();
  tokens_[token] = code.account;
  // Indexing creates the account on its first token and leaves an existing one as it is. The
  // /_test/ routes that name an account answer 404 until it exists.
  accounts_[code.account];
  return json(200, Json{{"token", token}});
}

HttpAnswer Relay::logout(std::string_view authorization) {
  const auto token = bearer_token(authorization);
  // A missing bearer token is treated like an unknown one, and so is a second sign-out with the
  // same token.
  const auto found = token ? tokens_.find(*token) : tokens_.end();
  if (found == tokens_.end()) return text(401, "unknown token");
  tokens_.erase(found);
  // Ends the sockets opened with this token only; others of the same account, on tokens of their
  // own, stay up. Those already closing are skipped so they are not failed twice.
  for (auto& [socket, c] : conns_) {
    if (c.token == *token && c.phase != Phase::Closing) fail(c, error_code::kTokenGone, true);
  }
  return text(200, "");
}

HttpAnswer Relay::control(std::string_view path, const HttpRequest& request) {
  if (path == "/_test/state") return request.method == "GET" ? state_json() : text(405, "GET only");
  if (request.method != "POST") return text(405, "POST only");
  const Json body = Json::parse(request.body, nullptr, false);
  // Holds for every POST control, including those that only need an account name.
  if (!body.is_object()) return text(400, "the body must be a JSON object");

  if (path == "/_test/faults") {
    auto faults = parse_faults(body);
    if (!faults) return text(400, faults.error());
    faults_ = std::move(*faults);
    return json(200, Json::object());
  }
  if (path == "/_test/login") {
    // {"account": name} signs that account in from now on; {"error": text}
    // sends the browser back with that error instead.
    const Json account = body.value("account", Json("user")), error = body.value("error", Json());
    // A missing account has become "user" by now, so posting only an error also resets the
    // account. Posting without an error clears the one set before.
    if (!account.is_string() || !valid_account(account.get<std::string>()) || !(error.is_null() || error.is_string())) {
      return text(400, "expected {\"account\"} or {\"error\"}");
    }
    login_account_ = account.get<std::string>();
    login_error_ = error.is_string() ? std::optional(error.get<std::string>()) : std::nullopt;
    return json(200, Json::object());
  }

  const Json name = body.value("account", Json());
  // Looked up with contains first, because indexing below would create an account for a mistyped
  // name.
  if (!name.is_string() || !accounts_.contains(name.get<std::string>())) return text(404, "no such account");
  Account& a = accounts_[name.get<std::string>()];
  if (path == "/_test/announce") {
    // A ChainHead of any number (a lower one included) to the account's sockets.
    if (!body.contains("seq") || !body["seq"].is_number_unsigned()) return text(400, "expected {\"account\", \"seq\"}");
    announce(name.get<std::string>(), body["seq"].get<std::uint64_t>());
    return json(200, Json::object());
  }
  if (path == "/_test/replay") {
    replay(name.get<std::string>());
    return json(200, Json::object());
  }
  if (path == "/_test/release") {
    release(name.get<std::string>());
    return json(200, Json::object());
  }
  if (path == "/_test/forget") {
    forget(name.get<std::string>());
    return json(200, Json::object());
  }
  if (path == "/_test/chain") {
    // Replaces what the relay serves, unchecked: {"entries": [hex]} (a
    // fork), {"keep": n} (rolled back to the first n), {"tamper": seq}
    // (one signature byte of that entry flipped).
    std::vector<cloud::Blob> entries = a.entries;
    // The edits are made on a copy, so a refused request leaves the served chain as it was. When a
    // body holds several of the keys, entries wins over keep, and keep over tamper.
    if (body.contains("entries") && body["entries"].is_array()) {
      entries.clear();
      for (const Json& e : body["entries"]) {
        auto bytes = e.is_string() ? unhex(e.get<std::string>()) : std::nullopt;
        // Only the size is checked, not the content, which lets a test serve entries that would
        // never verify. Refusing empty ones also gives the tamper branch a last byte to change.
        if (!bytes || bytes->empty() || bytes->size() > kEntryMax) {
          return text(400, "entries must be hex, each 1 to 6671 bytes");
        }
        entries.push_back(std::move(*bytes));
      }
    } else if (body.contains("keep") && body["keep"].is_number_unsigned()) {
      // The minimum keeps resize from growing the list with empty entries when n is larger than
      // the chain.
      entries.resize(std::min<std::size_t>(entries.size(), body["keep"].get<std::size_t>()));
    } else if (body.contains("tamper") && body["tamper"].is_number_unsigned() &&
               body["tamper"].get<std::size_t>() < entries.size()) {
      // Flips the lowest bit of the last byte, so 0x40 becomes 0x41; tampering with the same entry
      // twice restores it.
      entries[body["tamper"].get<std::size_t>()].back() ^= 0x01;
    } else {
      return text(400, "expected {\"entries\"}, {\"keep\"} or {\"tamper\"} with an existing seq");
    }
    store(a, std::move(entries));
    return json(200, Json::object());
  }
  return text(404, "no such control");
}

HttpAnswer Relay::state_json() const {
  Json accounts = Json::object();
  for (const auto& [name, a] : accounts_) {
    Json sockets = Json::array(), mailboxes = Json::object(), members = Json::array();
    for (const auto& [id, socket] : a.live) sockets.push_back(hex(id));
    for (const auto& [id, box] : a.mailboxes) {
      // Empty mailboxes are left out, so a missing id means no letter is waiting.
      if (!box.empty()) mailboxes[hex(id)] = box.size();
    }
    // Members are known only from a chain that verified; for an unverified one the list stays
    // empty and "verified" is false.
    if (a.chain) {
      for (const auto& [id, card] : a.chain->active) members.push_back(hex(id));
    }
    const auto head = head_seq(a);
    // The head is null when there is none, which keeps it apart from 0, the head of a chain with
    // just its genesis.
    accounts[name] = Json{{"head", head ? Json(*head) : Json()},
                          {"verified", a.chain.has_value()},
                          {"members", members},
                          {"sockets", sockets},
                          {"mailboxes", mailboxes},
                          {"fetches", a.fetches}};
  }
  return json(200, Json{{"ca_downloads", ca_downloads_}, {"accounts", accounts}});
}

}  // namespace corvane::test_relay
