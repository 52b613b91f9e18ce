// Runs inside tests/cloud/with_keyring.sh: a D-Bus session of its own with
// an unlocked, empty gnome-keyring. Checks the entries with secret-tool, the
// keyring's own client.
#include "cloud/store/keyring.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "util/base64.h"

namespace corvane::cloud {
namespace {

constexpr std::string_view kRelayA = "https://relay.example";
constexpr std::string_view kRelayB = "http://127.0.0.1:9";

// A status of -1 means that the command did not start or did not exit normally, for instance when
// a signal ended it.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell command and collects its standard output.
Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) ran.out.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code, so the code has to be extracted; exit code 1
  // would otherwise read as 256.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// What secret-tool finds for a user of service "corvane", or "<none>".
std::string lookup(std::string_view user) {
  // The single quotes keep the shell from interpreting the user name, which must therefore contain
  // no single quote itself.
  const Ran ran = run("secret-tool lookup service corvane user '" + std::string(user) + "'");
  return ran.status == 0 ? ran.out : "<none>";
}

// Gives a repeatable pattern that differs by first: 1 yields 1, 4, 7 and so on up to 190 at index
// 63. The cast wraps larger sums modulo 256.
Seed seed_of(std::uint8_t first) {
  Seed::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
  return Seed(bytes);
}

// The tests share one keyring, so those that write entries end by wiping them, and the next test
// starts without leftovers.
class CloudKeyring : public testing::Test {
 protected:
  void SetUp() override {
    // A keyring must be there: a machine without one fails here, never skips.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through tests/cloud/with_keyring.sh";
    OsProbe os;
    // A fatal failure in SetUp keeps the test body from running, so a broken keyring shows up here
    // with the probe's reason.
    ASSERT_EQ(os.probe(), std::nullopt);
  }
};

TEST_F(CloudKeyring, ProbeChoosesTheKeyringAndWritesNothing) {
  OsProbe os;
  auto chosen = probe(os, kRelayA, "/unused");
  EXPECT_FALSE(chosen.notice);
  // The cast checks which kind of store was picked, since the probe hands it back through the base
  // type.
  ASSERT_NE(dynamic_cast<const KeyringSeedStore*>(chosen.store.get()), nullptr);
  EXPECT_EQ(lookup("corvane-cloud"), "<none>");
}

TEST_F(CloudKeyring, StoresAndReadsBackUnderTheRelayOrigin) {
  const KeyringSeedStore store{std::string(kRelayA)};
  ASSERT_TRUE(store.store_seed(seed_of(1)));
  ASSERT_TRUE(store.store_token(SessionToken("tok-a")));

  auto seed = store.load_seed();
  ASSERT_TRUE(seed && *seed);
  EXPECT_EQ(**seed, seed_of(1));
  auto token = store.load_token();
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->text(), "tok-a");

  const std::string b64 = util::base64_encode(std::span(seed_of(1).bytes()));
  // Base64 turns each started group of 3 bytes into 4 characters: 64 bytes make 22 groups, hence
  // 88.
  EXPECT_EQ(b64.size(), 88u);
  EXPECT_EQ(lookup("cloud-seed:https://relay.example"), b64);
  EXPECT_EQ(lookup("cloud-token:https://relay.example"), "tok-a");

  // Stored again: replaced, not added beside.
  ASSERT_TRUE(store.store_token(SessionToken("tok-a2")));
  // The plugin matches on service and user alone, so the second store finds the first entry and
  // overwrites it.
  EXPECT_EQ(lookup("cloud-token:https://relay.example"), "tok-a2");

  ASSERT_TRUE(store.clear_token());
  ASSERT_TRUE(store.clear_token());  // none left is fine
  token = store.load_token();
  ASSERT_TRUE(token);
  // The outer check shows that the read worked, this one that it found nothing.
  EXPECT_FALSE(*token);
  ASSERT_TRUE(store.wipe());
  ASSERT_TRUE(store.wipe());
  seed = store.load_seed();
  ASSERT_TRUE(seed);
  EXPECT_FALSE(*seed);
  EXPECT_EQ(lookup("cloud-seed:https://relay.example"), "<none>");
}

// Both relays hold entries at the same time, so wiping one shows whether the account part of the
// name really separates them. The second origin has a port, which puts a further colon in the user
// name.
TEST_F(CloudKeyring, TwoRelaysKeepSeparateSecrets) {
  const KeyringSeedStore a{std::string(kRelayA)};
  const KeyringSeedStore b{std::string(kRelayB)};
  ASSERT_TRUE(a.store_seed(seed_of(1)));
  ASSERT_TRUE(a.store_token(SessionToken("tok-a")));
  ASSERT_TRUE(b.store_seed(seed_of(2)));
  ASSERT_TRUE(b.store_token(SessionToken("tok-b")));
  EXPECT_EQ(lookup("cloud-token:http://127.0.0.1:9"), "tok-b");

  ASSERT_TRUE(a.wipe());
  auto seed = b.load_seed();
  ASSERT_TRUE(seed && *seed);
  EXPECT_EQ(**seed, seed_of(2));
  auto token = b.load_token();
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->text(), "tok-b");
  EXPECT_EQ(lookup("cloud-seed:https://relay.example"), "<none>");
  ASSERT_TRUE(b.wipe());
}

TEST_F(CloudKeyring, ADamagedSeedEntryIsInvalidData) {
  // Written by another client, as a user might.
  const std::string short_seed = util::base64_encode(std::string(63, 'x'));
  // The text is valid Base64, 84 characters for 63 bytes, so the seed is refused for its length
  // and not for its encoding. printf adds no newline, which would otherwise become part of the
  // entry.
  ASSERT_EQ(run("printf %s '" + short_seed +
                "' | secret-tool store --label=x service corvane user 'cloud-seed:https://relay.example'")
                .status,
            0);
  const KeyringSeedStore store{std::string(kRelayA)};
  auto seed = store.load_seed();
  ASSERT_FALSE(seed);
  // Compares kind and message together through IoError's defaulted equality.
  EXPECT_EQ(seed.error(), invalid_data("seed is not 64 bytes"));
  // Wiping clears entries by name without decoding them, so it also removes a damaged one.
  ASSERT_TRUE(store.wipe());
}

}  // namespace
}  // namespace corvane::cloud
