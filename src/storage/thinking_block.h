// A reasoning block of a model response, stored unchanged with the message
// the response produced. Plain value; any thread.
#pragma once

#include <string>

#include "util/json/codecs.h"

namespace corvane::storage {

struct ThinkingBlock {
  enum class Kind { Thinking, Redacted };
  Kind kind = Kind::Thinking;
  std::string text;       // Thinking
  std::string signature;  // Thinking
  std::string data;       // Redacted: opaque

  [[nodiscard]] static ThinkingBlock thinking(std::string text, std::string signature) {
    return {Kind::Thinking, std::move(text), std::move(signature), {}};
  }
  [[nodiscard]] static ThinkingBlock redacted(std::string data) { return {Kind::Redacted, {}, {}, std::move(data)}; }
  [[nodiscard]] bool operator==(const ThinkingBlock&) const = default;
};

}  // namespace corvane::storage

// {"kind":"thinking","text":…,"signature":…} or {"kind":"redacted","data":…},
// read with "kind" anywhere or as an array led by it.
namespace corvane::util::json {
template <>
struct Codec<storage::ThinkingBlock> : Described<storage::ThinkingBlock> {};
extern template struct Described<storage::ThinkingBlock>;
}  // namespace corvane::util::json
