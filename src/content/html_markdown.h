// A web page as Markdown for a model to read, or as plain text to index: the readable main text of
// the page (its <main>, else its largest <article>, else its <body>)
// without scripts, styles, navigation, asides, footers and form controls;
// headings, paragraphs, lists, quotes, code, tables, emphasis, links and
// images with alternative text kept, their addresses made absolute against
// the page's. Parsed with gumbo. Pure and CPU-bound (run it on the blocking
// pool for pages from outside); any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::content {

struct PageMarkdown {
  std::string title;     // <title>, white space collapsed; may be empty
  std::string markdown;  // the main text
};

// `html` must be UTF-8. `page_url` is where the page came from, for
// relative links; a <base href> in the page takes precedence.
[[nodiscard]] PageMarkdown html_to_markdown(std::string_view html, std::string_view page_url);

// All the text of a page, for indexing rather than reading: markup removed,
// the contents of script, style, svg and noscript elements left out, blanks
// collapsed, each block element on lines of its own. `html` must be UTF-8.
[[nodiscard]] std::string html_to_text(std::string_view html);

}  // namespace corvane::content
