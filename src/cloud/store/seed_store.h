// The secret store of Cloud Mode: the device's identity seed and the relay
// session token of one relay, kept either in the system keyring (the
// Secret Service over D-Bus, keyring.h) or, when there is none, in the
// owner-only file "secrets.json" of the cloud state folder. Both are keyed
// by the relay origin, so a token stored for one relay is never handed to
// another and wiping one relay leaves the others' secrets alone.
//
//   KeyringProbe& os = ...;  // OsProbe in the program
//   auto [notice, store] = probe(os, "https://relay.example", state_dir);
//   if (notice) std::cerr << *notice << '\n';
//   auto seed = store->load_seed();
//
// Every operation blocks (disk or D-Bus): the cloud actor runs them on the
// blocking pool. A store is shared between tasks and may be used from any
// thread; it takes no lock. It never retries and, once chosen, never
// falls back from the keyring to the file.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/secret.h"
#include "cloud/store/io_error.h"
#include "config/settings/cloud_def.h"
#include "util/paths.h"

namespace corvane::cloud {

class SeedStore {
 public:
  virtual ~SeedStore() = default;

  [[nodiscard]] virtual std::expected<std::optional<Seed>, IoError> load_seed() const = 0;
  [[nodiscard]] virtual std::expected<void, IoError> store_seed(const Seed& seed) const = 0;
  [[nodiscard]] virtual std::expected<std::optional<SessionToken>, IoError> load_token() const = 0;
  [[nodiscard]] virtual std::expected<void, IoError> store_token(const SessionToken& token) const = 0;
  // No token is success.
  [[nodiscard]] virtual std::expected<void, IoError> clear_token() const = 0;
  // Removes this relay's seed and token; none is success.
  [[nodiscard]] virtual std::expected<void, IoError> wipe() const = 0;
};

// The stored form of a seed: standard Base64 with padding, 88 characters.
[[nodiscard]] std::string encode_seed(const Seed& seed);
// Strict Base64 (canonical padding, no stray bits): InvalidData with the
// decoder's text, or "seed is not 64 bytes".
[[nodiscard]] std::expected<Seed, IoError> decode_seed(std::string_view text);

// "secrets.json" in the cloud state folder: one JSON object with a member
// per relay origin, each {"seed_b64": text or null, "token": text or null}
// (an array of the two is read as well; unknown members are ignored, a
// member given twice is an error). Read only when it is a regular file of
// mode exactly 0600 and at most kMaxSecretsBytes; a file refused or
// damaged is never written over, and its contents never appear in an
// error. Changes rewrite the whole file with write_atomic_0600.
class FileSeedStore final : public SeedStore {
 public:
  static constexpr std::size_t kMaxSecretsBytes = 64 * 1024;
  static constexpr std::string_view kFileName = "secrets.json";

  FileSeedStore(std::filesystem::path dir, std::string account) : dir_(std::move(dir)), account_(std::move(account)) {}

  [[nodiscard]] std::filesystem::path path() const { return dir_ / kFileName; }

  [[nodiscard]] std::expected<std::optional<Seed>, IoError> load_seed() const override;
  [[nodiscard]] std::expected<void, IoError> store_seed(const Seed& seed) const override;
  [[nodiscard]] std::expected<std::optional<SessionToken>, IoError> load_token() const override;
  [[nodiscard]] std::expected<void, IoError> store_token(const SessionToken& token) const override;
  [[nodiscard]] std::expected<void, IoError> clear_token() const override;
  [[nodiscard]] std::expected<void, IoError> wipe() const override;

 private:
  std::filesystem::path dir_;  // the cloud state folder, shared by every relay
  std::string account_;        // the relay origin
};

// Asks whether the system keyring can be used: nothing when it can, else
// why not.
class KeyringProbe {
 public:
  virtual ~KeyringProbe() = default;
  [[nodiscard]] virtual std::optional<std::string> probe() = 0;
};

struct ProbedStore {
  std::optional<std::string> notice;  // set when the file store was chosen
  std::shared_ptr<SeedStore> store;   // never null
};

// The keyring store for `account` when the probe finds the keyring
// usable; else the file store in `dir` with the notice
// "⚠ no OS keyring (Secret Service unavailable); cloud identity stored in
// {dir/secrets.json} (0600)". The probe's reason is not shown.
[[nodiscard]] ProbedStore probe(KeyringProbe& keyring, std::string_view account, const std::filesystem::path& dir);

// The program's store, from "general.cloud": without the section a file
// store over the system's temporary folder that is never used (no probe,
// no notice); else the relay origin is the account and the store is
// probed for in the data folder's "cloud". Errors: "general.cloud failed
// to re-parse", "no data dir for the cloud state".
[[nodiscard]] std::expected<ProbedStore, std::string> open_seed_store(
    const std::optional<config::CloudDef>& def, KeyringProbe& keyring,
    const util::DirEnv& dirs = util::DirEnv::system());

}  // namespace corvane::cloud
