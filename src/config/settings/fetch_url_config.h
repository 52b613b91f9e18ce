// FetchUrlConfig: a local profile's "fetch_url" section, which decides
// whether that profile's fetch_url tool may send POST requests. Value; any
// thread.
#pragma once

#include "config/yaml/reader.h"

namespace corvane::config {

struct FetchUrlConfig {
  bool allow_post = false;

  friend bool operator==(const FetchUrlConfig&, const FetchUrlConfig&) = default;
};

// "struct FetchUrlConfig" with the one key "allow_post"; an empty value is
// every default, a null is a wrong-type problem.
[[nodiscard]] Status read_value(const Place& place, FetchUrlConfig& out);

}  // namespace corvane::config
