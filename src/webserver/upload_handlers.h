// The upload routes over plain request facts: POST "/api/uploads" streams
// a body into a conversation's upload store and answers the attachment
// record; GET "/api/uploads/{convo}/{id}" answers a stored file with
// caching, disposition and sandbox headers chosen by its media type. The
// routes check no token (the server's token rule guards them) and keep no
// state: each call works on a copy of the store.
//
// An upload is judged in two steps so the server can refuse it before
// reading the body: check_upload() on the request head (query, content
// type, declared length against the limit), then the body goes into the
// store (UploadWriter piece by piece, or store_declared with a reader),
// and upload_outcome() makes the answer. A body cut off mid-way leaves no
// staging file: the writer removes it when dropped.
//
// Blocking file-system calls; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "state/attach_error.h"
#include "state/upload_store.h"
#include "storage/attachment.h"
#include "webserver/http_message.h"

namespace corvane::webserver {

// What the upload route reads of a request's head.
struct UploadRequestHead {
  std::optional<std::string_view> query;  // the target after "?"
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> content_length;
};

struct UploadQuery {
  util::Uuid convo;
  std::string name;  // as the client offered it
};

// The form-encoded query ("+" a blank, percent escapes decoded): `convo`
// (a UUID) and `name`, each exactly once; other keys are ignored. The
// error names the key: "missing field `name`", "duplicate field `convo`",
// "convo: " and the UUID parser's complaint.
[[nodiscard]] std::expected<UploadQuery, std::string> parse_upload_query(std::string_view query);

// An upload the head allows: where it goes and how long it says it is.
struct UploadPlan {
  util::Uuid convo;
  std::string name;  // sanitised
  std::optional<std::uint64_t> declared;
};

// 400 for an unreadable query, 415 unless the body is declared
// application/octet-stream, 413 when the declared length is over the
// limit (nothing read, nothing created); else the plan.
[[nodiscard]] std::variant<Response, UploadPlan> check_upload(const state::UploadStore& store,
                                                              const UploadRequestHead& head);

// 200 with the attachment as compact JSON, 413 for TooLarge, 400 for
// LengthMismatch, 500 "could not store file: {}" for anything else.
[[nodiscard]] Response upload_outcome(const std::expected<storage::Attachment, state::AttachError>& stored);

// The whole upload with a body reader: check, store, answer.
[[nodiscard]] Response upload_handler(const state::UploadStore& store, const UploadRequestHead& head,
                                      const state::UploadStore::Reader& body);

struct ServeClass {
  std::string_view content_type;
  std::string_view disposition;  // "inline" or "attachment"
  bool sandbox = true;           // sends Content-Security-Policy "sandbox"
  [[nodiscard]] bool operator==(const ServeClass&) const = default;
};

// Raster images and PDF inline, text-like types inline as plain text,
// HTML, SVG and everything else as a download; all but PDF sandboxed.
[[nodiscard]] ServeClass serve_class(std::string_view mime);

// `disposition`; filename*=UTF-8''<name percent-encoded after RFC 5987>.
[[nodiscard]] std::string content_disposition(std::string_view disposition, std::string_view name);

// GET "/api/uploads/{convo}/{id}" with the two path segments as decoded:
// 400 when either is no UUID, 404 "not found" for an unknown upload or a
// file that cannot be opened, else 200 with the open file as the body.
[[nodiscard]] Response serve_handler(const state::UploadStore& store, std::string_view convo, std::string_view id);

}  // namespace corvane::webserver
