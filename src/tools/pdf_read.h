// pdf_read: the text of a PDF file, page by page, through poppler. PDFs
// are often hostile or broken: the file size is capped, parsing runs on
// the blocking pool, and a file poppler cannot open is a result text.
// Calls may run from any task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"

namespace corvane::tools {

struct PdfReadArgs {
  std::string path;
  std::optional<std::uint32_t> first_page = {};  // 1-based; default 1
  std::optional<std::uint32_t> last_page = {};   // inclusive; default the last page
};

inline constexpr std::size_t kPdfMaxFileBytes = 64u << 20;
// What one call shows at most; the text then says where to go on.
inline constexpr std::size_t kPdfMaxOutputBytes = 256u << 10;
inline constexpr std::uint32_t kPdfMaxPagesPerCall = 500;

class PdfReadTool final : public llm::Tool {
 public:
  explicit PdfReadTool(Workspace workspace) : workspace_(std::move(workspace)) {}

  [[nodiscard]] std::string name() const override { return "pdf_read"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work, blocking: each page as "--- page {i} of {n} ---" and
  // its text.
  [[nodiscard]] ToolResult run(const PdfReadArgs& args) const;

 private:
  Workspace workspace_;
};

}  // namespace corvane::tools
