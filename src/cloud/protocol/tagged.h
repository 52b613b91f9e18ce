// Domain-separated hashing: a label framed as its u32 length and bytes
// (its tag) goes in front of the data, so that a hash made for one use
// never stands for another. Pure; any thread.
#pragma once

#include <string_view>

#include "cloud/protocol/ce.h"
#include "cloud/protocol/head.h"

namespace corvane::cloud {

[[nodiscard]] ce::Buffer str_tag(std::string_view label);
// SHA3-256 of the label's tag followed by the data.
[[nodiscard]] Hash h(std::string_view label, ce::Bytes data);

}  // namespace corvane::cloud
