// Where a session's uploads are kept, the limits frontends upload under,
// how a file is stored, and how a stored attachment is found again: its
// file, the note that tells the model about it, and the removal of a
// conversation's files.
//
// Layout under the root: <conversation id>/<attachment id>/<file name>,
// folders 0700 and files 0600 (uploads are private). A file is written in
// a staging folder <conversation id>/.<attachment id>.staging that one
// rename turns into the id folder, so no reader ever sees half a file; a
// write that fails or is abandoned (a client gone mid-upload) removes its
// staging folder. There is no metadata file: a record is described again
// from the stored file whenever it is needed.
// Attachment records come back from conversation files and from clients,
// so a record's name is trusted only when it is one plain path component,
// and a file is read only when it really lies inside the root.
//
// Plain value; any thread. path() and model_note() only compute; the rest
// are blocking file-system calls (run them on the blocking pool).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "config/settings/uploads_config.h"
#include "state/attach_error.h"
#include "storage/attachment.h"
#include "util/error.h"
#include "util/file.h"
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
  // The stored upload `id` of `convo`: its id folder must hold exactly one
  // entry, a regular file (not a link). Every problem is an absence.
  [[nodiscard]] std::optional<storage::Attachment> find(const util::Uuid& convo, const util::Uuid& id) const;

  // Reads up to `buffer.size()` bytes into it; 0 at the end; an error text
  // when the source failed (a body cut off, a download broken).
  using Reader = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;
  // Stores what `reader` gives as a new attachment named
  // sanitize_name(name), reading at most limits.max_file_bytes() + 1 bytes. With a
  // declared length, a body of another length is refused. Nothing is left
  // behind on failure but, maybe, an empty conversation folder.
  [[nodiscard]] std::expected<storage::Attachment, AttachError> store_declared(const util::Uuid& convo,
                                                                               std::string_view name,
                                                                               std::optional<std::uint64_t> declared,
                                                                               const Reader& reader) const;
  [[nodiscard]] std::expected<storage::Attachment, AttachError> store(const util::Uuid& convo, std::string_view name,
                                                                      const Reader& reader) const {
    return store_declared(convo, name, std::nullopt, reader);
  }

  [[nodiscard]] bool operator==(const UploadStore&) const = default;
};

// One upload being written, for a caller that gets the bytes in pieces
// (a request body read from a socket): open(), write() each piece as it
// arrives, finish(). Dropped before finish() succeeds, it removes its
// staging folder with the partial file. Move-only; one thread at a time.
class UploadWriter {
 public:
  // Makes the conversation folder and a fresh staging folder with an empty
  // file named sanitize_name(name) in it.
  [[nodiscard]] static std::expected<UploadWriter, AttachError> open(const UploadStore& store, const util::Uuid& convo,
                                                                     std::string_view name,
                                                                     std::optional<std::uint64_t> declared);
  UploadWriter(UploadWriter&& other) noexcept;
  UploadWriter& operator=(UploadWriter&&) = delete;
  UploadWriter(const UploadWriter&) = delete;
  ~UploadWriter();

  // Appends a piece. Past the store's limit the write fails with TooLarge
  // (and the caller stops reading); after any failure the writer is spent.
  [[nodiscard]] std::expected<void, AttachError> write(std::string_view piece);
  // Checks the length, describes the file and moves it into place.
  [[nodiscard]] std::expected<storage::Attachment, AttachError> finish();
  // How many more bytes a caller should read at most: one past the limit,
  // so a body over it shows without reading it to its end.
  [[nodiscard]] std::uint64_t room() const;
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  UploadWriter() = default;
  void discard() noexcept;

  std::filesystem::path conversation_dir_;
  std::filesystem::path staging_;  // empty once disarmed
  std::string name_;
  util::Uuid convo_;
  util::Uuid id_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t limit_ = 0;
  std::uint32_t max_mb_ = 0;
  std::uint64_t written_ = 0;
  util::Fd fd_;
};

// Describes a stored file as an attachment of `convo` with `id`: an image
// when its first bytes are a PNG, JPEG, GIF or WebP signature and it is
// at most 10 MiB, otherwise a file typed by its extension
// ("application/octet-stream" for one the table does not know).
[[nodiscard]] std::expected<storage::Attachment, util::Error> describe(const std::filesystem::path& file,
                                                                       const util::Uuid& convo, const util::Uuid& id);

// "512 B", "1.5 KB", "1024.0 KB", ... up to "PB".
[[nodiscard]] std::string format_upload_size(std::uint64_t bytes);

// The note that tells the model which files came with a message, so that
// its file tools can read them: empty without attachments, else the line
// "[Attached files — read them with your file tools]" and one line
// "- {name} ({mime}, {size}): {stored path}" per attachment, joined by
// line feeds, none at the end.
[[nodiscard]] std::string model_note(const UploadStore& uploads, std::span<const storage::Attachment> attachments);

}  // namespace corvane::state
