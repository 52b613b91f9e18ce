// Domain-separated hashing and signing: a label framed as its u32 length and bytes
// (its tag) goes in front of the data, so that a hash made for one use
// never stands for another. Pure apart from the caller's random source;
// any thread.
#pragma once

#include <string_view>
#include <vector>

#include "cloud/crypto/keys.h"
#include "cloud/protocol/ce.h"
#include "cloud/protocol/head.h"

namespace corvane::cloud {

[[nodiscard]] ce::Buffer str_tag(std::string_view label);
// SHA3-256 of the label's tag followed by the data.
[[nodiscard]] Hash h(std::string_view label, ce::Bytes data);

// A hedged ML-DSA signature over the label's tag followed by the message,
// so that a signature made for one use never verifies for another.
[[nodiscard]] Result<std::vector<std::uint8_t>> sign_tagged(const crypto::PrivateKey& key, std::string_view label,
                                                            ce::Bytes message, crypto::Rng& rng);
[[nodiscard]] Result<void> verify_tagged(const crypto::PublicKey& key, std::string_view label, ce::Bytes message,
                                         ce::Bytes signature);

}  // namespace corvane::cloud
