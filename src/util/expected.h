// Helpers for errors as values: TRY / CO_TRY unwrap a std::expected or
// return its error, and with_context prefixes what the caller was doing.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// __extension__ lets the statement expression pass -Wpedantic.
#define TRY(...)                                                              \
  __extension__({                                                             \
    auto try_result_ = (__VA_ARGS__);                                         \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    *std::move(try_result_);                                                  \
  })

// The same for coroutines, which cannot `return`.
#define CO_TRY(...)                                                              \
  __extension__({                                                                \
    auto try_result_ = (__VA_ARGS__);                                            \
    if (!try_result_) co_return std::unexpected(std::move(try_result_).error()); \
    *std::move(try_result_);                                                     \
  })

namespace corvane::util {

// Prefixes what the caller was doing: "sessions/4f.json: line 3: corrupt record".
// E must have a `std::string context` member.
template <class T, class E>
std::expected<T, E> with_context(std::expected<T, E> r, std::string_view what) {
  if (!r) r.error().context.insert(0, std::string(what) + ": ");
  return r;
}

}  // namespace corvane::util
