// Writes the YAML reader fuzz target's starting cases: configuration files
// of the shapes users write, anchors and aliases, tags, block scalars.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view texts[] = {
      "general:\n  theme: dark\n  telemetry: false\nproviders:\n  - name: local\n    url: http://127.0.0.1:11434\n",
      "base: &b {model: small, temperature: 0.2}\nagents:\n  a: *b\n  b: {<<: *b, model: big}\n",
      "text: |\n  line one\n  line two\nfolded: >-\n  a\n  b\nquoted: \"x\\ty\"\nsingle: 'it''s'\n",
      "%TAG !c! tag:corvane,2026:\n---\nv: !c!thing 5\nn: ~\nhex: 0x1F\ninf: .inf\n...\n",
      "[a, {b: c}, [d, e], null, 1e3]\n",
      "key:\nlist:\n- \n- x\n--- \nsecond: doc\n",
  };
  int n = 0;
  for (const auto t : texts) corvane::fuzz::write_text_seed(*dir, std::to_string(n++), t);
  return 0;
}
