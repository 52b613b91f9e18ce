// Shared by the tools' tests: a runtime to run tool calls on (the blocking
// pool included), a temporary folder as the workspace, and short-hands for
// files and results.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "llm/tool.h"
#include "runtime/runtime.h"
#include "testing/temp_dir.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"
#include "util/utf8.h"

namespace corvane::tools::testing {

// The result text, or "error: " and the error text: the two ways a call
// can end, told apart in one string for table tests.
inline std::string outcome(const ToolResult& r) { return r ? *r : "error: " + r.error().message; }

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ToolTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    auto r = rt_.block_on(std::move(op));
    if (!r) throw std::runtime_error("the test task ended early: " + r.error().message);
    return std::move(*r);
  }

  // Calls the tool as the agent does, with the model's argument text, and
  // checks that whatever comes back is valid UTF-8 (it goes into JSON).
  std::string call(llm::Tool& tool, std::string arguments) {
    const std::string text = outcome(run(tool.call(std::move(arguments))));
    EXPECT_TRUE(util::is_valid_utf8(text)) << text;
    return text;
  }

  [[nodiscard]] Workspace workspace() const { return Workspace(dir_.path()); }
  [[nodiscard]] std::filesystem::path path(std::string_view name) const { return dir_ / std::filesystem::path(std::string(name)); }
  // The path as the tools show it.
  [[nodiscard]] std::string shown(std::string_view name) const { return path(name).string(); }

  test::TempDir dir_;
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
};

}  // namespace corvane::tools::testing
