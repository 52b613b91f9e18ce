// CloudDef: "general.cloud", the relay that Cloud Mode connects to. Read as
// given; the relay address and its CA pin are checked during resolution.
// Value; any thread.
#pragma once

#include <optional>
#include <string>

#include "config/yaml/reader.h"

namespace corvane::config {

struct CloudDef {
  std::string relay;  // required
  std::optional<std::string> ca;

  friend bool operator==(const CloudDef&, const CloudDef&) = default;
};

// "struct CloudDef"; General reads the section as optional, so a null or
// an empty value leaves Cloud Mode off.
[[nodiscard]] Status read_value(const Place& place, CloudDef& out);

}  // namespace corvane::config
