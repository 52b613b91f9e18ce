// The test relay as a program for its tests: started on a free port, driven
// with curl (sign-in, token, sign-out, CA download, the /_test/ knobs) and
// with a device's WebSocket client (hellos signed with real keys), then
// ended by its PID.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../boot/run_program.h"
#include "../web/live_program.h"
#include "cloud/crypto/test_support.h"
#include "cloud/protocol/test_devices.h"
#include "relay_client.h"
#include "relay_process.h"
#include "testing/temp_dir.h"

namespace corvane::test_relay::testing {

namespace fr = cloud::from_relay;
namespace tr = cloud::to_relay;
using cloud::testing::Device;
using Json = nlohmann::json;

using cloud::crypto::testing::hex;

cloud::chain::VerifiedChain chain_of(const std::vector<cloud::Blob>& entries);

class RelayTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args = {});
  void TearDown() override;

  e2e::Ran curl(std::vector<std::string> args);

  std::string login_url(std::string_view account, std::string_view method = "S256",
                        std::string_view redirect = "http%3A%2F%2F127.0.0.1%3A9%2Fcb");
  // Where the sign-in page sends the browser, or its status when it does not.
  std::string sign_in_redirect(const std::string& page);
  // {status, body} of a token exchange.
  std::pair<std::string, std::string> redeem(const std::string& code, std::string_view verifier = kVerifier);
  static std::string code_of(const std::string& redirect);
  std::string token_for(std::string_view account);

  std::string post(const std::string& path, const Json& body, std::vector<std::string> extra = {});
  void faults(const Json& f) { ASSERT_EQ(post("/_test/faults", f), "200"); }
  Json state();

  // Answers the challenge `nonce` with a hello signed over `origin`, as a
  // member (HelloMember) or not (HelloNew); `flag` overrides the signed flag.
  void hello(Client& client, const Device& d, const cloud::Id32& nonce, bool member,
             std::optional<std::string> origin = {}, std::optional<bool> flag = {});
  // A whole start: Challenge, a fetch from 0, the hello, the Welcome.
  std::optional<fr::Welcome> join(Client& client, const std::string& token, const Device& d, bool member);
  void install(const std::string& account, const std::vector<cloud::Blob>& entries);

  // A CA made with the openssl command line, and a certificate it signs
  // for 127.0.0.1 as `name`.crt and .key; the CA as `ca`.crt and .key.
  void make_certs(const std::string& ca, const std::string& name) {
    ASSERT_EQ(e2e::make_test_certs(dir_.path().string(), ca, name), "");
  }

  corvane::test::TempDir dir_;
  std::vector<std::string> curl_tls_;
  std::optional<e2e::LiveProgram> relay_;
  std::string url_;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::test_relay::testing
