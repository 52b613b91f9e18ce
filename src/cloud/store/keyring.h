// The secret store in the system keyring, reached through libsecret (the
// Secret Service over D-Bus) in the keyring plugin (keyring_plugin_abi.h,
// loaded on the first call; without it, every call fails and the probe
// says why), and the probe that tells whether there is one. Entries are named by service "corvane" and a user of kind and relay
// origin: "cloud-seed:https://relay.example" holds the seed in Base64,
// "cloud-token:https://relay.example" the token as it is. Every call
// blocks on D-Bus (an unlock prompt included) and is given up after
// kKeyringDeadline; any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cloud/store/seed_store.h"

namespace corvane::cloud {

inline constexpr std::string_view kKeyringService = "corvane";
// The keyring plugin's file, looked for where the program's plugins are
// (util/plugin.h).
inline constexpr const char* kKeyringPluginFile = "libcorvane_keyring.so";
// Long enough for a person to answer an unlock prompt.
inline constexpr std::chrono::seconds kKeyringDeadline{120};
// Values read back are refused past this size.
inline constexpr std::size_t kMaxKeyringValueBytes = 64 * 1024;

class KeyringSeedStore final : public SeedStore {
 public:
  explicit KeyringSeedStore(std::string account) : account_(std::move(account)) {}

  [[nodiscard]] const std::string& account() const { return account_; }

  [[nodiscard]] std::expected<std::optional<Seed>, IoError> load_seed() const override;
  [[nodiscard]] std::expected<void, IoError> store_seed(const Seed& seed) const override;
  [[nodiscard]] std::expected<std::optional<SessionToken>, IoError> load_token() const override;
  [[nodiscard]] std::expected<void, IoError> store_token(const SessionToken& token) const override;
  [[nodiscard]] std::expected<void, IoError> clear_token() const override;
  // The seed's entry, then the token's; the first failure stops it.
  [[nodiscard]] std::expected<void, IoError> wipe() const override;

 private:
  std::string account_;  // the relay origin
};

// Reads the entry of user "corvane-cloud", which is never written: an
// answer, with a value or without, means the keyring works; an error is the
// reason it does not.
class OsProbe final : public KeyringProbe {
 public:
  [[nodiscard]] std::optional<std::string> probe() override;
};

}  // namespace corvane::cloud
