// The rewrite of image links in agent replies for the web client
// (`rewrite_markdown_images`) on any text. Besides not crashing: a mapping
// that changes nothing leaves the text as it is; after a rewrite the text
// holds images given new destinations, in the order given, with the same
// alternative texts: rewriting those to themselves gives the same text
// again. The scan's cost per block is bounded, so the whole is linear: the
// run's limits hold it to that.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/markdown_images.h"
#include "edits.h"

namespace {

using corvane::fuzz::check;
namespace content = corvane::content;

constexpr std::string_view kPrefix = "/fuzz-image/";

// The destinations the rewrite is asked about, in order.
std::vector<std::string> images_of(std::string_view text) {
  std::vector<std::string> asked;
  const auto none = content::rewrite_markdown_images(text, [&](std::string_view d) -> std::optional<std::string> {
    asked.emplace_back(d);
    return std::nullopt;
  });
  check(!none.has_value(), "a rewrite that rewrote nothing gave a text");
  return asked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto before = images_of(text);
  if (text.find(kPrefix) != std::string_view::npos) return 0;

  // Every image gets a destination of its own; the first byte's bits say
  // which are left alone.
  std::vector<std::string> given;
  std::size_t n = 0;
  const std::uint8_t skip = size > 0 ? data[0] : 0;
  const auto rewritten = content::rewrite_markdown_images(text, [&](std::string_view) -> std::optional<std::string> {
    if ((skip >> (n++ % 8)) & 1) return std::nullopt;
    given.push_back(std::string(kPrefix) + std::to_string(given.size()));
    return given.back();
  });
  check(n == before.size(), "the images differ between two readings");
  if (!rewritten) return 0;

  // A block whose images would not read back is left as written, so what
  // reads back is some of the destinations given, in order, and not none.
  std::vector<std::string> after;
  for (auto& d : images_of(*rewritten)) {
    if (std::string_view(d).starts_with(kPrefix)) after.push_back(std::move(d));
  }
  check(!after.empty(), "a rewrite of which nothing reads back");
  std::size_t g = 0;
  for (const auto& d : after) {
    while (g < given.size() && given[g] != d) ++g;
    check(g < given.size(), "the rewritten images do not read back");
    ++g;
  }

  // The alternative texts come through too: rewriting the new ones to
  // themselves writes each as it is already written.
  const auto same = content::rewrite_markdown_images(*rewritten, [&](std::string_view d) -> std::optional<std::string> {
    if (d.starts_with(kPrefix)) return std::string(d);
    return std::nullopt;
  });
  check(same == rewritten, "a rewritten image reads back with another alternative text");
  return 0;
}
