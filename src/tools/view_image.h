// view_image: shows the model an image file. The file's bytes decide its
// format (PNG, JPEG, GIF, WebP), never its name, and what does not decode
// is refused. An image over the model's byte limit (counted as base64, as
// providers count it) or over 8000 pixels a side is scaled down and
// re-encoded until it fits. The image shown is handed to the image cache
// so chat rows can show it too.
//
// The result text is the image output JSON that the model framework turns
// into tool-result parts:
//   {"parts":[{"type":"text","text":"…"},
//             {"type":"image","data":"<base64>","media_type":"image/png"}],
//    "image_ref":{"id":"…","display_name":"cat.png"}}      (or null)
// Calls may run from any task; decoding runs on the blocking pool.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "content/image_media_type.h"
#include "llm/tool.h"
#include "storage/attachment.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"

namespace corvane::tools {

struct ViewImageArgs {
  std::string path;
};

// Stores the image shown (bytes, type, display name) in the image cache
// and gives its reference, or nothing when it could not be stored. Called
// on the blocking pool.
using ImageSpill = std::function<std::optional<storage::ImageRef>(std::string_view bytes, content::ImageMediaType type,
                                                                  const std::string& name)>;

// The largest image file read, before any scaling.
inline constexpr std::size_t kViewImageMaxFileBytes = 64u << 20;
// The longest side a model is sent.
inline constexpr int kViewImageMaxSide = 8000;

class ViewImageTool final : public llm::Tool {
 public:
  // `byte_limit`: the model's limit on one image, in base64 bytes.
  // Without a spill the result's image_ref is null.
  ViewImageTool(Workspace workspace, std::size_t byte_limit, ImageSpill spill = {})
      : workspace_(std::move(workspace)), byte_limit_(byte_limit), spill_(std::move(spill)) {}

  [[nodiscard]] std::string name() const override { return "view_image"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work, blocking.
  [[nodiscard]] ToolResult run(const ViewImageArgs& args) const;

 private:
  Workspace workspace_;
  std::size_t byte_limit_;
  ImageSpill spill_;
};

}  // namespace corvane::tools
