// UploadsConfig: "general.uploads", the limits on files a frontend uploads.
// The same record travels in the UI state as the JSON member
// "upload_limits". Values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "config/yaml/reader.h"
#include "util/json/codecs.h"

namespace corvane::config {

struct UploadsConfig {
  std::uint32_t max_file_mb = 50;  // mebibytes; the load check wants 1..=1024
  std::uint32_t max_files = 10;    // per message; the load check wants 1..=100

  [[nodiscard]] std::uint64_t max_file_bytes() const { return std::uint64_t{max_file_mb} * 1024 * 1024; }
  friend bool operator==(const UploadsConfig&, const UploadsConfig&) = default;
};

// "struct UploadsConfig"; an empty value is every default.
[[nodiscard]] Status read_value(const Place& place, UploadsConfig& out);

}  // namespace corvane::config

// Written {"max_file_mb":50,"max_files":10}: both keys, in that order. Read
// from that object with either key left out (defaults then apply), or from
// an array of at most two numbers in key order. Other keys are refused with
// "unknown field `{}`, expected `max_file_mb` or `max_files`", a repeated
// key with "duplicate field `{}`", numbers beyond 32 bits as invalid values.
namespace corvane::util::json {
template <>
struct Codec<config::UploadsConfig> : Described<config::UploadsConfig> {};
extern template struct Described<config::UploadsConfig>;
}  // namespace corvane::util::json
