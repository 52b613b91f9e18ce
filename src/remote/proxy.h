// The routes under "/r/": the browser fetches a file of another machine's
// conversation, or uploads one, through this program. "/r/{remote}/{inner
// path}" names the remote (a remote profile, or "profile@slug" for a cloud
// device) and what is asked of it; each piece of the path is
// percent-decoded on its own. Three requests pass, all else is 404 "not
// found":
//   GET  /r/{remote}/images/{image id}
//   GET  /r/{remote}/api/uploads/{convo}/{upload id}   (both UUIDs)
//   POST /r/{remote}/api/uploads?convo={uuid}&name={file name}
// A remote that does not resolve is 404 as well; a failure to reach it is
// 504 (time-out), 413 (over the device's upload limit) or 502 with the
// failure's text.
//
// What comes back passes through with its status and four of its headers
// (Content-Type, Content-Length, Cache-Control, Content-Disposition), and
// always with "X-Content-Type-Options: nosniff" and
// "Content-Security-Policy: sandbox": the file comes from another machine
// but is served on this origin, which holds the access token's rights, so
// it must never run script here. Only images (not SVG), PDF and plain text
// are shown inline; anything else is sent as an attachment. A body longer
// than its Content-Length is cut at that length.
//
// The web server puts these routes behind the access token and hands a
// request to under_r() with its body as a channel of pieces; nothing here
// knows the server's HTTP library. Bodies pass piece by piece both ways,
// never gathered.
//
// Threads: any; under_r() runs on the caller's task and keeps no state
// between requests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/headers.h"
#include "net/request.h"
#include "remote/directory.h"
#include "remote/remote_error.h"
#include "runtime/awaitable.h"
#include "runtime/mpsc.h"
#include "util/uuid.h"

namespace corvane::remote {

// Whether the server routes `path` here: "/r", "/r/" and everything below.
[[nodiscard]] bool is_proxy_path(std::string_view path);

// The text after "/r/" split at every "/", each piece percent-decoded on
// its own ("%" without two hex digits and "+" stay as they are); none when
// a piece is not UTF-8 once decoded. Empty text gives no pieces.
[[nodiscard]] std::optional<std::vector<std::string>> decoded_segments(std::string_view text);

// What an inner GET path asks for.
struct GetTarget {
  struct Image {
    std::string id;
  };
  struct Upload {
    util::Uuid convo;
    util::Uuid id;
  };
  std::variant<Image, Upload> value;

  // "images/{valid image id}" or "api/uploads/{uuid}/{uuid}" (any UUID
  // form), nothing else.
  [[nodiscard]] static std::optional<GetTarget> parse(std::string_view inner);
  // The path on the remote: "/images/{id}", "/api/uploads/{convo}/{id}".
  [[nodiscard]] std::string path() const;
};

// A body passed on as it comes, piece by piece: the next piece, none at
// its end, or why it broke off. One reader at a time.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  [[nodiscard]] virtual runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> next() = 0;
};

// At most `allowed` bytes of `inner`: the piece that crosses the limit is
// cut there, and once the limit is reached the body ends without reading
// `inner` further.
class SizedStream final : public BodyStream {
 public:
  SizedStream(std::unique_ptr<BodyStream> inner, std::uint64_t allowed) : inner_(std::move(inner)), allowed_(allowed) {}
  [[nodiscard]] runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> next() override;

 private:
  std::unique_ptr<BodyStream> inner_;
  std::uint64_t allowed_;
};

// The remote's answer to one proxied request, whichever way it came.
struct Upstream {
  unsigned status = 0;
  net::Headers headers;
  std::unique_ptr<BodyStream> body;  // never null
};

// An upload to pass on.
struct UploadRequest {
  util::Uuid convo;
  std::string name;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> length;  // the browser's readable Content-Length
  runtime::Receiver<net::BodyPiece> body;
};

// One request as the web server hands it over.
struct ProxyRequest {
  std::string method;  // "GET", as sent
  std::string target;  // path and query as sent; the path starts with "/r"
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;  // the header's text
  // The request's body as it arrives; none for a request without one.
  std::optional<runtime::Receiver<net::BodyPiece>> body;
};

// The answer for the browser: `stream` when set is the body, else `body`.
struct ProxyResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  std::unique_ptr<BodyStream> stream;

  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// An unsigned decimal as a Content-Length is read: an optional leading
// "+", then digits only, within 64 bits.
[[nodiscard]] std::optional<std::uint64_t> read_length(std::string_view text);

// The GET and the upload against one resolved remote. The transport is
// this one seam: a direct remote over HTTP(S) with its cookie; a cloud
// device over a stream opened through Cloud Mode, the upload's body sent
// in pieces of at most 64 KiB as it arrives.
[[nodiscard]] runtime::Awaitable<std::expected<Upstream, RemoteError>> get(const Client& client,
                                                                           const GetTarget& target);
[[nodiscard]] runtime::Awaitable<std::expected<Upstream, RemoteError>> post_upload(const Client& client,
                                                                                   UploadRequest upload);

[[nodiscard]] ProxyResponse upstream_response(Upstream upstream);
[[nodiscard]] ProxyResponse failure_response(const RemoteError& error);
// 404 "not found".
[[nodiscard]] ProxyResponse not_found();

// The whole route: never fails, every outcome is an answer. The
// directory must outlive the answer's body.
[[nodiscard]] runtime::Awaitable<ProxyResponse> under_r(std::shared_ptr<const Directory> directory,
                                                        ProxyRequest request);

}  // namespace corvane::remote
