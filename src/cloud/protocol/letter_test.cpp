/*
 * Checks the letter code from exact byte lengths up to whole letters that are signed, sealed,
 * opened and judged at a fixed time. The fixture builds three devices and one chain for the whole
 * suite, and the tests only read them. request_from makes a body, sealed signs and seals it, and
 * check runs check_letter and then records an accepted letter in the replay set. Each test uses
 * its own replay sets, which matters because request_from gives its letters the same id. The
 * window tests depend on the constants in letter.h and spell out the resulting seconds.
 */
#include "cloud/protocol/letter.h"

#include <gtest/gtest.h>

#include "cloud/protocol/test_devices.h"

namespace corvane::cloud::letter {
namespace {

using Entries = std::vector<std::vector<std::uint8_t>>;
constexpr std::uint64_t kNow = 1'800'000'000;

// A is the active device; N asks to join; R was active and is revoked.
class LetterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new testing::Device(testing::device(1, "a"));
    n_ = new testing::Device(testing::device(2, "new"));
    r_ = new testing::Device(testing::device(3, "gone"));
    // Each new entry is made against the chain so far, so the chain is extended again from the
    // start before the next one is built. R must be approved before it can be revoked; N is left
    // out, which makes it a device that may still ask to join.
    Entries entries{testing::genesis_of(*a_)};
    auto c = chain::extend(nullptr, entries, std::nullopt).value();
    entries.push_back(testing::approval(c, *a_, *r_));
    c = chain::extend(nullptr, entries, std::nullopt).value();
    entries.push_back(testing::revocation(c, *a_, r_->id));
    chain_ = new chain::VerifiedChain(chain::extend(nullptr, entries, std::nullopt).value());
  }
  static void TearDownTestSuite() {
    delete a_;
    delete n_;
    delete r_;
    delete chain_;
  }

  // The id is the same for each request, so two of them in one replay set count as one letter.
  // EachRuleHasItsError relies on this id when it calls check.
  static LetterBody request_from(const testing::Device& d, const DeviceId& to, std::uint64_t sent_at) {
    return LetterBody{LetterId{7, 7}, d.id, to, sent_at, EnrollRequest{d.card.encode(), chain_->head, std::nullopt}};
  }

  // Signed by `signer`, sealed to `to` for the routing given.
  static ce::Buffer sealed(const LetterBody& body, const testing::Device& signer, const testing::Device& to,
                           const LetterId& aad_id) {
    // The associated data takes its id from aad_id and its recipient from the device sealed to,
    // not from the body. A test can thus make a letter that opens although its body names someone
    // else, or one that does not open at all.
    crypto::Os rng;
    auto signed_bytes = signed_letter(body, signer.keys.private_key, rng).value();
    return seal_letter(to.keys.public_key, signed_bytes, letter_aad(aad_id, body.from, to.id), rng).value();
  }

  // As a caller that keeps every letter that passes.
  static Result<LetterBody> check(const ce::Buffer& sealed_bytes, const DeviceId& sender, const LetterId& id,
                                  const testing::Device& me, ReplaySet& replays, std::uint64_t now, Allowed allowed) {
    auto body =
        check_letter(Received{sealed_bytes, sender, id}, me.keys.private_key, *chain_, replays, me.id, now, allowed);
    // Only an accepted letter is recorded, with the same now it was checked at.
    if (body) replays.add(body->letter_id, body->sent_at, now);
    return body;
  }

  static inline testing::Device* a_;
  static inline testing::Device* n_;
  static inline testing::Device* r_;
  static inline chain::VerifiedChain* chain_;
};

TEST_F(LetterTest, BodiesHaveTheirExactLengths) {
  LetterBody reject{LetterId{1}, DeviceId{2}, DeviceId{3}, 99, Reject{}};
  // 1 + 16 + 32 + 32 + 8 + 1: a rejection is the fixed part and nothing more.
  EXPECT_EQ(reject.encode().size(), 90u);
  EXPECT_EQ(LetterBody::parse(reject.encode()).value(), reject);
  auto request = request_from(*n_, a_->id, kNow);
  const auto n = n_->card.encode().size();
  // The 90 fixed bytes, 4 for the card's length, n for the card, 40 for the head and 1 for the
  // presence byte.
  EXPECT_EQ(request.encode().size(), 135 + n);
  std::get<EnrollRequest>(request.kind).extra = std::array<std::uint8_t, 32>{5};
  // The optional field adds its 32 bytes; the presence byte was already counted.
  EXPECT_EQ(request.encode().size(), 167 + n);
  EXPECT_EQ(LetterBody::parse(request.encode()).value(), request);

  auto longer = reject.encode();
  longer.push_back(0);
  auto presence2 = request_from(*n_, a_->id, kNow).encode();
  // Without the optional field the presence byte is the last one, so this sets it to a value that
  // is neither 0 nor 1.
  presence2.back() = 2;
  auto version2 = reject.encode();
  version2[0] = 2;
  auto card_too_long = request_from(*n_, a_->id, kNow).encode();
  // The card's length takes bytes 90 to 93, highest byte first, so these two are its low half.
  card_too_long[92] = 0x0c;  // card length 0x0cd1 = 3281
  card_too_long[93] = 0xd1;
  EXPECT_EQ(LetterBody::parse(longer).error(), Error::MalformedStructure);
  EXPECT_EQ(LetterBody::parse(presence2).error(), Error::MalformedStructure);
  EXPECT_EQ(LetterBody::parse(card_too_long).error(), Error::MalformedStructure);
  EXPECT_EQ(LetterBody::parse(version2).error(), Error::UnknownVersion);
  // 4 + 15 for the tagged label, 16 for the id and 32 for each device.
  EXPECT_EQ(letter_aad(LetterId{}, DeviceId{}, DeviceId{}).size(), 99u);
}

TEST_F(LetterTest, AnEnrollmentRequestIsOpenedAndCheckedOnce) {
  const auto body = request_from(*n_, a_->id, kNow);
  const auto letter = sealed(body, *n_, *a_, body.letter_id);
  ReplaySet replays;
  // The check itself only reads the set: a letter its caller drops takes no room.
  EXPECT_TRUE(check_letter(Received{letter, n_->id, body.letter_id}, a_->keys.private_key, *chain_, replays, a_->id,
                           kNow, Allowed::EnrollRequest));
  EXPECT_EQ(replays.size(), 0u);
  EXPECT_EQ(check(letter, n_->id, body.letter_id, *a_, replays, kNow, Allowed::EnrollRequest).value(), body);
  EXPECT_EQ(replays.size(), 1u);
  // The entry counts as long as the letter's date could pass again, and a
  // little longer: then only the age decides.
  for (const std::uint64_t later : {kNow + 1199, kNow + 1200, kNow + 1499}) {
    EXPECT_EQ(check(letter, n_->id, body.letter_id, *a_, replays, later, Allowed::EnrollRequest).error(),
              Error::ReplayedLetter)
        << later - kNow;
  }
  EXPECT_EQ(check(letter, n_->id, body.letter_id, *a_, replays, kNow + 1500, Allowed::EnrollRequest).error(),
            Error::LetterExpired);
  replays.prune(kNow + 1499);
  EXPECT_EQ(replays.size(), 1u);
  // The end itself no longer counts, so the entry goes at 1500 and not a second earlier.
  replays.prune(kNow + 1500);
  EXPECT_EQ(replays.size(), 0u);
}

TEST_F(LetterTest, ALetterDatedAheadIsTakenOnceInItsWholeWindow) {
  // The latest date accepted at kNow. The entry must last until kNow + 1800: with the replay
  // window alone it would end at kNow + 1200, and the letter could be taken a second time until
  // kNow + 1500.
  const auto body = request_from(*n_, a_->id, kNow + 300);
  const auto letter = sealed(body, *n_, *a_, body.letter_id);
  ReplaySet replays;
  ASSERT_TRUE(check(letter, n_->id, body.letter_id, *a_, replays, kNow, Allowed::EnrollRequest).has_value());
  // Its date passes the clock's checks until kNow + 1500.
  for (const std::uint64_t later : {kNow + 1200, kNow + 1500}) {
    EXPECT_EQ(check(letter, n_->id, body.letter_id, *a_, replays, later, Allowed::EnrollRequest).error(),
              Error::ReplayedLetter)
        << later - kNow;
  }
  replays.prune(kNow + 1500);
  EXPECT_EQ(replays.size(), 1u);
  replays.prune(kNow + 1800);
  EXPECT_EQ(replays.size(), 0u);
}

TEST_F(LetterTest, EachRuleHasItsError) {
  const auto body = request_from(*n_, a_->id, kNow);
  const auto good = sealed(body, *n_, *a_, body.letter_id);
  auto oversized = good;
  // One byte over the limit. The size is checked before opening, so the error is not the
  // decryption one that the padding would cause.
  oversized.resize(kMaxSealedLetter + 1);
  auto flipped = good;
  flipped[flipped.size() - 20] ^= 1;
  // Sealed for id 9 while check reports id 7, 7, so the associated data differs and the letter
  // does not open.
  const auto other_id = sealed(body, *n_, *a_, LetterId{9});
  // Signed over by A while claiming to be N's request: the card is N's.
  const auto foreign_signer = sealed(body, *a_, *a_, body.letter_id);
  const auto r_request = request_from(*r_, a_->id, kNow);
  const auto a_request = request_from(*a_, a_->id, kNow);
  auto mismatched = request_from(*r_, a_->id, kNow);
  // The body claims N while the card is R's, so the id taken from the card does not match the
  // sender.
  mismatched.from = n_->id;
  const LetterBody reject_from_r{LetterId{7, 7}, r_->id, n_->id, kNow, Reject{}};
  // One second past the future window, as the next one is one second past the past window.
  const LetterBody future = request_from(*n_, a_->id, kNow + 301);
  const LetterBody old = request_from(*n_, a_->id, kNow - 1201);
  // The body names R, but the letter is sealed to A for A's routing: it opens, and only the
  // comparison with the body's own fields refuses it.
  const LetterBody to_other = request_from(*n_, r_->id, kNow);

  struct Case {
    const char* what;
    ce::Buffer letter;
    DeviceId sender;
    const testing::Device* me;
    Allowed allowed;
    Error want;
  };
  // The cases follow the order in which check_letter asks, apart from the rejection at the end. A
  // letter that breaks an earlier rule never reaches a later one, so each must pass everything
  // before the rule it is meant for.
  const Case cases[] = {
      {"8193 bytes", oversized, n_->id, a_, Allowed::EnrollRequest, Error::LetterTooLarge},
      {"a flipped bit", flipped, n_->id, a_, Allowed::EnrollRequest, Error::DecryptionError},
      {"sealed for another letter id", other_id, n_->id, a_, Allowed::EnrollRequest, Error::DecryptionError},
      {"another sender than the relay's", good, r_->id, a_, Allowed::EnrollRequest, Error::DecryptionError},
      {"not the kind this state takes", good, n_->id, a_, Allowed::Reject, Error::LetterKindNotAllowed},
      {"addressed to another device", sealed(to_other, *n_, *a_, to_other.letter_id), n_->id, a_,
       Allowed::EnrollRequest, Error::LetterRoutingMismatch},
      {"from the future", sealed(future, *n_, *a_, future.letter_id), n_->id, a_, Allowed::EnrollRequest,
       Error::LetterFromFuture},
      {"expired", sealed(old, *n_, *a_, old.letter_id), n_->id, a_, Allowed::EnrollRequest, Error::LetterExpired},
      {"a card of another device", sealed(mismatched, *n_, *a_, mismatched.letter_id), n_->id, a_,
       Allowed::EnrollRequest, Error::EnrollSenderNotPending},
      {"a request from a revoked device", sealed(r_request, *r_, *a_, r_request.letter_id), r_->id, a_,
       Allowed::EnrollRequest, Error::EnrollSenderNotPending},
      {"a request from an active device", sealed(a_request, *a_, *a_, a_request.letter_id), a_->id, a_,
       Allowed::EnrollRequest, Error::EnrollSenderNotPending},
      {"signed by another key", foreign_signer, n_->id, a_, Allowed::EnrollRequest, Error::BadSignature},
      {"a rejection from a revoked device", sealed(reject_from_r, *r_, *n_, reject_from_r.letter_id), r_->id, n_,
       Allowed::Reject, Error::RejectSenderNotActive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplaySet replays;
    auto r = check(c.letter, c.sender, LetterId{7, 7}, *c.me, replays, kNow, c.allowed);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
    // A refused letter leaves no entry behind.
    EXPECT_EQ(replays.size(), 0u);
  }
}

TEST_F(LetterTest, TheWindowsIncludeTheirEdges) {
  for (const std::uint64_t sent : {kNow + 300, kNow - 1200}) {
    const auto body = request_from(*n_, a_->id, sent);
    // Both letters have the same id, so a set shared between the rounds would refuse the second as
    // a replay.
    ReplaySet replays;
    EXPECT_TRUE(check(sealed(body, *n_, *a_, body.letter_id), n_->id, body.letter_id, *a_, replays, kNow,
                      Allowed::EnrollRequest)
                    .has_value())
        << sent;
  }
  // The accepted path for a rejection: A is active, so its key is found in the chain, and N needs
  // no place there to receive it.
  const LetterBody reject{LetterId{7, 7}, a_->id, n_->id, kNow, Reject{}};
  ReplaySet replays;
  EXPECT_TRUE(
      check(sealed(reject, *a_, *n_, reject.letter_id), a_->id, reject.letter_id, *n_, replays, kNow, Allowed::Reject)
          .has_value());
}

}  // namespace
}  // namespace corvane::cloud::letter
