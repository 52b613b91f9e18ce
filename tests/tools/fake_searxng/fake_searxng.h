// A stand-in SearXNG instance for tests: a loopback HTTP server whose
// /search answers the JSON format ({"query", "number_of_results",
// "results": [{"url", "title", "content", "engine"}], "answers",
// "unresponsive_engines"}) with the results set on it, for a request that
// asks for format=json; other formats get 403, as an instance that allows
// only HTML answers. It can instead answer a fixed status or body, demand a
// bearer token, or never answer. Every query is recorded.
//
// Threads: the server runs on a thread of its own; the setters and
// queries() may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/http_test_server.h"

namespace corvane::fake_searxng {

struct Result {
  std::string url;
  std::string title;
  std::string content;
};

class FakeSearxng {
 public:
  FakeSearxng();
  ~FakeSearxng();
  FakeSearxng(const FakeSearxng&) = delete;
  FakeSearxng& operator=(const FakeSearxng&) = delete;

  void set_results(std::vector<Result> results);
  void set_answers(std::vector<std::string> answers);
  // [name, reason] pairs listed as engines that did not answer.
  void set_unresponsive(std::vector<std::pair<std::string, std::string>> engines);
  // Answer every search with this status and body instead.
  void fail_with(int status, std::string body);
  // Refuse (401) a search without "Authorization: Bearer {token}".
  void require_token(std::string token);
  // Accept searches and never answer them.
  void stall();

  // "http://127.0.0.1:PORT" + suffix, for general.search.base_url.
  [[nodiscard]] std::string base_url(std::string_view suffix = "") const;
  // The decoded q parameter of every search received, in order.
  [[nodiscard]] std::vector<std::string> queries() const;
  [[nodiscard]] std::vector<test::ReceivedRequest> requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  test::HttpTestServer server_;
};

}  // namespace corvane::fake_searxng
