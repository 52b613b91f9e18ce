/*
 * Builds, seals, opens and checks letters. On the way out a body is encoded, signed_letter appends
 * its signature, and seal_letter seals the result under the routing bytes from letter_aad. On the
 * way in check_letter rebuilds those bytes, opens the letter, splits it with parse_signed_letter
 * and applies its rules one by one, the signature last. The two directions share one layout, so a
 * change in encode needs the same change in parse.
 */
#include "cloud/protocol/letter.h"

#include <algorithm>

#include "cloud/crypto/seal.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"
#include "util/expected.h"
#include "util/saturating.h"

namespace corvane::cloud::letter {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kKindEnroll = 1;
constexpr std::uint8_t kKindReject = 2;
// Version 1, id 16, sender 32, recipient 32, date 8 and kind 1 make 90: a whole rejection, or the
// start of a request.
constexpr std::size_t kFixedBytes = 90;
constexpr std::size_t kSignatureBytes = 3309;
// The signature follows its own 4-byte length, so a signed letter ends in 3313 bytes that are not
// body.
constexpr std::size_t kSignatureTail = 4 + kSignatureBytes;

}  // namespace

ce::Buffer LetterBody::encode() const {
  ce::Buffer out;
  ce::push_u8(out, kVersion);
  ce::push_raw(out, letter_id);
  ce::push_raw(out, from);
  ce::push_raw(out, to);
  ce::push_u64(out, sent_at);
  // The else branch takes whatever is not a request: a third kind in LetterKind would be written
  // as a rejection unless it gets its own branch.
  if (const auto* request = std::get_if<EnrollRequest>(&kind)) {
    ce::push_u8(out, kKindEnroll);
    ce::push_bytes(out, request->card);
    const auto head = request->head.ce();
    ce::push_raw(out, head);
    ce::push_u8(out, request->extra ? 1 : 0);
    if (request->extra) ce::push_raw(out, *request->extra);
  } else {
    ce::push_u8(out, kKindReject);
  }
  return out;
}

Result<LetterBody> LetterBody::parse(ce::Bytes bytes) {
  if (bytes.empty()) return std::unexpected(Error::MalformedStructure);
  // Judged before the length, so that a letter of another version is reported as such even when it
  // is shorter than 90 bytes.
  if (bytes[0] != kVersion) return std::unexpected(Error::UnknownVersion);
  if (bytes.size() < kFixedBytes) return std::unexpected(Error::MalformedStructure);
  ce::Reader r(bytes.subspan(1));
  LetterBody body;
  body.letter_id = TRY(r.fixed<16>());
  body.from = TRY(r.fixed<32>());
  body.to = TRY(r.fixed<32>());
  body.sent_at = TRY(r.u64());
  const std::uint8_t kind = TRY(r.u8());
  if (kind == kKindReject) {
    body.kind = Reject{};
  } else if (kind == kKindEnroll) {
    EnrollRequest request;
    // Each read runs only if the one before it succeeded. A failure is carried down to the
    // presence check, so the dereferences after it are reached only when all four values exist.
    auto card = r.bytes_max(kMaxCardBytes);
    auto seq = card ? r.u64() : Result<std::uint64_t>(std::unexpected(Error::MalformedStructure));
    auto hash = seq ? r.fixed<32>() : Result<Hash>(std::unexpected(Error::MalformedStructure));
    auto presence = hash ? r.u8() : Result<std::uint8_t>(std::unexpected(Error::MalformedStructure));
    if (!presence || *presence > 1) return std::unexpected(Error::MalformedStructure);
    if (*presence == 1) {
      auto extra = r.fixed<32>();
      if (!extra) return std::unexpected(Error::MalformedStructure);
      request.extra = *extra;
    }
    request.card.assign(card->begin(), card->end());
    request.head = Head{*hash, *seq};
    body.kind = std::move(request);
  } else {
    return std::unexpected(Error::MalformedStructure);
  }
  if (!r.finish()) return std::unexpected(Error::MalformedStructure);
  return body;
}

void ReplaySet::prune(std::uint64_t now) {
  // An entry that ends at now goes too, in step with seen, which counts it only while now is
  // smaller.
  std::erase_if(until_, [&](const auto& e) { return e.second <= now; });
}

bool ReplaySet::seen(const LetterId& id, std::uint64_t now) const {
  const auto it = until_.find(id);
  return it != until_.end() && now < it->second;
}

void ReplaySet::add(const LetterId& id, std::uint64_t sent_at, std::uint64_t now) {
  // Taken at 1000 with date 1300, a letter is kept until max(2200, 2800) = 2800. The sums saturate
  // because a wrapped one would end the entry at once.
  const std::uint64_t until =
      std::max(util::saturating_add(now, kReplayWindow), util::saturating_add(sent_at, kPastWindow + kFutureWindow));
  auto [it, added] = until_.emplace(id, until);
  // Adding an id again may lengthen its time but never shortens it.
  if (!added) it->second = std::max(it->second, until);
}

Result<ce::Buffer> signed_letter(const LetterBody& body, const crypto::PrivateKey& key, crypto::Rng& rng) {
  ce::Buffer out = body.encode();
  // The signature covers the body alone, so it is made before anything is appended to the same
  // buffer.
  auto sig = sign_tagged(key, labels::kLetterSign, out, rng);
  if (!sig) return std::unexpected(sig.error());
  ce::push_bytes(out, *sig);
  return out;
}

ce::Buffer letter_aad(const LetterId& id, const DeviceId& from, const DeviceId& to) {
  ce::Buffer out = str_tag(labels::kLetterAad);
  ce::push_raw(out, id);
  ce::push_raw(out, from);
  ce::push_raw(out, to);
  return out;
}

Result<ce::Buffer> seal_letter(const crypto::PublicKey& recipient, ce::Bytes signed_bytes, ce::Bytes aad,
                               crypto::Rng& rng) {
  auto sealed = crypto::seal_with_rng(recipient, signed_bytes, aad, rng);
  if (!sealed) return std::unexpected(from_crypto(sealed.error()));
  return std::move(*sealed);
}

// The body's length is not written anywhere, so the split is found from the end: 3500 bytes give a
// body of 187 and a tail of 3313. The returned body_bytes is a view into opened, which must
// outlive it.
Result<SignedLetter> parse_signed_letter(ce::Bytes opened) {
  if (opened.size() < kSignatureTail) return std::unexpected(Error::MalformedStructure);
  const auto body_bytes = opened.first(opened.size() - kSignatureTail);
  ce::Reader tail(opened.subspan(body_bytes.size()));
  auto signature = tail.bytes_exact(kSignatureBytes);
  if (!signature) return std::unexpected(Error::MalformedStructure);
  auto body = LetterBody::parse(body_bytes);
  if (!body) return std::unexpected(body.error());
  return SignedLetter{std::move(*body), body_bytes, *signature};
}

Result<LetterBody> check_letter(const Received& letter, const crypto::PrivateKey& own_key,
                                const chain::VerifiedChain& chain, const ReplaySet& replays, const DeviceId& own_id,
                                std::uint64_t now, Allowed allowed) {
  if (letter.sealed.size() > kMaxSealedLetter) return std::unexpected(Error::LetterTooLarge);
  const auto aad = letter_aad(letter.letter_id, letter.sender, own_id);
  auto opened = crypto::open(own_key, aad, letter.sealed);
  if (!opened) return std::unexpected(from_crypto(opened.error()));
  auto parsed = parse_signed_letter(*opened);
  if (!parsed) return std::unexpected(parsed.error());
  const LetterBody& body = parsed->body;

  const bool is_request = std::holds_alternative<EnrollRequest>(body.kind);
  if (is_request != (allowed == Allowed::EnrollRequest)) return std::unexpected(Error::LetterKindNotAllowed);
  // Opening ties only the sealed form to the routing. The body carries its own copies of these
  // fields, which its sender may have filled differently, so they are compared as well.
  if (body.letter_id != letter.letter_id || body.from != letter.sender || body.to != own_id) {
    return std::unexpected(Error::LetterRoutingMismatch);
  }
  // Asked before the dates, so a repeated letter is reported as a replay for as long as its entry
  // counts, even once it is too old.
  if (replays.seen(body.letter_id, now)) return std::unexpected(Error::ReplayedLetter);
  if (body.sent_at > util::saturating_add(now, kFutureWindow)) {
    return std::unexpected(Error::LetterFromFuture);
  }
  // Adding to the date avoids now - kPastWindow, which would wrap for a now below 1200. A letter
  // exactly 1200 seconds old still passes.
  if (util::saturating_add(body.sent_at, kPastWindow) < now) {
    return std::unexpected(Error::LetterExpired);
  }

  std::optional<crypto::PublicKey> signer;
  if (!is_request) {
    const auto sender = chain.active.find(body.from);
    if (sender == chain.active.end()) return std::unexpected(Error::RejectSenderNotActive);
    auto key = sender->second.public_key();
    if (!key) return std::unexpected(key.error());
    signer = std::move(*key);
  } else {
    // A requester is not in the chain, so its key comes from the card it sent. The card's id must
    // equal the sender, which ties that key to the device named in the body.
    auto card = DeviceCard::parse(std::get<EnrollRequest>(body.kind).card);
    if (!card) return std::unexpected(Error::MalformedStructure);
    const DeviceId id = card->device_id();
    if (id != body.from || chain.active.contains(id) || chain.revoked.contains(id)) {
      return std::unexpected(Error::EnrollSenderNotPending);
    }
    auto key = card->public_key();
    if (!key) return std::unexpected(key.error());
    signer = std::move(*key);
  }
  // Checked over the bytes as they arrived, not over a new encoding. They lie in opened, which
  // must still be alive here.
  if (auto ok = verify_tagged(*signer, labels::kLetterSign, parsed->body_bytes, parsed->signature); !ok) {
    return std::unexpected(ok.error());
  }
  return body;
}

}  // namespace corvane::cloud::letter
