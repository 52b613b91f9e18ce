// Writes the charset fuzz target's starting cases: bodies with what
// declares their encoding (Content-Type, byte-order mark, meta tag), each
// behind the byte that gives the Content-Type's length and the flags.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  struct Seed {
    std::string_view content_type;
    std::string_view body;
    bool html;
  };
  const Seed seeds[] = {
      {"text/html; charset=ISO-8859-1", "caf\xe9", false},
      {"text/plain; charset=\"windows-1251\"", "\xcf\xf0\xe8\xe2\xe5\xf2", false},
      {"text/html", "<html><head><meta charset=\"shift_jis\"></head><body>\x93\xfa\x96\x7b</body></html>", true},
      {"text/html", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\"><p>\xc7\xd1\xb1\xb9</p>",
       true},
      {"text/plain", "\xFF\xFEh\0i\0", false},
      {"text/plain; charset=utf-16be", "\xFE\xFF\0h\0i", false},
      {"text/plain",
       "\xEF\xBB\xBF"
       "caf\xc3\xa9",
       false},
      {"text/plain; charset=iso-2022-jp", "\x1b$B$3$s\x1b(B", false},
      {"text/plain; charset=utf-7", "Hi +ZeVnLIqe-", false},
  };
  int n = 0;
  for (const auto& s : seeds) {
    const char flags = static_cast<char>(s.content_type.size() | (s.html ? 0x40 : 0) | 0x80);
    corvane::fuzz::write_text_seed(*dir, std::to_string(n++),
                                   std::string(1, flags) + std::string(s.content_type) + std::string(s.body));
  }
  return 0;
}
