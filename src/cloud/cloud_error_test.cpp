/*
 * Pins the exact wording of CloudError::text through a table of errors and wanted strings, then
 * the JSON names of the sign-out reasons. A changed word, quote or escape in those texts fails
 * here.
 */
#include "cloud/cloud_error.h"

#include <gtest/gtest.h>

namespace corvane::cloud {
namespace {

TEST(CloudError, Texts) {
  using E = CloudError;
  struct Case {
    CloudError error;
    std::string_view want;
  };
  const Case cases[] = {
      {{E::Disabled{}}, "cloud mode is not configured"},
      {{E::NotActive{CloudStateKind::Pending}}, "cloud state is not active: Pending"},
      {{E::NotActive{CloudStateKind::LoggedOut}}, "cloud state is not active: LoggedOut"},
      {{E::UnknownDevice{}}, "unknown device"},
      {{E::SelfTarget{}}, "the target is this device itself"},
      {{E::Offline{}}, "device offline"},
      {{E::Trust{{TrustError::GenesisMismatch{}}}}, "trust error: GenesisMismatch"},
      {{E::Trust{{TrustError::Revoked{}}}}, "trust error: Revoked"},
      {{E::Trust{{TrustError::ChainInvalid{"entry 3: bad \"sig\"\n\\\x01"}}}},
       R"(trust error: ChainInvalid("entry 3: bad \"sig\"\n\\\u{1}"))"},
      {{E::Trust{{TrustError::SeedStoreError{"héllo\t"}}}}, R"(trust error: SeedStoreError("héllo\t"))"},
      {{E::Reset{65535}}, "stream reset: 65535"},
      {{E::Relay{"the cloud actor stopped"}}, "the cloud actor stopped"},
      {{E::Flow{FlowError::LoginInFlight}}, "LoginInFlight"},
      {{E::Flow{FlowError::NoLoginPending}}, "NoLoginPending"},
      {{E::Flow{FlowError::AlreadyLoggedIn}}, "AlreadyLoggedIn"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.want);

  // These strings differ from the enumerator names in case and, for SignedOut, by an underscore.
  EXPECT_EQ(json_name(LoggedOutReason::Never), "never");
  EXPECT_EQ(json_name(LoggedOutReason::Expired), "expired");
  EXPECT_EQ(json_name(LoggedOutReason::SignedOut), "signed_out");
}

}  // namespace
}  // namespace corvane::cloud
