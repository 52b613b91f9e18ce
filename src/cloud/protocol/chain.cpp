/*
 * Parses, builds and verifies the entries of the trust chain. Bytes go through ChainEntry::parse,
 * which checks form alone, then through apply, which checks the entry against the state so far and
 * updates it. Extend runs that loop on a copy of the held chain, sync adds the rollback check for
 * a full refetch, and check_head uses sync to catch up with a peer's claim. The hash at index i
 * belongs to sequence number i throughout, and the lookups by sequence number depend on it.
 */
#include "cloud/protocol/chain.h"

#include <algorithm>

#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"
#include "util/expected.h"

namespace corvane::cloud::chain {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kSigBytes = 3309;
// 1 + 8 + 32 + 1 bytes.
constexpr std::size_t kHeadBytes = 42;  // version, seq, prev, kind

template <class T>
std::unexpected<Error> fail(const Result<T>& r) {
  return std::unexpected(r.error());
}

bool all_zero(const Hash& h) {
  return std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; });
}

// The chain under construction; a failed extend drops it whole.
struct State {
  std::optional<Hash> genesis;
  std::optional<Head> head;
  std::vector<Hash> hashes;
  std::map<DeviceId, DeviceCard> active;
  std::set<DeviceId> revoked;
};

Result<void> verify_entry(const DeviceCard& signer_card, const ChainEntry& entry) {
  auto key = signer_card.public_key();
  // A signer key that cannot be loaded counts as a bad signature, since nothing can be verified
  // with it.
  if (!key) return std::unexpected(Error::BadSignature);
  if (!verify_tagged(*key, labels::kChainEntrySign, entry.tbs, entry.sig)) return std::unexpected(Error::BadSignature);
  return {};
}

// Checks one parsed entry and applies it. The order of the checks decides which error a caller
// sees. The card and revoked fields are read without a test, which holds because parse fills the
// one that matches the kind. An error may come after the state has changed, so the state must then
// be thrown away, as extend does.
Result<void> apply(State& s, const ChainEntry& entry, const Hash& hash, const std::optional<Hash>& pin) {
  if (s.head) {
    if (entry.seq != s.head->seq + 1) return std::unexpected(Error::SequenceGap);
    if (entry.kind == EntryKind::Genesis) return std::unexpected(Error::BadGenesis);
    if (entry.prev != s.head->hash) return std::unexpected(Error::BadPrevHash);
    // The signer is looked up in the state before this entry, and its key comes from the card
    // stored there, not from the entry itself.
    const auto signer = s.active.find(entry.signer);
    if (signer == s.active.end()) return std::unexpected(Error::SignerNotActive);
    if (auto ok = verify_entry(signer->second, entry); !ok) return ok;
    if (entry.kind == EntryKind::Approve) {
      auto card = DeviceCard::parse(*entry.card);
      if (!card) return std::unexpected(Error::MalformedStructure);
      const DeviceId id = card->device_id();
      // Revoked ids are refused as well, so a revoked device can return only with new keys, which
      // give it a new id.
      if (s.active.contains(id) || s.revoked.contains(id)) return std::unexpected(Error::ReAddKnownDevice);
      s.active.emplace(id, std::move(*card));
    } else {
      const auto revoked = s.active.find(*entry.revoked);
      if (revoked == s.active.end()) return std::unexpected(Error::BadRevoke);
      // A device may revoke itself while another is active. With two active, one remains; with
      // one, the chain would be left with nobody able to sign.
      if (s.active.size() < 2) return std::unexpected(Error::LastDevice);
      s.active.erase(revoked);
      s.revoked.insert(*entry.revoked);
    }
  } else {
    if (entry.seq != 0) return std::unexpected(Error::SequenceGap);
    if (!all_zero(entry.prev) || entry.kind != EntryKind::Genesis) return std::unexpected(Error::BadGenesis);
    auto card = DeviceCard::parse(*entry.card);
    if (!card) return std::unexpected(Error::MalformedStructure);
    const DeviceId id = card->device_id();
    // The first entry has no earlier device to vouch for it, so its signer must be the very device
    // whose card it carries, and the signature is checked with that card's key.
    if (id != entry.signer) return std::unexpected(Error::BadGenesis);
    if (auto ok = verify_entry(*card, entry); !ok) return ok;
    if (pin && *pin != hash) return std::unexpected(Error::GenesisMismatch);
    s.genesis = hash;
    s.active.emplace(id, std::move(*card));
  }
  // With 65535 hashes held, one more entry fits and gets sequence number 65535; with 65536 held,
  // the next is refused.
  if (s.hashes.size() > kMaxEntries - 1) return std::unexpected(Error::ChainTooLong);
  s.hashes.push_back(hash);
  s.head = Head{hash, entry.seq};
  return {};
}

}  // namespace

Result<ChainEntry> ChainEntry::parse(ce::Bytes bytes) {
  if (bytes.empty()) return std::unexpected(Error::MalformedStructure);
  if (bytes[0] != kVersion) return std::unexpected(Error::UnknownVersion);
  if (bytes.size() < kHeadBytes) return std::unexpected(Error::MalformedStructure);
  ce::Reader r(bytes.subspan(1));
  ChainEntry e;
  e.seq = TRY(r.u64());
  e.prev = TRY(r.fixed<32>());
  const std::uint8_t kind = TRY(r.u8());
  // Revoke is 2 and is tested first, so the next branch takes exactly 0 and 1, the kinds that
  // carry a card. Anything from 3 up is refused.
  if (kind == static_cast<std::uint8_t>(EntryKind::Revoke)) {
    auto revoked = r.fixed<32>();
    if (!revoked) return fail(revoked);
    e.revoked = *revoked;
  } else if (kind <= static_cast<std::uint8_t>(EntryKind::Approve)) {
    auto card = r.bytes_max(kMaxCardBytes);
    // Whatever is wrong with the card, even an unknown card version, is reported as
    // MalformedStructure of the entry.
    if (!card || !DeviceCard::parse(*card)) return std::unexpected(Error::MalformedStructure);
    e.card.emplace(card->begin(), card->end());
  } else {
    return std::unexpected(Error::MalformedStructure);
  }
  e.kind = static_cast<EntryKind>(kind);
  // The reader started after the version byte, hence the 1. This must be taken before the signer
  // is read. For a revocation the position is 8+32+1+32 = 73, so p is 74 and the signed part, with
  // the 32-byte signer id, is 106 bytes.
  const std::size_t p = 1 + r.position();
  auto signer = r.fixed<32>();
  if (!signer) return fail(signer);
  auto sig = r.bytes_exact(kSigBytes);
  if (!sig) return fail(sig);
  if (auto done = r.finish(); !done) return fail(done);
  e.signer = *signer;
  e.tbs.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(p + 32));
  e.sig.assign(sig->begin(), sig->end());
  e.bytes.assign(bytes.begin(), bytes.end());
  return e;
}

ce::Buffer ChainEntry::encode() const {
  ce::Buffer out;
  ce::push_u8(out, kVersion);
  ce::push_u64(out, seq);
  ce::push_raw(out, prev);
  ce::push_u8(out, static_cast<std::uint8_t>(kind));
  if (kind == EntryKind::Revoke) {
    // A missing id or card is written as zeros or as an empty field, since encode has no way to
    // fail. Parse refuses an entry with an empty card.
    ce::push_raw(out, revoked.value_or(DeviceId{}));
  } else {
    ce::push_bytes(out, card ? ce::Bytes(*card) : ce::Bytes{});
  }
  ce::push_raw(out, signer);
  ce::push_bytes(out, sig);
  return out;
}

// Because the signature is hashed too, the same content under a different signature is a different
// entry to prev and to the genesis pin.
Hash entry_hash(ce::Bytes encoded) { return h(labels::kChainEntryHash, encoded); }

// Builds and signs an entry in the layout that parse expects. It checks that the field for the
// kind is present and that a card is not too large, and ignores the field the kind does not use.
// Whether the entry fits a chain is decided later by extend.
Result<ChainEntry> build_entry(std::uint64_t seq, const Hash& prev, EntryKind kind, std::optional<ce::Bytes> card,
                               std::optional<DeviceId> revoked, const DeviceId& signer, const crypto::PrivateKey& key,
                               crypto::Rng& rng) {
  ChainEntry e;
  e.seq = seq;
  e.prev = prev;
  e.kind = kind;
  e.signer = signer;
  ce::push_u8(e.tbs, kVersion);
  ce::push_u64(e.tbs, seq);
  ce::push_raw(e.tbs, prev);
  ce::push_u8(e.tbs, static_cast<std::uint8_t>(kind));
  if (kind == EntryKind::Revoke) {
    if (!revoked) return std::unexpected(Error::MalformedStructure);
    e.revoked = revoked;
    ce::push_raw(e.tbs, *revoked);
  } else {
    if (!card || card->size() > kMaxCardBytes) return std::unexpected(Error::MalformedStructure);
    e.card.emplace(card->begin(), card->end());
    ce::push_bytes(e.tbs, *card);
  }
  ce::push_raw(e.tbs, signer);
  auto sig = sign_tagged(key, labels::kChainEntrySign, e.tbs, rng);
  if (!sig) return fail(sig);
  e.sig = std::move(*sig);
  e.bytes = e.tbs;
  ce::push_bytes(e.bytes, e.sig);
  return e;
}

Result<VerifiedChain> extend(const VerifiedChain* chain, EncodedEntries entries, const std::optional<Hash>& pin) {
  // Works on a full copy, so an error at any entry leaves the caller's chain as it was. No entries
  // on top of a chain give back an equal chain.
  State s;
  if (chain != nullptr) {
    s.genesis = chain->genesis;
    s.head = chain->head;
    s.hashes = chain->hashes;
    s.active = chain->active;
    s.revoked = chain->revoked;
  }
  for (const auto& encoded : entries) {
    auto entry = ChainEntry::parse(encoded);
    if (!entry) return fail(entry);
    if (auto ok = apply(s, *entry, entry_hash(encoded), pin); !ok) return fail(ok);
  }
  // Reached with nothing set when there was neither a chain nor an entry.
  if (!s.genesis || !s.head) return std::unexpected(Error::MalformedStructure);
  return VerifiedChain{std::move(s.hashes), *s.genesis, *s.head, std::move(s.active), std::move(s.revoked)};
}

Result<VerifiedChain> sync(const VerifiedChain& chain, EncodedEntries entries) {
  // A first entry that does not parse counts as no refetch; extend then parses it again and
  // returns the error.
  const bool refetch = !entries.empty() && [&] {
    auto first = ChainEntry::parse(entries.front());
    return first && first->seq == 0;
  }();
  if (!refetch) return extend(&chain, entries, chain.genesis);
  auto fresh = extend(nullptr, entries, chain.genesis);
  if (!fresh) return fresh;
  const auto ours = chain.head.seq;
  // The length test comes first because it keeps the index in range. With our head at 5, a refetch
  // ending at 3 is refused, and one ending at 8 must have our hash at 5. Each entry names the hash
  // of the one before, so a match there means entries 0 to 5 are the same.
  if (fresh->head.seq < ours || fresh->hashes[ours] != chain.head.hash) return std::unexpected(Error::ForkOrRollback);
  return fresh;
}

Result<VerifiedChain> check_head(const VerifiedChain& own, const DeviceId& own_id, const Head& claimed,
                                 const DeviceId& peer_id, const EntrySource& source) {
  VerifiedChain taken;
  if (claimed.seq <= own.head.seq) {
    // A peer that is behind is accepted if its head lies on our chain; the index is in range
    // because the claim is not above our head.
    if (own.hashes[claimed.seq] != claimed.hash) return std::unexpected(Error::ForkOrRollback);
    taken = own;
  } else {
    auto fetched = source(own.head.seq + 1);
    if (!fetched) return fail(fetched);
    auto extended = sync(own, *fetched);
    if (!extended) return extended;
    // With our head at 4 and a claim of 6, the source is asked from 5 on. Ending at 5 is stale;
    // going on to 7 is fine as long as entry 6 has the claimed hash.
    if (extended->head.seq < claimed.seq) return std::unexpected(Error::StaleChain);
    if (extended->hashes[claimed.seq] != claimed.hash) return std::unexpected(Error::ForkOrRollback);
    taken = std::move(*extended);
  }
  // Asked of the newest chain rather than the claimed head, so a peer revoked after the head it
  // claims is refused.
  if (!taken.active.contains(peer_id) || !taken.active.contains(own_id)) return std::unexpected(Error::NotActive);
  return taken;
}

}  // namespace corvane::cloud::chain
