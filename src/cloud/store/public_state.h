// The public cloud state of one relay: the cached trust chain ("chain")
// and the pinned genesis hash ("genesis") in the relay's own folder, the
// cloud state folder joined with the relay's origin slug. Neither is
// secret, but both are written owner-only and all-or-nothing, like the
// secrets file, through write_atomic_0600. The chain entries are kept as
// opaque bytes: the chain's user decodes and verifies them.
//
// Every call blocks on the disk: the cloud actor runs them on the blocking
// pool or from its own task, one at a time (nothing here locks, and
// nothing guards against another program writing the folder). Errors are
// returned, never retried or logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/store/io_error.h"

namespace corvane::cloud {

class SeedStore;

using ChainEntry = std::vector<std::uint8_t>;
using GenesisHash = std::array<std::uint8_t, 32>;

// The file names in a relay's folder; the pin is written with
// write_atomic_0600(folder(), kGenesisFile, hash).
inline constexpr std::string_view kChainFile = "chain";
inline constexpr std::string_view kGenesisFile = "genesis";

// Files read here are refused past this size.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{16} << 20;

// The whole of `folder`/`name`, or nothing when it does not exist. A
// symbolic link, anything but a regular file, or a file over `max_bytes`
// is an error.
[[nodiscard]] std::expected<std::optional<std::string>, IoError> read_optional(
    const std::filesystem::path& folder, std::string_view name, std::size_t max_bytes = kMaxStateFileBytes);

// Replaces `folder`/`name` with `bytes`, mode 0600, never half-written:
//  1. creates the folder and missing parents (0700: the folder holds the
//     secrets file too);
//  2. removes a temporary "." + name + ".tmp" left by an earlier failed write;
//  3. writes the bytes there (created new, 0600), syncs and renames it over
//     the name, then syncs the folder.
[[nodiscard]] std::expected<void, IoError> write_atomic_0600(const std::filesystem::path& folder, std::string_view name,
                                                             std::string_view bytes);

class PublicState {
 public:
  // The relay's folder; it need not exist.
  explicit PublicState(std::filesystem::path folder) : folder_(std::move(folder)) {}

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // The entries in chain order; none without a file. Each is stored as a
  // u32 big-endian length and its bytes; bad framing is InvalidData
  // "truncated chain length prefix" or "truncated chain entry".
  [[nodiscard]] std::expected<std::vector<ChainEntry>, IoError> load_chain() const;
  [[nodiscard]] std::expected<void, IoError> save_chain(const std::vector<ChainEntry>& entries) const;
  // Nothing without a file; InvalidData "genesis file is not 32 bytes".
  [[nodiscard]] std::expected<std::optional<GenesisHash>, IoError> load_genesis() const;
  // Removes the folder with everything in it; a missing folder is success.
  [[nodiscard]] std::expected<void, IoError> wipe() const;

 private:
  std::filesystem::path folder_;
};

// Wipes the secret store, then the public state even when the store
// failed; the store's error first, else the state's.
[[nodiscard]] std::expected<void, IoError> wipe_all(const SeedStore& store, const PublicState& state);

}  // namespace corvane::cloud
