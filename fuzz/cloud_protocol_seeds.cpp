// Writes one valid record of each kind into the fuzz corpus folder given
// as the argument, behind the byte that picks its decoder, so that the
// fuzzer starts from the shapes it must mutate.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/crypto/keys.h"
#include "cloud/protocol/card.h"
#include "cloud/protocol/chain.h"
#include "cloud/protocol/envelope.h"
#include "cloud/protocol/letter.h"
#include "cloud/protocol/pipe.h"
#include "cloud/protocol/stream.h"
#include "seed_files.h"

using namespace corvane::cloud;

namespace {

// The selector is the case number in the fuzz target's switch. The target takes its first byte
// modulo 9, so 0 to 8 pick themselves, and renumbering a case there means changing it here too.
void write(const std::filesystem::path& dir, int selector, const std::vector<std::uint8_t>& bytes) {
  corvane::fuzz::write_seed(dir, selector, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const auto corpus = corvane::fuzz::corpus_dir(argc, argv);
  if (!corpus) return 2;
  const std::filesystem::path& dir = *corpus;
  crypto::Os rng;
  // A constant seed gives the same key pair on every run.
  const std::vector<std::uint8_t> seed(crypto::kSeedSize, 7);
  const auto keys = crypto::KeyPair::from_seed(seed).value();
  const auto card = DeviceCard::create(keys, "fuzz", 1).value();
  const auto card_bytes = card.encode();
  const auto id = card.device_id();
  const auto genesis =
      chain::build_entry(0, Hash{}, chain::EntryKind::Genesis, card_bytes, std::nullopt, id, keys.private_key, rng)
          .value();
  // Hash{1} is a made-up value, not computed from the genesis entry. The decoder is handed one
  // entry at a time, so it cannot compare the two.
  const auto revoke =
      chain::build_entry(1, Hash{1}, chain::EntryKind::Revoke, std::nullopt, id, id, keys.private_key, rng).value();
  // Used twice below: encoded bare for decoder 2 and signed for decoder 3.
  const letter::LetterBody body{letter::LetterId{1}, id, id, 5,
                                letter::EnrollRequest{card_bytes, Head{Hash{2}, 3}, std::nullopt}};

  write(dir, 0, card_bytes);
  write(dir, 1, genesis.bytes);
  write(dir, 1, revoke.bytes);
  write(dir, 2, body.encode());
  write(dir, 2, letter::LetterBody{letter::LetterId{}, id, id, 0, letter::Reject{}}.encode());
  write(dir, 3, letter::signed_letter(body, keys.private_key, rng).value());
  write(dir, 4, encode_pipe(pipe::Close{SessionId{3}, 1}));
  write(dir, 4, encode_pipe(pipe::Data{SessionId{3}, 9, std::vector<std::uint8_t>(20, 4)}));
  // Filler of a signature's length is enough, since parse_pipe gets no key to verify it with.
  write(dir, 4, encode_pipe(pipe::Hs3{SessionId{3}, std::vector<std::uint8_t>(kSignatureBytes, 5)}));
  // These are raw bytes, not the output of Head's encoder, so a change to that record's length
  // must be followed here by hand.
  write(dir, 5, std::vector<std::uint8_t>(40, 6));
  write(dir, 6, encode_from_relay(from_relay::Welcome{7, true}));
  write(dir, 6, encode_from_relay(from_relay::Entries{{genesis.bytes, revoke.bytes}}));
  write(dir, 6, encode_from_relay(from_relay::Letter{{}, {}, {1, 2, 3}}));
  write(dir, 7, encode_to_relay(to_relay::HelloNew{card_bytes, {9, 9}}));
  write(dir, 7, encode_to_relay(to_relay::Letter{{}, {}, {1}}));
  write(dir, 8, stream::encode_inner({3, stream::msg::Open{stream::op::Upload{{}, "a", "b", 5}}}));
  // The top bit of a stream id is its side: 0x80000001 is number 1 on side 1, while the 3 above is
  // number 3 on side 0.
  write(dir, 8, stream::encode_inner({0x80000001, stream::msg::Head{200, "text/plain", 12}}));
  return 0;
}
