// Each shape of outside text that once cost its size squared, at two sizes
// ten times apart, through the reader outside text reaches: the answer is
// the right one at both (how long they take is the benchmark's business,
// bench/input_bench.cpp; at the larger size the old readers took minutes).
#include "input_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/temp_dir.h"

namespace corvane::shapes {
namespace {

// Feeds awkward inputs to the text readers and checks their answers, not their speed. Each table
// entry holds a base size and a callback that builds its input from a size n and makes its own
// assertions. One test walks the table and calls each callback at the base size and at ten times
// that. The two file replacement entries capture the test's temporary directory by reference, so
// it has to outlive the table.
struct Shape {
  const char* name;
  std::size_t small;  // bytes; the larger size is ten times this
  std::function<void(std::size_t n)> check;
};

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(InputShapes, EachReaderGivesItsAnswerAtBothSizes) {
  test::TempDir dir;
  const Shape shapes[] = {
      {"tool arguments nested deep", 20'000,
       [](std::size_t n) {
         // Brackets balance, so the JSON is well formed and only its depth can be refused: n =
         // 20'000 gives 10'000 levels.
         const std::string deep = R"({"purpose":"p","path":)" + std::string(n / 2, '[') + std::string(n / 2, ']') + "}";
         EXPECT_EQ(through_purpose_gate(deep),
                   "error: invalid arguments: arrays and objects nest deeper than 127 levels");
       }},
      {"emphasis nested deep", 10'000,
       [](std::size_t n) {
         // A level costs six bytes, three to open and three to close, so n = 10'000 gives 1'666
         // levels.
         const std::size_t levels = n / 6;
         std::string text;
         for (std::size_t i = 0; i < levels; ++i) text += "*a ";
         for (std::size_t i = 0; i < levels; ++i) text += "a* ";
         std::size_t letters = 0;
         bool italic_inside = false;
         for (const auto& line : render_markdown(text)) {
           for (const auto& span : line.spans) {
             letters += static_cast<std::size_t>(std::count(span.content.begin(), span.content.end(), 'a'));
             italic_inside =
                 italic_inside || (span.content == "a " && span.style.modifiers.contains(tui::term::Modifier::Italic));
           }
         }
         // Each level holds two letters, so 1'666 levels must yield 3'332; fewer would mean that
         // text was lost.
         EXPECT_EQ(letters, 2 * levels);
         EXPECT_TRUE(italic_inside);
       }},
      {"a wide table header over short rows", 50'000,
       [](std::size_t n) {
         // 511 bytes are one leading bar and 255 two-byte cells.
         const std::string head = repeated("|", "a|", 511) + "\n" + repeated("|", "-|", 511) + "\n";
         const std::string text = repeated(head, "a\n", n);
         // Every row padded to 255 cells took 500 bytes for each of its 2.
         EXPECT_LT(rendered_bytes(render_markdown(text)), 4 * text.size());
       }},
      {"image links never closed", 50'000,
       [](std::size_t n) {
         for (const std::string_view piece : {"![", "![a]("}) {
           SCOPED_TRACE(piece);
           // The junk is left alone; a real image in a block of its own is not.
           const std::string text = repeated("", piece, n, "\n\n![x](a.png)\n");
           // Only the closing image may change. The last 7 bytes, "a.png)" and its newline, are
           // cut off and replaced; all the junk before them must come back byte for byte.
           const auto out = rewrite_images(text);
           ASSERT_TRUE(out.has_value());
           EXPECT_EQ(*out, text.substr(0, text.size() - 7) + "b.png)\n");
         }
       }},
      {"tags never closed", 100'000,
       [](std::size_t n) {
         const auto page = content::html_to_markdown(repeated("<p>before</p>", "<b", n, ">after"), "https://e.org/");
         EXPECT_TRUE(page.markdown.starts_with("before")) << page.markdown.substr(0, 200);
       }},
      {"end tags of nothing", 50'000,
       [](std::size_t n) {
         // Each piece opens a div that stays open and ends a span that was never opened, so depth
         // grows by one per piece.
         const auto page = content::html_to_markdown(repeated("", "<div></span>", n, "deep"), "https://e.org/");
         EXPECT_TRUE(page.markdown.starts_with("[the page nests its markup too deeply"))
             << page.markdown.substr(0, 200);
         EXPECT_TRUE(page.markdown.ends_with("deep"));
       }},
      {"a needle of a…ab in a file of a", 50'000,
       [&dir](std::size_t n) {
         // Compared naively, each of the n/2 possible starts matches n/2 letters before the "b"
         // fails: 25'000 times 25'000 steps at the smaller size.
         const std::string out = replace_in_file(dir.path(), std::string(n, 'a'), std::string(n / 2, 'a') + "b");
         EXPECT_TRUE(out.starts_with("error: old_str was not found in ")) << out.substr(0, 200);
       }},
      {"an old_str of blank lines", 50'000,
       [&dir](std::size_t n) {
         const std::string out = replace_in_file(dir.path(), "one\n  x\n", std::string(n, '\n') + "x");
         EXPECT_TRUE(has(out, "(from line 2 the file has the same lines with other indentation")) << out.substr(0, 300);
       }},
      {"many new tasks at once", 20'000,
       [](std::size_t n) {
         const std::string arguments = todo_tasks(n, "task");
         // n is a size and not a number of tasks, so the expected count is read back from the
         // generated JSON.
         const std::size_t count = nlohmann::json::parse(arguments)["tasks"].size();
         const std::string out = add_tasks(arguments);
         EXPECT_TRUE(out.starts_with(fmt::format("Added {} task(s): #1: task 0, ", count))) << out.substr(0, 200);
         EXPECT_FALSE(has(out, "Already existed"));
       }},
      {"a long line trickled in", 100'000,
       [](std::size_t n) {
         const std::string line = R"({"jsonrpc":"2.0","id":1,"result":")" + std::string(n, 'x') + "\"}";
         // The empty line and the one holding only a space must yield nothing, and the line ending
         // "\r\n" must be stripped whole.
         const auto lines = framed_lines("\n \r\n" + line + "\r\n{}\n", 16);
         ASSERT_EQ(lines.size(), 2u);
         EXPECT_EQ(lines[0], line);
         EXPECT_EQ(lines[1], "{}");
       }},
  };
  for (const Shape& shape : shapes) {
    for (const std::size_t n : {shape.small, 10 * shape.small}) {
      SCOPED_TRACE(fmt::format("{} at {} bytes", shape.name, n));
      shape.check(n);
    }
  }
}

}  // namespace
}  // namespace corvane::shapes
