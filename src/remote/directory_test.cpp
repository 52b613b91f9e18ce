/*
 * Checks how Directory turns config.yaml and a cloud account into remote profiles, clients and
 * errors. The fixture writes the configuration under a temporary directory and runs a TLS server
 * that hands out its own CA certificate, so a pinned profile can fetch and check a real CA. Tests
 * of cloud devices put a StubCloud behind the Directory instead and change its state between
 * calls. Several tests keep one Directory across such changes, because what they check is that it
 * sees the new file or state at the next call.
 */
#include "remote/directory.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <fstream>

#include "remote/remote_test_support.h"
#include "runtime/test_runtime.h"
#include "testing/config_texts.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certs.h"

namespace corvane::remote {
namespace {

namespace fs = std::filesystem;
using E = RemoteError;
using corvane::test::ReceivedRequest;
using corvane::test::Reply;

// A cloud account as a test sets it.
class StubCloud : public CloudAccess {
 public:
  cloud::CloudState state() const override { return state_; }
  std::optional<cloud::DeviceId> own_id() const override { return own_; }
  // Both fields are public and plain, so a test can change them while the Directory holds the same
  // object as a pointer to const.
  cloud::CloudState state_;
  std::optional<cloud::DeviceId> own_;
};

// Only the first byte is set and the rest stay zero. The hex form of id 3 thus begins "0300",
// which is where the name "laptop-0300" further down comes from.
cloud::DeviceId id_of(std::uint8_t a) {
  cloud::DeviceId id{};
  id[0] = a;
  return id;
}

cloud::DeviceInfo device(std::uint8_t a, std::string name) { return {id_of(a), std::move(name), "1", std::nullopt}; }

// Every test gets a fresh directory and server, so neither the configuration nor the request count
// carries over from one test to the next.
class DirectoryTest : public corvane::test::RuntimeTest {
 protected:
  DirectoryTest() {
    // The handler reads `ca_` at each request. That works because `ca_` is declared before
    // `server_` and so is destroyed after it.
    server_.route("/corvane-ca.crt", [this](const ReceivedRequest&) { return Reply::text(ca_.cert_pem); });
  }

  fs::path config_file() const { return dir_.path() / "corvane" / "config.yaml"; }
  void write_config(const std::string& text) {
    fs::create_directories(config_file().parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next call reads it.
    std::ofstream(config_file()) << text;
  }
  // config.yaml with the one local profile and remote profile "lab".
  void write_lab(const std::string& fields) { write_config(corvane::test::kOneProfileConfig + "  lab:\n" + fields); }
  // `extra` lands inside the braces, after `profile: work`, so it has to bring its own leading
  // comma, as in ", agent: main".
  std::string lab_fields(const std::string& url, const std::string& ca, const std::string& token = "t",
                         const std::string& extra = "") {
    return "    remote: {url: '" + url + "', token: " + token + ", ca: '" + ca + "', profile: work" + extra + "}\n";
  }
  // The pin is the fingerprint of the CA, not of the server's leaf certificate.
  std::string pin() const { return test::pem_fingerprint(ca_.cert_pem); }
  // Counts requests for the CA file alone; the server's other requests do not matter to the tests
  // of keeping clients.
  std::size_t fetches() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == "/corvane-ca.crt";
    return n;
  }

  // Each call makes a new Directory that has kept no clients yet, so a test about kept clients
  // must hold on to one.
  std::shared_ptr<Directory> directory(std::shared_ptr<const CloudAccess> cloud = nullptr) {
    return std::make_shared<Directory>(DirectoryOptions{env_, std::move(cloud), {30, 1800}, {}});
  }

  // The order of these members matters: `env_` is built from `dir_`, `leaf_` is signed by `ca_`,
  // and `server_` presents `leaf_`.
  corvane::test::TempDir dir_;
  util::DirEnv env_ = test::config_env(dir_.path());
  corvane::test::TestCertificate ca_ = corvane::test::make_test_ca("Directory Test CA");
  // The certificate covers both the name and the address, so a profile can switch between the two
  // hosts and reach the same server.
  corvane::test::TestCertificate leaf_ = corvane::test::make_server_cert(ca_, {"localhost"}, {"127.0.0.1"});
  corvane::test::HttpTestServer server_{corvane::test::TlsIdentity{leaf_.cert_pem, leaf_.key_pem}};
};

TEST_F(DirectoryTest, AConfigThatCannotBeUsedMakesEveryRemoteUnavailable) {
  const std::string path = config_file().string();
  auto dir = directory();
  const auto config_text = [&]() -> std::string {
    auto r = dir->remotes();
    return r ? "ok" : to_string(r.error());
  };
  const std::string prefix = "config.yaml has an error, so remote profiles are unavailable: ";
  EXPECT_EQ(config_text(), prefix + path + " does not exist");
  // A directory in the file's place makes the read fail with an error other than "does not exist".
  // It is empty, so the plain remove below can delete it.
  fs::create_directories(config_file());
  EXPECT_EQ(config_text(), prefix + "cannot read " + path + ": Is a directory (os error 21)");
  fs::remove(config_file());
  write_config("profiles:\n  lab: {remote: {url: u, token: t}}\n");
  EXPECT_EQ(config_text(), prefix + "profiles.lab.remote: missing field `profile`");
  // The byte 0xff occurs in no valid UTF-8 text, so this fails before the YAML matters.
  write_config(std::string("profiles: {}\n\xff\n"));
  EXPECT_EQ(config_text(), prefix + "cannot read " + path + ": stream did not contain valid UTF-8");
  // Asking for a client reports the same configuration error as listing does, not that "lab" is
  // missing.
  auto client = run(dir->client("lab"));
  ASSERT_FALSE(client);
  EXPECT_EQ(to_string(client.error()), prefix + "cannot read " + path + ": stream did not contain valid UTF-8");
}

TEST_F(DirectoryTest, ListsTheRemoteProfilesInOrder) {
  write_config(corvane::test::kOneProfileConfig +
               "  lab:\n    remote: {url: 'https://10.0.0.5:7823/', token: t, ca: system, profile: home}\n"
               "  near:\n    remote: {url: 'http://127.0.0.1:9', token: t, profile: work, agent: main}\n");
  auto refs = directory()->remotes();
  ASSERT_TRUE(refs) << debug_string(refs.error());
  // The local profile of the base text is not listed, and the trailing slash of the first URL is
  // gone from its origin.
  EXPECT_EQ(*refs,
            (std::vector<RemoteRef>{{"lab", "https://10.0.0.5:7823", "home"}, {"near", "http://127.0.0.1:9", "work"}}));
}

// Kept while every field stays; a changed one builds anew (and fetches the
// CA again); a failed build keeps what was kept.
TEST_F(DirectoryTest, KeepsAClientWhileItsProfileIsUnchanged) {
  auto dir = directory();
  const std::string url = server_.url("/");
  write_lab(lab_fields(url, pin()));
  auto first = run(dir->client("lab"));
  ASSERT_TRUE(first) << debug_string(first.error());
  auto again = run(dir->client("lab"));
  ASSERT_TRUE(again) << debug_string(again.error());
  // Comparing addresses shows that the very same client came back, not an equal one built again.
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(fetches(), 1u);

  // Each entry differs from the one before it as well as from the first profile, so each step must
  // build anew. The `ui` entry shows that a field outside `remote` counts too.
  const std::string changes[] = {
      lab_fields(url, pin(), "t2"),
      lab_fields(server_.url("/", "localhost"), pin()),
      lab_fields(url, "system"),
      lab_fields(url, pin(), "t", ", agent: main"),
      lab_fields(url, pin()) + "    ui: {color: green}\n",
      "    remote: {url: '" + url + "', token: t, ca: '" + pin() + "', profile: other}\n",
  };
  // Holding the previous client keeps its address in use. Were it freed, a new client could land
  // at the same address and the comparison would fail by chance.
  std::shared_ptr<const Client> last = *first;
  for (const auto& fields : changes) {
    SCOPED_TRACE(fields);
    write_lab(fields);
    auto next = run(dir->client("lab"));
    ASSERT_TRUE(next) << debug_string(next.error());
    EXPECT_NE(next->get(), last.get());
    last = *next;
  }

  // A pin the server does not match fails; back to the profile before, the
  // kept client is still there.
  const std::string other = test::pem_fingerprint(corvane::test::make_test_ca("Other").cert_pem);
  // This differs from the last entry of `changes` in the pin alone, so going back to that entry
  // restores exactly the fields of the kept client.
  write_lab("    remote: {url: '" + url + "', token: t, ca: '" + other + "', profile: other}\n");
  auto refused = run(dir->client("lab"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<E::TlsPin>(refused.error().value)) << debug_string(refused.error());
  write_lab(changes[5]);
  // Counted after the refused attempt, so an equal number below means that getting the kept client
  // fetched nothing.
  const std::size_t before = fetches();
  auto kept = run(dir->client("lab"));
  ASSERT_TRUE(kept) << debug_string(kept.error());
  EXPECT_EQ(kept->get(), last.get());
  EXPECT_EQ(fetches(), before);

  auto missing = run(dir->client("work"));  // a local profile is no remote one
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (RemoteError{E::Config{"no remote profile named 'work'"}}));
  // A name without "@" resolves to a remote profile of the configuration.
  auto by_name = run(dir->resolve(RemoteName::parse("lab")));
  ASSERT_TRUE(by_name) << debug_string(by_name.error());
  EXPECT_EQ(by_name->peer(), (Peer{"lab", "127.0.0.1:" + std::to_string(server_.port()), "127.0.0.1", server_.port()}));
}

TEST_F(DirectoryTest, ResolvesDevicesOfAnActiveAccount) {
  auto cloud = std::make_shared<StubCloud>();
  // The first "laptop" is this device: a name it shares goes to the other.
  cloud->state_ =
      cloud::CloudState{cloud::CloudState::Active{{device(1, "Laptop"), device(2, "Desk"), device(3, "Laptop")}, {}}};
  cloud->own_ = id_of(1);
  auto dir = directory(cloud);

  // The device is called "Desk" but is addressed by its lower-case slug.
  auto desk = run(dir->resolve(RemoteName::parse("work@desk")));
  ASSERT_TRUE(desk) << debug_string(desk.error());
  const auto& target = std::get<CloudClient>(desk->value);
  EXPECT_EQ(target.device, id_of(2));
  EXPECT_EQ(target.profile, "work");
  EXPECT_EQ(desk->peer(), (Peer{"work@desk", "desk", "desk", 0}));
  EXPECT_EQ(desk->cloud_label(), "work@desk");

  // This slug belongs to id 1, the own device, which is not offered as a remote.
  auto mine = run(dir->resolve(RemoteName::parse("work@laptop-0100")));
  ASSERT_FALSE(mine);
  EXPECT_EQ(to_string(mine.error()), "no such remote: work@laptop-0100");
  // The name splits at its last "@": the profile is "a@b" and the device "laptop-0300".
  auto other = run(dir->resolve(RemoteName::parse("a@b@laptop-0300")));
  ASSERT_TRUE(other) << debug_string(other.error());
  EXPECT_EQ(std::get<CloudClient>(other->value).profile, "a@b");
  EXPECT_EQ(std::get<CloudClient>(other->value).device, id_of(3));

  // The device left the account: no slug any more.
  std::get<cloud::CloudState::Active>(cloud->state_.value).devices.pop_back();
  // The client holds the device id and looks up the slug when asked. With device 3 gone the slug
  // is empty, which leaves "a@b@" here and the bare profile in the label.
  EXPECT_EQ(other->peer(), (Peer{"a@b@", "", "", 0}));
  EXPECT_EQ(other->cloud_label(), "a@b");
}

TEST_F(DirectoryTest, DeviceNamesOutsideAnActiveAccount) {
  // Without any cloud account, a device name is simply not found.
  auto off = run(directory()->resolve(RemoteName::parse("work@desk")));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), (RemoteError{E::NotFound{"work@desk"}}));

  auto cloud = std::make_shared<StubCloud>();
  auto dir = directory(cloud);
  using S = cloud::CloudState;
  struct Case {
    cloud::CloudState state;
    RemoteError want;
  };
  // States that keep the account from being used give an error saying why. An active account
  // without devices gives the same NotFound as having no account.
  const Case cases[] = {
      {{S::Pending{}},
       {E::Down{"work@desk", "cloud",
                "this machine is waiting for another of your devices to approve it; see Settings → Cloud"}}},
      {{S::LoggedOut{}},
       {E::Down{"work@desk", "cloud", "this machine is signed out of Cloud; sign in under Settings → Cloud"}}},
      {{S::Connecting{}},
       {E::Down{"work@desk", "cloud", "this machine is still connecting to the cloud service; try again in a moment"}}},
      {{S::Disabled{}},
       {E::Down{"work@desk", "cloud", "Cloud Mode is off on this machine (general.cloud in config.yaml)"}}},
      {{S::Trust{{cloud::TrustError::GenesisMismatch{}}}}, {E::Trust{"GenesisMismatch"}}},
      {{S::Active{}}, {E::NotFound{"work@desk"}}},
  };
  for (const auto& c : cases) {
    // The one Directory sees each new state, so it must read the state at every resolve.
    cloud->state_ = c.state;
    auto r = run(dir->resolve(RemoteName::parse("work@desk")));
    ASSERT_FALSE(r) << cloud::name(c.state.kind());
    EXPECT_EQ(r.error(), c.want) << debug_string(r.error());
  }
}

}  // namespace
}  // namespace corvane::remote
