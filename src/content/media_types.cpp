/*
 * Looks up a media type by binary search in a table compiled into the program. The key is lowered
 * first, so "PNG" finds a row stored as "png".
 */
#include "content/media_types.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "content/text_lines.h"

namespace corvane::content {
namespace {

struct Row {
  std::string_view extension;
  std::string_view type;
};

constexpr Row kRows[] = {
#include "media_type_table.inc"
};

// The binary search needs this order; a table out of order stops the build instead of missing rows
// at run time.
static_assert(std::is_sorted(std::begin(kRows), std::end(kRows),
                             [](const Row& a, const Row& b) { return a.extension < b.extension; }));

}  // namespace

std::optional<std::string_view> media_type_for_extension(std::string_view extension) {
  const std::string key = content::ascii_lower(extension);
  const auto* it = std::lower_bound(std::begin(kRows), std::end(kRows), key,
                                    [](const Row& row, const std::string& k) { return row.extension < k; });
  // For an unknown extension the search stops at the next greater row or at the end, hence both
  // tests.
  if (it == std::end(kRows) || it->extension != key) return std::nullopt;
  return it->type;
}

}  // namespace corvane::content
