// An optional text that takes the room of one pointer (an
// std::optional<std::string> takes forty bytes, present or not), for
// records held by the ten thousand whose optional texts are mostly absent:
// the chat rows. It reads like the std::optional it stands for, converts to
// one where a caller wants one, and compares with texts as one does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}  // NOLINT: as std::optional converts
  OptionalText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}  // NOLINT
  OptionalText(const char* text) : OptionalText(std::string(text)) {}                        // NOLINT
  OptionalText(std::optional<std::string> text) {                                            // NOLINT
    if (text) text_ = std::make_unique<std::string>(std::move(*text));
  }
  OptionalText(const OptionalText& other)
      : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) *this = OptionalText(other);
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  ~OptionalText() = default;

  [[nodiscard]] bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // REQUIRES: has_value().
  [[nodiscard]] const std::string& operator*() const { return *text_; }
  [[nodiscard]] std::string& operator*() { return *text_; }
  [[nodiscard]] const std::string* operator->() const { return text_.get(); }
  [[nodiscard]] std::string* operator->() { return text_.get(); }
  [[nodiscard]] std::string value_or(std::string_view fallback) const { return text_ ? *text_ : std::string(fallback); }
  void reset() { text_.reset(); }

  operator std::optional<std::string>() const& {  // NOLINT: for callers that take one
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }
  operator std::optional<std::string>() && {  // NOLINT
    return text_ ? std::optional<std::string>(std::move(*text_)) : std::nullopt;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a.text_ && b.text_ ? *a.text_ == *b.text_ : a.text_ == b.text_;
  }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    return a.text_ && b ? *a.text_ == *b : a.has_value() == b.has_value();
  }
  friend bool operator==(const OptionalText& a, std::string_view b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const OptionalText& a, const std::string& b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.text_; }

 private:
  std::unique_ptr<std::string> text_;
};

}  // namespace corvane::util

// Read and written in record tables as the std::optional it stands for.
namespace corvane::util::json {
template <class T>
struct OptionalInner;
template <>
struct OptionalInner<OptionalText> {
  using type = std::string;
};
}  // namespace corvane::util::json
