// Random bytes from the operating system (getrandom(2)); any thread.
#pragma once

#include <cstdint>
#include <span>

namespace corvane::util {

// Fills `out` from the kernel's random source. The source failing is not a
// state the program can go on in (keys, tokens and ids would be guessable),
// so that ends the process with a message on stderr.
void fill_random(std::span<std::uint8_t> out);

}  // namespace corvane::util
