/*
 * Plays complete handshakes between test devices in memory and checks both the agreed keys and the
 * error for each kind of wrong message. The devices and their chain are built once for the suite
 * and only read by the tests; each test makes its own Initiator and Responder. Several checks
 * depend on order, because they show that a refused message leaves the same object able to accept
 * the right one.
 */
#include "cloud/protocol/handshake.h"

#include <gtest/gtest.h>

#include "cloud/protocol/test_devices.h"

namespace corvane::cloud::handshake {
namespace {

using Entries = std::vector<std::vector<std::uint8_t>>;

class HandshakeTest : public ::testing::Test {
 protected:
  // Each approval is made against the chain as it stands, so the chain is rebuilt after each added
  // entry: first a alone, then a and b, then all three, with a approving both others.
  static void SetUpTestSuite() {
    a_ = new testing::Device(testing::device(1, "a"));
    b_ = new testing::Device(testing::device(2, "b"));
    c_ = new testing::Device(testing::device(3, "c"));
    Entries entries{testing::genesis_of(*a_)};
    auto c = chain::extend(nullptr, entries, std::nullopt).value();
    entries.push_back(testing::approval(c, *a_, *b_));
    c = chain::extend(nullptr, entries, std::nullopt).value();
    entries.push_back(testing::approval(c, *a_, *c_));
    chain_ = new chain::VerifiedChain(chain::extend(nullptr, entries, std::nullopt).value());
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete c_;
    delete chain_;
  }
  // A source that succeeds but has no entries to offer. It suffices here because both sides hold
  // the same chain.
  static inline const chain::EntrySource kNoEntries = [](std::uint64_t) -> Result<Entries> { return Entries{}; };
  static inline testing::Device* a_;
  static inline testing::Device* b_;
  static inline testing::Device* c_;
  static inline chain::VerifiedChain* chain_;
  crypto::Os rng_;
};

TEST_F(HandshakeTest, BothSidesEndWithTheSameKeys) {
  auto [init, hs1] = Initiator::start(*chain_, a_->id, b_->id, a_->keys.private_key, rng_).value();
  const auto hs1_bytes = encode_pipe(hs1);
  ASSERT_EQ(hs1_bytes.size(), 1342u);
  // Messages go through encoding and parsing as they would between devices. The responder hashes
  // the parsed Hs1 after encoding it again, so a round trip that changed a byte would give another
  // th1 and the signature check would fail.
  auto parsed1 = std::get<pipe::Hs1>(parse_pipe(hs1_bytes).value());
  auto [resp, hs2] =
      Responder::on_hs1(*chain_, b_->id, a_->id, parsed1, kNoEntries, b_->keys.private_key, rng_).value();
  auto parsed2 = std::get<pipe::Hs2>(parse_pipe(encode_pipe(hs2)).value());
  auto hs3 = init.on_hs2(b_->id, parsed2, kNoEntries, rng_).value();
  auto parsed3 = std::get<pipe::Hs3>(parse_pipe(encode_pipe(hs3)).value());
  auto keys = resp.on_hs3(*chain_, a_->id, parsed3).value();

  ASSERT_TRUE(init.keys().has_value());
  EXPECT_EQ(init.keys()->initiator_to_responder.view()[0], keys.initiator_to_responder.view()[0]);
  EXPECT_TRUE(std::equal(init.keys()->initiator_to_responder.view().begin(),
                         init.keys()->initiator_to_responder.view().end(), keys.initiator_to_responder.view().begin()));
  EXPECT_TRUE(std::equal(init.keys()->responder_to_initiator.view().begin(),
                         init.keys()->responder_to_initiator.view().end(), keys.responder_to_initiator.view().begin()));
  // The same secret and transcript went into both keys, so this shows that the labels keep the
  // directions apart.
  EXPECT_FALSE(std::equal(keys.initiator_to_responder.view().begin(), keys.initiator_to_responder.view().end(),
                          keys.responder_to_initiator.view().begin()));
  // Each side succeeds once.
  EXPECT_EQ(resp.on_hs3(*chain_, a_->id, parsed3).error(), Error::ProtocolViolation);
  // The repeated answer still passes the session, sender, head and signature checks. It is refused
  // because the KEM secret was used by the first call.
  EXPECT_EQ(init.on_hs2(b_->id, parsed2, kNoEntries, rng_).error(), Error::ProtocolViolation);
}

TEST_F(HandshakeTest, AFailedStepLeavesTheHandshakeUsable) {
  auto [init, hs1] = Initiator::start(*chain_, a_->id, b_->id, a_->keys.private_key, rng_).value();
  EXPECT_EQ(Responder::on_hs1(*chain_, b_->id, c_->id, hs1, kNoEntries, b_->keys.private_key, rng_).error(),
            Error::Misrouted);  // the relay names another sender
  EXPECT_EQ(Responder::on_hs1(*chain_, c_->id, a_->id, hs1, kNoEntries, c_->keys.private_key, rng_).error(),
            Error::Misrouted);  // addressed to another device
  // With b as initiator, sender and receiver, the first two comparisons pass and only the rule
  // against a device meeting itself can refuse.
  auto self = hs1;
  self.initiator = b_->id;
  EXPECT_EQ(Responder::on_hs1(*chain_, b_->id, b_->id, self, kNoEntries, b_->keys.private_key, rng_).error(),
            Error::Misrouted);

  auto [resp, hs2] = Responder::on_hs1(*chain_, b_->id, a_->id, hs1, kNoEntries, b_->keys.private_key, rng_).value();
  auto other_session = hs2;
  other_session.session_id[0] ^= 1;
  EXPECT_EQ(init.on_hs2(b_->id, other_session, kNoEntries, rng_).error(), Error::MalformedStructure);
  EXPECT_EQ(init.on_hs2(c_->id, hs2, kNoEntries, rng_).error(), Error::Misrouted);
  auto forged = hs2;
  forged.signature[100] ^= 1;
  // The session, sender and head are right in this copy, so the refusal comes from the signature.
  // That happens before the KEM secret is taken, which is why the next call on the same object
  // succeeds.
  EXPECT_EQ(init.on_hs2(b_->id, forged, kNoEntries, rng_).error(), Error::BadSignature);
  auto hs3 = init.on_hs2(b_->id, hs2, kNoEntries, rng_).value();

  // A signature over the wrong transcript fails, and the real one still works.
  auto wrong = hs3;
  crypto::Os rng;
  // Made with a's real key but over unrelated bytes, so it is the signed content that fails and
  // not the key.
  wrong.signature = a_->keys.private_key.sign_with_rng(std::vector<std::uint8_t>{1, 2, 3}, rng).value();
  EXPECT_EQ(resp.on_hs3(*chain_, a_->id, wrong).error(), Error::BadSignature);
  // A wrong sender is MalformedStructure at this step, while on_hs2 and on_hs1 report Misrouted
  // for it.
  EXPECT_EQ(resp.on_hs3(*chain_, c_->id, hs3).error(), Error::MalformedStructure);
  // Succeeds only because neither refusal above consumed the shared secret.
  EXPECT_TRUE(resp.on_hs3(*chain_, a_->id, hs3).has_value());
}

TEST_F(HandshakeTest, OnlyActiveDevicesWithAgreeingChainsMeet) {
  // The unknown id is tried once as the peer and once as the own device, since start requires both
  // to be active.
  EXPECT_EQ(Initiator::start(*chain_, a_->id, DeviceId{9}, a_->keys.private_key, rng_).error(), Error::NotActive);
  EXPECT_EQ(Initiator::start(*chain_, DeviceId{9}, b_->id, a_->keys.private_key, rng_).error(), Error::NotActive);
  auto [init, hs1] = Initiator::start(*chain_, a_->id, b_->id, a_->keys.private_key, rng_).value();
  auto forked = hs1;
  // Only the hash differs, so the head claims the same place in the chain with other content.
  forked.head.hash[0] ^= 1;
  EXPECT_EQ(Responder::on_hs1(*chain_, b_->id, a_->id, forked, kNoEntries, b_->keys.private_key, rng_).error(),
            Error::ForkOrRollback);
  auto bad_key = hs1;
  // The length stays right, so only the content can be refused. Twelve set bits read as 4095,
  // while ML-KEM coefficients must be below 3329.
  bad_key.kem_public.assign(bad_key.kem_public.size(), 0xff);  // no ML-KEM key has these coefficients
  EXPECT_EQ(Responder::on_hs1(*chain_, b_->id, a_->id, bad_key, kNoEntries, b_->keys.private_key, rng_).error(),
            Error::MalformedKey);
}

}  // namespace
}  // namespace corvane::cloud::handshake
