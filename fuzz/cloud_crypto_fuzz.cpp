// `open` of a sealed blob and `PublicKey::verify` of a signature, the two
// cloud crypto functions that read other devices' bytes. The first input
// byte picks the case:
//   0  open(input)                    1  verify(input as the signature)
//   2  open(the valid blob, edited)   3  verify(the valid signature, edited)
//   4  verify with the input as the signature key (and a valid signature)
// The edit lists are those of edits.h. Besides not crashing, nothing but
// the one valid blob may open and nothing but the one valid signature may
// verify: a second accepted form would be malleability.
#include <cstdint>
#include <vector>

#include "cloud_crypto_fixture.h"
#include "edits.h"

namespace crypto = corvane::cloud::crypto;
using crypto::fuzz::fixture;
using crypto::fuzz::Fixture;

using corvane::fuzz::check;
using corvane::fuzz::edited;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Fixture& f = fixture();
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 5) {
    case 0:
    case 2: {
      const auto blob = data[0] % 5 == 0 ? std::vector<std::uint8_t>(rest, rest + n) : edited(f.blob, rest, n);
      const auto r = crypto::open(f.keys.private_key, f.ad, blob);
      check(!r || blob == f.blob, "a blob other than the sealed one opened");
      check(r || r.error() == crypto::V1Error::DecryptionError || r.error() == crypto::V1Error::UnknownVersion,
            "open failed with an error it does not make");
      break;
    }
    case 1:
    case 3: {
      const auto sig = data[0] % 5 == 1 ? std::vector<std::uint8_t>(rest, rest + n) : edited(f.signature, rest, n);
      const auto r = f.keys.public_key.verify(f.message, sig);
      check(!r || sig == f.signature, "a signature other than the made one verified");
      check(r || r.error() == crypto::V1Error::InvalidSignature, "verify failed with an error it does not make");
      break;
    }
    case 4: {
      const auto key = crypto::PublicKey::create(crypto::SigAlg::MlDsa65, {rest, n}, f.keys.public_key.kem_key());
      if (!key) break;
      const auto r = key->verify(f.message, f.signature);
      check(!r || *key == f.keys.public_key, "the signature verified under another key");
      break;
    }
  }
  return 0;
}
