// Readers of outside text at their worst shape beside an ordinary text of
// the same size, at 100 KB and at a larger size (the size each reader
// accepts, or 1 MB): Markdown nested one list in the next and a table of
// one wide row (the terminal's renderer, and the widest rows it still reads
// as a table), an upload name of dots (any chat message names one), an MCP
// message of many keys and an OAuth token answer of many keys, and the
// shapes of tests/tools/input_shapes.h (deep tool arguments, deep emphasis,
// a wide table header over short rows, image links never closed, tags
// never closed and end tags of nothing, file_str_replace's needles, many
// tasks at once, a long line trickled in). Linear readers keep the same
// bytes per second at both sizes, so the time grows as the size does; the
// summary prints both shapes side by side, and each one's growth in time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "input_shapes.h"
#include "mcp/json_rpc.h"
#include "mcp/streamable_http.h"
#include "mcp/token_cache.h"
#include "state/upload_names.h"
#include "testing/temp_dir.h"
#include "tui/markdown.h"
#include "util/json/pull_reader.h"

namespace {

using namespace corvane;

using shapes::repeated;

std::string keys_up_to(std::string_view head, std::size_t size, std::string_view tail) {
  std::string out(head);
  for (std::size_t i = 0; out.size() + 24 + tail.size() <= size; ++i) out += fmt::format(R"("k{}":{},)", i, i);
  return out += tail;
}

void render(const std::string& text) {
  auto lines = shapes::render_markdown(text);
  benchmark::DoNotOptimize(lines);
}

constexpr std::size_t kLarger = 1u << 20;

const std::filesystem::path& scratch() {
  static const test::TempDir dir;
  return dir.path();
}

std::string nested_emphasis(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n / 6; ++i) text += "*a ";
  for (std::size_t i = 0; i < n / 6; ++i) text += "a* ";
  return text;
}

// file_str_replace's two shapes: the file and old_str, one after a NUL.
std::string replacing(std::string file, std::string old_str) { return file + '\0' + old_str; }
void replace(const std::string& both) {
  const std::size_t cut = both.find('\0');
  benchmark::DoNotOptimize(shapes::replace_in_file(scratch(), both.substr(0, cut), both.substr(cut + 1)));
}

void read_html(const std::string& html) { benchmark::DoNotOptimize(content::html_to_markdown(html, "https://e.org/")); }
void rewrite(const std::string& text) { benchmark::DoNotOptimize(shapes::rewrite_images(text)); }

struct Reader {
  const char* name;
  std::size_t cap;
  std::function<std::string(std::size_t)> worst, plain;
  std::function<void(const std::string&)> read;
};

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"markdown_list", tui::MarkdownRenderer::kMaxMarkdownBytes,
       [](std::size_t n) { return repeated("", "- ", n, "x"); },
       [](std::size_t n) { return repeated("", "- an item of a flat list\n", n); }, render},
      {"markdown_table", tui::MarkdownRenderer::kMaxMarkdownBytes,
       [](std::size_t n) {
         const std::string head = repeated("|", "a|", n / 2);
         return head + "\n" + repeated("|", "-|", head.size());
       },
       [](std::size_t n) { return repeated("|a|b|c|d|\n|-|-|-|-|\n", "|cell one|cell two|cell 3|cell 4|\n", n); },
       render},
      // The widest rows that are still read as a table, as many as fit.
      {"markdown_table_255", tui::MarkdownRenderer::kMaxMarkdownBytes,
       [](std::size_t n) {
         const std::string row = repeated("|", "a|", 511) + "\n";
         return repeated(row + repeated("|", "-|", 511) + "\n", row, n);
       },
       [](std::size_t n) { return repeated("|a|b|c|d|\n|-|-|-|-|\n", "|cell one|cell two|cell 3|cell 4|\n", n); },
       render},
      {"upload_name", 4u << 20, [](std::size_t n) { return repeated("", ".", n - 5, "a.png"); },
       [](std::size_t n) { return repeated("", "a", n - 4, ".png"); },
       [](const std::string& text) { benchmark::DoNotOptimize(state::sanitize_name(text)); }},
      {"mcp_message", mcp::kMaxMessageBytes,
       [](std::size_t n) { return keys_up_to(R"({"jsonrpc":"2.0","id":1,"result":{)", n, "\"end\":0}}"); },
       [](std::size_t n) { return repeated(R"({"jsonrpc":"2.0","id":1,"result":{"v":[)", "1234567,", n, "0]}}"); },
       [](const std::string& text) {
         auto r = mcp::decode(text);
         if (!r) std::abort();
         benchmark::DoNotOptimize(r);
       }},
      {"token_answer", mcp::kMaxCredentialBytes,
       [](std::size_t n) { return keys_up_to(R"({"access_token":"a","token_type":"t",)", n, "\"end\":0}"); },
       [](std::size_t n) { return repeated(R"({"access_token":"a","token_type":"t","v":[)", "1234567,", n, "0]}"); },
       [](const std::string& text) {
         auto r = util::json::read_text(text, &util::json::read<mcp::TokenResponse>);
         if (!r) std::abort();
         benchmark::DoNotOptimize(r);
       }},
      {"deep_tool_args", kLarger,
       [](std::size_t n) {
         return R"({"purpose":"p","path":)" + std::string(n / 2, '[') + std::string(n / 2, ']') + "}";
       },
       [](std::size_t n) { return R"({"purpose":"p","path":")" + std::string(n, 'a') + "\"}"; },
       [](const std::string& text) { benchmark::DoNotOptimize(shapes::through_purpose_gate(text)); }},
      {"deep_emphasis", kLarger, nested_emphasis, [](std::size_t n) { return repeated("", "a a ", n); }, render},
      {"wide_head_table", kLarger,
       [](std::size_t n) {
         return repeated(repeated("|", "a|", 511) + "\n" + repeated("|", "-|", 511) + "\n", "a\n", n);
       },
       [](std::size_t n) { return repeated("|a|b|c|d|\n|-|-|-|-|\n", "|cell one|cell two|cell 3|cell 4|\n", n); },
       render},
      {"image_opens", kLarger, [](std::size_t n) { return repeated("", "![", n); },
       [](std::size_t n) { return repeated("", "![x](a.png) words ", n); }, rewrite},
      {"image_tails", kLarger, [](std::size_t n) { return repeated("", "![a](", n); },
       [](std::size_t n) { return repeated("", "![x](a.png) words ", n); }, rewrite},
      {"html_open_tags", kLarger, [](std::size_t n) { return repeated("", "<b", n, ">"); },
       [](std::size_t n) { return repeated("", "<p>some text <b>bold</b></p>\n", n); }, read_html},
      {"html_stray_ends", kLarger, [](std::size_t n) { return repeated("", "<div></span>", n); },
       [](std::size_t n) { return repeated("", "<p>some text <b>bold</b></p>\n", n); }, read_html},
      {"replace_a_ab", kLarger,
       [](std::size_t n) { return replacing(std::string(n, 'a'), std::string(n / 2, 'a') + "b"); },
       [](std::size_t n) { return replacing(std::string(n, 'a'), std::string(n / 2, 'c')); }, replace},
      {"replace_blank_lines", kLarger,
       [](std::size_t n) { return replacing("one\n  x\n", std::string(n, '\n') + "x"); },
       [](std::size_t n) { return replacing("one\n  x\n", "x" + std::string(n, '\n')); }, replace},
      {"todo_many_tasks", kLarger, [](std::size_t n) { return shapes::todo_tasks(n, "task"); },
       [](std::size_t n) {
         return nlohmann::json{{"action", "add"}, {"tasks", {std::string(n, 't')}}}.dump();
       },
       [](const std::string& text) { benchmark::DoNotOptimize(shapes::add_tasks(text)); }},
      {"mcp_trickled_line", kLarger, [](std::size_t n) { return std::string(n - 1, 'x') + "\n"; },
       [](std::size_t n) { return repeated("", "{\"id\":1234}\n", n); },
       [](const std::string& text) { benchmark::DoNotOptimize(shapes::framed_lines(text, 16)); }},
  };
  return all;
}

constexpr std::size_t kSmall = 100 * 1024;

void measure(benchmark::State& state, const Reader& reader, bool worst, std::size_t size) {
  const std::string text = worst ? reader.worst(size) : reader.plain(size);
  for (auto _ : state) reader.read(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(text.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

std::string bench_name(const Reader& r, bool worst, std::size_t size) {
  return fmt::format("BM_{}/{}/{}", r.name, worst ? "worst" : "plain", size == kSmall ? "100KB" : "cap");
}

void print_summary(const bench::Results& results) {
  std::printf("\nMB per second, the worst shape beside an ordinary text of the same size, and how much longer\n"
              "the larger size takes than 100 KB (a linear reader: about as many times as it is larger):\n");
  std::printf("%-20s %10s %11s %11s %11s %11s %7s %9s %9s\n", "reader", "cap", "worst 100KB", "plain 100KB",
              "worst cap", "plain cap", "size x", "worst x", "plain x");
  for (const Reader& r : readers()) {
    std::printf("%-20s %10zu", r.name, r.cap);
    double rate[2][2] = {};  // [larger][worst]
    for (const std::size_t size : {kSmall, r.cap}) {
      for (const bool worst : {true, false}) {
        const auto it = results.find(bench_name(r, worst, size) + "/real_time");
        const double mbps = it == results.end() ? 0.0 : it->second.counter("MB_per_s");
        rate[size != kSmall][worst] = mbps;
        std::printf(" %11.3g", mbps);
      }
    }
    const double times = static_cast<double>(r.cap) / static_cast<double>(kSmall);
    const auto growth = [&](bool worst) { return rate[1][worst] > 0 ? times * rate[0][worst] / rate[1][worst] : 0.0; };
    std::printf(" %7.1f %9.1f %9.1f\n", times, growth(true), growth(false));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Reader& r : readers()) {
    for (const std::size_t size : {kSmall, r.cap}) {
      for (const bool worst : {true, false}) {
        benchmark::RegisterBenchmark(bench_name(r, worst, size).c_str(),
                                     [&r, worst, size](benchmark::State& s) { measure(s, r, worst, size); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  return corvane::bench::run(argc, argv, print_summary);
}
