/*
 * Pins the exact results of decode, encode and AnswerIdScanner. describe flattens a decoded text,
 * or its error, into one line; the decode table compares those lines, and the encode test uses
 * them to show that its output reads back. The scanner table goes without decode, since several of
 * its inputs are not valid JSON.
 */
#include "mcp/json_rpc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane::mcp {
namespace {

// One line per message: its kind and members, or the error text.
std::string describe(std::string_view text) {
  auto r = decode(text);
  // decode leaves the context empty, so what follows "error: " is the message alone.
  if (!r) return "error: " + r.error().to_string();
  std::string out;
  for (const Message& m : *r) {
    if (!out.empty()) out += " | ";
    if (const auto* req = std::get_if<Request>(&m)) {
      // dump keeps the quotes of a text id, so "a" and 7 stay distinguishable by type in the
      // expected lines.
      out += "request " + req->id.dump() + " " + req->method + (req->params ? " " + req->params->dump() : "");
    } else if (const auto* note = std::get_if<Notification>(&m)) {
      out += "notification " + note->method + (note->params ? " " + note->params->dump() : "");
    } else {
      const auto& resp = std::get<Response>(m);
      if (const Json* result = std::get_if<Json>(&resp.outcome)) {
        out += "result " + resp.id.dump() + " " + result->dump();
      } else {
        const RpcError& e = std::get<RpcError>(resp.outcome);
        out += "error " + resp.id.dump() + " " + std::to_string(e.code) + " " + e.message +
               (e.data ? " " + e.data->dump() : "");
      }
    }
  }
  return out;
}

// Error texts are compared in full, including the JSON parser's wording and column, so rewording
// either breaks rows here. A row with several defects would show only the first one decode_one
// checks for. In the batch ending in 4, the valid first item is dropped along with the bad one.
TEST(McpJsonRpcDecode, Table) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})", R"(result 1 {"ok":true})"},
      {R"({"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"bad","data":[1]}})",
       "error \"a\" -32602 bad [1]"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "request 7 ping"},
      {R"({"method":"notifications/progress","jsonrpc":"2.0","params":{"p":1}})",
       R"(notification notifications/progress {"p":1})"},
      {R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","id":2,"result":null}])", "notification a | result 2 null"},
      // refused
      {"", "error: not JSON: EOF while parsing a value at line 1 column 0"},
      {"[]", "error: an empty batch"},
      {"3", "error: a message is not a JSON object"},
      {R"({"id":1,"result":{}})", "error: \"jsonrpc\" is not \"2.0\""},
      {R"({"jsonrpc":"1.0","id":1,"result":{}})", "error: \"jsonrpc\" is not \"2.0\""},
      {R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":"x"}})",
       "error: a response must hold exactly one of \"result\" and \"error\""},
      {R"({"jsonrpc":"2.0","id":1})", "error: a response must hold exactly one of \"result\" and \"error\""},
      {R"({"jsonrpc":"2.0","id":1.5,"result":{}})", "error: a response id is neither a text nor an integer"},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
       "error: a response id is neither a text nor an integer"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})", "error: \"error\" has no integer \"code\""},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", "error: \"error\" has no text \"message\""},
      {R"({"jsonrpc":"2.0","method":5})", "error: \"method\" is not a text"},
      {R"({"jsonrpc":"2.0","method":"m","params":"x"})", "error: \"params\" is neither an object nor an array"},
      {R"({"jsonrpc":"2.0","id":{},"method":"m"})", "error: a request id is neither a text nor an integer"},
      {R"({"jsonrpc":"2.0"})", "error: a message has neither \"method\" nor \"id\""},
      {R"([{"jsonrpc":"2.0","method":"a"},4])", "error: a message is not a JSON object"},
      {R"({"jsonrpc":"2.0","id":1,"result":{},"id":2})", "error: not JSON: duplicate field `id` at line 1 column 40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(c.text), c.want);
  }
}

// A peer's message of a hundred thousand keys, in both places keys are
// looked up: the message itself and its result. A key repeated at the end
// is found in either.
TEST(McpJsonRpcDecode, ManyKeys) {
  // Each member ends in a comma, so whatever follows keys must supply another member to keep the
  // JSON valid.
  std::string keys;
  // Once the loop ends, this is both the number of keys and one more than the last key's number.
  // The loop stops at 1 MiB of text, which is about 71 thousand keys.
  std::size_t count = 0;
  while (keys.size() < (1u << 20)) keys += fmt::format(R"("k{}":{},)", count, count), ++count;
  struct Case {
    std::string text, want;  // want: the result's key count, or the error
  };
  // The first case succeeds although k0 and the rest occur in both objects, because duplicates
  // count only within one object; its result has one extra key, "end". The others repeat the first
  // key in the message and the last key in the result. In the format string, four closing braces
  // produce two.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0",)" + keys + R"("id":1,"result":{)" + keys + R"("end":0}})", std::to_string(count + 1)},
      {R"({"jsonrpc":"2.0",)" + keys + R"("id":1,"result":{},"k0":1})", "duplicate field `k0`"},
      {R"({"jsonrpc":"2.0","id":1,"result":{)" + keys + fmt::format(R"("k{}":1}}}})", count - 1),
       fmt::format("duplicate field `k{}`", count - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = decode(c.text);
    if (!r) {
      // Only part of the error is matched, as the reported position depends on the length of the
      // generated text. Should the first case fail to decode, its key count would be sought in the
      // error and the check would fail too.
      EXPECT_NE(r.error().to_string().find(c.want), std::string::npos) << r.error().to_string();
      continue;
    }
    // Asserted rather than expected, because front() below needs an element.
    ASSERT_EQ(r->size(), 1u);
    const auto* resp = std::get_if<Response>(&r->front());
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->id, Json(1));
    const Json& result = std::get<Json>(resp->outcome);
    EXPECT_EQ(std::to_string(result.size()), c.want);
    // Insertion order must survive: k0 was written first, and the final 0 belongs to "end".
    EXPECT_EQ(result.begin().key(), "k0");
    EXPECT_EQ(result.back(), 0);
  }
}

TEST(McpJsonRpcEncode, EachKindReadsBackAndBadTextIsReplaced) {
  const Message messages[] = {
      Request{Json(3), "tools/call", Json{{"name", "echo"}}},
      Notification{"notifications/initialized", std::nullopt},
      Response{Json("s1"), Json::object()},
      Response{Json(9), RpcError{kMethodNotFound, "Method not found", std::nullopt}},
  };
  // Collects the lines separated by commas, so that adding brackets later makes them one batch.
  std::string joined;
  for (const auto& m : messages) {
    const std::string line = encode(m);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    joined += (joined.empty() ? "" : ",") + line;
  }
  // Fixes the member order as well as the content, and shows that absent params and data are left
  // out rather than written as null.
  EXPECT_EQ(joined, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo"}},)"
                    R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                    R"({"jsonrpc":"2.0","id":"s1","result":{}},)"
                    R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})");
  EXPECT_EQ(describe("[" + joined + "]"),
            R"(request 3 tools/call {"name":"echo"} | notification notifications/initialized | result "s1" {} | )"
            R"(error 9 -32601 Method not found)");

  // A lone 0xFF byte is never valid UTF-8. It must come out as EF BF BD, the encoding of U+FFFD,
  // with the "a" before it intact.
  const std::string bad = encode(Request{Json(1), "m", Json{{"text", std::string("a\xff")}}});
  EXPECT_EQ(bad, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{\"text\":\"a\xEF\xBF\xBD\"}}");
}

// Each text fed whole and byte by byte; -1: no id of an answer.
TEST(McpAnswerIdScanner, Table) {
  // As -1 stands for an empty answer, no row can use it as a real id; the negative id is tested
  // with -3 instead.
  struct Case {
    std::string text;
    std::int64_t want;
  };
  // The raw strings are split around "\xff" because escapes are not processed inside them. Nested
  // ids 99 and 5 must lose to the top-level 12, and the value "id" or an escaped quote must not
  // pass for a key. In the 1.5 row the number is captured but then refused as a non-integer.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{"text":"a)"
       "\xff"
       R"("}})",
       7},
      {R"({"result":{"id":99,"list":[1,{"id":5}]},"jsonrpc":"2.0","id":12})", 12},
      {R"({ "id" : -3 , "error" : {"code":1}})", -3},
      {R"({"key":"id","x":"\"id\":4","id":8,"result":"\\"})", 8},
      {"{\"id\":31,\"result\":\"\xc3\x28 not utf-8", 31},  // cut off, id before the cut
      {R"({"id":"s1","result":{}})", -1},                  // a text id is never ours
      {R"({"id":5,"method":"ping"})", -1},                 // a request of the server
      {R"({"method":"notifications/x","params":{"id":4}})", -1},
      {R"([{"id":1,"result":{}}])", -1},  // a batch names no one answer
      {R"({"id":1.5,"result":{}})", -1},
      {R"({"id":null,"error":{}})", -1},
      {"\xff\xfe garbage", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AnswerIdScanner whole;
    whole.feed(c.text);
    AnswerIdScanner bytes;
    // Single bytes put a piece boundary at every position, including inside keys, escapes and
    // numbers, so any state not carried between feed calls shows up as a difference from the whole
    // feed.
    for (char ch : c.text) bytes.feed(std::string_view(&ch, 1));
    EXPECT_EQ(whole.answer_id().value_or(-1), c.want);
    EXPECT_EQ(bytes.answer_id().value_or(-1), c.want);
  }
}

}  // namespace
}  // namespace corvane::mcp
