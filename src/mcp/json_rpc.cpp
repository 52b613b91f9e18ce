/*
 * Turns JSON-RPC text into typed messages and back, and recovers the id from text that cannot be
 * decoded. decode parses the whole text, then hands the single object or each batch item to
 * decode_one; the first bad item fails the whole batch. AnswerIdScanner is separate from that
 * path: it judges one byte at a time and keeps its state between feed calls. Pieces must therefore
 * arrive in order, and a scanner serves one message, as nothing resets it.
 */
#include "mcp/json_rpc.h"

#include <charconv>

#include <fmt/format.h>

#include "util/json/codecs.h"

namespace corvane::mcp {
namespace {

Error protocol(std::string message) { return Error{Error::Code::Protocol, std::move(message), {}, {}}; }

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

// Absent params give an empty optional, which is success; only a present value of the wrong kind
// is an error. A null counts as present and is refused.
std::expected<std::optional<Json>, Error> params_of(const Json& object) {
  const auto it = object.find("params");
  if (it == object.end()) return std::nullopt;
  if (!it->is_object() && !it->is_array())
    return std::unexpected(protocol("\"params\" is neither an object nor an array"));
  return *it;
}

std::expected<RpcError, Error> rpc_error_of(const Json& error) {
  if (!error.is_object()) return std::unexpected(protocol("\"error\" is not an object"));
  const auto code = error.find("code");
  const auto message = error.find("message");
  if (code == error.end() || !code->is_number_integer()) {
    return std::unexpected(protocol("\"error\" has no integer \"code\""));
  }
  if (message == error.end() || !message->is_string()) {
    return std::unexpected(protocol("\"error\" has no text \"message\""));
  }
  RpcError out{code->get<std::int64_t>(), message->get<std::string>(), std::nullopt};
  if (const auto data = error.find("data"); data != error.end()) out.data = *data;
  return out;
}

// The presence of "method" picks the kind: with an "id" it is a request, without one a
// notification. Only a message lacking "method" is read as a response, so a "result" beside a
// "method" is ignored.
std::expected<Message, Error> decode_one(const Json& doc) {
  if (!doc.is_object()) return std::unexpected(protocol("a message is not a JSON object"));
  const auto version = doc.find("jsonrpc");
  if (version == doc.end() || *version != "2.0") return std::unexpected(protocol("\"jsonrpc\" is not \"2.0\""));
  const auto id = doc.find("id");
  if (const auto method = doc.find("method"); method != doc.end()) {
    if (!method->is_string()) return std::unexpected(protocol("\"method\" is not a text"));
    auto params = params_of(doc);
    if (!params) return std::unexpected(std::move(params).error());
    if (id == doc.end()) return Notification{method->get<std::string>(), std::move(*params)};
    if (!valid_id(*id)) return std::unexpected(protocol("a request id is neither a text nor an integer"));
    return Request{*id, method->get<std::string>(), std::move(*params)};
  }
  if (id == doc.end()) return std::unexpected(protocol("a message has neither \"method\" nor \"id\""));
  if (!valid_id(*id)) return std::unexpected(protocol("a response id is neither a text nor an integer"));
  const auto result = doc.find("result");
  const auto error = doc.find("error");
  // Equal when both are absent or both present, the two refused cases. Presence is what counts,
  // not the value, so "result":null is a valid result.
  if ((result == doc.end()) == (error == doc.end())) {
    return std::unexpected(protocol("a response must hold exactly one of \"result\" and \"error\""));
  }
  if (result != doc.end()) return Response{*id, *result};
  auto rpc = rpc_error_of(*error);
  if (!rpc) return std::unexpected(std::move(rpc).error());
  return Response{*id, std::move(*rpc)};
}

}  // namespace

// The ordered Json type writes members in the order they are inserted here, and the encode test
// compares that exact text.
std::string encode(const Message& message) {
  Json doc = Json::object();
  doc["jsonrpc"] = "2.0";
  std::visit(
      [&doc](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Request>) {
          doc["id"] = m.id;
          doc["method"] = m.method;
          if (m.params) doc["params"] = *m.params;
        } else if constexpr (std::is_same_v<T, Notification>) {
          doc["method"] = m.method;
          if (m.params) doc["params"] = *m.params;
        } else {
          doc["id"] = m.id;
          if (const Json* result = std::get_if<Json>(&m.outcome)) {
            doc["result"] = *result;
          } else {
            const RpcError& e = std::get<RpcError>(m.outcome);
            Json error = {{"code", e.code}, {"message", e.message}};
            if (e.data) error["data"] = *e.data;
            doc["error"] = std::move(error);
          }
        }
      },
      message);
  // The default error handler would throw on invalid UTF-8, while replace writes U+FFFD in its
  // place. Indent -1 adds no line breaks, and line feeds inside texts come out escaped, so the
  // output stays on one line.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::vector<Message>, Error> decode(std::string_view text) {
  auto doc = util::json::parse_document(text);
  if (!doc) return std::unexpected(protocol("not JSON: " + doc.error().to_string()));
  std::vector<Message> out;
  if (!doc->is_array()) {
    auto one = decode_one(*doc);
    if (!one) return std::unexpected(std::move(one).error());
    out.push_back(std::move(*one));
    return out;
  }
  if (doc->empty()) return std::unexpected(protocol("an empty batch"));
  for (const Json& item : *doc) {
    auto one = decode_one(item);
    if (!one) return std::unexpected(std::move(one).error());
    out.push_back(std::move(*one));
  }
  return out;
}

namespace {

// An id this long is no id of ours.
constexpr std::size_t kMaxKeyBytes = 16;
// The longest 64-bit value, -9223372036854775808, takes exactly 20 bytes.
constexpr std::size_t kMaxNumberBytes = 20;

// The whole text must be one integer in range. For "1.5" from_chars stops at the point, short of
// the end, so the result is empty rather than 1.
std::optional<std::int64_t> parse_id(const std::string& digits) {
  if (digits.empty() || digits.size() > kMaxNumberBytes) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

void AnswerIdScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (capture_ == Capture::Key) {
          capture_ = Capture::None;
          after_key_ = true;
          continue;
        }
      }
      // Growth stops one byte past the cap, which bounds memory on a huge key; a key cut there is
      // already too long to equal "id" or "method".
      if (capture_ == Capture::Key && key_.size() <= kMaxKeyBytes) key_ += c;
      continue;
    }
    if (capture_ == Capture::Number) {
      if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
        // Up to 21 bytes are kept, one more than parse_id accepts, so an over-long number is
        // refused instead of being read from its first 20 digits.
        if (number_.size() <= kMaxNumberBytes) number_ += c;
        continue;
      }
      // The byte that ends a number still goes through the switch below: in "7," the comma must
      // set expect_key_, and in "7}" the brace must lower depth_.
      capture_ = Capture::None;
      id_ = parse_id(number_);
    }
    // Taken before the switch changes depth_. Depth 1 is inside the outermost bracket, so the id
    // in [{"id":1}] sits at depth 2 and is not seen.
    const bool top = depth_ == 1;
    switch (c) {
      case '"':
        in_string_ = true;
        if (top && expect_key_) {
          expect_key_ = false;
          capture_ = Capture::Key;
          key_.clear();
        }
        id_value_ = false;  // a text id is none of ours
        break;
      case '{':
      case '[':
        // Only an outermost object starts with a key.
        if (depth_ == 0 && c == '{') expect_key_ = true;
        id_value_ = false;
        ++depth_;
        break;
      case '}':
      case ']': --depth_; break;
      case ':':
        // Only the colon settles that the captured text was a key, so a value such as "key":"id"
        // does not set id_value_.
        if (top && after_key_) {
          after_key_ = false;
          id_value_ = key_ == "id";
          has_id_ = has_id_ || id_value_;
          has_method_ = has_method_ || key_ == "method";
        }
        break;
      case ',':
        if (top) expect_key_ = true;
        break;
      case ' ':
      case '\t':
      case '\r':
      case '\n': break;
      default:
        if (top && id_value_ && (c == '-' || (c >= '0' && c <= '9'))) {
          capture_ = Capture::Number;
          number_.assign(1, c);
          id_.reset();
        }
        // Any other value uses up the id's place: the "n" of null clears the flag, so nothing
        // later is taken for the id.
        id_value_ = false;
        break;
    }
  }
}

// Ask once the message has been fed as far as it goes, since a "method" arriving after the id
// turns the answer back to empty. A number still being captured when input stops is parsed here,
// because no later byte closed it.
std::optional<std::int64_t> AnswerIdScanner::answer_id() const {
  if (has_method_ || !has_id_) return std::nullopt;
  if (capture_ == Capture::Number) return parse_id(number_);
  return id_;
}

// The code goes into both the message text and rpc_code, so a caller can branch on it without
// parsing text.
Error server_error(const RpcError& error) {
  return Error{Error::Code::Server, fmt::format("MCP error {}: {}", error.code, error.message), {}, error.code};
}

}  // namespace corvane::mcp
