// The three-message handshake that opens an encrypted session between two
// devices of one account: the initiator sends Hs1 with a fresh hybrid KEM
// key, the responder answers Hs2 with the encapsulation and its signature
// over the running transcript, the initiator closes with Hs3 and its own.
// Each side checks the other is active in its chain and that their chain
// heads agree. Both end with the same two session keys, one per direction.
// Pure computation; an Initiator or Responder belongs to one task.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "cloud/crypto/kem.h"
#include "cloud/crypto/keys.h"
#include "cloud/crypto/secret_bytes.h"
#include "cloud/protocol/chain.h"
#include "cloud/protocol/pipe.h"

namespace corvane::cloud::handshake {

struct SessionKeys {
  crypto::SecretArray<32> initiator_to_responder;
  crypto::SecretArray<32> responder_to_initiator;
};

[[nodiscard]] Hash transcript_th1(ce::Bytes encoded_hs1);
[[nodiscard]] Hash transcript_th2(const Hash& th1, ce::Bytes hs2_tbs);
[[nodiscard]] Hash transcript_th3(const Hash& th2, ce::Bytes responder_signature);
[[nodiscard]] Result<SessionKeys> derive_keys(const crypto::SharedSecret& shared, const Hash& th3);

class Initiator {
 public:
  // Fails with NotActive unless both devices are active in `chain`.
  [[nodiscard]] static Result<std::pair<Initiator, pipe::Hs1>> start(const chain::VerifiedChain& chain,
                                                                     const DeviceId& own_id, const DeviceId& peer_id,
                                                                     const crypto::PrivateKey& own_key,
                                                                     crypto::Rng& rng);
  // Checks the answer and returns the closing message; the keys are then
  // in keys(). Succeeds at most once.
  [[nodiscard]] Result<pipe::Hs3> on_hs2(const DeviceId& sender_id, const pipe::Hs2& hs2,
                                         const chain::EntrySource& source, crypto::Rng& rng);

  [[nodiscard]] const std::optional<SessionKeys>& keys() const { return keys_; }
  [[nodiscard]] const SessionId& session_id() const { return session_id_; }
  [[nodiscard]] const DeviceId& peer_id() const { return peer_id_; }
  [[nodiscard]] const chain::VerifiedChain& chain() const { return chain_; }

 private:
  Initiator(chain::VerifiedChain chain, crypto::PrivateKey key, crypto::KemSecret kem_secret);

  chain::VerifiedChain chain_;
  crypto::PrivateKey key_;
  std::optional<crypto::KemSecret> kem_secret_;
  DeviceId own_id_{};
  DeviceId peer_id_{};
  SessionId session_id_{};
  Hash th1_{};
  std::optional<SessionKeys> keys_;
};

class Responder {
 public:
  [[nodiscard]] static Result<std::pair<Responder, pipe::Hs2>> on_hs1(
      const chain::VerifiedChain& chain, const DeviceId& own_id, const DeviceId& sender_id, const pipe::Hs1& hs1,
      const chain::EntrySource& source, const crypto::PrivateKey& own_key, crypto::Rng& rng);
  // Checks the closing message against the chain as it is now; succeeds
  // at most once.
  [[nodiscard]] Result<SessionKeys> on_hs3(const chain::VerifiedChain& chain, const DeviceId& sender_id,
                                           const pipe::Hs3& hs3);

  [[nodiscard]] const SessionId& session_id() const { return session_id_; }
  [[nodiscard]] const DeviceId& peer_id() const { return peer_id_; }

 private:
  Responder() = default;

  std::optional<crypto::SharedSecret> shared_;
  SessionId session_id_{};
  DeviceId peer_id_{};
  Hash th3_{};
};

}  // namespace corvane::cloud::handshake
