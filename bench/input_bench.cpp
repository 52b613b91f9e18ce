// Readers of outside text at their worst shape beside an ordinary text of
// the same size, at 100 KB and at the size each reader accepts: Markdown
// nested one list in the next and a table of one wide row (the terminal's
// renderer, and the widest rows it still reads as a table), an upload name of dots (any chat message names one), an MCP
// message of many keys and an OAuth token answer of many keys. Linear
// readers keep the same bytes per second at both sizes; the summary prints
// both shapes side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "mcp/json_rpc.h"
#include "mcp/streamable_http.h"
#include "mcp/token_cache.h"
#include "state/upload_names.h"
#include "tui/markdown.h"
#include "util/json/pull_reader.h"

namespace {

using namespace corvane;

// `piece` repeated up to `size` bytes, then `tail`.
std::string repeated(std::string_view head, std::string_view piece, std::size_t size, std::string_view tail = {}) {
  std::string out(head);
  while (out.size() + piece.size() + tail.size() <= size) out += piece;
  return out += tail;
}

std::string keys_up_to(std::string_view head, std::size_t size, std::string_view tail) {
  std::string out(head);
  for (std::size_t i = 0; out.size() + 24 + tail.size() <= size; ++i) out += fmt::format(R"("k{}":{},)", i, i);
  return out += tail;
}

void render(const std::string& text) {
  ui::ChatMessage row;
  row.role = ui::MessageRole::Agent;
  row.content = text;
  auto lines = tui::MarkdownRenderer().render(row, 100);
  benchmark::DoNotOptimize(lines);
}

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
  };
  return all;
}

constexpr std::size_t kSmall = 100 * 1024;

void measure(benchmark::State& state, const Reader& reader, bool worst, std::size_t size) {
  const std::string text = worst ? reader.worst(size) : reader.plain(size);
  for (auto _ : state) reader.read(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(text.size()) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

std::string bench_name(const Reader& r, bool worst, std::size_t size) {
  return fmt::format("BM_{}/{}/{}", r.name, worst ? "worst" : "plain", size == kSmall ? "100KB" : "cap");
}

void print_summary(const bench::Results& results) {
  std::printf("\nMB per second, the worst shape beside an ordinary text of the same size:\n");
  std::printf("%-18s %10s %12s %12s %12s %12s\n", "reader", "cap", "worst 100KB", "plain 100KB", "worst cap",
              "plain cap");
  for (const Reader& r : readers()) {
    std::printf("%-18s %10zu", r.name, r.cap);
    for (const std::size_t size : {kSmall, r.cap}) {
      for (const bool worst : {true, false}) {
        const auto it = results.find(bench_name(r, worst, size) + "/real_time");
        std::printf(" %12.3g", it == results.end() ? 0.0 : it->second.counter("MB_per_s"));
      }
    }
    std::printf("\n");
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
