// doc_search: semantic search over what doc_index put into the profile's
// vector database: the query is embedded, a database inside a git work
// tree is first brought in step with it, and the nearest chunks come back
// with their file, chunk number, score and user metadata.
//
// Threads: calls may run from any task; a search holds the database's
// lock, so searches of one database run one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"
#include "vector/metadata.h"

namespace corvane::vector {
class VectorStore;
}

namespace corvane::tools {

struct DocSearchArgs {
  std::string query;
  std::optional<std::uint64_t> k;
};

class DocSearchTool final : public llm::Tool {
 public:
  DocSearchTool(std::filesystem::path cwd, std::shared_ptr<const vector::VectorStore> store)
      : cwd_(std::move(cwd)), store_(std::move(store)) {}

  [[nodiscard]] std::string name() const override { return "doc_search"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

 private:
  std::filesystem::path cwd_;
  std::shared_ptr<const vector::VectorStore> store_;
};

// 5 when absent, else clamped to 1..50.
[[nodiscard]] std::size_t effective_k(std::optional<std::uint64_t> k);
// " [key=value, ...]" sorted, strings without quotes; "" for no metadata.
[[nodiscard]] std::string format_metadata(const vector::MetadataMap& metadata);

}  // namespace corvane::tools
