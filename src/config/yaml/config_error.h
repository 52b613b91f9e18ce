// One configuration problem: which file, the key path from the document root
// to the offending value, and what is wrong. Plain values; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvane::config {

enum class ConfigFileKind { Global, Repo };

// "global" or "repo".
[[nodiscard]] std::string_view to_string(ConfigFileKind kind);

// One step of a key path: a key (map key, record key or entry name) or a
// list index counted from 0.
class PathSeg {
 public:
  [[nodiscard]] static PathSeg key(std::string text) { return PathSeg(std::move(text)); }
  [[nodiscard]] static PathSeg index(std::size_t i) { return PathSeg(i); }

  [[nodiscard]] bool is_key() const { return std::holds_alternative<std::string>(value_); }
  // REQUIRES: is_key().
  [[nodiscard]] const std::string& key_text() const { return std::get<std::string>(value_); }
  // REQUIRES: !is_key().
  [[nodiscard]] std::size_t index_value() const { return std::get<std::size_t>(value_); }

  friend bool operator==(const PathSeg&, const PathSeg&) = default;

 private:
  explicit PathSeg(std::string text) : value_(std::move(text)) {}
  explicit PathSeg(std::size_t i) : value_(i) {}
  std::variant<std::string, std::size_t> value_;
};

using KeyPath = std::vector<PathSeg>;

// Keys and indexes joined by "."; keys as written (no quoting), indexes in
// decimal: "providers.0.models". The empty path gives "".
[[nodiscard]] std::string dotted(std::span<const PathSeg> path);

// A copy of `prefix` followed by one key segment per text.
[[nodiscard]] KeyPath at(std::span<const PathSeg> prefix, std::initializer_list<std::string_view> keys);

struct ConfigError {
  ConfigFileKind file = ConfigFileKind::Global;
  KeyPath path;         // empty when the problem concerns the whole file
  std::string message;  // without file name or key path

  [[nodiscard]] std::string dotted_path() const { return dotted(path); }
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

// Every problem of one configuration check, in the order found.
using ConfigErrors = std::vector<ConfigError>;

// {"file": "global"|"repo", "path": [keys as strings, indexes as integers], "message": ...}.
[[nodiscard]] nlohmann::ordered_json to_json(const ConfigError& error);
// An array of the objects above, in list order.
[[nodiscard]] nlohmann::ordered_json to_json(std::span<const ConfigError> errors);

}  // namespace corvane::config
