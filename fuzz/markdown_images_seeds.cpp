// Writes the image-link rewrite fuzz target's starting cases: replies
// with images of each form (inline, titled, bracketed, reference, nested,
// in quotes, lists and headings).
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view texts[] = {
      "see ![chart](plot.png)",
      "![x](a.png \"t\") and ![x](<a b.png> 'title')",
      "![a\\]b \\\\ [c](d)](x.png) ![*em* `co]de`](x.png)",
      "![multi\nline](m.png)\n\n> quoted ![q](q.png) text",
      "- item\n- ![i](i.png)\n\n# ![h](h.png)",
      "![a][r] and ![r][] and ![r]\n\n[r]: ref.png \"t\"",
      "![outer ![inner](in.png) more](out.png)",
      "`![code](no.png)` \\![escaped](no.png) <![auto>\n\n    ![indented](no.png)\n",
      "| a | b |\n|---|---|\n| ![t](t.png) | x |\n",
  };
  corvane::fuzz::write_numbered_seeds(*dir, texts, [](int) { return std::string(); });
  return 0;
}
