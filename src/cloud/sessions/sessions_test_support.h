// Test helpers for device sessions and streams: a test coroutine run to
// its end, and a peer's answers to the streams opened to it.
//
//   drive(rt, scenario());                           // fails the test on a throw or a hang
//   co_await serve_profiles(*stream, {{"work", "teal"}});
//
// Threads: every member may be used from any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/cloud_error.h"
#include "cloud/cloud_state.h"
#include "cloud/protocol/stream.h"
#include "cloud/sessions/cloud_stream.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"

namespace corvane::cloud::testing {

// Runs a test coroutine to its end; one that throws fails the test, and so
// does one still waiting after a minute (a state that never comes).
inline void drive(runtime::Runtime& rt, runtime::Awaitable<void> op) {
  auto r = rt.block_on(runtime::timeout(std::chrono::minutes(1), std::move(op)));
  EXPECT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r && *r) << "the test coroutine was still waiting";
}

// A device's answer to a peer's profile query: Head 200
// "application/json", the array of {"name", "color"} in 64 KiB Data
// chunks, End. (The program answers through its stream server.)
inline runtime::Awaitable<std::expected<void, CloudError>> serve_profiles(CloudStream& stream,
                                                                          const std::vector<ProfileInfo>& profiles) {
  nlohmann::ordered_json body = nlohmann::ordered_json::array();
  for (const auto& p : profiles) body.push_back({{"name", p.name}, {"color", p.color}});
  const std::string text = body.dump();
  stream::StreamMsg head = stream::msg::Head{200, "application/json", text.size()};
  auto sent = co_await stream.send(std::move(head));
  for (std::size_t at = 0; sent && at < text.size(); at += stream::kMaxChunk) {
    const std::size_t n = std::min(stream::kMaxChunk, text.size() - at);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data()) + at;
    stream::StreamMsg chunk = stream::msg::Data{std::vector<std::uint8_t>(begin, begin + n)};
    sent = co_await stream.send(std::move(chunk));
  }
  stream::StreamMsg end = stream::msg::End{};
  if (sent) sent = co_await stream.send(std::move(end));
  co_return sent;
}

// Another device's answer to the streams opened to it: a profile query
// lists `listed`; attach records come back as they are.
inline runtime::Awaitable<void> answer_streams(stream::Op op, std::shared_ptr<CloudStream> s,
                                               std::vector<ProfileInfo> listed) {
  if (std::holds_alternative<stream::op::Profiles>(op)) {
    (void)co_await serve_profiles(*s, listed);
    co_return;
  }
  while (auto m = co_await s->next()) {
    if (!std::holds_alternative<stream::msg::Text>(*m)) continue;
    if (!co_await s->send(std::move(*m))) co_return;
  }
}

}  // namespace corvane::cloud::testing
