/*
 * Judges, stores and serves uploads. upload_handler() lets check_upload() turn the request head
 * into either a finished refusal or a plan, passes the body to the store only with a plan, and has
 * upload_outcome() translate the result. serve_handler() goes the other way: it parses both ids,
 * finds the record, opens the file and picks headers through serve_class() and
 * content_disposition(). Text from the client is parsed, sanitised or encoded before it reaches
 * the store or a header.
 */
#include "webserver/upload_handlers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "net/form.h"
#include "state/upload_names.h"
#include "util/json/field_table.h"
#include "util/text.h"
#include "util/utf8.h"
#include "webserver/json_reply.h"

namespace corvane::webserver {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// An empty value passes, so a caller that needs content must check for it.
bool visible_ascii(std::string_view value, bool tab_allowed) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && !(tab_allowed && b == 0x09)) return false;
  }
  return true;
}

bool is_octet_stream(std::optional<std::string_view> content_type) {
  if (!content_type || !visible_ascii(*content_type, true)) return false;
  // Drops parameters, then blanks, then ignores case: "APPLICATION/octet-stream ; charset=x"
  // matches and "application/octet-streams" does not. The character check above sees the whole
  // value, so a stray byte in a parameter refuses it too.
  return util::iequals_ascii(util::trim_blanks(content_type->substr(0, content_type->find(';'))), kOctetStream);
}

// Digits with one optional leading "+", within 64 bits; anything else is no
// declared length at all.
std::optional<std::uint64_t> declared_length(std::optional<std::string_view> value) {
  if (!value || !visible_ascii(*value, false)) return std::nullopt;
  std::string_view digits = *value;
  // std::from_chars accepts no plus sign, so it is removed first. The digit test below then stops
  // "+" and "++5".
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Both tests are needed: "12x" parses as 12 but ends early, and 18446744073709551616 is one more
  // than 64 bits hold. With no result the upload goes on without a declared length.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

bool rfc5987_keeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The percent sign, the apostrophe and the asterisk are left out, since they have a meaning of
  // their own in the extended parameter syntax and must be escaped.
  return std::string_view("!#$&+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos;
}

// The same answer whether the record, its path or the file is missing, so the client cannot tell
// which.
Response not_found() { return with_length(Response::text(404, "not found")); }

}  // namespace

std::expected<UploadQuery, std::string> parse_upload_query(std::string_view query) {
  std::optional<std::string> convo;
  std::optional<std::string> name;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Decoding comes after the split at "&" and "=", so "name=a%26b" gives the one value "a&b".
    // The key is decoded too: "%6Eame" counts as `name`.
    const std::string key = net::form_decode(pair.substr(0, eq));
    // A key without "=" counts as present with an empty value, so "name" alone is not a missing
    // field.
    std::string value = eq == std::string_view::npos ? std::string() : net::form_decode(pair.substr(eq + 1));
    std::optional<std::string>* slot = key == "convo" ? &convo : key == "name" ? &name : nullptr;
    // Other keys leave before the checks below, so repeating them or giving them invalid UTF-8
    // does no harm.
    if (!slot) continue;
    // The optional tells an empty value from none: "name=&name=b" is a duplicate.
    if (*slot) return std::unexpected(fmt::format("duplicate field `{}`", key));
    if (!util::is_valid_utf8(value)) return std::unexpected(fmt::format("{}: invalid UTF-8", key));
    *slot = std::move(value);
  }
  if (!convo) return std::unexpected(std::string("missing field `convo`"));
  if (!name) return std::unexpected(std::string("missing field `name`"));
  // Parsed only once the whole query is read, so a duplicate or missing field is reported ahead of
  // a malformed UUID.
  auto id = util::Uuid::parse(*convo);
  if (!id) return std::unexpected("convo: " + id.error().message);
  return UploadQuery{*id, std::move(*name)};
}

// The order of the checks decides which refusal a request with several problems gets: query, then
// type, then length.
std::variant<Response, UploadPlan> check_upload(const state::UploadStore& store, const UploadRequestHead& head) {
  auto query = parse_upload_query(head.query.value_or(""));
  if (!query) return with_length(Response::text(400, "invalid query: " + query.error()));
  if (!is_octet_stream(head.content_type)) {
    return with_length(json_error(415, "Content-Type must be application/octet-stream"));
  }
  // Sanitised here so that the error text and the store use the same name.
  UploadPlan plan{query->convo, state::sanitize_name(query->name), declared_length(head.content_length)};
  // A length equal to the limit passes: with 1 MB, 1048576 is accepted and 1048577 refused.
  if (plan.declared && *plan.declared > store.limits.max_file_bytes()) {
    return with_length(json_error(413, state::AttachError::too_large(plan.name, store.limits.max_file_mb).message()));
  }
  return plan;
}

Response upload_outcome(const std::expected<storage::Attachment, state::AttachError>& stored) {
  if (stored) return with_length(Response::json(200, util::json::to_text(*stored, util::json::Layout::Compact)));
  const state::AttachError& e = stored.error();
  switch (e.code) {
    // Reached when no usable length was declared, so that the size showed only while the body was
    // being stored.
    case state::AttachError::Code::TooLarge: return with_length(json_error(413, e.message()));
    case state::AttachError::Code::LengthMismatch: return with_length(json_error(400, e.message()));
    default: return with_length(json_error(500, "could not store file: " + e.message()));
  }
}

Response upload_handler(const state::UploadStore& store, const UploadRequestHead& head,
                        const state::UploadStore::Reader& body) {
  auto checked = check_upload(store, head);
  // A refusal returns before `body` is called even once.
  if (auto* refused = std::get_if<Response>(&checked)) return std::move(*refused);
  const auto& plan = std::get<UploadPlan>(checked);
  return upload_outcome(store.store_declared(plan.convo, plan.name, plan.declared, body));
}

// Compares exactly, case included, so "Image/PNG" ends as a download. For the images listed the
// result's content_type is a view of `mime`, so it must not outlive that string; the other results
// view constants.
ServeClass serve_class(std::string_view mime) {
  constexpr std::string_view kPlain = "text/plain; charset=utf-8";
  if (mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" || mime == "image/webp") {
    return {mime, "inline", true};
  }
  if (mime == "application/pdf") return {"application/pdf", "inline", false};
  // Must stand before the text/ prefix test, which would otherwise show HTML inline as plain text.
  if (mime == "text/html") return {kOctetStream, "attachment", true};
  if (mime.starts_with("text/")) return {kPlain, "inline", true};
  for (const std::string_view textual : {"application/json", "application/xml", "application/toml", "application/x-sh",
                                         "application/x-yaml", "application/javascript"}) {
    if (mime == textual) return {kPlain, "inline", true};
  }
  // Unknown types end here, and so does image/svg+xml, which can carry scripts and is therefore
  // not among the images above.
  return {kOctetStream, "attachment", true};
}

std::string content_disposition(std::string_view disposition, std::string_view name) {
  std::string out = fmt::format("{}; filename*=UTF-8''", disposition);
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (rfc5987_keeps(b)) {
      out += c;
    } else {
      // Works on bytes, two upper-case hex digits each, so a character of two UTF-8 bytes becomes
      // two escapes. Line breaks and quotes are escaped as well, so a name cannot end the header
      // early.
      fmt::format_to(std::back_inserter(out), "%{:02X}", b);
    }
  }
  return out;
}

Response serve_handler(const state::UploadStore& store, std::string_view convo_text, std::string_view id_text) {
  // Only parsed UUIDs go on to the store, so a segment such as ".." stops here with a 400.
  const auto convo = util::Uuid::parse(convo_text);
  if (!convo) return with_length(Response::text(400, "invalid path: convo: " + convo.error().message));
  const auto id = util::Uuid::parse(id_text);
  if (!id) return with_length(Response::text(400, "invalid path: id: " + id.error().message));
  const auto attachment = store.find(*convo, *id);
  if (!attachment) return not_found();
  const auto path = store.path(*attachment);
  if (!path) return not_found();
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from waiting on a FIFO.
  util::Fd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the one that is sent.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
  const ServeClass cls = serve_class(attachment->mime);
  Response r;
  r.headers.push_back({"Content-Type", std::string(cls.content_type)});
  // Taken from the record, as is body_length below, so that header and body agree.
  r.headers.push_back({"Content-Length", std::to_string(attachment->size)});
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  // 31536000 seconds are 365 days. Clients may reuse their copy without asking again, so an id
  // must keep standing for the same bytes.
  r.headers.push_back({"Cache-Control", "private, max-age=31536000, immutable"});
  r.headers.push_back({"Content-Disposition", content_disposition(cls.disposition, attachment->name)});
  if (cls.sandbox) r.headers.push_back({"Content-Security-Policy", "sandbox"});
  // Hands the descriptor to the response; otherwise it would be closed on return, before the body
  // is sent.
  r.body_file = std::move(fd);
  r.body_length = attachment->size;
  return r;
}

}  // namespace corvane::webserver
