// Writes the terminal text fuzz target's starting cases: output as
// programs write it (colours, titles, links, progress bars), each behind
// the byte that picks the cut.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view outputs[] = {
      "a\r\nb\nc",
      "\x1b[1;31mred\x1b[0m plain\r\n",
      "\x1b]0;window title\x07text\n",
      "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\\n",
      "\x1b(Bcharset\x1b=keypad\n",
      "10%\r20%\r100%\r\n",
      "tab\tbell\a back\bspace\n",
      "caf\xc3\xa9 \xff\n",
      "\x1b[?25l\x1b[2K\x1b[1Gprompt> ",
  };
  corvane::fuzz::write_numbered_seeds(*dir, outputs, [](int n) { return std::string(1, char(n)); });
  return 0;
}
