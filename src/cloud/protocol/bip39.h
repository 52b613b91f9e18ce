// The BIP-39 English word list (2048 words, "abandon" first, "zoo" last),
// built in from Debian's copy at build time.
#pragma once

#include <array>
#include <string_view>

namespace corvane::cloud::bip39 {

extern const std::array<std::string_view, 2048> BIP39_ENGLISH;

}  // namespace corvane::cloud::bip39
