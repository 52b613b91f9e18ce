// Writes the web page fuzz target's starting cases: pages with what the
// reader keeps (main text, headings, lists, tables, code, links, images,
// a base address) and what it drops, behind the byte that repeats them.
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  const std::string_view pages[] = {
      "<html><head><title> A  page\n title </title><base href=\"https://b.org/x/\"></head><body><nav>menu</nav>"
      "<main><h1>Head</h1><p>Some <b>bold</b> and <a href=\"../rel\">a link</a>.</p></main><footer>f</footer>"
      "</body></html>",
      "<article><h2>One</h2><ul><li>a<li>b<ol><li>c</ol></ul><blockquote>q</blockquote></article>",
      "<table><tr><th>h</th><th>i</th></tr><tr><td>1</td><td>2|3</td></tr></table>",
      "<pre><code class=\"language-cpp\">int x = 1 &lt; 2;\n</code></pre><p><code>inline</code></p>",
      "<p><img src=\"pic.png\" alt=\"A cat\"><img src=\"data:image/png;base64,AA\" alt=\"inline\"></p>",
      "<script>alert(1)</script><style>p{}</style><svg><text>t</text></svg><noscript>n</noscript><p>body",
      "<div><div><span><div></span><div/><!-- </div> --><div title=\"</div>\">deep",
      "<p>caf\xc3\xa9 &amp; &copy; &#x1F600; &bogus; <em>em</em> <i>i</i> <s>s</s><br>line</p>",
  };
  corvane::fuzz::write_numbered_seeds(*dir, pages, [](int n) { return std::string(1, char(n)); });
  return 0;
}
