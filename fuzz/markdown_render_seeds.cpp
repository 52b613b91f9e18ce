// Writes the terminal Markdown fuzz target's starting cases: replies with
// each thing the renderer draws (headings, emphasis, code, nested and task
// lists, links, quotes, rules, tables, raw HTML), behind the byte that
// repeats the text and the byte that picks the width.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view texts[] = {
      "# Title\n\nSome *em*, **strong**, ~~gone~~ and `code`.\n",
      "```cpp\nint main() {}\n```\n\n    indented\n",
      "- a\n  - b\n    1. c\n    2. d\n- [x] done\n- [ ] todo\n",
      "[site](https://example.com) <https://auto.link> [same](same)\n\n---\n",
      "> quoted\n> > twice\n\nline  \nbreak\n",
      "| a | b:|:c:|\n|:--|--:|:-:|\n| 1 | 2 | 3 |\n| long cell text here | x | y |\n",
      "<div>\nraw\n</div>\n\n&amp; &copy; \\* <span>x</span>\n",
  };
  corvane::fuzz::write_numbered_seeds(*dir, texts, [](int n) { return std::string{char(n), char(40)}; });
  return 0;
}
