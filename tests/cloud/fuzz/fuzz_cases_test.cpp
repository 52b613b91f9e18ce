// The fuzz target's seeds and every case worth keeping from its runs,
// replayed on each test run: none may crash or break the target's
// properties (only the sealed blob opens, only the made signature
// verifies, each failure has its documented error).
#include <gtest/gtest.h>

#include <string>

#include "cloud/crypto/test_support.h"
#include "fuzz_target.h"

namespace corvane::cloud::crypto {
namespace {

TEST(FuzzCases, KeptInputsKeepTheirProperties) {
  struct Case {
    const char* what;
    const char* hex;  // first byte: the target's case number
  };
  const Case cases[] = {
      {"empty blob", "00"},
      {"version only", "0001"},
      {"unknown version", "0002"},
      {"valid blob, unchanged", "02"},
      // The ephemeral X25519 key's top bit (blob byte 1144), which X25519
      // itself ignores.
      {"blob: X25519 top bit", "027804" "07"},
      {"blob: version bit", "020000" "00"},
      {"blob: last tag bit", "029104" "07"},
      {"blob: one byte short", "02" "7f"},
      {"blob: one byte more", "02" "81"},
      {"blob: truncated to nothing", "02" "00"},
      {"empty signature", "01"},
      {"valid signature, unchanged", "03"},
      {"signature: one byte short", "03" "7f"},
      {"signature: one byte more", "03" "81"},
      // Hint area of ML-DSA-65: 55 index bytes from 3248, then 6 counts.
      {"signature: last hint index byte (padding)", "03" "e60c" "ff"},
      {"signature: first count changed", "03" "e70c" "01"},
      {"signature: last count past omega", "03" "ec0c" "c8"},
      {"signature: challenge bit", "03" "0000" "00"},
      {"signature: z bit", "03" "0001" "03"},
      {"key of the wrong length", "04" "00"},
  };
  for (const auto& c : cases) {
    const auto input = testing::unhex(c.hex);
    ASSERT_FALSE(input.empty()) << c.what;
    try {
      LLVMFuzzerTestOneInput(input.data(), input.size());
    } catch (const fuzz::PropertyBroken& e) {
      ADD_FAILURE() << c.what << ": " << e.what;
    }
  }
}

}  // namespace
}  // namespace corvane::cloud::crypto
