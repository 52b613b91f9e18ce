// Writes the JSON reader fuzz target's starting cases: small documents of
// every kind, escapes, numbers at their edges, and nesting at the limit and
// one past it.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view texts[] = {
      R"({"id":"c1","title":"Plan","messages":[{"role":"user","content":"hi"}],"n":3})",
      R"([null,true,false,-0,1.5e-3,18446744073709551615,-9223372036854775808,""])",
      R"({"k":"\u00e9\ud83d\ude00\n\t\"\\\/","k":2})",
      " [ ] \n",
      "\"caf\xC3\xA9\"",
  };
  int n = 0;
  for (const auto t : texts) corvane::fuzz::write_text_seed(*dir, std::to_string(n++), t);
  for (const int deep : {127, 128}) {
    corvane::fuzz::write_text_seed(*dir, "deep-" + std::to_string(deep),
                                   std::string(deep, '[') + std::string(deep, ']'));
    std::string objects;
    for (int i = 0; i < deep; ++i) objects += "{\"a\":";
    objects += "1" + std::string(deep, '}');
    corvane::fuzz::write_text_seed(*dir, "deep-objects-" + std::to_string(deep), objects);
  }
  return 0;
}
