// The program's opaque error: a message with the context callers added on
// the way out, outermost first. Plain display shows the outermost text; the
// full form joins the whole chain with ": ".
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::util {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Adds what the caller was doing around this error.
  Error& wrap(std::string context) {
    chain_.insert(chain_.begin(), std::move(context));
    return *this;
  }

  [[nodiscard]] const std::string& message() const { return chain_.front(); }
  [[nodiscard]] std::string full() const {
    std::string out;
    for (const auto& part : chain_) {
      if (!out.empty()) out += ": ";
      out += part;
    }
    return out;
  }
  [[nodiscard]] std::span<const std::string> chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;  // never empty
};

template <class T>
std::expected<T, Error> wrap_error(std::expected<T, Error> r, std::string_view context) {
  if (!r) r.error().wrap(std::string(context));
  return r;
}

}  // namespace corvane::util
