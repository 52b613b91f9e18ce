#include "content/html_markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::content {
namespace {

TEST(HtmlMarkdown, BlocksAndInlines) {
  struct Case {
    const char* name;
    std::string html;
    std::string want;
  };
  const Case cases[] = {
      {"headings and paragraphs", "<h1>Title</h1><p>One  two\n three.</p><p>Next</p><h3>Sub</h3>",
       "# Title\n\nOne two three.\n\nNext\n\n### Sub"},
      {"emphasis and code", "<p>a <b>bold</b>, <em>it</em> and <code>x &lt; y</code> <s>gone</s></p>",
       "a **bold**, *it* and `x < y` ~~gone~~"},
      {"links made absolute",
       R"html(<p>See <a href="/docs/a?x=1">the docs</a>, <a href="b.html">b</a>, <a href="#top">top</a>, <a href="javascript:void(0)">js</a>, <a href="https://other.org/">other</a>.</p>)html",
       "See [the docs](https://example.com/docs/a?x=1), [b](https://example.com/dir/b.html), top, js, [other](https://other.org/)."},
      // As the HTTP client reads them, so a link shown is the address it dials.
      {"links read as the client reads them",
       R"html(<p><a href="../up.html#s">up</a> <a href="\root">root</a> <a href="HTTP://Other.ORG:80/x y">o</a> <a href="mailto:a@b.c">mail</a> <a href="//bad host/">bad</a></p>)html",
       "[up](https://example.com/up.html#s) [root](https://example.com/root) [o](http://other.org/x%20y) [mail](mailto:a@b.c) [bad](//bad host/)"},
      {"images with alternative text only",
       R"(<p><img src="pic.png" alt="A cat"><img src="pixel.gif"><img src="data:image/png;base64,AA" alt="inline"></p>)",
       "![A cat](https://example.com/dir/pic.png)"},
      {"lists, nested",
       "<ul><li>one</li><li>two<ul><li>two.a</li></ul></li></ul><ol start=\"3\"><li>c</li><li>d</li></ol>",
       "- one\n- two\n  - two.a\n\n3. c\n4. d"},
      {"quote", "<blockquote><p>said</p><p>more</p></blockquote>", "> said\n\n> more"},
      {"preformatted code keeps its blanks",
       "<pre><code class=\"language-cpp\">int main() {\n  return 0;\n}\n</code></pre>",
       "```cpp\nint main() {\n  return 0;\n}\n```"},
      {"table", "<table><tr><th>k</th><th>v</th></tr><tr><td>a|b</td><td><b>1</b></td></tr><tr><td>c</td></tr></table>",
       "| k | v |\n| --- | --- |\n| a\\|b | **1** |\n| c |  |"},
      {"breaks and rules", "<p>a<br>b</p><hr><p>c</p>", "a\nb\n\n---\n\nc"},
      {"what is not read",
       "<p>keep</p><script>var x = 1;</script><style>p{}</style><nav>menu</nav><aside>ad</aside>"
       "<footer>foot</footer><form><input value=\"x\"><button>Go</button></form><div hidden>secret</div>"
       "<div aria-hidden=\"true\">icon</div><noscript>enable js</noscript>",
       "keep"},
      {"definition list", "<dl><dt>term</dt><dd>meaning</dd></dl>", "**term**\n  meaning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageMarkdown page =
        html_to_markdown("<html><body>" + c.html + "</body></html>", "https://example.com/dir/page");
    EXPECT_EQ(page.markdown, c.want);
  }
}

TEST(HtmlMarkdown, TheMainTextIsChosen) {
  const std::string chrome = "<header><h1>Site</h1></header><nav><a href='/'>Home</a></nav>";
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"main wins", chrome + "<div>intro</div><main><h1>Article</h1><p>Text</p></main><footer>c</footer>",
       "# Article\n\nText"},
      {"role=main", chrome + "<div role=\"main\"><p>Body text</p></div>", "Body text"},
      {"the longest article",
       chrome +
           "<article><p>short</p></article><article><header><h2>Long</h2></header><p>much longer text</p></article>",
       "## Long\n\nmuch longer text"},
      {"else the body without its header", chrome + "<div><p>Plain page</p></div>", "Plain page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageMarkdown page = html_to_markdown(
        "<html><head><title> The  page </title></head><body>" + c.body + "</body></html>", "https://e.org/");
    EXPECT_EQ(page.title, "The page");
    EXPECT_EQ(page.markdown, c.want);
  }
}

TEST(HtmlMarkdown, BaseHrefAndBrokenMarkup) {
  const PageMarkdown page = html_to_markdown(
      "<head><base href=\"https://cdn.example.net/root/\"></head><p>x <a href=\"a b\">spaced</a> <a href=\"y\">y</a><p>unclosed <b>bold",
      "https://example.com/");
  EXPECT_EQ(page.markdown,
            "x [spaced](https://cdn.example.net/root/a%20b) [y](https://cdn.example.net/root/y)\n\nunclosed **bold**");
  EXPECT_EQ(html_to_markdown("", "https://e.org/").markdown, "");
  // the parser replaces control characters, as browsers do
  EXPECT_EQ(html_to_markdown("\x01\x02 not html <<<>>>", "not a url").markdown,
            "\xEF\xBF\xBD\xEF\xBF\xBD not html <<<>>>");
}

TEST(HtmlMarkdown, DeepNestingNeitherCrashesNorStallsNorLosesText) {
  // Past the depth the parser handles in good time, the text comes plain.
  std::string html = "<style>p{}</style><!-- note -->";
  for (int i = 0; i < 100000; ++i) html += "<div><b>";
  html += "deep &amp; text<script>x()</script>";
  EXPECT_EQ(html_to_markdown(html, "https://e.org/").markdown,
            "[the page nests its markup too deeply to lay out; its text follows without structure]\n\ndeep &amp; text");

  // Below it, structure is kept even where recursion stops.
  std::string nested;
  for (int i = 0; i < 1500; ++i) nested += "<div>";
  nested += "<p>inner <b>text</b></p>";
  EXPECT_EQ(html_to_markdown(nested, "https://e.org/").markdown, "inner text");

  // Unclosed paragraphs and items do not count as nesting.
  std::string flat;
  for (int i = 0; i < 5000; ++i) flat += "<li>i";
  EXPECT_EQ(html_to_markdown("<ul>" + flat, "https://e.org/").markdown.substr(0, 8), "- i\n- i\n");
}

TEST(HtmlMarkdown, NestingIsCountedAsTheParserWouldNestTheTags) {
  // Each piece 5,000 times: the parser would nest the first ones 5,000
  // deep or more, and the others not at all.
  struct Case {
    std::string piece;
    bool deep;
  };
  const Case cases[] = {
      {"<div></span>", true},            // an end tag of nothing closes nothing
      {"<div title=\"</div>\">", true},  // nor does one in an attribute value
      {"<div a='>'></p>", true},
      {"<div><!-- </div> -->", true},          // nor one in a comment
      {"<div><script></div></script>", true},  // nor one in a script
      {"<div/>", true},                        // an element of the page does not close itself
      {"<span><div></span>", true},            // an inline end tag stops at the block inside it
      {"<div></div>", false},
      {"<div><span></div>", false},  // a block's end tag closes what is open inside it
      {"<DIV></div >", false},
      {"<div><!--></div>", false},           // "<!-->" is a whole comment
      {"<svg><path d='M0'/></svg>", false},  // drawings' elements do close themselves
      {"<p><b>x</b>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    std::string html;
    for (int i = 0; i < 5000; ++i) html += c.piece;
    html += "end";
    const std::string markdown = html_to_markdown(html, "https://e.org/").markdown;
    EXPECT_EQ(markdown.starts_with("[the page nests its markup too deeply"), c.deep) << markdown.substr(0, 100);
  }
}

TEST(HtmlToText, KeepsTextDropsScriptsAndBreaksBlocks) {
  const std::string html = "<html><head><title>T</title><style>p{}</style></head><body>"
                           "<p>One  <b>bold</b>\n word</p><script>var x = 1;</script><noscript>enable js</noscript>"
                           "<svg><text>drawn</text></svg><!-- note --><ul><li>a</li><li>b<br>c</li></ul>"
                           "<table><tr><td>x</td><td>y</td></tr></table>tail</body></html>";
  EXPECT_EQ(html_to_text(html), "T\nOne bold word\na\nb\nc\nx\ny\ntail");
  EXPECT_EQ(html_to_text(""), "");
  // Nesting too deep to parse still yields the text.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  deep += "bottom";
  EXPECT_EQ(html_to_text(deep), "bottom");
}

}  // namespace
}  // namespace corvane::content
