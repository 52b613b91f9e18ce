/*
 * Serves `/search` on a test HTTP server from state that the test sets beforehand or between
 * searches. The setters and the request handler share one mutex, so a change counts from the next
 * search handled. For each search the handler records the query and then takes the first case that
 * applies: silence, a missing or wrong token, the fixed failure, a format other than JSON, and
 * last the result document. Settings stay in force until they are set again.
 */
#include "fake_searxng.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvane::fake_searxng {
namespace {

// Returns -1 for a character that is not a hex digit, which `form_decode` uses to test an escape
// before decoding it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query-string value: "+" is a blank, %XX a byte.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // `%2F` gives 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      // An incomplete or malformed escape also lands here and stays as it is: `100%` decodes to
      // itself.
      out += text[i];
    }
  }
  return out;
}

// The first parameter of that name wins. In `/search?q=a+b&format=json`, `q` gives "a b"; a bare
// `q` without "=" gives an empty string, and only an absent name gives nullopt.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    // Without a further "&", `amp` is `npos` and `substr` takes all that remains, so the last pair
    // needs no special case here.
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

struct FakeSearxng::State {
  mutable std::mutex mu;
  std::vector<Result> results;
  std::vector<std::string> answers;
  std::vector<std::pair<std::string, std::string>> unresponsive;
  std::optional<std::pair<int, std::string>> failure;
  std::optional<std::string> token;
  bool stall = false;
  std::vector<std::string> queries;

  test::Reply answer(const test::ReceivedRequest& request) {
    // Held for the whole answer, so a setter on another thread cannot change the results halfway
    // through the document.
    std::lock_guard lock(mu);
    const std::string q = query_param(request.target, "q").value_or("");
    // Recorded before any refusal, so stalled, unauthorized and failed searches count as well. A
    // search without `q` is recorded as an empty string.
    queries.push_back(q);
    if (stall) return test::Reply::silence();
    // Checked ahead of `failure`: with both a token and a fixed 500 set, a search without the
    // token gets 401.
    if (token && request.header("authorization") != "Bearer " + *token) return test::Reply::text("Unauthorized", 401);
    if (failure) return test::Reply::text(failure->second, failure->first);
    // A missing `format` differs from "json" too and gets the same 403.
    if (query_param(request.target, "format") != "json") return test::Reply::text("Forbidden", 403);
    nlohmann::ordered_json doc = {{"query", q}, {"number_of_results", results.size()}};
    doc["results"] = nlohmann::ordered_json::array();
    for (const Result& r : results) {
      doc["results"].push_back({{"url", r.url},
                                {"title", r.title},
                                {"content", r.content},
                                {"engine", "fake"},
                                {"engines", {"fake"}},
                                {"score", 1.0},
                                {"category", "general"}});
    }
    doc["answers"] = answers;
    doc["corrections"] = nlohmann::ordered_json::array();
    doc["infoboxes"] = nlohmann::ordered_json::array();
    doc["suggestions"] = nlohmann::ordered_json::array();
    doc["unresponsive_engines"] = nlohmann::ordered_json::array();
    // Each engine becomes a two-element array, `[name, reason]`.
    for (const auto& [name, why] : unresponsive) doc["unresponsive_engines"].push_back({name, why});
    test::Reply reply = test::Reply::text(doc.dump());
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
  }
};

FakeSearxng::FakeSearxng() : state_(std::make_shared<State>()) {
  // The handler holds its own `shared_ptr`, so the state lives as long as the handler does,
  // whichever of the two members is destroyed first.
  server_.route("/search", [state = state_](const test::ReceivedRequest& r) { return state->answer(r); });
}

FakeSearxng::~FakeSearxng() = default;

void FakeSearxng::set_results(std::vector<Result> results) {
  std::lock_guard lock(state_->mu);
  state_->results = std::move(results);
}

void FakeSearxng::set_answers(std::vector<std::string> answers) {
  std::lock_guard lock(state_->mu);
  state_->answers = std::move(answers);
}

void FakeSearxng::set_unresponsive(std::vector<std::pair<std::string, std::string>> engines) {
  std::lock_guard lock(state_->mu);
  state_->unresponsive = std::move(engines);
}

void FakeSearxng::fail_with(int status, std::string body) {
  std::lock_guard lock(state_->mu);
  // A second call replaces the earlier failure, and no setter here clears it. Results set before
  // or after stay hidden behind it.
  state_->failure.emplace(status, std::move(body));
}

void FakeSearxng::require_token(std::string token) {
  std::lock_guard lock(state_->mu);
  state_->token = std::move(token);
}

void FakeSearxng::stall() {
  std::lock_guard lock(state_->mu);
  // Takes precedence over the token, the failure and the results, and no method here turns it off
  // again.
  state_->stall = true;
}

std::string FakeSearxng::base_url(std::string_view suffix) const { return server_.url(suffix); }

std::vector<std::string> FakeSearxng::queries() const {
  std::lock_guard lock(state_->mu);
  // Returns a copy made under the lock, so the caller can go through it while further searches
  // arrive.
  return state_->queries;
}

std::vector<test::ReceivedRequest> FakeSearxng::requests() const { return server_.requests(); }

}  // namespace corvane::fake_searxng
