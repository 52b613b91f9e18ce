// Staging the files a message comes with: uploads named by id, and the
// "[img:…]" tokens of its text (a local image file, or an http(s) URL that
// is downloaded), each stored in the conversation's upload store. The event
// loop runs it in a task of its own, so a slow download never holds up a
// stop or any other action.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/awaitable.h"
#include "storage/attachment.h"
#include "util/uuid.h"

namespace corvane::agent {

struct StageRequest {
  util::Uuid convo;
  std::filesystem::path cwd;  // relative tokens start here
  std::vector<std::string> upload_ids;
  std::vector<std::string> tokens;
};

class AttachmentStager {
 public:
  virtual ~AttachmentStager() = default;
  // The attachments of the ids, then of the tokens, in order; or the text
  // of the first failure.
  virtual runtime::Awaitable<std::expected<std::vector<storage::Attachment>, std::string>> collect(
      StageRequest request) = 0;
};

}  // namespace corvane::agent
