// The web server's reading of a browser's WebSocket frames (Beast's
// server stream as the socket upgrade sets it up: the upgrade accepted,
// a cap on one message; each message then taken as a socket frame) on any
// bytes after the upgrade, each text then read as an inbound message as
// the socket session reads it. Besides
// not crashing: the bytes cut into pieces anywhere give the same messages
// and the same end as when they come whole; no message passes the cap;
// and a text message is valid UTF-8. The first byte picks the cut and
// whether a small cap holds.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edits.h"
#include "protocol/inbound.h"
#include "util/utf8.h"
#include "webserver/socket_io.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using corvane::fuzz::check;

struct Message {
  bool text = false;
  std::string data;
  bool parsed = false;  // a text that reads as an inbound message
  friend bool operator==(const Message&, const Message&) = default;
};

struct Outcome {
  std::vector<Message> messages;
  beast::error_code end;
  bool broken = false;  // a message the socket session refuses ended it
};

http::request<http::string_body> upgrade_request() {
  http::request<http::string_body> req{http::verb::get, "/ws", 11};
  req.set(http::field::host, "127.0.0.1:7823");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  return req;
}

Outcome read(std::string_view bytes, std::size_t step, std::size_t cap) {
  boost::asio::io_context io;
  beast::test::stream browser(io);
  websocket::stream<beast::test::stream> ws(io);
  ws.next_layer().connect(browser);
  ws.read_message_max(cap);
  Outcome out;
  ws.accept(upgrade_request(), out.end);
  check(!out.end, "the upgrade is refused");
  ws.next_layer().append(bytes);
  ws.next_layer().read_size(step);
  ws.next_layer().close_remote();
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer, out.end);
    if (out.end) break;
    auto frame = corvane::webserver::socket_frame(ws.got_text(), beast::buffers_to_string(buffer.data()));
    if (!frame) {
      out.broken = true;
      break;
    }
    Message m{.text = frame->kind == corvane::webserver::SocketFrame::Kind::Text, .data = std::move(frame->data)};
    check(m.data.size() <= cap, "a message past the cap");
    if (m.text) {
      check(corvane::util::is_valid_utf8(m.data), "a text message that is not UTF-8");
      m.parsed = corvane::protocol::InboundMessage::parse(m.data).has_value();
    }
    out.messages.push_back(std::move(m));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = corvane::fuzz::cut_stream(data, size, 19);
  if (!input) return 0;
  const std::size_t cap = input->small_cap ? 256 : std::size_t{64} << 20;
  const Outcome whole = read(input->bytes, input->bytes.size() + 1, cap);
  const Outcome pieces = read(input->bytes, input->step, cap);
  check(whole.messages == pieces.messages, "pieces change the messages");
  check(whole.end == pieces.end && whole.broken == pieces.broken, "pieces change how the socket ends");
  return 0;
}
