// Form encoding (application/x-www-form-urlencoded) of query strings and
// request bodies: building them from pairs and reading them back. Pure
// functions; any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// as "%XX", so the text is safe in a query, a form body and a path.
[[nodiscard]] std::string percent_encode(std::string_view text);
// "a=1&b=x%20y", in the order given.
[[nodiscard]] std::string form_encode(std::span<const std::pair<std::string, std::string>> pairs);

// One value decoded: "+" is a space, "%" and two hex digits the byte they
// give; a "%" without two hex digits stays as it is.
[[nodiscard]] std::string form_decode(std::string_view text);
// The pairs of a query or form body in order: segments split at "&", empty
// ones skipped, a segment without "=" a key with an empty value. A key or
// value that is not UTF-8 once decoded fails with a text saying so.
[[nodiscard]] std::expected<FormPairs, std::string> form_decode_pairs(std::string_view text);

}  // namespace corvane::net
