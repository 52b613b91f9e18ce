/*
 * Tests the cloud API in two layers. The first compares the pure functions (state text, error
 * mapping, id parsing, colours) with exact expected values. The second sends requests through
 * cloud_routes to handles made by spawn_inner, with a store and a scripted relay supplied by the
 * test, and checks status, code and often the whole body. The fixture's `call` plays the
 * connection's part, running asynchronous work to its end, while the event stream is driven by
 * hand.
 */
#include "webserver/cloud_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/actor/cloud_test_support.h"
#include "cloud/store/seed_store.h"
#include "runtime/manual_clock.h"
#include "runtime/test_runtime.h"
#include "testing/temp_dir.h"

namespace corvane::webserver {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using cloud::CloudError;
using cloud::CloudState;
using cloud::FlowError;

// Fills every byte with the same value, so the hex form is one pair repeated: id_of(0xbb) reads as
// 64 times "b".
cloud::DeviceId id_of(std::uint8_t first) {
  cloud::DeviceId id{};
  id.fill(first);
  return id;
}

const std::string kIdA(64, 'a');  // id_of(0xaa)
const std::string kLetter = "0123456789abcdef0123456789abcdef";

TEST(CloudStateText, EveryStateWithItsMembersInOrder) {
  cloud::sas::SasWords sas;
  // Indexes into the word list, chosen from both ends: 0 to 4 give "abandon" to "above", and 2047
  // gives "zoo", as `words` expects below.
  sas.indexes = {0, 1, 2, 3, 4, 2047};
  cloud::EnrollRequestInfo request;
  request.letter_id.fill(0x01);
  request.device_id = id_of(0xbb);
  request.name = "phone";
  request.platform = "2";
  request.sas = sas;
  request.expires_at = 1700000900;
  CloudState::Active active;
  // One device with an unknown online state and one that is online, so that both null and true are
  // seen. The name "My Laptop" also shows how a slug is formed: "my-laptop".
  active.devices = {{id_of(0xaa), "My Laptop", "1", std::nullopt}, {id_of(0xbb), "Desk", "3", true}};
  active.requests = {request};
  const std::string words = R"(["abandon","ability","able","about","above","zoo"])";
  struct Case {
    CloudState state;
    // The text stops before the closing brace; the loop adds the "last_login_error" member and the
    // brace.
    std::string want;  // without last_login_error
  };
  // States with optional members appear twice, once with the member empty and once filled. The
  // ChainInvalid row carries a detail that the expected text lacks, so a leak of it into the
  // document would fail here.
  const Case cases[] = {
      {{CloudState::Disabled{}}, R"({"state":"disabled")"},
      {{CloudState::LoggedOut{cloud::LoggedOutReason::SignedOut}}, R"({"state":"logged_out","reason":"signed_out")"},
      {{CloudState::Connecting{0, std::nullopt}}, R"({"state":"connecting","attempt":0,"last_error":null)"},
      {{CloudState::Connecting{3, "refused"}}, R"({"state":"connecting","attempt":3,"last_error":"refused")"},
      {{CloudState::Pending{std::nullopt, true, false}},
       R"({"state":"pending","empty_account":true,"sas":null,"rejected":false)"},
      {{CloudState::Pending{sas, false, true}},
       R"({"state":"pending","empty_account":false,"sas":)" + words + R"(,"rejected":true)"},
      {{active},
       R"({"state":"active","devices":[{"id":")" + kIdA +
           R"(","name":"My Laptop","platform":"1","online":null,"slug":"my-laptop","self":true},{"id":")" +
           std::string(64, 'b') + R"(","name":"Desk","platform":"3","online":true,"slug":"desk","self":false}],)" +
           R"("requests":[{"letter_id":"01010101010101010101010101010101","device_id":")" + std::string(64, 'b') +
           R"(","name":"phone","platform":"2","sas":)" + words + R"(,"expires_at":1700000900}])"},
      {{CloudState::Trust{{cloud::TrustError::ChainInvalid{"secret detail"}}}},
       R"({"state":"trust","trust_error":"chain_invalid")"},
      {{CloudState::Trust{{cloud::TrustError::Revoked{}}}}, R"({"state":"trust","trust_error":"revoked")"},
  };
  for (const auto& c : cases) {
    // The own id is id_of(0xaa), so in the Active row the first device has "self":true and the
    // second false.
    EXPECT_EQ(state_text(c.state, id_of(0xaa), std::nullopt), c.want + R"(,"last_login_error":null})");
  }
  // Without an own id no device is this one; the sign-in failure comes last.
  const std::string text = state_text({active}, std::nullopt, "login timed out");
  EXPECT_EQ(text.find(R"("self":true)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"(,"last_login_error":"login timed out"})")) << text;
  // Without a keyring the file the identity is kept in is named last.
  EXPECT_EQ(
      state_text({CloudState::LoggedOut{}}, std::nullopt, std::nullopt, "/data/cloud/secrets.json"),
      R"({"state":"logged_out","reason":"never","last_login_error":null,"secrets_file":"/data/cloud/secrets.json"})");
  // A name that is not UTF-8 cannot be written: the document is "{}".
  CloudState::Active broken;
  // The byte 0xff occurs in no valid UTF-8 text, so writing the document throws inside state_text.
  broken.devices = {{id_of(1), "\xff", "1", std::nullopt}};
  EXPECT_EQ(state_text({broken}, std::nullopt, std::nullopt), "{}");
}

// One row for each branch of api_error and each named FlowError; Reset has two rows, because its
// code chooses between "refused" (6) and "relay" (3) while the status stays 502.
TEST(CloudApiError, CodesAndStatuses) {
  struct Case {
    CloudError error;
    ApiError want;
  };
  const Case cases[] = {
      {{CloudError::Disabled{}}, {404, "cloud_disabled", "cloud mode is not configured"}},
      {{CloudError::NotActive{cloud::CloudStateKind::Pending}},
       {409, "not_active", "cloud state is not active: Pending"}},
      {{CloudError::UnknownDevice{}}, {404, "unknown_device", "unknown device"}},
      {{CloudError::SelfTarget{}}, {400, "self_target", "the target is this device itself"}},
      {{CloudError::Offline{}}, {504, "offline", "device offline"}},
      {{CloudError::Trust{{cloud::TrustError::Fork{}}}}, {409, "trust", "trust error: Fork"}},
      {{CloudError::Reset{6}}, {502, "refused", "stream reset: 6"}},
      {{CloudError::Reset{3}}, {502, "relay", "stream reset: 3"}},
      {{CloudError::Relay{"the cloud actor stopped"}}, {502, "relay", "the cloud actor stopped"}},
      {{CloudError::Flow{FlowError::AlreadyLoggedIn}}, {409, "already_logged_in", "AlreadyLoggedIn"}},
      {{CloudError::Flow{FlowError::NotPendingEmpty}}, {409, "not_pending_empty", "NotPendingEmpty"}},
      {{CloudError::Flow{FlowError::NotRejected}}, {409, "not_rejected", "NotRejected"}},
      {{CloudError::Flow{FlowError::GenesisTaken}}, {409, "genesis_taken", "GenesisTaken"}},
      {{CloudError::Flow{FlowError::UnknownRequest}}, {404, "unknown_request", "UnknownRequest"}},
      {{CloudError::Flow{FlowError::ChainBusy}}, {409, "chain_busy", "ChainBusy"}},
      {{CloudError::Flow{FlowError::UseLogout}}, {400, "use_logout", "UseLogout"}},
      {{CloudError::Flow{FlowError::LastDevice}}, {409, "last_device", "LastDevice"}},
      {{CloudError::Flow{FlowError::LoginInFlight}}, {409, "login_in_flight", "LoginInFlight"}},
      {{CloudError::Flow{FlowError::NoLoginPending}}, {400, "no_login_pending", "NoLoginPending"}},
  };
  // The code is printed on failure, which tells the rows apart.
  for (const auto& c : cases) EXPECT_EQ(api_error(c.error), c.want) << c.want.code;
  const Response r = error_response(api_error(CloudError{CloudError::Offline{}}));
  EXPECT_EQ(r.status, 504u);
  // "error" comes before "message" because plain Json sorts its keys; it is not the order of
  // assignment.
  EXPECT_EQ(r.body, R"({"error":"offline","message":"device offline"})");
}

TEST(CloudIds, LetterBodiesAndDeviceIds) {
  // The right length and valid hex digits, so only the upper-case letters can cause the refusal.
  const std::string upper = "0123456789ABCDEF0123456789abcdef";
  struct Case {
    std::string body;
    std::string code;  // empty: accepted
  };
  // White space around and inside the object is accepted. Then come ids that are wrong in one way
  // each: upper case, 31 characters, 33 characters, and a "g". These have the right shape and so
  // get "bad_letter_id". The rest are wrong in shape and get "bad_request": an extra key, the same
  // key twice even with equal values, another key, a number, text after the object, an array, and
  // the right key one level too deep.
  const Case cases[] = {
      {R"({"letter_id":")" + kLetter + R"("})", ""},
      {" {\"letter_id\": \"" + kLetter + "\"}\n ", ""},
      {R"({"letter_id":")" + upper + R"("})", "bad_letter_id"},
      {R"({"letter_id":")" + kLetter.substr(1) + R"("})", "bad_letter_id"},
      {R"({"letter_id":")" + kLetter + R"(0"})", "bad_letter_id"},
      {R"({"letter_id":"0123456789abcdef0123456789abcdeg"})", "bad_letter_id"},
      {"not json", "bad_request"},
      {R"({"letter_id":")" + kLetter + R"(","more":1})", "bad_request"},
      {R"({"letter_id":")" + kLetter + R"(","letter_id":")" + kLetter + R"("})", "bad_request"},
      {R"({"id":")" + kLetter + R"("})", "bad_request"},
      {R"({"letter_id":5})", "bad_request"},
      {R"({"letter_id":")" + kLetter + R"("} x)", "bad_request"},
      {R"([")" + kLetter + R"("])", "bad_request"},
      {R"({"a":{"letter_id":")" + kLetter + R"("}})", "bad_request"},
  };
  for (const auto& c : cases) {
    const auto got = letter_id_from(c.body);
    if (c.code.empty()) {
      ASSERT_TRUE(got) << c.body;
      // The first pair "01" and the last pair "ef" show that the bytes keep the order of the text
      // and that the array is filled to its end.
      EXPECT_EQ((*got)[0], 0x01);
      EXPECT_EQ((*got)[15], 0xef);
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().code, c.code) << c.body;
      EXPECT_EQ(got.error().status, 400u);
    }
  }
  EXPECT_EQ(letter_id_from("x").error().message, R"(the body must be {"letter_id": <32 hex>})");
  EXPECT_EQ(parse_device_id(kIdA), id_of(0xaa));
  // Each text breaks one rule: one character short, one too many, upper case, and a letter that is
  // no hex digit.
  for (const auto& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), std::string(64, 'g')}) {
    EXPECT_FALSE(parse_device_id(bad)) << bad;
  }
}

// The empty text checks the starting value with no round of the loop, and "a" checks exactly one
// round.
TEST(CloudNameColour, Fnv1aLowBits) {
  EXPECT_EQ(name_colour(""), "blue");  // the offset basis ends in 0b101
  // "a": (2166136261 ^ 97) * 16777619 mod 2^32 = 0xe40c292c, low bits 4.
  EXPECT_EQ(name_colour("a"), "teal");
}

// The routes over handles of real cloud actors: one signed out, one
// without an actor (its identity could not be set up).
class CloudRoutesTest : public test::RuntimeTest {
 protected:
  // The body of this destructor runs before dir_ and clock_ are destroyed. Shutting the runtime
  // down here stops the actors while the clock they point to, and the directory, still exist.
  ~CloudRoutesTest() override { rt_.shutdown(); }

  // Makes a handle for a device named "laptop". The actor gets the fixture's clock by address and
  // a scripted relay as its dialer, so what happens depends on the store passed in: one that works
  // gives a signed-out device, one with seed_error set gives a handle without an actor.
  cloud::CloudHandle start(std::shared_ptr<cloud::SeedStore> store) {
    config::CloudConfig config{*config::parse_endpoint("http://127.0.0.1:9", std::nullopt, "relay", "relay's"),
                               dir_.path(), "laptop", 1};
    cloud::HandleOptions o;
    o.actor.clock = &clock_;
    o.actor.dialer = std::make_shared<cloud::testing::ScriptedRelay>(clock_);
    return cloud::spawn_inner(rt_.executor(), std::move(config), std::move(store), {}, std::move(o));
  }

  // Sends one request and waits for its answer. Status 0 stands for "no route took it", so a test
  // can tell that from a 404 sent by a route.
  Response call(const RoutedHandler& routes, std::string method, std::string target, std::string body = {},
                std::string type = "application/json") {
    Request r{std::move(method), std::move(target), {}, std::move(body)};
    // An empty type leaves the header out altogether, which is a different case from a wrong type.
    if (!type.empty()) r.headers.push_back({"Content-Type", type});
    auto routed = routes(r);
    if (!routed) return Response::text(0, "not routed");
    if (routed->takeover == Takeover::Async) return run(routed->async());
    // Only plain answers get this far; the event stream would fail here and has to be called
    // through the handler directly.
    EXPECT_EQ(routed->takeover, Takeover::None) << r.target;
    return std::move(routed->response);
  }
  // A JSON object without an "error" member gives an empty text.
  static std::string code_of(const Response& r) { return Json::parse(r.body, nullptr, false).value("error", ""); }

  test::TempDir dir_;
  runtime::ManualClock clock_;
};

// The routes, each with the method it takes. The gate test runs over this table, so a new route is
// covered there only once it is added. The device id is well formed, which keeps "bad_device_id"
// out of the picture.
const std::vector<std::pair<std::string, std::string>> kRoutes = {
    {"POST", "/api/cloud/login"},          {"POST", "/api/cloud/genesis"},
    {"POST", "/api/cloud/enroll/approve"}, {"POST", "/api/cloud/enroll/reject"},
    {"POST", "/api/cloud/enroll/retry"},   {"POST", "/api/cloud/devices/" + std::string(64, 'a') + "/revoke"},
    {"POST", "/api/cloud/logout"},         {"GET", "/api/cloud/state"},
    {"GET", "/api/cloud/devices"},         {"GET", "/api/cloud/devices/" + std::string(64, 'a') + "/profiles"},
    {"GET", "/api/cloud/events"},
};

TEST_F(CloudRoutesTest, GatesComeBeforeEveryHandler) {
  // Off: every route, and a method no route takes, is cloud_disabled, even
  // with the settings tab hidden too.
  const auto off = cloud_routes({std::nullopt, false});
  for (const auto& [method, path] : kRoutes) {
    const Response r = call(off, method, path);
    EXPECT_EQ(r.status, 404u) << path;
    // The delimiter j is needed because the message holds a closing parenthesis followed by a
    // quote, which would end a plain raw string.
    EXPECT_EQ(r.body, R"j({"error":"cloud_disabled","message":"Cloud Mode is not configured (general.cloud)"})j");
  }
  // With a cloud handle this would be 405, so the 404 shows that the cloud gate comes before the
  // method check.
  EXPECT_EQ(call(off, "GET", "/api/cloud/login").status, 404u);
  // Paths that match does not know stay unrouted even with the cloud off. The second lacks the
  // slash after "cloud" and so does not have the prefix.
  EXPECT_EQ(call(off, "GET", "/api/cloud/other").body, "not routed");
  EXPECT_EQ(call(off, "GET", "/api/cloudy").body, "not routed");

  auto store = std::make_shared<cloud::testing::MemoryStore>();
  const auto hidden = cloud_routes({start(store), false});
  for (const auto& [method, path] : kRoutes) {
    if (method != "POST") continue;
    // Sent without a body, so approve and reject would answer 400 if the body were read first; the
    // 403 shows that the settings gate comes earlier.
    const Response r = call(hidden, method, path);
    EXPECT_EQ(r.status, 403u) << path;
    EXPECT_EQ(r.body, R"({"error":"settings_disabled","message":"the settings tab is disabled for this profile"})");
  }
  // Hidden settings block the actions only; reading the state still works.
  EXPECT_EQ(call(hidden, "GET", "/api/cloud/state").status, 200u);
  // The method is checked before the settings gate, hence 405 and not 403.
  EXPECT_EQ(call(hidden, "GET", "/api/cloud/login").status, 405u);
  EXPECT_EQ(call(hidden, "POST", "/api/cloud/state").status, 405u);
}

// Without a keyring the identity lives in the secrets file, which the
// state names so that the Cloud pane can say what that means.
TEST_F(CloudRoutesTest, AnIdentityInTheSecretsFileIsNamed) {
  auto store = std::make_shared<cloud::FileSeedStore>(dir_.path(), "http://127.0.0.1:9");
  const auto routes = cloud_routes({start(store), true});
  // The path is written through dump() so that it is quoted and escaped as in the reply, whatever
  // the temporary directory is called.
  EXPECT_EQ(call(routes, "GET", "/api/cloud/state").body,
            R"({"state":"logged_out","reason":"never","last_login_error":null,"secrets_file":)" +
                nlohmann::json((dir_.path() / "secrets.json").string()).dump() + "}");
}

TEST_F(CloudRoutesTest, SignedOutDevice) {
  auto store = std::make_shared<cloud::testing::MemoryStore>();
  const auto routes = cloud_routes({start(store), true});
  // The text has no "secrets_file" member, since the store in memory is not a FileSeedStore.
  EXPECT_EQ(call(routes, "GET", "/api/cloud/state").body,
            R"({"state":"logged_out","reason":"never","last_login_error":null})");
  // Only JSON posts: a cross-site form cannot declare it.
  const Response plain = call(routes, "POST", "/api/cloud/logout", "", "text/plain");
  EXPECT_EQ(plain.status, 415u);
  EXPECT_EQ(code_of(plain), "bad_request");
  // With no Content-Type at all the request is refused as well.
  EXPECT_EQ(call(routes, "POST", "/api/cloud/logout", "", "").status, 415u);

  const std::string letter = R"({"letter_id":")" + kLetter + R"("})";
  struct Case {
    std::string method, target, body;
    unsigned status;
    std::string code;
  };
  // The rows differ in how far a request gets. "bad_letter_id", "bad_request" and "bad_device_id"
  // come from the parsing in route, before any work starts. "not_pending_empty" comes from the
  // check at the top of genesis. "not_active" means that the ids were accepted and the signed-out
  // state was the obstacle. The GET rows show that the same id rule holds for reads.
  const Case cases[] = {
      {"POST", "/api/cloud/enroll/approve", letter, 409, "not_active"},
      {"POST", "/api/cloud/enroll/approve", R"({"letter_id":"AB"})", 400, "bad_letter_id"},
      {"POST", "/api/cloud/enroll/reject", "{}", 400, "bad_request"},
      {"POST", "/api/cloud/genesis", "", 409, "not_pending_empty"},
      {"POST", "/api/cloud/devices/" + std::string(63, 'a') + "/revoke", "", 400, "bad_device_id"},
      {"POST", "/api/cloud/devices/" + std::string(64, 'a') + "/revoke", "", 409, "not_active"},
      {"GET", "/api/cloud/devices/" + std::string(64, 'A') + "/profiles", "", 400, "bad_device_id"},
      {"GET", "/api/cloud/devices/" + std::string(64, 'a') + "/profiles", "", 409, "not_active"},
      {"GET", "/api/cloud/devices", "", 409, "not_active"},
  };
  for (const auto& c : cases) {
    const Response r = call(routes, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    EXPECT_EQ(code_of(r), c.code) << c.target;
  }
  EXPECT_EQ(call(routes, "POST", "/api/cloud/genesis").body,
            R"({"error":"not_pending_empty","message":"NotPendingEmpty"})");

  // One sign-in at a time: the first gets the relay's page with its
  // loopback callback, the second is refused while the first waits.
  const Response first = call(routes, "POST", "/api/cloud/login");
  ASSERT_EQ(first.status, 200u) << first.body;
  const std::string url = Json::parse(first.body).value("auth_url", "");
  // Only the start is compared, because what follows is the value of the challenge, which the test
  // does not fix.
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:9/login?code_challenge=")) << url;
  EXPECT_NE(url.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << url;
  // Nothing has visited the callback, so the first sign-in is still waiting when this one arrives.
  const Response second = call(routes, "POST", "/api/cloud/login");
  EXPECT_EQ(second.status, 409u);
  EXPECT_EQ(second.body, R"({"error":"login_in_flight","message":"LoginInFlight"})");
}

TEST_F(CloudRoutesTest, DeviceWithoutActor) {
  auto store = std::make_shared<cloud::testing::MemoryStore>();
  // Makes reading the identity fail. It must be set before start, which hands the store to
  // spawn_inner; the handle then stays in the Trust state with "seed_store_error".
  store->seed_error = "locked";
  const auto routes = cloud_routes({start(store), true});
  EXPECT_EQ(call(routes, "GET", "/api/cloud/state").body,
            R"({"state":"trust","trust_error":"seed_store_error","last_login_error":null})");
  // Here the answer is "trust" and not "not_active": devices treats this state separately, and the
  // message includes the reason given by the store.
  const Response devices = call(routes, "GET", "/api/cloud/devices");
  EXPECT_EQ(devices.status, 409u);
  EXPECT_EQ(devices.body, R"j({"error":"trust","message":"trust error: SeedStoreError(\"identity: locked\")"})j");
  // Commands without a state requirement reach the missing actor.
  for (const char* path : {"/api/cloud/logout", "/api/cloud/enroll/retry"}) {
    const Response r = call(routes, "POST", path);
    EXPECT_EQ(r.status, 502u) << path;
    EXPECT_EQ(r.body, R"({"error":"relay","message":"the cloud actor stopped"})");
  }
  // Login is turned down with a flow error, unlike the two commands above, which end in the relay
  // error of the stopped actor.
  EXPECT_EQ(code_of(call(routes, "POST", "/api/cloud/login")), "already_logged_in");
}

// The event stream: the state at once, then only changed texts, and its
// end once the state can change no more.
TEST_F(CloudRoutesTest, EventsFollowTheStateAndEnd) {
  auto store = std::make_shared<cloud::testing::MemoryStore>();
  store->seed_error = "locked";
  const auto routes = cloud_routes({start(store), true});
  // Called without the fixture's `call`, which takes no event streams; the test then pulls the
  // events one by one as a connection would.
  auto routed = routes(Request{"GET", "/api/cloud/events", {}, {}});
  ASSERT_TRUE(routed);
  ASSERT_EQ(routed->takeover, Takeover::Events);
  // Returns without waiting for a change, as the feed has sent nothing so far.
  auto first = run(routed->events->next());
  EXPECT_EQ(first, "event: state\ndata: {\"state\":\"trust\",\"trust_error\":\"seed_store_error\","
                   "\"last_login_error\":null}\n\n");
  // This call does wait for a change and learns that none can come. A second copy of the state, or
  // a keep-alive comment, would fail here.
  EXPECT_EQ(run(routed->events->next()), std::nullopt);  // no actor: nothing will change
}

}  // namespace
}  // namespace corvane::webserver
