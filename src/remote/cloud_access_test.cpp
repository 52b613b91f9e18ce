#include "remote/cloud_access.h"

#include <gtest/gtest.h>

namespace corvane::remote {
namespace {

using E = RemoteError;

TEST(FromCloud, EveryCloudErrorHasItsRemoteError) {
  using C = cloud::CloudError;
  struct Case {
    cloud::CloudError error;
    RemoteError want;
  };
  const Case cases[] = {
      {{C::Disabled{}}, {E::Down{"w@d", "cloud", "Cloud Mode is off on this machine (general.cloud in config.yaml)"}}},
      {{C::NotActive{cloud::CloudStateKind::LoggedOut}},
       {E::Down{"w@d", "cloud", "this machine is signed out of Cloud; sign in under Settings → Cloud"}}},
      {{C::UnknownDevice{}}, {E::NotFound{"w@d"}}},
      {{C::SelfTarget{}}, {E::Down{"w@d", "cloud", "that is this device itself"}}},
      {{C::Offline{}}, {E::Down{"w@d", "cloud", "that device is off or not connected to the cloud service"}}},
      {{C::Trust{{cloud::TrustError::Fork{}}}}, {E::Trust{"Fork"}}},
      {{C::Trust{{cloud::TrustError::ChainInvalid{"bad sig"}}}}, {E::Trust{"ChainInvalid(\"bad sig\")"}}},
      {{C::Reset{3}}, {E::PayloadTooLarge{"w@d"}}},
      {{C::Reset{6}}, {E::Auth{"w@d"}}},
      {{C::Reset{2}}, {E::Down{"w@d", "cloud", "not found"}}},
      {{C::Reset{9}}, {E::Down{"w@d", "cloud", "reset 9"}}},
      {{C::Relay{"relay said no"}}, {E::Down{"w@d", "cloud", "relay said no"}}},
      {{C::Flow{cloud::FlowError::ChainBusy}}, {E::Down{"w@d", "cloud", "ChainBusy"}}},
  };
  for (const auto& c : cases) {
    const RemoteError got = from_cloud(c.error, "w@d");
    EXPECT_EQ(got, c.want) << debug_string(got);
  }
}

}  // namespace
}  // namespace corvane::remote
