// Staging the files a message comes with: uploads named by id, and the
// "[img:…]" tokens of its text (a local image file, or an http(s) URL that
// is downloaded), each stored in the conversation's upload store. The event
// loop runs it in a task of its own, so a slow download never holds up a
// stop or any other action.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "runtime/awaitable.h"
#include "state/upload_names.h"
#include "state/upload_store.h"
#include "storage/attachment.h"
#include "util/uuid.h"

namespace corvane::agent {

struct StageRequest {
  util::Uuid convo;
  std::filesystem::path cwd;  // relative tokens start here
  std::vector<util::Uuid> upload_ids;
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

// Stages into the session's upload store (<root>/<conversation>/<id>/<name>,
// written under a staging folder and moved into place). A local token must
// name an image file, judged by its first bytes; a URL is fetched with the
// HTTP client's limits (60 seconds, the per-file size as the body cap) and
// must be an image too. Errors are the texts shown after "❌ ".
class UploadStager final : public AttachmentStager {
 public:
  // Downloads go through `http`, the program's client.
  UploadStager(state::UploadStore uploads, net::HttpClient http);

  runtime::Awaitable<std::expected<std::vector<storage::Attachment>, std::string>> collect(
      StageRequest request) override;

 private:
  state::UploadStore uploads_;
  net::HttpClient http_;
};

// The names and paths of attached files are the upload store's.
using state::resolve_path;
using state::sanitize_name;
using state::url_base_name;

}  // namespace corvane::agent
