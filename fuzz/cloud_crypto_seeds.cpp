// Writes the crypto fuzz target's starting cases into the corpus folder
// given as the argument: the valid blob, signature and key behind the byte
// that picks their case, and an empty edit list for each edited case.
#include "cloud_crypto_fixture.h"
#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const auto& f = corvane::cloud::crypto::fuzz::fixture();
  corvane::fuzz::write_seed(*dir, 0, f.blob);
  corvane::fuzz::write_seed(*dir, 1, f.signature);
  corvane::fuzz::write_seed(*dir, 2, {});
  corvane::fuzz::write_seed(*dir, 3, {});
  corvane::fuzz::write_seed(*dir, 4, f.keys.public_key.signature_key());
  return 0;
}
