// Writes the JSON codecs fuzz target's starting cases, each behind the byte
// that picks its type (the order of the target's readers), and nesting at
// the reader's limit and one past it for the trees.
#include <string>
#include <string_view>
#include <utility>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::pair<char, std::string_view> cases[] = {
      {0, R"("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b")"},
      {1, R"("2026-12-29T10:00:00.123456789+02:00")"},
      {1, R"("1970-01-01T00:00:00Z")"},
      {2, R"("tab\t\u00e9\ud83d\ude00 \"q\"")"},
      {3, "4294967295"},
      {4, "-9223372036854775808"},
      {5, "-1.5e-300"},
      {6, R"(["a",null,""])"},
      {7, R"({"a":[1,18446744073709551615],"b":[]})"},
      {8, R"({"k":[null,true,1.0,-0,{"x":"y"}],"k":2})"},
      {9, R"([{"a":1e400}])"},
      {10,
       R"({"name":"work","origin":"global","overrides_global":false,"agents":[{"name":"main","model":"sonnet","subagents":[{"name":"r","model":"m","inherited":true}]}],"color":"teal","machine":null})"},
      {11,
       R"([{"name":"lab","origin":"remote","overrides_global":false,"agents":[],"color":"red","machine":"https://10.0.0.5:7823"}])"},
      {12, R"({"profile":"work","agent":"main","subagent_models":{"reviewer":"m2"}})"},
      {13, R"({"max_file_mb":50,"max_files":10})"},
  };
  int n = 0;
  for (const auto& [pick, text] : cases) {
    corvane::fuzz::write_text_seed(*dir, std::to_string(n++), std::string(1, pick) + std::string(text));
  }
  for (const char pick : {char{8}, char{9}}) {
    for (const int deep : {127, 128}) {
      corvane::fuzz::write_text_seed(*dir, "deep-" + std::to_string(int{pick}) + "-" + std::to_string(deep),
                                     std::string(1, pick) + std::string(deep, '[') + std::string(deep, ']'));
    }
  }
  return 0;
}
