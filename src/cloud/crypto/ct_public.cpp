#include "cloud/crypto/ct_public.h"

// Weak, so that the constant-time probe's own definition takes its place.
extern "C" __attribute__((weak)) void corvane_ct_public(const void*, std::size_t) {}
