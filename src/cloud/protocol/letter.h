// Letters: short signed and sealed messages from one device to another
// that the relay keeps in the recipient's mailbox until acknowledged; they
// carry enrollment requests and rejections. The sealed form is bound to
// its routing (letter id, sender, recipient) by associated data that the
// receiver rebuilds from what the relay reports. Pure; the replay set
// belongs to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/crypto/keys.h"
#include "cloud/protocol/ce.h"
#include "cloud/protocol/chain.h"
#include "cloud/protocol/head.h"

namespace corvane::cloud::letter {

using LetterId = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kMaxSealedLetter = 8192;
inline constexpr std::uint64_t kFutureWindow = 300;
inline constexpr std::uint64_t kPastWindow = 1200;
inline constexpr std::uint64_t kReplayWindow = 1200;

struct EnrollRequest {
  std::vector<std::uint8_t> card;  // the requesting device's encoded card, parsed by check_letter
  Head head;
  std::optional<std::array<std::uint8_t, 32>> extra;  // never set here; carried through
  bool operator==(const EnrollRequest&) const = default;
};
struct Reject {
  bool operator==(const Reject&) const = default;
};
using LetterKind = std::variant<EnrollRequest, Reject>;
enum class Allowed { EnrollRequest, Reject };

struct LetterBody {
  LetterId letter_id{};
  DeviceId from{};
  DeviceId to{};
  std::uint64_t sent_at = 0;
  LetterKind kind;

  [[nodiscard]] ce::Buffer encode() const;
  [[nodiscard]] static Result<LetterBody> parse(ce::Bytes bytes);
  bool operator==(const LetterBody&) const = default;
};

// The letters accepted, each kept while it could pass the clock's checks
// again: for the replay window after it was taken, and at least until its
// date is out of the past window (with the future window's margin), so
// that a letter dated ahead is not taken twice.
class ReplaySet {
 public:
  // Forgets the entries whose time is over.
  void prune(std::uint64_t now);
  [[nodiscard]] bool seen(const LetterId& id, std::uint64_t now) const;
  void add(const LetterId& id, std::uint64_t sent_at, std::uint64_t now);
  [[nodiscard]] std::size_t size() const { return until_.size(); }

 private:
  std::map<LetterId, std::uint64_t> until_;  // the first second it no longer counts
};

[[nodiscard]] Result<ce::Buffer> signed_letter(const LetterBody& body, const crypto::PrivateKey& key, crypto::Rng& rng);
[[nodiscard]] ce::Buffer letter_aad(const LetterId& id, const DeviceId& from, const DeviceId& to);
[[nodiscard]] Result<ce::Buffer> seal_letter(const crypto::PublicKey& recipient, ce::Bytes signed_bytes, ce::Bytes aad,
                                             crypto::Rng& rng);
struct SignedLetter {
  LetterBody body;
  ce::Bytes body_bytes;
  ce::Bytes signature;
};
[[nodiscard]] Result<SignedLetter> parse_signed_letter(ce::Bytes opened);

struct Received {
  ce::Bytes sealed;
  DeviceId sender{};     // as the relay reported it
  LetterId letter_id{};  // as the relay reported it
};

// Opens and checks a letter in the fixed order of its rules. The replay
// set is only read: the caller adds the letters it keeps, so that one it
// drops (a list that is full) takes no room there.
[[nodiscard]] Result<LetterBody> check_letter(const Received& letter, const crypto::PrivateKey& own_key,
                                              const chain::VerifiedChain& chain, const ReplaySet& replays,
                                              const DeviceId& own_id, std::uint64_t now, Allowed allowed);

}  // namespace corvane::cloud::letter
