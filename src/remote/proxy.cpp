/*
 * Carries one browser request to a remote and the remote's reply back. under_r() works out what is
 * asked, resolves the remote's name and calls get() or post_upload(), which pick the transport by
 * the alternative the Client holds. Both transports end in an Upstream, from which
 * upstream_response() builds the answer out of chosen headers and the body. Failures travel as
 * RemoteError values up to under_r(), which turns them into answers. Bodies are pulled: a piece is
 * read from the remote when next() is awaited, so the stream in an answer is still live after
 * under_r() has returned.
 */
#include "remote/proxy.h"

#include <boost/asio/awaitable.hpp>

#include "content/image_cache.h"
#include "net/form.h"
#include "net/http_client.h"
#include "remote/cloud_adapters.h"
#include "remote/op_reply.h"
#include "util/percent.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::remote {

namespace {

constexpr std::string_view kPlain = "text/plain; charset=utf-8";

// Empty pieces are kept: "a//b" gives "a", "", "b", and empty text gives one empty piece, not
// none. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto cut = text.find(at);
    // With no separator left `cut` is npos and substr() takes the whole rest, so the last piece is
    // stored before the return.
    out.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    text.remove_prefix(cut + 1);
  }
}

// A direct response's body; transport failures through the remote's peer.
class DirectBody final : public BodyStream {
 public:
  DirectBody(net::ResponseStream stream, Peer peer) : stream_(std::move(stream)), peer_(std::move(peer)) {}
  runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> next() override {
    auto piece = co_await stream_.next_chunk();
    // The peer is kept beside the stream for this line: a break in mid-body is described in the
    // same terms as a failed connection in direct_send().
    if (!piece) co_return std::unexpected(peer_.classify_http(piece.error()));
    co_return std::move(*piece);
  }

 private:
  net::ResponseStream stream_;
  Peer peer_;
};

// The media type alone, lower case: "text/html" of "Text/HTML; charset=x".
std::string media_type(std::string_view content_type) {
  const auto semi = content_type.find(';');
  // Without a ";" `semi` is npos, and the whole text is taken as the type.
  return util::ascii_lower(util::trim_blanks(content_type.substr(0, semi)));
}

// What a browser may show in place without running anything of it.
bool shown_inline(std::string_view content_type) {
  const std::string type = media_type(content_type);
  if (type == "application/pdf" || type == "text/plain") return true;
  // SVG is left out of the images because an SVG document can carry script.
  return type.starts_with("image/") && type != "image/svg+xml";
}

// `disposition` made an attachment, keeping its parameters (the file name).
std::string as_attachment(std::optional<std::string_view> disposition) {
  if (!disposition) return "attachment";
  const auto semi = disposition->find(';');
  if (semi == std::string_view::npos) return "attachment";
  // Only the word before the first ";" is replaced: "inline; filename=a.png" has it at 6, so ";
  // filename=a.png" is kept behind "attachment".
  return "attachment" + std::string(disposition->substr(semi));
}

// Every answer under "/r/": nothing in it is sniffed into something else,
// and nothing in it runs.
void sandboxed(ProxyResponse& out) {
  // These are appended, not replaced. No duplicate can arise, because upstream_response() does not
  // copy either header from the remote.
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  out.headers.emplace_back("Content-Security-Policy", "sandbox");
}

// Sends a prepared request and splits the outcome in two: no response, or a 401, is an error; any
// other status, 404 and 500 included, is a reply to pass on.
runtime::Awaitable<std::expected<Upstream, RemoteError>> direct_send(const DirectClient& direct, net::Request request) {
  // The remote's Content-Length must describe the bytes passed on: ask for
  // them as stored.
  request.header("Accept-Encoding", "identity");
  auto response = co_await direct.http().stream(std::move(request));
  if (!response) co_return std::unexpected(direct.peer().classify_http(response.error()));
  // A 401 here is about this program's token for the remote. It becomes an error so that the
  // browser gets 502 with an explanation, not a 401 that seems to be about its own token.
  if (response->status() == 401) co_return std::unexpected(RemoteError{RemoteError::Auth{direct.peer().name}});
  Upstream up;
  // Status and headers are taken first, because the response itself is moved into the body two
  // lines on.
  up.status = static_cast<unsigned>(response->status());
  up.headers = response->headers();
  up.body = std::make_unique<DirectBody>(std::move(*response), direct.peer());
  co_return up;
}

// A cloud reply's body; its errors are already the proxy's.
class CloudBodyStream final : public BodyStream {
 public:
  explicit CloudBodyStream(std::unique_ptr<CloudBody> body) : body_(std::move(body)) {}
  runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> next() override {
    co_return co_await body_->next();
  }

 private:
  std::unique_ptr<CloudBody> body_;
};

Upstream cloud_upstream(OpReply reply) {
  Upstream up;
  up.status = reply.status;
  for (auto& [name, value] : reply.headers) up.headers.add(std::move(name), std::move(value));
  up.body = std::make_unique<CloudBodyStream>(std::move(reply.body));
  return up;
}

// The reply whose head comes next on `stream`.
runtime::Awaitable<std::expected<Upstream, RemoteError>> cloud_answer(std::shared_ptr<cloud::CloudStream> stream,
                                                                      std::string label) {
  // The stream is only lent for reading the head and is given away afterwards, since the rest of
  // the reply is built on the same stream.
  auto head = co_await cloud_head(*stream, label);
  if (!head) co_return std::unexpected(std::move(head).error());
  co_return cloud_upstream(from_cloud_headed(std::move(stream), *head));
}

// `device` and `label` are references held across the await, so they must live until it ends. Both
// callers await the call at once and keep the label in their own frame.
runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, RemoteError>> cloud_open(
    const CloudClient& device, cloud::stream::Op op, const std::string& label) {
  auto opened = co_await device.cloud->open(device.device, std::move(op));
  if (!opened) co_return std::unexpected(from_cloud(opened.error(), label));
  co_return std::move(*opened);
}

// A content type goes to the device only when it is plain printable text.
std::string printable_or_empty(const std::optional<std::string>& type) {
  if (!type) return {};
  for (unsigned char c : *type) {
    // One byte outside tab and 0x20 to 0x7e drops the whole type, not just that byte. Non-ASCII
    // text fails as well, its bytes being 0x80 or more. The upload itself goes on with an empty
    // type.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
  }
  return *type;
}

// A send of the upload failed: the device may still have said why.
runtime::Awaitable<std::expected<Upstream, RemoteError>> send_failed(std::shared_ptr<cloud::CloudStream> stream,
                                                                     std::string label, cloud::CloudError error) {
  auto answer = co_await cloud_upload_error(std::move(stream), label, error);
  // An answer obtained here is passed on like any other reply, with its own status; otherwise the
  // browser gets the failure's text.
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return cloud_upstream(std::move(*answer));
}

runtime::Awaitable<std::expected<Upstream, RemoteError>> cloud_get(const Client& client, const GetTarget& target) {
  // std::get throws if the Client holds another alternative; get() comes here only after ruling
  // out a DirectClient.
  const auto& device = std::get<CloudClient>(client.value);
  const std::string label = client.cloud_label();
  cloud::stream::op::Get op;
  if (const auto* image = std::get_if<GetTarget::Image>(&target.value)) {
    op.target = cloud::stream::target::Image{image->id};
  } else {
    const auto& upload = std::get<GetTarget::Upload>(target.value);
    // The conversation travels as raw bytes, the upload's id as text in the form to_string()
    // writes.
    op.target = cloud::stream::target::Upload{upload.convo.bytes(), upload.id.to_string()};
  }
  auto stream = co_await cloud_open(device, op, label);
  if (!stream) co_return std::unexpected(std::move(stream).error());
  co_return co_await cloud_answer(std::move(*stream), label);
}

// Order matters on the stream: the operation opens it, the data messages follow, End closes the
// body, and only then is the answer's head awaited. `upload` is taken by value so that its channel
// lives in this coroutine's frame for as long as pieces arrive.
runtime::Awaitable<std::expected<Upstream, RemoteError>> cloud_upload(const Client& client, UploadRequest upload) {
  const auto& device = std::get<CloudClient>(client.value);
  const std::string label = client.cloud_label();
  cloud::stream::op::Upload op{upload.convo.bytes(), std::move(upload.name), printable_or_empty(upload.content_type),
                               upload.length};
  auto opened = co_await cloud_open(device, std::move(op), label);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  std::shared_ptr<cloud::CloudStream> stream = std::move(*opened);
  // The browser's pieces are gathered into full 64 KiB messages: the
  // device queues a bounded number of messages, not bytes, and the small
  // pieces a browser's body often comes in would overrun that queue.
  std::vector<std::uint8_t> pending;
  bool more = true;
  while (more) {
    // An empty result means the sender is done. The loop then runs once more with `more` false, to
    // send what is still pending.
    auto piece = co_await upload.body.receive();
    more = piece.has_value();
    // A piece can carry an error instead of bytes: the browser's side broke off. The upload is
    // given up without End, so the device is not told that the body is complete.
    if (more && !*piece) co_return std::unexpected(cloud_down(label, piece->error()));
    if (more) pending.insert(pending.end(), (*piece)->begin(), (*piece)->end());
    std::size_t at = 0;
    // While more may come only full chunks leave; at the end the remainder goes too. With 60000
    // bytes pending and a piece of 10000, one message of 65536 is sent and 4464 bytes wait. An
    // empty body sends no data message at all, just End.
    while (pending.size() - at >= cloud::stream::kMaxChunk || (!more && at < pending.size())) {
      const std::size_t n = std::min(cloud::stream::kMaxChunk, pending.size() - at);
      const auto first = pending.begin() + static_cast<std::ptrdiff_t>(at);
      // The message gets its own copy of the bytes, so `pending` can change freely once it is
      // sent.
      cloud::stream::msg::Data data{std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(n))};
      at += n;
      auto sent = co_await stream->send_timed(std::move(data), kReplySendLimit);
      if (!sent) co_return co_await send_failed(stream, label, sent.error());
    }
    // The sent bytes are erased once per piece instead of once per message; `at` marks how far the
    // inner loop has come until then.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }
  auto ended = co_await stream->send_timed(cloud::stream::msg::End{}, kReplySendLimit);
  if (!ended) co_return co_await send_failed(stream, label, ended.error());
  co_return co_await cloud_answer(std::move(stream), label);
}

// POST …/api/uploads?convo=&name=: the conversation (the first "convo"
// that is a UUID) and the file name (the first "name").
std::optional<std::pair<util::Uuid, std::string>> upload_query(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  auto pairs = net::form_decode_pairs(*query);
  if (!pairs) return std::nullopt;
  std::optional<util::Uuid> convo;
  std::optional<std::string> name;
  for (auto& [key, value] : *pairs) {
    if (key == "convo" && !convo) {
      // A value that is no UUID leaves `convo` unset, so a later "convo" can still fill it:
      // "convo=nope&convo={uuid}" yields the second.
      if (auto id = util::Uuid::parse(value)) convo = *id;
    } else if (key == "name" && !name) {
      name = std::move(value);
    }
  }
  // This asks whether the keys were found, not whether the name has text: "name=" passes with an
  // empty name.
  if (!convo || !name) return std::nullopt;
  return std::pair{*convo, std::move(*name)};
}

}  // namespace

// The slash in the prefix keeps out neighbours such as "/run". under_r() relies on this test when
// it drops the first two characters.
bool is_proxy_path(std::string_view path) { return path == "/r" || path.starts_with("/r/"); }

std::optional<std::vector<std::string>> decoded_segments(std::string_view text) {
  std::vector<std::string> out;
  // split() would turn empty text into one empty piece, so it is caught here.
  if (text.empty()) return out;
  for (std::string_view piece : split(text, '/')) {
    // Decoding comes after the split, so an encoded slash stays within its piece and does not
    // start a new one.
    std::string decoded = util::percent_decode(piece);
    if (!util::is_valid_utf8(decoded)) return std::nullopt;
    out.push_back(std::move(decoded));
  }
  return out;
}

std::optional<GetTarget> GetTarget::parse(std::string_view inner) {
  // The exact part counts below do the refusing: a trailing slash adds an empty part, so
  // "images/{id}/" has three and fits neither form.
  const auto parts = split(inner, '/');
  if (parts.size() == 2 && parts[0] == "images" && content::valid_image_id(parts[1])) {
    return GetTarget{Image{std::string(parts[1])}};
  }
  if (parts.size() == 4 && parts[0] == "api" && parts[1] == "uploads") {
    auto convo = util::Uuid::parse(parts[2]);
    auto id = util::Uuid::parse(parts[3]);
    // The parsed values are kept, not the text, so path() writes both ids in one form however the
    // browser spelled them.
    if (convo && id) return GetTarget{Upload{*convo, *id}};
  }
  return std::nullopt;
}

std::string GetTarget::path() const {
  if (const auto* image = std::get_if<Image>(&value)) return "/images/" + image->id;
  const auto& upload = std::get<Upload>(value);
  return "/api/uploads/" + upload.convo.to_string() + "/" + upload.id.to_string();
}

runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> SizedStream::next() {
  // With 5 allowed and pieces "abc" and "def", the first leaves 2, the second is cut to "de" and
  // leaves 0, and the third call ends here.
  if (allowed_ == 0) co_return std::nullopt;
  auto piece = co_await inner_->next();
  // The end or a failure of the inner body is passed on as it is, whatever is left of the
  // allowance.
  if (!piece || !*piece) co_return piece;
  std::string& data = **piece;
  if (data.size() > allowed_) data.resize(static_cast<std::size_t>(allowed_));
  // After the cut the piece is no longer than `allowed_`, so the subtraction cannot wrap below
  // zero.
  allowed_ -= data.size();
  co_return piece;
}

// The first match wins. The view points into `headers` and holds only until they change or the
// response goes.
std::optional<std::string_view> ProxyResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (net::same_header_name(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is gone, so a lone "+" is refused along with empty text.
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap. At the last digit of 18446744073709551615, n
    // is 1844674407370955161 and the bound for digit 5 is the same, so it passes; for digit 6 the
    // bound is one lower and the text is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// `client` and `target` are held by reference across the awaits; under_r() keeps both in its frame
// until the answer is there.
runtime::Awaitable<std::expected<Upstream, RemoteError>> get(const Client& client, const GetTarget& target) {
  const auto* direct = std::get_if<DirectClient>(&client.value);
  if (!direct) co_return co_await cloud_get(client, target);
  co_return co_await direct_send(*direct, direct->request("GET", target.path()));
}

runtime::Awaitable<std::expected<Upstream, RemoteError>> post_upload(const Client& client, UploadRequest upload) {
  const auto* direct = std::get_if<DirectClient>(&client.value);
  if (!direct) co_return co_await cloud_upload(client, std::move(upload));
  // The query is built anew from the parsed values, so other parameters the browser sent do not
  // reach the remote.
  const std::pair<std::string, std::string> query[] = {{"convo", upload.convo.to_string()}, {"name", upload.name}};
  net::Request request = direct->request("POST", "api/uploads?" + net::form_encode(query));
  if (upload.content_type) request.header("Content-Type", *upload.content_type);
  request.stream_body(std::move(upload.body), upload.length);
  co_return co_await direct_send(*direct, std::move(request));
}

ProxyResponse upstream_response(Upstream upstream) {
  ProxyResponse out;
  out.status = upstream.status;
  // This and the other values read from the headers are views into `upstream`, which lives to the
  // end of the function; only its body is moved out. Each value is copied into a string when
  // passed on.
  const auto type = upstream.headers.get("Content-Type");
  if (type) out.headers.emplace_back("Content-Type", std::string(*type));
  // A body still encoded for transfer no longer has the length it names.
  const auto encoding = upstream.headers.get("Content-Encoding");
  const bool plain = !encoding || util::iequals_ascii(util::trim_blanks(*encoding), "identity");
  // A length that does not read as one is no length: the body goes chunked.
  const auto declared = upstream.headers.get("Content-Length");
  const std::optional<std::uint64_t> length = declared && plain ? read_length(*declared) : std::nullopt;
  if (length) out.headers.emplace_back("Content-Length", std::string(*declared));
  if (auto cache = upstream.headers.get("Cache-Control"))
    out.headers.emplace_back("Cache-Control", std::string(*cache));
  const auto disposition = upstream.headers.get("Content-Disposition");
  // A missing type counts as not showable, so such a body goes as an attachment.
  if (type && shown_inline(*type)) {
    if (disposition) out.headers.emplace_back("Content-Disposition", std::string(*disposition));
  } else {
    out.headers.emplace_back("Content-Disposition", as_attachment(disposition));
  }
  sandboxed(out);
  out.stream = std::move(upstream.body);
  // The limit is the number just announced in Content-Length, so the body cannot run past what the
  // browser was told.
  if (length) out.stream = std::make_unique<SizedStream>(std::move(out.stream), *length);
  return out;
}

ProxyResponse failure_response(const RemoteError& error) {
  // Every kind of failure not named below, a rejected token included, stays 502. `stream` is left
  // unset, which makes the text in `body` the answer.
  unsigned status = 502;
  if (std::holds_alternative<RemoteError::Timeout>(error.value)) status = 504;
  if (std::holds_alternative<RemoteError::PayloadTooLarge>(error.value)) status = 413;
  ProxyResponse out;
  out.status = status;
  out.headers.emplace_back("Content-Type", std::string(kPlain));
  sandboxed(out);
  out.body = to_string(error);
  return out;
}

ProxyResponse not_found() {
  ProxyResponse out;
  out.status = 404;
  out.headers.emplace_back("Content-Type", std::string(kPlain));
  sandboxed(out);
  out.body = "not found";
  return out;
}

runtime::Awaitable<ProxyResponse> under_r(std::shared_ptr<const Directory> directory, ProxyRequest request) {
  // `path` and `query` are views into request.target. `request` is a by-value parameter and so
  // part of the coroutine's frame, which keeps them valid across the awaits.
  std::string_view target = request.target;
  const auto mark = target.find('?');
  const std::optional<std::string_view> query =
      mark == std::string_view::npos ? std::nullopt : std::optional(target.substr(mark + 1));
  std::string_view path = target.substr(0, mark);
  if (!is_proxy_path(path)) co_return not_found();
  // "/r" leaves nothing and "/r/" leaves a slash that the next line drops; both end with no pieces
  // and so as 404.
  path.remove_prefix(2);
  if (path.starts_with('/')) path.remove_prefix(1);
  const auto pieces = decoded_segments(path);
  if (!pieces || pieces->empty()) co_return not_found();

  std::optional<GetTarget> get_target;
  std::optional<std::pair<util::Uuid, std::string>> upload;
  if (request.method == "GET" && pieces->size() >= 2) {
    std::string inner;
    // The decoded pieces are joined again before parsing, so "lab/images%2F{id}" asks for the same
    // image as "lab/images/{id}".
    for (std::size_t i = 1; i < pieces->size(); ++i) inner += (i > 1 ? "/" : "") + (*pieces)[i];
    get_target = GetTarget::parse(inner);
    if (!get_target) co_return not_found();
  } else if (request.method == "POST" && pieces->size() == 3 && (*pieces)[1] == "api" && (*pieces)[2] == "uploads") {
    upload = upload_query(query);
    if (!upload) co_return not_found();
  } else {
    co_return not_found();
  }

  const std::string& name = pieces->front();
  // Tested on the decoded name, so "%2e%2e" is caught as well as "..". Everything up to here needs
  // only the request: a malformed one is refused before the directory is asked.
  if (name == "." || name == "..") co_return not_found();
  auto client = co_await directory->resolve(RemoteName::parse(name));
  if (!client) co_return not_found();

  // Starts as an empty success without a body; both branches assign it before it is read.
  std::expected<Upstream, RemoteError> answer;
  if (get_target) {
    answer = co_await get(*client, *get_target);
  } else {
    // For a request without a body the receiver comes from a fresh channel whose sending half is
    // destroyed at the end of this statement, so the upload reads as an empty body instead of
    // waiting.
    UploadRequest up{upload->first, std::move(upload->second), request.content_type,
                     request.content_length ? read_length(*request.content_length) : std::nullopt,
                     request.body ? std::move(*request.body) : runtime::bounded_channel<net::BodyPiece>(1).second};
    answer = co_await post_upload(*client, std::move(up));
  }
  if (!answer) co_return failure_response(answer.error());
  co_return upstream_response(std::move(*answer));
}

}  // namespace corvane::remote
