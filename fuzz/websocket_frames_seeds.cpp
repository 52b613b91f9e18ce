// Writes the WebSocket fuzz target's starting cases: frames as a browser
// sends them (masked), each behind the byte that picks the cut and the cap.
#include <cstdint>
#include <string>
#include <string_view>

#include "seed_files.h"

namespace {

// One masked client frame.
std::string frame(std::uint8_t first, std::string_view payload) {
  std::string out(1, static_cast<char>(first));
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  out.append(mask, 4);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string streams[] = {
      frame(0x81, R"({"type":"attach","convo":null,"since":null})"),
      frame(0x81, R"({"type":"send_message","text":"hi","attachments":[]})") + frame(0x88, "\x03\xe8"),
      // A text in three fragments with a ping between them.
      frame(0x01, R"({"type":"send_)") + frame(0x89, "p") + frame(0x00, R"(message","te)") +
          frame(0x80, R"(xt":"caf\u00e9 é"})"),
      frame(0x82, std::string("\x00\xff\x10", 3)) + frame(0x8a, "") + frame(0x81, R"({"type":"stop"})"),
      frame(0x81, std::string(300, 'a')),
  };
  int n = 0;
  for (const auto& s : streams) {
    for (const char pick : {char{4}, char(0x80 | 2)}) {
      corvane::fuzz::write_text_seed(*dir, std::to_string(n++), std::string(1, pick) + s);
    }
  }
  return 0;
}
