// A reasoning block of a model response, stored unchanged with the message
// the response produced. Plain value; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "util/json_read.h"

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

// {"kind":"thinking","text":…,"signature":…} or {"kind":"redacted","data":…}.
[[nodiscard]] nlohmann::ordered_json to_json(const ThinkingBlock& block);

}  // namespace corvane::storage

template <>
struct corvane::util::json::Codec<corvane::storage::ThinkingBlock> {
  static Result<corvane::storage::ThinkingBlock> read(Reader& reader);
};
