// Writes the request head fuzz target's starting cases: heads as browsers
// and scripts send them, with a length, chunked, kept alive, an upgrade;
// each behind the byte that picks the cut.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view heads[] = {
      "GET /api/conversations?limit=20 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nCookie: t=abc\r\n\r\n",
      "POST /api/message HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
      "PUT /api/upload HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\n",
  };
  int n = 0;
  for (const auto h : heads) {
    for (const char pick : {char{1}, char{7}, char{22}}) {
      corvane::fuzz::write_text_seed(*dir, std::to_string(n++), std::string(1, pick) + std::string(h));
    }
  }
  return 0;
}
