// What a key press costs the terminal UI: the key handled and the next
// frame drawn (the snapshot taken, the chat synced, the screen diffed and
// encoded) on a 120x40 terminal, with an empty chat as the baseline beside
// a 1 MB reply in view, Page Up over that reply, a key in a 1 MB input of
// many lines, a key at the end and in the middle of a 1 MB input of one
// line and in the middle of one 1 MB word, and a 1 MB paste with its
// frame. The summary sets each beside the empty chat.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "state/state_manager.h"
#include "tui/term/backend.h"
#include "tui/tui.h"

namespace {

using namespace corvane;
using tui::term::KeyCode;
using tui::term::KeyEvent;

// A terminal that takes every byte and keeps none.
class Discard : public tui::term::Backend {
 public:
  std::expected<void, util::Error> write(std::string_view) override { return {}; }
  std::expected<void, util::Error> flush() override { return {}; }
  std::expected<tui::term::Size, util::Error> size() const override { return tui::term::Size{120, 40}; }
};

// About 1 MB of reply: prose lines and a code block, no lists.
std::string megabyte_reply() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20) - 4096; ++i) {
    text += "Line " + std::to_string(i) +
            " of the long reply, with **bold** words and `code` in it, long enough to wrap "
            "once at the width of a usual terminal window.\n";
    if (i % 500 == 0) text += "\n```\n\tindented(code);\n```\n\n";
  }
  return text;
}

struct Screen {
  std::shared_ptr<state::StateManager> state = state::StateManager::create({});
  std::unique_ptr<tui::Tui> ui;

  explicit Screen(bool long_reply) {
    if (long_reply) state->chat().add_system_message(megabyte_reply());
    ui = std::make_unique<tui::Tui>(state, runtime::unbounded_channel<ui::UiAction>().first, nullptr);
    if (!ui->init({std::make_unique<Discard>(), -1, -1})) std::abort();
    draw();
  }
  void draw() {
    if (!ui->render(state->session().get_state())) std::abort();
  }
  void press(KeyEvent key) { ui->handle_input(tui::term::Event{key}); }
};

void BM_KeyEmptyChat(benchmark::State& bench) {
  Screen s(false);
  for (auto _ : bench) {
    s.press(KeyEvent::character(U'x'));
    s.draw();
  }
}

void BM_KeyLongReply(benchmark::State& bench) {
  Screen s(true);
  for (auto _ : bench) {
    s.press(KeyEvent::character(U'x'));
    s.draw();
  }
}

void BM_PageUpLongReply(benchmark::State& bench) {
  Screen s(true);
  for (auto _ : bench) {
    s.press(KeyEvent::of(KeyCode::PageUp));
    s.draw();
  }
}

void BM_KeyLongInput(benchmark::State& bench) {
  Screen s(false);
  s.ui->handle_input(tui::term::Event{tui::term::PasteEvent{megabyte_reply()}});
  s.draw();
  for (auto _ : bench) {
    s.press(KeyEvent::character(U'x'));
    s.draw();
  }
}

// About 1 MB of prose in one line, with no line break.
std::string megabyte_line() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i)
    text += "word " + std::to_string(i) + " of a long line pasted without breaks, ";
  return text;
}

// About 1 MB of one word, as an encoded key or blob is: every row after
// an edit in it moves.
std::string megabyte_word() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "QmFzZTY0IGJsb2Igb2YgYSBrZXk" + std::to_string(i);
  return text;
}

// A key typed at `at` (a share of its length) in a line, with its frame.
void key_in_megabyte_line(benchmark::State& bench, const std::string& line, double at) {
  Screen s(false);
  s.ui->handle_input(tui::term::Event{tui::term::PasteEvent{line}});
  s.ui->ui().cursor = static_cast<std::size_t>(static_cast<double>(s.ui->ui().input.size()) * at);
  s.draw();
  for (auto _ : bench) {
    s.press(KeyEvent::character(U'x'));
    s.draw();
  }
}

void BM_KeyOneLineEnd(benchmark::State& bench) { key_in_megabyte_line(bench, megabyte_line(), 1.0); }
void BM_KeyOneLineMiddle(benchmark::State& bench) { key_in_megabyte_line(bench, megabyte_line(), 0.5); }
void BM_KeyOneWordMiddle(benchmark::State& bench) { key_in_megabyte_line(bench, megabyte_word(), 0.5); }

void BM_PasteMegabyte(benchmark::State& bench) {
  Screen s(false);
  const tui::term::Event paste{tui::term::PasteEvent{megabyte_reply()}};
  for (auto _ : bench) {
    s.ui->handle_input(paste);
    s.draw();
    bench.PauseTiming();
    s.ui->ui().input.clear(), s.ui->ui().cursor = 0;
    s.draw();  // the box laid out empty again
    bench.ResumeTiming();
  }
}

BENCHMARK(BM_KeyEmptyChat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyLongReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageUpLongReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyLongInput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyOneLineEnd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyOneLineMiddle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyOneWordMiddle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PasteMegabyte)->Unit(benchmark::kMillisecond)->UseRealTime();

void print_summary(const bench::Results& results) {
  const auto base = results.find("BM_KeyEmptyChat/real_time");
  if (base == results.end()) return;
  std::printf("\na key and its frame, in ms, beside an empty chat (%.3f ms):\n", base->second.time);
  for (const char* name : {"BM_KeyLongReply", "BM_PageUpLongReply", "BM_KeyLongInput", "BM_KeyOneLineEnd",
                           "BM_KeyOneLineMiddle", "BM_KeyOneWordMiddle", "BM_PasteMegabyte"}) {
    const auto r = results.find(std::string(name) + "/real_time");
    if (r == results.end()) continue;
    std::printf("%-22s %10.3f ms  %8.1fx\n", name, r->second.time, r->second.time / base->second.time);
  }
}

}  // namespace

int main(int argc, char** argv) { return corvane::bench::run(argc, argv, print_summary); }
