#include "content/markdown_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::content {
namespace {

// Maps every destination to "<" dest ">" and records what it was asked.
struct Recorder {
  std::vector<std::string> asked;
  ImageMapping mapping() {
    return [this](std::string_view d) -> std::optional<std::string> {
      asked.emplace_back(d);
      return "NEW(" + std::string(d) + ")";
    };
  }
};

TEST(RewriteMarkdownImages, Table) {
  struct Case {
    std::string text, want;  // want empty: unchanged
  };
  const Case cases[] = {
      {"see ![chart](plot.png)", "see ![chart](NEW(plot.png))"},
      {"![x](a.png \"t\")", "![x](NEW(a.png))"},
      {"![x](<a b.png> 'title')", "![x](<NEW(a b.png)>)"},
      {"![p](<a)b.png>) ![q](a\\\\b.png)", "![p](<NEW(a)b.png)>) ![q](<NEW(a\\\\b.png)>)"},
      {"![x](a\\_b.png)", "![x](NEW(a_b.png))"},
      {"two ![a](1.png) and ![b](2.png) done", "two ![a](NEW(1.png)) and ![b](NEW(2.png)) done"},
      {"![a\\]b \\\\ [c](d)](x.png)", "![a\\]b \\\\ c](NEW(x.png))"},
      {"![*em* `co]de`](x.png)", "![em co\\]de](NEW(x.png))"},
      {"![multi\nline](m.png)", "![multi\nline](NEW(m.png))"},
      {"> quoted ![q](q.png) text", "> quoted ![q](NEW(q.png)) text"},
      {"- item\n- ![i](i.png)\n", "- item\n- ![i](NEW(i.png))\n"},
      {"# ![h](h.png)", "# ![h](NEW(h.png))"},
      {"![a][r] and ![r][] and ![r]\n\n[r]: ref.png \"t\"",
       "![a](NEW(ref.png)) and ![r](NEW(ref.png)) and ![r](NEW(ref.png))\n\n[r]: ref.png \"t\""},
      {"![outer ![inner](in.png) more](out.png)", "![outer ![inner](NEW(in.png)) more](out.png)"},
      {"[![badge](b.png)](https://x.example)", "[![badge](NEW(b.png))](https://x.example)"},
      {"`![code](c.png)` and ![real](r.png)", "`![code](c.png)` and ![real](NEW(r.png))"},
      {"```\n![fenced](f.png)\n```\n\n![after](a.png)", "```\n![fenced](f.png)\n```\n\n![after](NEW(a.png))"},
      {"    ![indented](i.png)\n", ""},
      {"\\![escaped](e.png)", ""},
      {"![no def] here", ""},
      {"no images at all", ""},
      {"![broken](a.png", ""},
      {"para\r\n\r\n![crlf](c.png)\r\n", "para\r\n\r\n![crlf](NEW(c.png))\r\n"},
      {"é ![ü](ö.png) ß", "é ![ü](NEW(ö.png)) ß"},
      // Alternative texts that read back only with all their punctuation escaped.
      {"![`a[b]`](x.png)", "![a\\[b\\]](NEW(x.png))"},
      {"![\\*not em\\* &amp;lt; `<b>`](x.png)", "![\\*not em\\* \\&lt\\; \\<b\\>](NEW(x.png))"},
      {"![a\n\\# b\n\\- c](x.png)", "![a\n\\# b\n\\- c](NEW(x.png))"},
      // Rewritten, the image would end the line break that kept the link
      // around it from being one, and be read as that link's address.
      {"[t](![i](\n x.png))", ""},
      // Nor is a title that is not UTF-8 one to the parse.
      {"![a](x.png \"\xff\") ![b](y.png)", "![a](x.png \"\xff\") ![b](NEW(y.png))"},
      // A NUL is an ordinary character of a destination, as the parse reads it.
      {std::string("![a](b![c](d.png)\0e)", 20), "![a](NEW(b![c](d.png)\xEF\xBF\xBD"
                                                 "e))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Recorder rec;
    const auto got = rewrite_markdown_images(c.text, rec.mapping());
    EXPECT_EQ(got.value_or(""), c.want);
  }
}

TEST(RewriteMarkdownImages, NothingMappedLeavesTheTextAlone) {
  int calls = 0;
  const auto none = [&](std::string_view) -> std::optional<std::string> {
    ++calls;
    return std::nullopt;
  };
  EXPECT_FALSE(rewrite_markdown_images("![a](x.png) ![b](y.png)", none));
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_FALSE(rewrite_markdown_images("plain text ! [", none));
  EXPECT_EQ(calls, 0) << "a text without \"![\" is not parsed";
}

TEST(RewriteMarkdownImages, OnlyWhatTheMappingTakesChanges) {
  // As the relay does: local links through the proxy, nothing else.
  const auto relay = [](std::string_view d) -> std::optional<std::string> {
    if (d.starts_with("/") && !d.starts_with("//")) return "/r/home" + std::string(d);
    return std::nullopt;
  };
  EXPECT_EQ(rewrite_markdown_images("![a](/images/x.png) ![b](//cdn/x.png) ![c](https://h/x.png) ![d](rel.png)", relay)
                .value_or(""),
            "![a](/r/home/images/x.png) ![b](//cdn/x.png) ![c](https://h/x.png) ![d](rel.png)");
}

TEST(RewriteMarkdownImages, ABlockWhoseImagesWouldNotReadBackIsLeftAsWritten) {
  // Rewritten, each of these read back, by our scan or by the parse, as
  // other images than the ones put there.
  struct Case {
    std::string text;
    std::string_view only;  // the destination mapped; empty: every one
  };
  const Case cases[] = {
      {"t![](t (![)]())", ""},     // the new image became another's title
      {"n![![](])![](]())", "]"},  // the image after it no longer scanned as one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto mapping = [&](std::string_view d) -> std::optional<std::string> {
      if (!c.only.empty() && d != c.only) return std::nullopt;
      return "/new.png";
    };
    EXPECT_EQ(rewrite_markdown_images(c.text, mapping), std::nullopt);
  }
}

TEST(EscapeAlt, EveryAsciiPunctuationCharacter) {
  EXPECT_EQ(escape_alt("a\\b]c[d"), "a\\\\b\\]c\\[d");
  EXPECT_EQ(escape_alt("x.png, é & <y>!"), "x\\.png\\, é \\& \\<y\\>\\!");
  EXPECT_EQ(escape_alt(""), "");
}

}  // namespace
}  // namespace corvane::content
