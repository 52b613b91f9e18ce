// Writes the HTTP answer fuzz target's starting cases: answers with a
// length, chunked (extensions, trailers), read until close, interim heads,
// no body; each behind the byte that picks the cut (high bit: a HEAD).
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nTrailer: t\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.0 200 OK\r\n\r\nuntil the close",
      "HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n",
  };
  int n = 0;
  for (const auto a : answers) {
    for (const char pick : {char{2}, char{50}, char(0x80 | 3)}) {
      corvane::fuzz::write_text_seed(*dir, std::to_string(n++), std::string(1, pick) + std::string(a));
    }
  }
  return 0;
}
