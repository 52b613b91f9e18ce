// The fuzz target over `open` and `verify` (open_verify_fuzz.cpp), shared
// by the libFuzzer build and by the table test that replays its kept cases.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace corvane::cloud::crypto::fuzz {

// Thrown instead of aborting when built for the table test
// (CORVANE_FUZZ_TABLE): which property an input broke.
struct PropertyBroken {
  const char* what;
};

}  // namespace corvane::cloud::crypto::fuzz
