// Rewriting the destinations of the images in a markdown text, leaving
// every other byte as written. Which images there are, their destinations
// (escapes resolved) and their alternative texts come from a CommonMark
// parse (no extensions); where each one sits in the text comes from a
// scan of our own over the paragraphs and headings, checked against the
// parse: a block where the two disagree is left alone. An image nested in
// another's alternative text drops the outer one. Pure; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::content {

// An image's destination → its new destination, or none to leave it.
using ImageMapping = std::function<std::optional<std::string>(std::string_view destination)>;

// The text with each image the mapping rewrites replaced by
// "![" escape_alt(alt) "](" new destination ")" (a title is dropped, a
// reference image becomes inline); none when nothing was rewritten, so
// the caller keeps the text it has.
[[nodiscard]] std::optional<std::string> rewrite_markdown_images(std::string_view text, const ImageMapping& mapping);

// A backslash before every ASCII punctuation character, so that the text
// reads back as itself inside "![...]": no bracket, backtick or "<" of it
// opens anything, and no "&", "*" or line start of it means markup.
[[nodiscard]] std::string escape_alt(std::string_view text);

}  // namespace corvane::content
