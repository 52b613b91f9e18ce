// What the benchmark programs share: a scratch folder that is removed when
// the program ends, conversations of a given size, and a run whose console table is followed by a summary
// made from the fastest repetition of each benchmark (the slower ones
// waited on the machine). One thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/conversation.h"

namespace corvane::bench {

// A fresh folder under the system's temporary folder, made on first use.
[[nodiscard]] const std::filesystem::path& scratch_dir();

// The program to measure: `built` (the build's own), or the path in
// CORVANE_BENCH_BIN when set, so a baseline binary can be run by the same
// benchmark, alternating with the new one.
[[nodiscard]] std::string program(const char* built);

// The baseline of the save benchmarks: `bytes` written as `target` by the
// plain system calls alone (a temporary file written, fsync, close,
// rename, the folder synced), with none of the program's own file code.
// Aborts on failure.
void raw_save(const std::filesystem::path& target, std::string_view bytes);

// The middle of `v` (the mean of the two middle values for an even
// count); 0 for none.
[[nodiscard]] double median(std::vector<double> v);

// A made-up conversation (typical chat texts) whose file is about
// `megabytes` MB; the same every run.
[[nodiscard]] storage::Conversation conversation_of_size(int megabytes);
// A made-up conversation of about `megabytes` MB as the program stores a
// working session: tasks asked for, each answered after rounds of tool
// calls (files read, commands run) with their results, which are most of
// its bytes; no summaries and nothing compacted. The same every run.
[[nodiscard]] storage::Conversation conversation_of_tool_rounds(int megabytes);

// One benchmark's fastest repetition: real time in the benchmark's unit
// and its counters.
struct Fastest {
  double time = 0;
  std::map<std::string, double> counters;

  [[nodiscard]] double counter(const std::string& name) const {
    const auto it = counters.find(name);
    return it == counters.end() ? 0.0 : it->second;
  }
};
// By benchmark name ("BM_Save/10/real_time").
using Results = std::map<std::string, Fastest>;

// Runs the benchmarks the command line selects, prints `summary` of their
// results after the table, removes the scratch folder; main's status.
int run(int argc, char** argv, const std::function<void(const Results&)>& summary);

}  // namespace corvane::bench
