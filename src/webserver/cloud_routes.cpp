/*
 * Answers the cloud API. A request is matched by path, passes the gates in route, and is then
 * answered at once from the handle's present state or handed back as work or a feed for the
 * connection to run. The coroutines call the CloudHandle and turn its result into JSON, and a
 * CloudError goes through api_error and error_response, so failures share one shape. The state
 * route and StateFeed both get their text from state_text, which keeps a single read and the event
 * stream alike.
 */
#include "webserver/cloud_routes.h"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "cloud/store/seed_store.h"
#include "remote/cloud_access.h"
#include "remote/peer_profiles.h"
#include "runtime/clock.h"
#include "runtime/race.h"
#include "util/hex.h"
#include "util/json/tree_parse.h"
#include "util/percent.h"
#include "webserver/json_reply.h"

namespace corvane::webserver {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using cloud::CloudError;
using cloud::CloudHandle;
using cloud::CloudState;
using cloud::FlowError;

constexpr std::string_view kPrefix = "/api/cloud/";
constexpr std::chrono::seconds kKeepAlive{15};

ApiError disabled() { return {404, "cloud_disabled", "Cloud Mode is not configured (general.cloud)"}; }
ApiError settings_disabled() { return {403, "settings_disabled", "the settings tab is disabled for this profile"}; }
ApiError bad_device_id() { return {400, "bad_device_id", "a device id is 64 lowercase hex characters"}; }

using util::hex;

// Takes exactly 2 * N lower-case digits, with no prefix or spaces. The check comes first, so the
// loop sees only hex digits. Two digits make one byte, the high one first: "ef" is 14 * 16 + 15 =
// 239.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> from_hex(std::string_view text) {
  if (text.size() != 2 * N || !util::is_lower_hex(text)) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] =
        static_cast<std::uint8_t>(util::hex_digit_value(text[2 * i]) * 16 + util::hex_digit_value(text[2 * i + 1]));
  }
  return out;
}

// A value that no case names falls through to "relay", while flow_status gives such a value 409; a
// new FlowError needs a look at both functions.
std::string_view flow_code(FlowError error) {
  switch (error) {
    case FlowError::AlreadyLoggedIn: return "already_logged_in";
    case FlowError::NotPendingEmpty: return "not_pending_empty";
    case FlowError::NotRejected: return "not_rejected";
    case FlowError::GenesisTaken: return "genesis_taken";
    case FlowError::UnknownRequest: return "unknown_request";
    case FlowError::ChainBusy: return "chain_busy";
    case FlowError::UseLogout: return "use_logout";
    case FlowError::LastDevice: return "last_device";
    case FlowError::LoginInFlight: return "login_in_flight";
    case FlowError::NoLoginPending: return "no_login_pending";
  }
  return "relay";
}

// 409 is the default because these errors mostly say that the request clashes with the present
// state. Only the cases listed differ: 404 for an unknown request, 400 for the two calls that do
// not apply.
unsigned flow_status(FlowError error) {
  switch (error) {
    case FlowError::UnknownRequest: return 404;
    case FlowError::UseLogout:
    case FlowError::NoLoginPending: return 400;
    default: return 409;
  }
}

// The variant's index picks the entry, so kNames must follow the order of the alternatives of
// kind. An alternative added or moved there needs the same change here.
std::string_view trust_name(const cloud::TrustError& error) {
  static constexpr std::array<std::string_view, 6> kNames{"genesis_mismatch", "fork",          "revoked",
                                                          "forgotten",        "chain_invalid", "seed_store_error"};
  return kNames[error.kind.index()];
}

// The device objects of both the state document and the device list: the
// same values, in the document's member order, or sorted by key in the
// list (as Json sorts them).
template <class J>
J device_dtos(const std::vector<cloud::DeviceInfo>& devices, const std::optional<cloud::DeviceId>& self) {
  // Slugs are worked out over the whole list, and slugs[i] belongs to devices[i]; both loops that
  // use them rely on that order.
  const auto slugs = cloud::device_slugs(devices);
  J list = J::array();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    J o;
    o["id"] = hex(d.id);
    o["name"] = d.name;
    o["platform"] = d.platform;
    // Three values reach the client: true, false, and null when the handle has no answer for this
    // device.
    o["online"] = d.online ? J(*d.online) : J(nullptr);
    o["slug"] = slugs[i];
    // Without an own id this is false for each device, so the list then marks none as this one.
    o["self"] = self && *self == d.id;
    list.push_back(std::move(o));
  }
  return list;
}

Ordered words(const cloud::sas::SasWords& sas) {
  Ordered list = Ordered::array();
  for (const auto w : sas.words()) list.push_back(std::string(w));
  return list;
}

Ordered request_dto(const cloud::EnrollRequestInfo& r) {
  Ordered o;
  o["letter_id"] = hex(r.letter_id);
  o["device_id"] = hex(r.device_id);
  o["name"] = r.name;
  o["platform"] = r.platform;
  o["sas"] = words(r.sas);
  o["expires_at"] = r.expires_at;
  return o;
}

// Members appear in the text in the order they are assigned here, since ordered_json keeps
// insertion order; moving a line changes the document. The last branch takes whatever alternative
// the earlier ones leave, today Trust, and compiles only for one with an `error` that trust_name
// accepts.
Ordered state_dto(const CloudState& state, const std::optional<cloud::DeviceId>& self) {
  Ordered o;
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CloudState::Disabled>) {
          o["state"] = "disabled";
        } else if constexpr (std::is_same_v<S, CloudState::LoggedOut>) {
          o["state"] = "logged_out";
          o["reason"] = std::string(cloud::json_name(s.reason));
        } else if constexpr (std::is_same_v<S, CloudState::Connecting>) {
          o["state"] = "connecting";
          o["attempt"] = s.attempt;
          o["last_error"] = s.last_error ? Ordered(*s.last_error) : Ordered(nullptr);
        } else if constexpr (std::is_same_v<S, CloudState::Pending>) {
          o["state"] = "pending";
          o["empty_account"] = s.empty_account;
          o["sas"] = s.sas ? words(*s.sas) : Ordered(nullptr);
          o["rejected"] = s.rejected;
        } else if constexpr (std::is_same_v<S, CloudState::Active>) {
          o["state"] = "active";
          o["devices"] = device_dtos<Ordered>(s.devices, self);
          Ordered requests = Ordered::array();
          for (const auto& r : s.requests) requests.push_back(request_dto(r));
          o["requests"] = std::move(requests);
        } else {
          o["state"] = "trust";
          // Only the name goes out. A detail carried by the error, such as the text in
          // ChainInvalid, stays out of the document.
          o["trust_error"] = std::string(trust_name(s.error));
        }
      },
      state.value);
  return o;
}

// The file the identity is kept in when the keyring could not be used at
// start: the page says so, since a device that had used the keyring now
// has a new identity.
std::optional<std::string> secrets_file(const CloudHandle& handle) {
  // The store's concrete type tells where the identity lives. With a store of another type the
  // cast gives null, and the document then has no "secrets_file" member at all.
  const auto* file = dynamic_cast<const cloud::FileSeedStore*>(handle.store().get());
  if (file == nullptr) return std::nullopt;
  return file->path().string();
}

std::string state_of(const CloudHandle& handle, const CloudState& state) {
  return state_text(state, handle.self_id(), handle.last_login_error(), secrets_file(handle));
}

// The state as events: at once, then after each change that alters the
// text; a comment every 15 s without one. Ends once no state can change.
class StateFeed final : public EventFeed {
 public:
  explicit StateFeed(CloudHandle handle) : handle_(std::move(handle)), changes_(handle_.subscribe()) {}

  runtime::Awaitable<std::optional<std::string>> next() override {
    for (;;) {
      // The first call has sent nothing yet, so it skips the wait and reports the present state.
      if (last_) {
        // Index 1 means that the sleep ended first; index 0 carries the result of changed(), where
        // false means that no further change can come and the feed ends.
        auto woke = co_await runtime::race(changes_.changed(), runtime::sleep(kKeepAlive));
        // A line that starts with a colon is a comment in an event stream: it keeps the connection
        // in use without raising an event in the browser.
        if (woke.index() == 1) co_return std::string(":\n\n");
        if (!std::get<0>(woke)) co_return std::nullopt;
      }
      std::string text = state_of(handle_, changes_.borrow_and_update());
      // A change that leaves the text equal is not sent; the loop waits again, with a fresh 15 s.
      if (last_ == text) continue;
      last_ = text;
      // dump() without an indent writes one line and escapes line breaks within strings, so a
      // single "data:" line holds the whole document. The empty line ends the event.
      co_return "event: state\ndata: " + text + "\n\n";
    }
  }

 private:
  // Must stay declared before changes_: members are initialised in this order, and the constructor
  // subscribes through handle_.
  CloudHandle handle_;
  runtime::WatchReceiver<CloudState> changes_;
  std::optional<std::string> last_;  // the text of the last event sent
};

Response ok(Json value) { return json_ok(value); }

// Call it only once the result is known to hold no value, as error() on a result with a value is
// undefined.
template <class T>
Response failed(const std::expected<T, CloudError>& r) {
  return error_response(api_error(r.error()));
}

// This action and those below take the handle by value, so that the coroutine's frame owns it
// across each suspension; a reference could outlive its object once the caller has returned.
runtime::Awaitable<Response> login(CloudHandle handle) {
  std::optional<std::string> url;
  // The callback writes to the local `url`, which lives in this coroutine's frame and so is still
  // there while the login is awaited. A login that succeeds without having called it is answered
  // with 500.
  auto started = co_await handle.login([&url](const std::string& page) { url = page; });
  if (!started) co_return failed(started);
  if (!url) co_return error_response({500, "relay", "login produced no url"});
  co_return ok(Json{{"auth_url", *url}});
}

runtime::Awaitable<Response> logout(CloudHandle handle) {
  auto out = co_await handle.logout();
  if (!out) co_return failed(out);
  co_return ok(Json{{"revoked", out->revoked}});
}

runtime::Awaitable<Response> genesis(CloudHandle handle) {
  // The pointer below points into this local copy, so `now` must live as long as `pending` is
  // used.
  const CloudState now = handle.state();
  const auto* pending = std::get_if<CloudState::Pending>(&now.value);
  // Refused here before the handle is asked: a new account may only start from Pending with an
  // empty account, and any other state answers 409 "not_pending_empty".
  if (!pending || !pending->empty_account) {
    co_return error_response(api_error(CloudError{CloudError::Flow{FlowError::NotPendingEmpty}}));
  }
  auto id = co_await handle.genesis();
  if (!id) co_return failed(id);
  co_return ok(Json{{"device_id", hex(*id)}});
}

runtime::Awaitable<Response> approve(CloudHandle handle, cloud::LetterIdBytes letter) {
  auto id = co_await handle.approve(letter);
  if (!id) co_return failed(id);
  co_return ok(Json{{"device_id", hex(*id)}});
}

runtime::Awaitable<Response> reject(CloudHandle handle, cloud::LetterIdBytes letter) {
  auto done = co_await handle.reject(letter);
  if (!done) co_return failed(done);
  co_return ok(Json::object());
}

runtime::Awaitable<Response> retry(CloudHandle handle) {
  auto done = co_await handle.retry_enroll();
  if (!done) co_return failed(done);
  co_return ok(Json::object());
}

runtime::Awaitable<Response> revoke(CloudHandle handle, cloud::DeviceId device) {
  auto done = co_await handle.revoke(device);
  if (!done) co_return failed(done);
  co_return ok(Json::object());
}

// The colour comes from the device's slug, not from the profile's name, so the profiles of one
// device share a colour. If the state is not Active, or the device is not in its list, slug stays
// empty and "color" is left out; the request still goes on, and peer_profiles decides whether it
// fails.
runtime::Awaitable<Response> profiles(CloudHandle handle, cloud::DeviceId device) {
  std::optional<std::string> slug;
  const CloudState now = handle.state();
  if (const auto* active = std::get_if<CloudState::Active>(&now.value)) {
    for (std::size_t i = 0; i < active->devices.size(); ++i) {
      // Uses the slugs of the whole list, as device_dtos does, so the colour belongs to the same
      // slug that the client sees there.
      if (active->devices[i].id == device) slug = cloud::device_slugs(active->devices)[i];
    }
  }
  // `access` stays in the frame until the listing is done, since peer_profiles gets it by
  // dereference.
  const auto access = remote::handle_access(std::make_shared<CloudHandle>(handle));
  auto listed = co_await remote::peer_profiles(*access, device);
  if (!listed) co_return failed(listed);
  Json list = Json::array();
  for (const auto& p : *listed) {
    Json o{{"name", p.name}};
    if (slug) o["color"] = std::string(name_colour(*slug));
    list.push_back(std::move(o));
  }
  co_return ok(Json{{"profiles", std::move(list)}});
}

// Only Active has a list to show. Trust is told apart so that the client gets the "trust" error,
// and the remaining states answer "not_active" with the state's kind in the message.
Response devices(const CloudHandle& handle) {
  const CloudState now = handle.state();
  if (const auto* active = std::get_if<CloudState::Active>(&now.value)) {
    const auto& self = handle.self_id();
    return ok(
        Json{{"devices", device_dtos<Json>(active->devices, self)}, {"self", self ? Json(hex(*self)) : Json(nullptr)}});
  }
  if (const auto* trust = std::get_if<CloudState::Trust>(&now.value)) {
    return error_response(api_error(CloudError{CloudError::Trust{trust->error}}));
  }
  return error_response(api_error(CloudError{CloudError::NotActive{now.kind()}}));
}

Routed answer(Response response) { return Routed{std::move(response), Takeover::None}; }

// The Response here is only a placeholder; the real one comes from `work`, which the connection
// runs after route has returned. So the work must own what it uses, which is why the lambdas in
// route capture the handle and the id by copy.
template <class Work>
Routed later(Work work) {
  return Routed{Response{}, Takeover::Async, {}, std::move(work)};
}

// The order carries meaning: match treats everything up to Logout as a POST action and the rest as
// GET. A new action belongs before State, a new read after Logout.
enum class Route { Login, Genesis, Approve, Reject, Retry, Revoke, Logout, State, Devices, Profiles, Events };

struct Matched {
  Route route;
  bool post;
  std::string id;  // the {id} segment, percent-decoded
};

// Fixed names must match in full, so "login/" is no route. What remains is "devices/{id}/revoke"
// and "devices/{id}/profiles".
std::optional<Matched> match(std::string_view path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = path.substr(kPrefix.size());
  static constexpr std::pair<std::string_view, Route> kFixed[] = {
      {"login", Route::Login},          {"genesis", Route::Genesis},    {"enroll/approve", Route::Approve},
      {"enroll/reject", Route::Reject}, {"enroll/retry", Route::Retry}, {"logout", Route::Logout},
      {"state", Route::State},          {"devices", Route::Devices},    {"events", Route::Events},
  };
  for (const auto& [name, route] : kFixed) {
    if (rest == name) return Matched{route, route <= Route::Logout, {}};
  }
  if (!rest.starts_with("devices/")) return std::nullopt;
  // 8 is the length of "devices/".
  const std::string_view tail = rest.substr(8);
  const auto slash = tail.find('/');
  // No second slash, or an empty id as in "devices//revoke", is no route.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  // The action is all that follows the first slash: "a/b/revoke" gives "b/revoke", which matches
  // neither name.
  const std::string_view action = tail.substr(slash + 1);
  if (action != "revoke" && action != "profiles") return std::nullopt;
  const bool revoke = action == "revoke";
  // The id is decoded only after the split, so an encoded slash "%2F" cannot move the border
  // between id and action; it ends up in the id, which parse_device_id then turns down.
  return Matched{revoke ? Route::Revoke : Route::Profiles, revoke, util::percent_decode(tail.substr(0, slash))};
}

// The order of the gates decides which error a request with several faults gets: no cloud handle
// (404), then the wrong method (405), hidden settings (403), the content type (415), and last a
// malformed body or id (400). None is returned only for a path that match does not know, which
// leaves the request to other routes.
std::optional<Routed> route(const CloudApiState& state, const Request& request) {
  const auto matched = match(request.path());
  if (!matched) return std::nullopt;
  if (!state.cloud) return answer(error_response(disabled()));
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (matched->post && request.method != "POST") return answer(method_not_allowed("POST"));
  if (!matched->post && !get) return answer(method_not_allowed("GET,HEAD"));
  if (matched->post) {
    if (!state.settings_enabled) return answer(error_response(settings_disabled()));
    // A form on another site cannot declare JSON without the browser
    // asking first, so no cross-site post reaches an action.
    if (require_json_content_type(request)) {
      return answer(error_response({415, "bad_request", "Content-Type must be application/json"}));
    }
  }
  const CloudHandle& handle = *state.cloud;
  switch (matched->route) {
    case Route::Login: return later([handle] { return login(handle); });
    case Route::Logout: return later([handle] { return logout(handle); });
    case Route::Genesis: return later([handle] { return genesis(handle); });
    case Route::Retry: return later([handle] { return retry(handle); });
    case Route::Approve:
    case Route::Reject: {
      // Parsed before any work is queued, so a malformed body is answered without reaching the
      // cloud handle.
      auto letter = letter_id_from(request.body);
      if (!letter) return answer(error_response(letter.error()));
      if (matched->route == Route::Approve) return later([handle, id = *letter] { return approve(handle, id); });
      return later([handle, id = *letter] { return reject(handle, id); });
    }
    case Route::Revoke:
    case Route::Profiles: {
      const auto device = parse_device_id(matched->id);
      if (!device) return answer(error_response(bad_device_id()));
      if (matched->route == Route::Revoke) return later([handle, id = *device] { return revoke(handle, id); });
      return later([handle, id = *device] { return profiles(handle, id); });
    }
    case Route::State: return answer(Response::json(200, state_of(handle, handle.state())));
    case Route::Devices: return answer(devices(handle));
    // Each request gets a feed of its own, with its own subscription and its own memory of the
    // last text sent.
    case Route::Events: return Routed{Response{}, Takeover::Events, {}, {}, std::make_shared<StateFeed>(handle)};
  }
  return std::nullopt;
}

}  // namespace

// The text is taken once, before the visit, as each branch uses it as the message. Codes and
// statuses are fixed per alternative except for two: Reset looks at its code, and Flow asks
// flow_status and flow_code.
ApiError api_error(const CloudError& error) {
  std::string message = error.text();
  return std::visit(
      [&](const auto& e) -> ApiError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, CloudError::Disabled>) return {404, "cloud_disabled", message};
        if constexpr (std::is_same_v<E, CloudError::NotActive>) return {409, "not_active", message};
        if constexpr (std::is_same_v<E, CloudError::UnknownDevice>) return {404, "unknown_device", message};
        if constexpr (std::is_same_v<E, CloudError::SelfTarget>) return {400, "self_target", message};
        if constexpr (std::is_same_v<E, CloudError::Offline>) return {504, "offline", message};
        if constexpr (std::is_same_v<E, CloudError::Trust>) return {409, "trust", message};
        if constexpr (std::is_same_v<E, CloudError::Reset>) {
          // Only the protocol-error code counts as the other side refusing; any other reset is
          // reported as a relay failure, with 502 either way.
          return {502, e.code == cloud::stream::reset_code::kProtocolError ? "refused" : "relay", message};
        }
        if constexpr (std::is_same_v<E, CloudError::Relay>) return {502, "relay", message};
        if constexpr (std::is_same_v<E, CloudError::Flow>) {
          return {flow_status(e.error), std::string(flow_code(e.error)), message};
        }
      },
      error.kind);
}

Response error_response(const ApiError& error) {
  return json_reply(error.status, Json{{"error", error.code}, {"message", error.message}});
}

std::expected<cloud::LetterIdBytes, ApiError> letter_id_from(std::string_view body) {
  const ApiError bad{400, "bad_request", R"(the body must be {"letter_id": <32 hex>})"};
  // Only "letter_id", once, at the top: nlohmann keeps the last of a
  // repeated key, so the keys are counted as they are read.
  int keys = 0;
  bool other = false;
  // Keys of the outermost object are reported at depth 1, so nested keys are not counted. A
  // repeated "letter_id" gives keys == 2, and {"a":{"letter_id":...}} sets `other` through "a".
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      ++keys;
      other = other || parsed != "letter_id";
    }
    // True keeps the value; the callback only watches and filters nothing out.
    return true;
  };
  // Runs before the parse, so that a body nested too deeply is never turned into a tree.
  if (util::json::nests_too_deep(body)) return std::unexpected(bad);
  // The final false turns exceptions off: a syntax error, or text after the object, gives a
  // discarded value instead.
  const Json parsed = Json::parse(body.begin(), body.end(), watch, false);
  // The order matters. `parsed` is const, and operator[] on a const object is undefined for a
  // missing key; only after keys == 1 and !other is "letter_id" known to be there.
  if (parsed.is_discarded() || !parsed.is_object() || keys != 1 || other || !parsed["letter_id"].is_string()) {
    return std::unexpected(bad);
  }
  const auto id = from_hex<16>(parsed["letter_id"].get<std::string>());
  // A body of the right shape with a wrong id gets its own code: {"letter_id":"AB"} is
  // "bad_letter_id", {"letter_id":5} is "bad_request".
  if (!id) return std::unexpected(ApiError{400, "bad_letter_id", "a letter id is 32 lowercase hex characters"});
  return *id;
}

std::optional<cloud::DeviceId> parse_device_id(std::string_view text) { return from_hex<32>(text); }

std::string state_text(const CloudState& state, const std::optional<cloud::DeviceId>& self,
                       const std::optional<std::string>& last_login_error,
                       const std::optional<std::string>& secrets_file) {
  Ordered body = state_dto(state, self);
  body["last_login_error"] = last_login_error ? Ordered(*last_login_error) : Ordered(nullptr);
  // Left out rather than null when there is none, unlike "last_login_error", which is written in
  // both cases.
  if (secrets_file) body["secrets_file"] = *secrets_file;
  try {
    // dump() throws on a string that is not valid UTF-8, for instance a device name. Catching it
    // keeps the reply and the event stream alive with text that still parses as JSON.
    return body.dump();
  } catch (const Ordered::exception&) {
    return "{}";  // a text that is not UTF-8
  }
}

std::string_view name_colour(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kColours{"red",  "orange", "yellow", "green",
                                                            "teal", "blue",   "purple", "pink"};
  std::uint32_t hash = 2166136261u;
  // Read as unsigned, so a byte above 0x7F is not sign-extended into the upper bits of the hash.
  // The multiplication wraps modulo 2^32, which unsigned arithmetic defines.
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  // The mask gives 0 to 7, one for each of the eight entries; changing the number of colours means
  // changing the mask too.
  return kColours[hash & 7];
}

// The handler owns the state, and with it the cloud handle, for as long as the handler exists;
// route only borrows it for one call.
RoutedHandler cloud_routes(CloudApiState state) {
  return [state = std::move(state)](const Request& request) { return route(state, request); };
}

}  // namespace corvane::webserver
