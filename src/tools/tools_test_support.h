// Shared by the tools' tests: a runtime to run tool calls on (the blocking
// pool included), a temporary folder as the workspace, and a short-hand for
// results.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "llm/tool.h"
#include "runtime/test_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"
#include "util/utf8.h"

namespace corvane::test {

// The result text, or "error: " and the error text: the two ways a call
// can end, told apart in one string for table tests.
inline std::string outcome(const tools::ToolResult& r) { return r ? *r : "error: " + r.error().message; }

class ToolTest : public RuntimeTest {
 protected:
  ToolTest() : RuntimeTest(/*blocking_threads=*/2) {}

  // Calls the tool as the agent does, with the model's argument text, and
  // checks that whatever comes back is valid UTF-8 (it goes into JSON).
  std::string call(llm::Tool& tool, std::string arguments) {
    const std::string text = outcome(run(tool.call(std::move(arguments))));
    EXPECT_TRUE(util::is_valid_utf8(text)) << text;
    return text;
  }

  [[nodiscard]] tools::Workspace workspace() const { return tools::Workspace(dir_.path()); }
  [[nodiscard]] std::filesystem::path path(std::string_view name) const {
    return dir_ / std::filesystem::path(std::string(name));
  }
  // The path as the tools show it.
  [[nodiscard]] std::string shown(std::string_view name) const { return path(name).string(); }

  test::TempDir dir_;
};

}  // namespace corvane::test
