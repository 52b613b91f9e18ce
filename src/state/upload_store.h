// Where a session's uploads are kept, the limits frontends upload under,
// and how a stored attachment is found again: its file, the note that
// tells the model about it, and the removal of a conversation's files.
// Writing uploads comes with the upload routes.
//
// Layout under the root: <conversation id>/<attachment id>/<file name>.
// Attachment records come back from conversation files and from clients,
// so a record's name is trusted only when it is one plain path component,
// and a file is read only when it really lies inside the root.
//
// Plain value; any thread. path() and model_note() only compute; read()
// and remove_conversation() are blocking file-system calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "config/settings/uploads_config.h"
#include "storage/attachment.h"
#include "util/error.h"
#include "util/paths.h"
#include "util/uuid.h"

namespace corvane::state {

struct UploadStore {
  std::filesystem::path root;
  config::UploadsConfig limits;  // 50 MB per file, 10 files per message by default

  // The per-user uploads folder with the default limits.
  [[nodiscard]] static UploadStore in_default_root() { return UploadStore{util::uploads_root(), {}}; }

  [[nodiscard]] std::filesystem::path conversation_dir(const util::Uuid& convo) const;
  // The attachment's stored file; none when its name is not a single plain
  // component (empty, ".", "..", or holding "/", "\" or NUL).
  [[nodiscard]] std::optional<std::filesystem::path> path(const storage::Attachment& attachment) const;
  // The stored file's bytes, at most the per-file upload limit. Refused: a
  // name path() refuses, a file whose folders lead outside the root, a
  // symbolic link, anything but a regular file.
  [[nodiscard]] std::expected<std::string, util::Error> read(const storage::Attachment& attachment) const;
  // Removes the conversation's folder with everything in it. A missing
  // folder is no failure; any other failure is logged as a warning.
  void remove_conversation(const util::Uuid& convo) const;

  [[nodiscard]] bool operator==(const UploadStore&) const = default;
};

// "512 B", "1.5 KB", "1024.0 KB", ... up to "PB".
[[nodiscard]] std::string format_upload_size(std::uint64_t bytes);

// The note that tells the model which files came with a message, so that
// its file tools can read them: empty without attachments, else the line
// "[Attached files — read them with your file tools]" and one line
// "- {name} ({mime}, {size}): {stored path}" per attachment, joined by
// line feeds, none at the end.
[[nodiscard]] std::string model_note(const UploadStore& uploads, std::span<const storage::Attachment> attachments);

}  // namespace corvane::state
