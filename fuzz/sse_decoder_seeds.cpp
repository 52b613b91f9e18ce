// Writes the SSE fuzz target's starting cases: streams as providers send
// them, each behind the byte that picks the cut and the caps.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view streams[] = {
      "data: hello\n\n",
      "\xEF\xBB\xBF"
      "event: delta\r\ndata: {\"a\":1}\r\ndata: two\r\n\r\n",
      ": keep-alive\rid: 7\rretry: 1500\rdata:x\r\r",
      "data\n\ndata: \n\nevent: end\n\n",
      "data: "
      "0123456789012345678901234567890123456789012345678901234567890123456789\n\n",
  };
  int n = 0;
  for (const auto s : streams) {
    for (const char pick : {char{3}, char(0x80 | 5)}) {
      corvane::fuzz::write_text_seed(*dir, std::to_string(n++), std::string(1, pick) + std::string(s));
    }
  }
  return 0;
}
