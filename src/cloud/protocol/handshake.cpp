/*
 * Runs both sides of the handshake over a chain of transcript hashes. th1 covers Hs1, th2 adds the
 * signed part of Hs2, and th3 adds the responder's signature. The responder signs th2, the
 * initiator signs th3, and the session keys are derived from the shared secret and th3. Both sides
 * must therefore hash identical bytes in the same order. Checks on an incoming message come before
 * the one-time secret is taken, so a refused message does not use it up.
 */
#include "cloud/protocol/handshake.h"

#include "cloud/crypto/hkdf.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"

namespace corvane::cloud::handshake {
namespace {

// The label alone separates the two directions, and th3 ties the key to this one exchange.
Result<crypto::SecretArray<32>> session_key(const crypto::SharedSecret& shared, const Hash& th3,
                                            std::string_view label) {
  auto key = crypto::hkdf_sha3_256(shared.view(), th3, ce::as_bytes(label), 32);
  if (!key) return std::unexpected(from_crypto(key.error()));
  crypto::SecretArray<32> out;
  std::copy(key->view().begin(), key->view().end(), out.span().begin());
  return out;
}

// The initiator keeps its own copy of the device key for the closing
// signature.
crypto::PrivateKey copy_of(const crypto::PrivateKey& key) {
  return crypto::PrivateKey(key.alg(), crypto::SecretBytes(key.signature_key()), crypto::SecretBytes(key.kem_key()));
}

// The key comes from the chain given, so a device no longer active there yields NotActive even if
// it was active when the handshake began.
Result<crypto::PublicKey> active_key(const chain::VerifiedChain& chain, const DeviceId& id) {
  const auto card = chain.active.find(id);
  if (card == chain.active.end()) return std::unexpected(Error::NotActive);
  return card->second.public_key();
}

}  // namespace

Hash transcript_th1(ce::Bytes encoded_hs1) { return h(labels::kTranscript1, encoded_hs1); }

// Starting from the earlier hash makes each transcript hash depend on everything before it, so a
// signature over a later one also covers the earlier messages.
Hash transcript_th2(const Hash& th1, ce::Bytes hs2_tbs) {
  ce::Buffer data(th1.begin(), th1.end());
  ce::push_raw(data, hs2_tbs);
  return h(labels::kTranscript2, data);
}

Hash transcript_th3(const Hash& th2, ce::Bytes responder_signature) {
  ce::Buffer data(th2.begin(), th2.end());
  ce::push_bytes(data, responder_signature);
  return h(labels::kTranscript3, data);
}

// The keys are named by direction and not by role, so both sides compute the same pair. Each side
// then seals with one and opens with the other.
Result<SessionKeys> derive_keys(const crypto::SharedSecret& shared, const Hash& th3) {
  auto i2r = session_key(shared, th3, labels::kKeyInitiatorToResponder);
  if (!i2r) return std::unexpected(i2r.error());
  auto r2i = session_key(shared, th3, labels::kKeyResponderToInitiator);
  if (!r2i) return std::unexpected(r2i.error());
  return SessionKeys{*i2r, *r2i};
}

Initiator::Initiator(chain::VerifiedChain chain, crypto::PrivateKey key, crypto::KemSecret kem_secret)
    : chain_(std::move(chain)), key_(std::move(key)), kem_secret_(std::move(kem_secret)) {}

Result<std::pair<Initiator, pipe::Hs1>> Initiator::start(const chain::VerifiedChain& chain, const DeviceId& own_id,
                                                         const DeviceId& peer_id, const crypto::PrivateKey& own_key,
                                                         crypto::Rng& rng) {
  if (!chain.active.contains(own_id) || !chain.active.contains(peer_id)) return std::unexpected(Error::NotActive);
  pipe::Hs1 hs1;
  crypto::Os os;
  // The session id is drawn from a separate crypto::Os, not from the rng passed in, so a
  // repeatable rng does not make the id repeatable.
  os.fill(hs1.session_id);
  auto kem = crypto::kem_generate(rng);
  if (!kem) return std::unexpected(from_crypto(kem.error()));
  hs1.initiator = own_id;
  hs1.responder = peer_id;
  hs1.kem_public = std::move(kem->public_key);
  hs1.head = chain.head;
  Initiator init(chain, copy_of(own_key), std::move(kem->secret));
  init.own_id_ = own_id;
  init.peer_id_ = peer_id;
  init.session_id_ = hs1.session_id;
  // Hashes the encoded message, so all fields of hs1 must be set before this point. A field
  // changed later would give the two sides different transcripts.
  init.th1_ = transcript_th1(encode_pipe(hs1));
  return std::pair<Initiator, pipe::Hs1>{std::move(init), std::move(hs1)};
}

Result<pipe::Hs3> Initiator::on_hs2(const DeviceId& sender_id, const pipe::Hs2& hs2, const chain::EntrySource& source,
                                    crypto::Rng& rng) {
  // A wrong session or sender is turned away before anything changes, and the genuine answer can
  // still follow.
  if (hs2.session_id != session_id_) return std::unexpected(Error::MalformedStructure);
  if (sender_id != peer_id_) return std::unexpected(Error::Misrouted);
  auto checked = chain::check_head(chain_, own_id_, hs2.head, peer_id_, source);
  if (!checked) return std::unexpected(checked.error());
  // The peer's key is looked up below in the chain that came out of the head check, not in the one
  // the handshake started with.
  chain_ = std::move(*checked);
  const Hash th2 = transcript_th2(th1_, hs2.tbs());
  auto peer_key = active_key(chain_, peer_id_);
  if (!peer_key) return std::unexpected(peer_key.error());
  // Must stay ahead of taking the KEM secret: a forged answer then fails here and leaves the
  // secret for the real one.
  if (auto ok = verify_tagged(*peer_key, labels::kResponderSign, th2, hs2.signature); !ok) {
    return std::unexpected(ok.error());
  }
  if (!kem_secret_) return std::unexpected(Error::ProtocolViolation);
  const crypto::KemSecret secret = std::move(*kem_secret_);
  // Moving out of an optional leaves it engaged, so the reset is what makes a second call stop at
  // the check above. From here on a failure ends this handshake.
  kem_secret_.reset();
  auto shared = crypto::kem_decapsulate(secret.view(), hs2.ciphertext);
  if (!shared) return std::unexpected(Error::DecryptionError);
  const Hash th3 = transcript_th3(th2, hs2.signature);
  auto keys = derive_keys(*shared, th3);
  if (!keys) return std::unexpected(keys.error());
  keys_ = std::move(*keys);
  // Since th3 includes the responder's signature, this signature confirms the very answer that was
  // received.
  auto sig = sign_tagged(key_, labels::kInitiatorSign, th3, rng);
  if (!sig) return std::unexpected(sig.error());
  return pipe::Hs3{session_id_, std::move(*sig)};
}

Result<std::pair<Responder, pipe::Hs2>> Responder::on_hs1(const chain::VerifiedChain& chain, const DeviceId& own_id,
                                                          const DeviceId& sender_id, const pipe::Hs1& hs1,
                                                          const chain::EntrySource& source,
                                                          const crypto::PrivateKey& own_key, crypto::Rng& rng) {
  // Refuses a message meant for another device, one whose stated initiator is not the actual
  // sender, and one from this device to itself.
  if (hs1.responder != own_id || hs1.initiator != sender_id || hs1.initiator == own_id) {
    return std::unexpected(Error::Misrouted);
  }
  // Only the verdict is used. The caller's chain stays as it is, and its own head goes into Hs2.
  if (auto checked = chain::check_head(chain, own_id, hs1.head, hs1.initiator, source); !checked) {
    return std::unexpected(checked.error());
  }
  auto encapsulated = crypto::kem_encapsulate(hs1.kem_public, rng);
  if (!encapsulated) return std::unexpected(Error::MalformedKey);
  const Hash th1 = transcript_th1(encode_pipe(hs1));
  pipe::Hs2 hs2;
  hs2.session_id = hs1.session_id;
  hs2.ciphertext = std::move(encapsulated->ciphertext);
  hs2.head = chain.head;
  // Session id, ciphertext and head must be in place before tbs() is taken, as the initiator
  // computes th2 from the message it receives.
  const Hash th2 = transcript_th2(th1, hs2.tbs());
  auto sig = sign_tagged(own_key, labels::kResponderSign, th2, rng);
  if (!sig) return std::unexpected(sig.error());
  hs2.signature = std::move(*sig);
  Responder responder;
  // Only the secret is kept for now; the keys are derived once Hs3 has proved the initiator's
  // identity.
  responder.shared_ = std::move(encapsulated->secret);
  responder.session_id_ = hs1.session_id;
  responder.peer_id_ = hs1.initiator;
  responder.th3_ = transcript_th3(th2, hs2.signature);
  return std::pair<Responder, pipe::Hs2>{std::move(responder), std::move(hs2)};
}

Result<SessionKeys> Responder::on_hs3(const chain::VerifiedChain& chain, const DeviceId& sender_id,
                                      const pipe::Hs3& hs3) {
  if (hs3.session_id != session_id_ || sender_id != peer_id_) return std::unexpected(Error::MalformedStructure);
  auto peer_key = active_key(chain, peer_id_);
  if (!peer_key) return std::unexpected(peer_key.error());
  if (auto ok = verify_tagged(*peer_key, labels::kInitiatorSign, th3_, hs3.signature); !ok) {
    return std::unexpected(ok.error());
  }
  if (!shared_) return std::unexpected(Error::ProtocolViolation);
  const crypto::SharedSecret shared = std::move(*shared_);
  // As on the initiator's side, the reset lets the secret serve one valid Hs3 only. A refused one
  // returns earlier and leaves it in place.
  shared_.reset();
  return derive_keys(shared, th3_);
}

}  // namespace corvane::cloud::handshake
