#include "cloud/protocol/chain.h"

#include <gtest/gtest.h>

#include "cloud/protocol/tagged.h"
#include "cloud/protocol/test_devices.h"

namespace corvane::cloud::chain {
namespace {

using Entries = std::vector<std::vector<std::uint8_t>>;

// Three devices: A starts the account, approves B, B approves C.
class ChainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new testing::Device(testing::device(1, "a"));
    b_ = new testing::Device(testing::device(2, "b"));
    c_ = new testing::Device(testing::device(3, "c"));
    d_ = new testing::Device(testing::device(4, "d"));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete c_;
    delete d_;
  }

  // The entries so far and the chain they make.
  struct Built {
    Entries entries;
    VerifiedChain chain;
  };
  static Built three() {
    Built out;
    out.entries.push_back(testing::genesis_of(*a_));
    out.chain = extend(nullptr, out.entries, std::nullopt).value();
    out.entries.push_back(testing::approval(out.chain, *a_, *b_));
    out.chain = extend(nullptr, out.entries, std::nullopt).value();
    out.entries.push_back(testing::approval(out.chain, *b_, *c_));
    out.chain = extend(nullptr, out.entries, std::nullopt).value();
    return out;
  }

  static inline testing::Device* a_;
  static inline testing::Device* b_;
  static inline testing::Device* c_;
  static inline testing::Device* d_;
};

TEST_F(ChainTest, EntriesHaveTheirSizesAndComeBackAsBuilt) {
  const auto built = three();
  const auto n = a_->card.encode().size();
  EXPECT_EQ(built.entries[0].size(), 3391 + n);
  const auto revoke = testing::revocation(built.chain, *a_, c_->id);
  EXPECT_EQ(revoke.size(), 3419u);
  for (const auto& bytes : {built.entries[0], built.entries[1], revoke}) {
    auto entry = ChainEntry::parse(bytes).value();
    EXPECT_EQ(entry.encode(), bytes);
    EXPECT_EQ(entry.bytes, bytes);
    EXPECT_EQ(entry.tbs.size(), bytes.size() - 3313);
  }
  auto trailing = revoke;
  trailing.push_back(0);
  EXPECT_EQ(ChainEntry::parse(trailing).error(), Error::MalformedStructure);
  auto short_sig = revoke;
  short_sig[74 + 32 + 3] = 0xec;  // signature length 3308
  EXPECT_EQ(ChainEntry::parse(short_sig).error(), Error::MalformedStructure);
  auto kind3 = revoke;
  kind3[41] = 3;
  EXPECT_EQ(ChainEntry::parse(kind3).error(), Error::MalformedStructure);
  EXPECT_EQ(ChainEntry::parse(std::vector<std::uint8_t>{2}).error(), Error::UnknownVersion);
}

TEST_F(ChainTest, AVerifiedChainTracksWhoIsActive) {
  const auto built = three();
  const auto& c = built.chain;
  EXPECT_EQ(c.head.seq, 2u);
  EXPECT_EQ(c.hashes.size(), 3u);
  EXPECT_EQ(c.genesis, c.hashes.front());
  EXPECT_EQ(c.head.hash, entry_hash(built.entries[2]));
  EXPECT_EQ(c.active.size(), 3u);
  EXPECT_TRUE(c.active.contains(c_->id));

  auto revoked = sync(c, Entries{testing::revocation(c, *c_, b_->id)}).value();
  EXPECT_FALSE(revoked.active.contains(b_->id));
  EXPECT_TRUE(revoked.revoked.contains(b_->id));
  EXPECT_EQ(revoked.head.seq, 3u);
  // An empty list gives an equal copy; the chain given is never changed.
  EXPECT_EQ(sync(c, Entries{}).value(), c);
  EXPECT_EQ(c.head.seq, 2u);
}

TEST_F(ChainTest, EveryRuleOfExtendFails) {
  const auto built = three();
  const auto& c = built.chain;
  crypto::Os rng;
  auto entry = [&](std::uint64_t seq, Hash prev, EntryKind kind, const testing::Device* card_of,
                   std::optional<DeviceId> revoked, const testing::Device& signer) {
    std::optional<std::vector<std::uint8_t>> card;
    if (card_of) card = card_of->card.encode();
    std::optional<ce::Bytes> card_bytes;
    if (card) card_bytes = ce::Bytes(*card);
    return build_entry(seq, prev, kind, card_bytes, revoked, signer.id, signer.keys.private_key, rng).value().bytes;
  };
  auto tampered = testing::approval(c, *a_, *d_);
  tampered[20] ^= 1;  // a byte of the previous hash
  auto bad_sig = testing::approval(c, *a_, *d_);
  bad_sig[bad_sig.size() - 10] ^= 1;
  auto with_revoked_b = sync(c, Entries{testing::revocation(c, *a_, b_->id)}).value();

  struct Case {
    const char* what;
    const VerifiedChain* on;
    Entries entries;
    std::optional<Hash> pin;
    Error want;
  };
  const Case cases[] = {
      {"a gap",
       &c,
       {entry(4, c.head.hash, EntryKind::Approve, d_, std::nullopt, *a_)},
       std::nullopt,
       Error::SequenceGap},
      {"our own genesis again", &c, {built.entries[0]}, std::nullopt, Error::SequenceGap},
      {"a genesis later on",
       &c,
       {entry(3, c.head.hash, EntryKind::Genesis, d_, std::nullopt, *d_)},
       std::nullopt,
       Error::BadGenesis},
      {"another previous hash",
       &c,
       {entry(3, Hash{1}, EntryKind::Approve, d_, std::nullopt, *a_)},
       std::nullopt,
       Error::BadPrevHash},
      {"a signer not in the chain",
       &c,
       {entry(3, c.head.hash, EntryKind::Approve, d_, std::nullopt, *d_)},
       std::nullopt,
       Error::SignerNotActive},
      {"a revoked signer",
       &with_revoked_b,
       {entry(4, with_revoked_b.head.hash, EntryKind::Approve, d_, std::nullopt, *b_)},
       std::nullopt,
       Error::SignerNotActive},
      {"an altered signature", &c, {bad_sig}, std::nullopt, Error::BadSignature},
      {"an active device again",
       &c,
       {entry(3, c.head.hash, EntryKind::Approve, b_, std::nullopt, *a_)},
       std::nullopt,
       Error::ReAddKnownDevice},
      {"a revoked device again",
       &with_revoked_b,
       {entry(4, with_revoked_b.head.hash, EntryKind::Approve, b_, std::nullopt, *a_)},
       std::nullopt,
       Error::ReAddKnownDevice},
      {"revoking an unknown device",
       &c,
       {entry(3, c.head.hash, EntryKind::Revoke, nullptr, d_->id, *a_)},
       std::nullopt,
       Error::BadRevoke},
      {"a genesis at seq 1",
       nullptr,
       {entry(1, Hash{}, EntryKind::Genesis, a_, std::nullopt, *a_)},
       std::nullopt,
       Error::SequenceGap},
      {"a genesis with a previous hash",
       nullptr,
       {entry(0, Hash{0, 1}, EntryKind::Genesis, a_, std::nullopt, *a_)},
       std::nullopt,
       Error::BadGenesis},
      {"an approval first",
       nullptr,
       {entry(0, Hash{}, EntryKind::Approve, a_, std::nullopt, *a_)},
       std::nullopt,
       Error::BadGenesis},
      {"a genesis signed by another device",
       nullptr,
       {entry(0, Hash{}, EntryKind::Genesis, a_, std::nullopt, *b_)},
       std::nullopt,
       Error::BadGenesis},
      {"another genesis than the pin", nullptr, {built.entries[0]}, Hash{9}, Error::GenesisMismatch},
      {"nothing at all", nullptr, {}, std::nullopt, Error::MalformedStructure},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = extend(k.on, k.entries, k.pin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), k.want);
  }
  // A tampered prev byte breaks the link before the signature is looked at.
  EXPECT_EQ(extend(&c, Entries{tampered}, std::nullopt).error(), Error::BadPrevHash);
  // The pin is met by the genesis it names.
  EXPECT_TRUE(extend(nullptr, built.entries, c.genesis).has_value());
}

TEST_F(ChainTest, RevokingTheLastDeviceFails) {
  Entries entries{testing::genesis_of(*a_)};
  auto one = extend(nullptr, entries, std::nullopt).value();
  EXPECT_EQ(sync(one, Entries{testing::revocation(one, *a_, a_->id)}).error(), Error::LastDevice);
}

TEST_F(ChainTest, AnUpdateIsAllOrNothing) {
  auto built = three();
  Entries genesis_only{built.entries[0]};
  const auto held = extend(nullptr, genesis_only, std::nullopt).value();
  Entries update{built.entries[1], built.entries[2]};
  auto broken = testing::approval(built.chain, *a_, *d_);
  broken[broken.size() - 1] ^= 1;
  update.push_back(broken);
  EXPECT_EQ(sync(held, update).error(), Error::BadSignature);
  EXPECT_EQ(held.head.seq, 0u);
}

// A full refetch that drops an entry we hold (a rollback by the relay
// that would bring a revoked device back) is refused.
TEST_F(ChainTest, ARefetchNeverRollsBack) {
  auto built = three();
  const auto revoke = testing::revocation(built.chain, *a_, c_->id);
  const auto held = sync(built.chain, Entries{revoke}).value();

  EXPECT_EQ(sync(held, built.entries).error(), Error::ForkOrRollback);  // the revocation left out
  // A fork at our head: another entry in the revocation's place.
  auto fork = built.entries;
  fork.push_back(testing::approval(built.chain, *a_, *d_));
  EXPECT_EQ(sync(held, fork).error(), Error::ForkOrRollback);
  // The same chain refetched, and one that went on, are taken.
  auto same = built.entries;
  same.push_back(revoke);
  EXPECT_EQ(sync(held, same).value(), held);
  same.push_back(testing::approval(held, *b_, *d_));
  EXPECT_EQ(sync(held, same).value().head.seq, 4u);
}

TEST_F(ChainTest, APeersHeadIsCheckedAgainstOurs) {
  auto built = three();
  Entries first_two{built.entries[0], built.entries[1]};
  const auto behind = extend(nullptr, first_two, std::nullopt).value();
  const auto& full = built.chain;
  int calls = 0;
  EntrySource none = [&](std::uint64_t) -> Result<Entries> {
    ++calls;
    return Entries{};
  };
  EntrySource rest = [&](std::uint64_t from) -> Result<Entries> {
    ++calls;
    return Entries(built.entries.begin() + static_cast<std::ptrdiff_t>(from), built.entries.end());
  };

  EXPECT_EQ(check_head(full, a_->id, full.head, b_->id, none).value(), full);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(check_head(full, a_->id, behind.head, b_->id, none).value(), full);  // a prefix of ours
  EXPECT_EQ(check_head(behind, a_->id, full.head, b_->id, rest).value(), full);  // we catch up
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(check_head(behind, a_->id, full.head, b_->id, none).error(), Error::StaleChain);
  EXPECT_EQ(check_head(full, a_->id, Head{Hash{5}, 2}, b_->id, none).error(), Error::ForkOrRollback);
  EXPECT_EQ(check_head(full, a_->id, full.head, d_->id, none).error(), Error::NotActive);
  const auto revoked = sync(full, Entries{testing::revocation(full, *a_, b_->id)}).value();
  EXPECT_EQ(check_head(revoked, a_->id, revoked.head, b_->id, none).error(), Error::NotActive);
  EntrySource failing = [](std::uint64_t) -> Result<Entries> { return std::unexpected(Error::Timeout); };
  EXPECT_EQ(check_head(behind, a_->id, full.head, b_->id, failing).error(), Error::Timeout);
}

}  // namespace
}  // namespace corvane::cloud::chain
