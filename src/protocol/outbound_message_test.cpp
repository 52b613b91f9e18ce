#include "protocol/outbound_message.h"

#include <gtest/gtest.h>

#include <memory>

#include "ui/app_state.h"

namespace corvane::protocol {
namespace {

using M = OutboundMessage;

ui::SharedAppState snapshot() {
  auto s = std::make_shared<ui::AppState>();
  s->history_epoch = 7;
  s->status_message = "busy";
  s->is_running = true;
  return s;
}

// Through to_json_text, and in pieces, which must join to the same text.
std::string text_of(const M& m) {
  auto t = to_json_text(m);
  auto written = to_text_pieces(m);
  EXPECT_EQ(written ? written->joined() : "unwritable: " + written.error().full(),
            t ? *t : "unwritable: " + t.error().full());
  return t ? *t : "unwritable: " + t.error().full();
}

std::string reread(std::string_view text) {
  auto m = parse_outbound(text);
  return m ? text_of(*m) : "error: " + m.error().to_string();
}

TEST(OutboundWrite, ExactTexts) {
  const ModelInfo model{"fast", "prov", "m-1", 128000};
  const ConversationSummaryWire row{"id1",        "n",         "2025-01-01T00:00:00+00:00", 3, "m", false, true,
                                    std::nullopt, std::nullopt};
  struct Case {
    M message;
    std::string_view want;
  };
  const Case cases[] = {
      {M{M::Ready{kProtocolVersion}}, R"({"type":"ready","v":1})"},
      {M{M::Attached{"c"}}, R"({"type":"attached","convo":"c"})"},
      {M{M::ModelsAvailable{"fast", {}}}, R"({"type":"models_available","active":"fast","models":[]})"},
      {M{M::ModelsAvailable{"fast", {model}}},
       R"({"type":"models_available","active":"fast","models":[{"alias":"fast","provider_name":"prov","model_name":"m-1","context_size":128000}]})"},
      {M{M::ConversationsList{{}, {}, std::nullopt}}, R"({"type":"conversations_list","items":[]})"},
      {M{M::ConversationsList{{row}, {MachineStatusWire{"box", true, std::nullopt}}, std::nullopt}},
       R"({"type":"conversations_list","items":[{"id":"id1","name":"n","updated_at":"2025-01-01T00:00:00+00:00","message_count":3,"model":"m","active":false,"running":true,"profile":null}],"machines":[{"id":"box","online":true}]})"},
      {M{M::ConversationsList{{}, {}, "listing failed"}},
       R"({"type":"conversations_list","items":[],"error":"listing failed"})"},
      {M{M::RecentDirs{{"/a", "/b"}}}, R"({"type":"recent_dirs","dirs":["/a","/b"]})"},
      {M{M::DirListing{"/", std::nullopt, {}, std::nullopt}},
       R"({"type":"dir_listing","path":"/","parent":null,"entries":[],"error":null})"},
      {M{M::DirListing{"/x", "/", {DirEntryWire{"a", true, "/x/a"}}, std::nullopt}},
       R"({"type":"dir_listing","path":"/x","parent":"/","entries":[{"name":"a","is_dir":true,"full_path":"/x/a"}],"error":null})"},
      {M{M::Error{"bad \"line\"\n"}}, R"({"type":"error","message":"bad \"line\"\n"})"},
      {M{M::Heartbeat{}}, R"({"type":"heartbeat"})"},
      {M{M::NoLocalProfile{}}, R"({"type":"no_local_profile"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(text_of(c.message), c.want);
  }
}

TEST(OutboundWrite, StateCarriesTheSnapshotInline) {
  const auto s = snapshot();
  const auto state_text = ui::write_app_state(*s);
  ASSERT_TRUE(state_text);
  EXPECT_EQ(text_of(M::from_state({s, std::nullopt})), R"({"type":"state","state":)" + *state_text + "}");
  EXPECT_EQ(text_of(M::from_state({s, 12})), R"({"type":"state","state":)" + *state_text + R"(,"messages_from":12})");
  EXPECT_TRUE(M::from_state({s, 1}).is_state());
  EXPECT_FALSE(M{M::Heartbeat{}}.is_state());
}

TEST(OutboundWrite, TextWriterReusesItsRoomAcrossLinesOfAnySize) {
  auto big = std::make_shared<ui::AppState>();
  for (int i = 0; i < 300; ++i) {
    ui::ChatMessage row;
    row.role = ui::MessageRole::Agent;
    row.content = "reply \"" + std::to_string(i) + "\"\n with an escape or two \x01";
    if (i % 7 == 0) row.content += std::string(600 + i, 'x');  // long enough to be kept by reference
    big->chat.messages.push_back(std::move(row));
  }
  auto unwritable = std::make_shared<ui::AppState>();
  unwritable->welcome = ui::WelcomeState{};
  unwritable->welcome->cwd = std::string("/p/\xc3");

  const auto line = [&](const M& m) {
    auto written = to_text_pieces(m, "\n");
    return written ? written->joined() : "unwritable: " + written.error().message();
  };
  const M small{M::Ready{kProtocolVersion}};
  const M state = M::from_state({big, std::nullopt});
  const auto state_text = to_json_text(state);
  ASSERT_TRUE(state_text);
  ASSERT_GT(state_text->size(), 16u << 10);  // well past the first room
  EXPECT_EQ(line(small), R"({"type":"ready","v":1})"
                         "\n");
  EXPECT_EQ(line(state), *state_text + "\n");
  EXPECT_EQ(line(M::from_state({unwritable, std::nullopt})), "unwritable: path contains invalid UTF-8 characters");
  EXPECT_EQ(line(small), R"({"type":"ready","v":1})"
                         "\n");  // nothing left over from the longer texts
  EXPECT_EQ(line(state), *state_text + "\n");
}

TEST(OutboundRead, RoundTripsEveryKind) {
  const M messages[] = {
      M{M::Ready{1}},
      M{M::Attached{"c"}},
      M{M::ModelsAvailable{"a", {ModelInfo{"a", "p", "m", 1}, ModelInfo{"B", "p", "n", 2}}}},
      M::from_state({snapshot(), std::nullopt}),
      M::from_state({snapshot(), 4}),
      M{M::ConversationsList{{ConversationSummaryWire{"i", "n", "t", 1, "m", true, false, "p", "box"}},
                             {MachineStatusWire{"box", false, "s1"}},
                             "e"}},
      M{M::RecentDirs{{"/a"}}},
      M{M::DirListing{"/x", "/", {DirEntryWire{"f", false, "/x/f"}}, std::nullopt}},
      M{M::DirListing{"nope", std::nullopt, {}, "cannot resolve `nope`: No such file or directory"}},
      M{M::Error{"e"}},
      M{M::Heartbeat{}},
      M{M::NoLocalProfile{}},
  };
  for (const auto& m : messages) {
    const std::string text = text_of(m);
    SCOPED_TRACE(text);
    auto back = parse_outbound(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, m);
    EXPECT_EQ(text_of(*back), text);
  }
}

TEST(OutboundRead, Table) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {R"({"type":"ready"})", R"({"type":"ready","v":0})"},
      {R"({"type":"ready","v":1,"extra":[1]})", R"({"type":"ready","v":1})"},
      {R"({"v":1,"type":"ready"})", R"({"type":"ready","v":1})"},
      {R"({"v":1})", "error: missing field `type` at line 1 column 7"},
      {R"({"type":"Ready","v":1})",
       "error: unknown variant `Ready`, expected one of `ready`, `attached`, `models_available`, `state`, "
       "`conversations_list`, `recent_dirs`, `dir_listing`, `error`, `heartbeat`, `no_local_profile` at line 1 "
       "column 15"},
      {R"({"type":"ready","v":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"type":"ready","v":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {R"({"type":"state"})", "error: missing field `state` at line 1 column 16"},
      {R"({"type":"state","state":{},"messages_from":null})", "state"},
      {R"({"type":"conversations_list","items":[]})", R"({"type":"conversations_list","items":[]})"},
      {R"({"type":"conversations_list","items":[],"error":null,"machines":[]})",
       R"({"type":"conversations_list","items":[]})"},
      {R"({"type":"dir_listing","path":"/","entries":[]})",
       R"({"type":"dir_listing","path":"/","parent":null,"entries":[],"error":null})"},
      {R"({"type":"dir_listing","path":"/","entries":[{"name":"a","is_dir":true}]})",
       "error: missing field `full_path` at line 1 column 72"},
      {R"({"type":"models_available","active":"a","models":[{"alias":"a","provider_name":"p","model_name":"m"}]})",
       "error: missing field `context_size` at line 1 column 102"},
      {R"({"type":"error","message":"a","message":"b"})", "error: duplicate field `message` at line 1 column 44"},
      {R"({"type":"attached","convo":null})", "error: invalid type: null, expected a string at line 1 column 32"},
      {R"({"type":"heartbeat","x":1,"x":2})", R"({"type":"heartbeat"})"},
      {R"({"type":"heartbeat"} x)", "error: trailing characters at line 1 column 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.want == "state") {
      auto m = parse_outbound(c.text);
      ASSERT_TRUE(m) << m.error().to_string();
      const auto& s = std::get<M::State>(m->value);
      EXPECT_EQ(*s.state, ui::AppState{});
      EXPECT_FALSE(s.messages_from);
    } else {
      EXPECT_EQ(reread(c.text), c.want);
    }
  }
}

}  // namespace
}  // namespace corvane::protocol
