// Devices with keys from fixed seeds, for the protocol tests.
#pragma once

#include <string>
#include <vector>

#include "cloud/crypto/keys.h"
#include "cloud/crypto/rng.h"
#include "cloud/protocol/card.h"
#include "cloud/protocol/chain.h"

namespace corvane::cloud::testing {

struct Device {
  crypto::KeyPair keys;
  DeviceCard card;
  DeviceId id{};
};

// The seed is one byte repeated to the full seed length, so equal `seed` arguments give equal
// keys. A failure in any step throws from value() and fails the test there.
inline Device device(std::uint8_t seed, std::string name = "laptop") {
  std::vector<std::uint8_t> bytes(crypto::kSeedSize, seed);
  auto keys = crypto::KeyPair::from_seed(bytes).value();
  auto card = DeviceCard::create(keys, std::move(name), 1).value();
  // Read before the card is moved into the result below.
  const DeviceId id = card.device_id();
  return Device{std::move(keys), std::move(card), id};
}

// Entries signed with fresh randomness; `prev` and `seq` as given.
inline std::vector<std::uint8_t> genesis_of(const Device& d) {
  crypto::Os rng;
  const auto card = d.card.encode();
  // The first entry has sequence 0 and a default Hash as its predecessor, and the device signs its
  // own card.
  return chain::build_entry(0, Hash{}, chain::EntryKind::Genesis, card, std::nullopt, d.id, d.keys.private_key, rng)
      .value()
      .bytes;
}

// Takes its place from the head of `c`, one past its sequence: after a lone genesis at 0 this is
// entry 1. `c` is not changed, so two calls on the same chain give rival entries with the same
// sequence and predecessor.
inline std::vector<std::uint8_t> approval(const chain::VerifiedChain& c, const Device& signer, const Device& added) {
  crypto::Os rng;
  const auto card = added.card.encode();
  return chain::build_entry(c.head.seq + 1, c.head.hash, chain::EntryKind::Approve, card, std::nullopt, signer.id,
                            signer.keys.private_key, rng)
      .value()
      .bytes;
}

// Names the device by id alone and passes no card, the reverse of an approval.
inline std::vector<std::uint8_t> revocation(const chain::VerifiedChain& c, const Device& signer, const DeviceId& gone) {
  crypto::Os rng;
  return chain::build_entry(c.head.seq + 1, c.head.hash, chain::EntryKind::Revoke, std::nullopt, gone, signer.id,
                            signer.keys.private_key, rng)
      .value()
      .bytes;
}

}  // namespace corvane::cloud::testing
