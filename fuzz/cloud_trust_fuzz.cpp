// The checks that decide what a device trusts of its peers' and the
// relay's bytes: the chain (`extend`, `sync`, `check_head` over encoded
// entries), the three handshake steps, and `check_letter`. Each case
// starts from valid values made once with fixed keys and applies the
// input's edits (edits.h); besides not crashing, only the valid values
// may be accepted. The first byte picks the case:
//   0  extend from nothing over the first n entries, edited: only the
//      genuine prefix verifies, to the genuine chain, and refuses a byte
//      more on its last entry
//   1  sync of the chain held at seq 1 with entries from seq 2 or a full
//      refetch, edited: only genuine entries, to the genuine chain, never
//      a rollback
//   2  check_head of a claimed head (its seq and an edited hash) with the
//      source handing edited entries: only a genuine chain whose head is
//      the claimed one's descendant and that holds both devices
//   3  the handshake with one of its messages edited (the next byte
//      picks which): it completes only with the messages as sent, and
//      then both sides hold the same keys
//   4  check_letter of an edited letter, its routing and the clock moved
//      by the next bytes: only the letter as sealed, in its time window,
//      of the kind allowed; then never again while its window is open
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "cloud/protocol/handshake.h"
#include "cloud/protocol/letter.h"
#include "cloud/protocol/test_devices.h"
#include "cloud_crypto_fixture.h"
#include "edits.h"

namespace {

using namespace corvane::cloud;
using corvane::fuzz::check;
using corvane::fuzz::edited;
using Entries = std::vector<std::vector<std::uint8_t>>;
using FixedRng = crypto::fuzz::FixedRng;

constexpr std::uint64_t kSentAt = 1'800'000'000;

struct Fixture {
  testing::Device a = testing::device(1, "a"), b = testing::device(2, "b"), c = testing::device(3, "c"),
                  d = testing::device(4, "d");
  Entries entries;                           // genesis of a, a approves b, b approves c, a revokes c
  std::vector<chain::VerifiedChain> chains;  // chains[i]: entries 0 to i
  struct Letter {
    letter::LetterBody body;
    std::vector<std::uint8_t> sealed;
    const testing::Device* to;
    letter::Allowed allowed;
  };
  std::array<Letter, 2> letters;  // d asks a to enroll it; b rejects d

  Fixture() {
    FixedRng rng;
    const auto add = [&](std::vector<std::uint8_t> entry) {
      entries.push_back(std::move(entry));
      chains.push_back(chain::extend(nullptr, entries, std::nullopt).value());
    };
    const auto entry = [&](chain::EntryKind kind, const testing::Device& signer, const testing::Device& subject) {
      const chain::VerifiedChain* held = chains.empty() ? nullptr : &chains.back();
      const auto card = subject.card.encode();
      const bool revoke = kind == chain::EntryKind::Revoke;
      return chain::build_entry(held ? held->head.seq + 1 : 0, held ? held->head.hash : Hash{}, kind,
                                revoke ? std::nullopt : std::optional<ce::Bytes>(card),
                                revoke ? std::optional<DeviceId>(subject.id) : std::nullopt, signer.id,
                                signer.keys.private_key, rng)
          .value()
          .bytes;
    };
    add(entry(chain::EntryKind::Genesis, a, a));
    add(entry(chain::EntryKind::Approve, a, b));
    add(entry(chain::EntryKind::Approve, b, c));
    add(entry(chain::EntryKind::Revoke, a, c));

    bool same = false;
    check(handshake(3, nullptr, 0, same).has_value(), "the fixture's handshake failed");

    const auto make_letter = [&](const testing::Device& from, const testing::Device& to, letter::LetterKind kind,
                                 std::uint8_t id) {
      const letter::LetterBody body{letter::LetterId{id}, from.id, to.id, kSentAt, std::move(kind)};
      const auto signed_bytes = letter::signed_letter(body, from.keys.private_key, rng).value();
      const auto aad = letter::letter_aad(body.letter_id, from.id, to.id);
      auto sealed = letter::seal_letter(to.keys.public_key, signed_bytes, aad, rng).value();
      return Letter{
          body, std::move(sealed), &to,
          std::holds_alternative<letter::Reject>(body.kind) ? letter::Allowed::Reject : letter::Allowed::EnrollRequest};
    };
    letters[0] = make_letter(d, a, letter::EnrollRequest{d.card.encode(), chains.back().head, std::nullopt}, 1);
    letters[1] = make_letter(b, d, letter::Reject{}, 2);
  }

  struct Run {
    handshake::SessionKeys initiator, responder;
  };
  // a opens a session to b on the full chain, with message `which` (0 to
  // 2; 3 for none) edited on its way; nothing when a step refuses, or the
  // edited message does not parse as one of its kind. `same` tells whether
  // the edits left the message as it was. (Each session has a random id,
  // so the messages differ from run to run.)
  [[nodiscard]] std::optional<Run> handshake(int which, const std::uint8_t* edits, std::size_t n, bool& same) const {
    const chain::VerifiedChain& held = chains.back();
    const chain::EntrySource none = [](std::uint64_t) -> Result<Entries> { return Entries{}; };
    same = true;
    const auto pass = [&]<class M>(int step, const M& sent) -> std::optional<M> {
      if (step != which) return sent;
      auto parsed = parse_pipe(edited(encode_pipe(sent), edits, n));
      if (!parsed || !std::holds_alternative<M>(*parsed)) {
        same = false;
        return std::nullopt;
      }
      same = std::get<M>(*parsed) == sent;
      return std::get<M>(*parsed);
    };
    FixedRng rng_a, rng_b;
    auto started = handshake::Initiator::start(held, a.id, b.id, a.keys.private_key, rng_a);
    if (!started) return std::nullopt;
    auto& [initiator, hs1_sent] = *started;
    const auto hs1 = pass(0, hs1_sent);
    if (!hs1) return std::nullopt;
    auto answered = handshake::Responder::on_hs1(held, b.id, a.id, *hs1, none, b.keys.private_key, rng_b);
    if (!answered) return std::nullopt;
    auto& [responder, hs2_sent] = *answered;
    const auto hs2 = pass(1, hs2_sent);
    if (!hs2) return std::nullopt;
    auto hs3_sent = initiator.on_hs2(b.id, *hs2, none, rng_a);
    if (!hs3_sent) return std::nullopt;
    const auto hs3 = pass(2, *hs3_sent);
    if (!hs3) return std::nullopt;
    auto keys = responder.on_hs3(held, a.id, *hs3);
    if (!keys || !initiator.keys()) return std::nullopt;
    return Run{*initiator.keys(), *keys};
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The entries, edited as one string cut at their own lengths (a change of
// length goes to the last).
Entries edited_entries(const Entries& entries, const std::uint8_t* edits, std::size_t n) {
  std::vector<std::uint8_t> all;
  for (const auto& e : entries) all.insert(all.end(), e.begin(), e.end());
  all = edited(std::move(all), edits, n);
  Entries out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t len = i + 1 == entries.size()
                                ? all.size() - std::min(at, all.size())
                                : std::min(entries[i].size(), all.size() - std::min(at, all.size()));
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                     all.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  return out;
}

Entries slice(const Entries& e, std::size_t from, std::size_t to) {
  return {e.begin() + static_cast<std::ptrdiff_t>(from), e.begin() + static_cast<std::ptrdiff_t>(to)};
}

bool same_keys(const handshake::SessionKeys& x, const handshake::SessionKeys& y) {
  return std::ranges::equal(x.initiator_to_responder.view(), y.initiator_to_responder.view()) &&
         std::ranges::equal(x.responder_to_initiator.view(), y.responder_to_initiator.view());
}

void extend_case(const Fixture& f, const std::uint8_t* in, std::size_t n) {
  if (n == 0) return;
  const std::size_t count = 1 + in[0] % f.entries.size();
  const Entries given = edited_entries(slice(f.entries, 0, count), in + 1, n - 1);
  const auto r = chain::extend(nullptr, given, chain::entry_hash(f.entries[0]));
  if (!r) return;
  check(given == slice(f.entries, 0, count), "edited entries verified");
  check(*r == f.chains[count - 1], "genuine entries verified to another chain");
  Entries longer = given;
  longer.back().push_back(0);
  check(!chain::extend(nullptr, longer, std::nullopt), "an entry with a byte more verified");
}

void sync_case(const Fixture& f, const std::uint8_t* in, std::size_t n) {
  if (n == 0) return;
  const chain::VerifiedChain& held = f.chains[1];
  const std::size_t from = in[0] & 1 ? 0 : 2;
  const std::size_t to = from + 1 + (in[0] >> 1) % (f.entries.size() - from);
  const Entries given = edited_entries(slice(f.entries, from, to), in + 1, n - 1);
  const auto r = chain::sync(held, given);
  if (!r) return;
  check(given == slice(f.entries, from, to), "edited entries synced");
  check(to >= 2 && *r == f.chains[to - 1], "a sync rolled the chain back or gave another chain");
}

void check_head_case(const Fixture& f, const std::uint8_t* in, std::size_t n) {
  if (n < 2) return;
  const chain::VerifiedChain& own = f.chains[1];
  const std::size_t seq = in[0] % f.entries.size();
  const bool peer_c = in[0] & 0x80;
  const DeviceId& peer = peer_c ? f.c.id : f.b.id;
  Head claimed = f.chains[seq].head;
  if (in[1] & 1) claimed.hash[in[1] >> 3] ^= 1;
  const Entries fetched = edited_entries(slice(f.entries, 2, f.entries.size()), in + 2, n - 2);
  const chain::EntrySource source = [&](std::uint64_t from) -> Result<Entries> {
    check(from == own.head.seq + 1, "entries asked for from another place");
    return fetched;
  };
  const auto r = chain::check_head(own, f.a.id, claimed, peer, source);
  if (!r) return;
  check(!(in[1] & 1), "a head that is in no chain was taken");
  check(r->active.contains(peer) && r->active.contains(f.a.id), "a chain without both devices active was taken");
  const bool genuine = std::ranges::any_of(f.chains, [&](const auto& c) { return *r == c; });
  check(genuine && r->head.seq >= own.head.seq && r->hashes[claimed.seq] == claimed.hash,
        "check_head gave a chain that is not a genuine descendant of the claimed head");
}

void handshake_case(const Fixture& f, const std::uint8_t* in, std::size_t n) {
  if (n == 0) return;
  bool same = false;
  const auto run = f.handshake(in[0] % 3, in + 1, n - 1, same);
  if (!run) {
    check(!same, "the handshake as sent failed");
    return;
  }
  check(same, "a handshake with an edited message completed");
  check(same_keys(run->initiator, run->responder), "the two sides of a handshake hold different keys");
}

// in[0]: bit 0 the letter, bit 1 the other allowed kind, bit 2 another
// sender, bit 3 another letter id; in[1], signed: the clock's offset from
// the letter's date in steps of 16 s.
void letter_case(const Fixture& f, const std::uint8_t* in, std::size_t n) {
  if (n < 2) return;
  const Fixture::Letter& l = f.letters[in[0] & 1];
  const auto allowed =
      (in[0] & 2) ? (l.allowed == letter::Allowed::Reject ? letter::Allowed::EnrollRequest : letter::Allowed::Reject)
                  : l.allowed;
  DeviceId sender = l.body.from;
  if (in[0] & 4) sender[0] ^= 1;
  letter::LetterId id = l.body.letter_id;
  if (in[0] & 8) id[15] ^= 1;
  const std::int64_t offset = static_cast<std::int8_t>(in[1]) * 16;
  const std::uint64_t now = kSentAt + static_cast<std::uint64_t>(offset);
  const auto sealed = edited(l.sealed, in + 2, n - 2);
  const letter::Received received{sealed, sender, id};
  const chain::VerifiedChain& held = f.chains.back();
  letter::ReplaySet replays;
  const auto r = letter::check_letter(received, l.to->keys.private_key, held, replays, l.to->id, now, allowed);
  if (!r) return;
  check(sealed == l.sealed && sender == l.body.from && id == l.body.letter_id, "an edited letter was accepted");
  check(allowed == l.allowed, "a letter of a kind not allowed was accepted");
  check(offset >= -static_cast<std::int64_t>(letter::kFutureWindow) &&
            offset <= static_cast<std::int64_t>(letter::kPastWindow),
        "a letter outside its time window was accepted");
  check(*r == l.body, "a letter was accepted to another body");
  replays.add(r->letter_id, r->sent_at, now);  // kept, as a device keeps it
  // The same letter, any time it could pass the clock's checks again.
  for (const std::uint64_t later :
       {now, now + 1, now + letter::kReplayWindow - 1, now + letter::kReplayWindow, kSentAt + letter::kPastWindow}) {
    if (later < now) continue;
    check(!letter::check_letter(received, l.to->keys.private_key, held, replays, l.to->id, later, allowed),
          "a letter was accepted twice");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Fixture& f = fixture();
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: extend_case(f, rest, n); break;
    case 1: sync_case(f, rest, n); break;
    case 2: check_head_case(f, rest, n); break;
    case 3: handshake_case(f, rest, n); break;
    case 4: letter_case(f, rest, n); break;
  }
  return 0;
}
