// The trust chain: a signed, append-only list of entries (the genesis that
// introduces the first device, then approvals and revocations, each signed
// by a device active at that point) that every device verifies itself.
// A VerifiedChain is an immutable value made only by extend (directly or
// through sync and check_head); every update makes a new one and a failed
// one leaves the given chain untouched. Pure; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "cloud/crypto/keys.h"
#include "cloud/protocol/card.h"
#include "cloud/protocol/ce.h"
#include "cloud/protocol/head.h"

namespace corvane::cloud::chain {

enum class EntryKind : std::uint8_t { Genesis = 0, Approve = 1, Revoke = 2 };

inline constexpr std::size_t kMaxEntries = 65536;  // sequence numbers 0 to 65535

struct ChainEntry {
  std::vector<std::uint8_t> tbs;                  // the signed bytes: version through signer id
  std::vector<std::uint8_t> sig;                  // 3309 bytes
  std::vector<std::uint8_t> bytes;                // the whole encoded entry
  std::optional<std::vector<std::uint8_t>> card;  // the encoded card (genesis, approval)
  std::uint64_t seq = 0;
  Hash prev{};
  DeviceId signer{};
  std::optional<DeviceId> revoked;  // revocation
  EntryKind kind = EntryKind::Genesis;

  [[nodiscard]] static Result<ChainEntry> parse(ce::Bytes bytes);
  [[nodiscard]] ce::Buffer encode() const;
};

// The chain hash of an encoded entry (signature included).
[[nodiscard]] Hash entry_hash(ce::Bytes encoded);

[[nodiscard]] Result<ChainEntry> build_entry(std::uint64_t seq, const Hash& prev, EntryKind kind,
                                             std::optional<ce::Bytes> card, std::optional<DeviceId> revoked,
                                             const DeviceId& signer, const crypto::PrivateKey& key, crypto::Rng& rng);

struct VerifiedChain {
  std::vector<Hash> hashes;  // index i: the hash of the entry with seq i
  Hash genesis{};
  Head head;
  std::map<DeviceId, DeviceCard> active;  // never empty
  std::set<DeviceId> revoked;

  [[nodiscard]] bool operator==(const VerifiedChain&) const = default;
};

using EncodedEntries = std::span<const std::vector<std::uint8_t>>;

// Verifies the entries in order on top of `chain` (from an empty chain
// without one). The pin is consulted only when the genesis is among them.
[[nodiscard]] Result<VerifiedChain> extend(const VerifiedChain* chain, EncodedEntries entries,
                                           const std::optional<Hash>& pinned_genesis);

// New entries on top of a held chain, all or nothing, pinned to its own
// genesis. `entries` may also be a full refetch from seq 0: it is then
// checked against what is held (same genesis, and the entry at our head's
// sequence number must hash to our head, with the head no lower), so that
// nothing we hold can be rolled back, a revocation included.
[[nodiscard]] Result<VerifiedChain> sync(const VerifiedChain& chain, EncodedEntries entries);

// Given a sequence number, the encoded entries from it on, in order.
using EntrySource = std::function<Result<std::vector<std::vector<std::uint8_t>>>(std::uint64_t)>;

// Checks a peer's claimed head against our chain (fetching what we lack
// from `source`, at most once) and that both devices are active in the
// result; returns the chain to use from now on.
[[nodiscard]] Result<VerifiedChain> check_head(const VerifiedChain& own, const DeviceId& own_id, const Head& claimed,
                                               const DeviceId& peer_id, const EntrySource& source);

}  // namespace corvane::cloud::chain
