// Writes the MCP fuzz targets' starting cases: a server's answers,
// notifications and requests as lines of stdio output (`lines`) or as an
// event stream (`events`), each behind the byte that picks the cut and
// the cap.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view shape = argv[2];
  const auto dir = corvane::fuzz::corpus_dir(2, argv);
  if (!dir) return 2;
  const std::string_view messages[] = {
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"s","version":"1"}}})",
      R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo","inputSchema":{"type":"object"}}]}})",
      R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found","data":[1]}})",
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})",
      R"({"jsonrpc":"2.0","id":9,"method":"ping"})",
      R"([{"jsonrpc":"2.0","id":3,"result":{}},{"jsonrpc":"2.0","method":"n"}])",
      R"({"jsonrpc":"2.0","id":12,"result":{"content":[{"type":"text","text":"caf\u00e9 \ud83d\ude00"}]}})",
  };
  std::string all;
  int n = 0;
  for (const auto m : messages) {
    const std::string one = shape == "events"
                                ? "event: message\nid: " + std::to_string(n) + "\ndata: " + std::string(m) + "\n\n"
                                : std::string(m) + (n % 2 ? "\r\n" : "\n");
    all += one;
    for (const char pick : {char{5}, char(0x80 | 3)}) {
      corvane::fuzz::write_text_seed(*dir, std::to_string(n) + "-" + std::to_string(int{pick}),
                                     std::string(1, pick) + one);
    }
    ++n;
  }
  corvane::fuzz::write_text_seed(*dir, "all", std::string(1, 7) + all + (shape == "events" ? ": ping\n\n" : "\n\n"));
  return 0;
}
