// Who produced a chat row or stored message: the user, background
// processes, or a sub-agent. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json/codecs.h"

namespace corvane::storage {

struct MessageSource {
  enum class Kind { Human, Background, SubAgent };
  Kind kind = Kind::Human;
  std::vector<std::uint32_t> proc_ids;  // Background
  std::string role;                     // SubAgent

  [[nodiscard]] static MessageSource human() { return {}; }
  [[nodiscard]] static MessageSource background(std::vector<std::uint32_t> ids) {
    return {Kind::Background, std::move(ids), {}};
  }
  [[nodiscard]] static MessageSource sub_agent(std::string role) { return {Kind::SubAgent, {}, std::move(role)}; }
  [[nodiscard]] bool is_human() const { return kind == Kind::Human; }
  [[nodiscard]] bool operator==(const MessageSource&) const = default;
};

}  // namespace corvane::storage

// Written {"kind":"human"}, {"kind":"background","proc_ids":[…]} or
// {"kind":"sub_agent","role":"…"}. Reads the tagged object (tag by name or
// variant number, or an array led by the tag) and the older bare-string
// form ("Human", "subagent", ...).
template <>
struct corvane::util::json::Codec<corvane::storage::MessageSource> {
  static Result<corvane::storage::MessageSource> read(Reader& reader);
  static void write(Out& out, const corvane::storage::MessageSource& source);
};
