// doc_index: puts a file, or the files of a folder, into the profile's
// vector database, so that doc_search finds them later. The path must lie
// inside the working directory (after symbolic links are followed), like
// every file a folder walk reaches: the tool sends file text to the
// embeddings endpoint and into a database that may be committed.
//
// Threads: calls may run from any task; files are indexed one after
// another, each under the database's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"
#include "vector/metadata.h"

namespace corvane::vector {
class VectorStore;
}

namespace corvane::tools {

struct DocIndexArgs {
  std::string path;
  std::optional<bool> recursive;
  vector::MetadataMap metadata;
};

class DocIndexTool final : public llm::Tool {
 public:
  DocIndexTool(Workspace workspace, std::shared_ptr<const vector::VectorStore> store)
      : workspace_(std::move(workspace)), store_(std::move(store)) {}

  [[nodiscard]] std::string name() const override { return "doc_index"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  // "Indexed {} file(s), updated {}, skipped {} (unchanged), {} unsupported.
  // {} chunk(s) written. → {database}"
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

 private:
  Workspace workspace_;
  std::shared_ptr<const vector::VectorStore> store_;
};

}  // namespace corvane::tools
