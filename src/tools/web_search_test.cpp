/*
 * Runs the search tool over a real HTTP client against a fake SearXNG server owned by the fixture.
 * A test first tells the fake what to answer, then compares the tool's text, mostly in full. The
 * fake also records the requests it gets, so the path, the authorization header and the decoded
 * query can be checked from the receiving side.
 */
#include "tools/web_search.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_searxng.h"
#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

using namespace std::chrono_literals;

class WebSearchTest : public test::ToolTest {
 protected:
  SearchTool tool(config::SearchConfig settings) {
    return SearchTool(net::ClientBuilder().connect_timeout(5s).build(), std::move(settings));
  }
  config::SearchConfig settings(std::string suffix = "") const {
    // The values go by member order, so a change to the order of SearchConfig's fields has to be
    // followed here.
    return {searx_.base_url(suffix), 5, 10, std::nullopt};
  }

  // Counted from 1, so that "Result 7" is also number 7 in the tool's list.
  std::vector<fake_searxng::Result> results(int n) const {
    std::vector<fake_searxng::Result> out;
    for (int i = 1; i <= n; ++i) {
      out.push_back(
          {"https://r" + std::to_string(i) + ".example/", "Result " + std::to_string(i), "About " + std::to_string(i)});
    }
    return out;
  }

  fake_searxng::FakeSearxng searx_;
};

TEST_F(WebSearchTest, ResultsAreListedAndCounted) {
  // One entry with blanks to fold, one with nothing but an address, and one without an address,
  // which must be neither listed nor numbered.
  searx_.set_results({{"https://a.example/x", "  First\nhit ", "The  first\tsnippet."},
                      {"https://b.example/", "", ""},
                      {"", "no address: skipped", "x"}});
  auto t = tool(settings());
  // "+" reaches the instance as a plus, not as the space a query reads it as.
  EXPECT_EQ(
      call(t, R"({"query":"c++ cats & dogs=#1  ünïcode"})"),
      "1. First hit\n   https://a.example/x\n   The first snippet.\n2. https://b.example/\n   https://b.example/");
  // The double space has been folded into one, and "&", "=" and "#" arrive as part of the query
  // instead of splitting the URL.
  EXPECT_EQ(searx_.queries(), std::vector<std::string>{"c++ cats & dogs=#1 ünïcode"});
  const auto requests = searx_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path(), "/search");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);

  struct Case {
    std::uint32_t max_results;
    std::string arguments;
    int want;
  };
  // The argument goes before the setting, so 2 wins over 10. Neither gets past 20: a setting of 50
  // and an argument of 30 both end there.
  const Case cases[] = {
      {10, R"({"query":"q"})", 10},
      {3, R"({"query":"q"})", 3},
      {10, R"({"query":"q","num_results":2})", 2},
      {50, R"({"query":"q"})", 20},
      {10, R"({"query":"q","num_results":30})", 20},
  };
  // More than 20, or the upper limit would never show.
  searx_.set_results(results(25));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments + " max " + std::to_string(c.max_results));
    auto s = settings();
    s.max_results = c.max_results;
    auto limited = tool(s);
    const std::string out = call(limited, c.arguments);
    // The two checks pin the count from both sides: for 3, the line "3. Result 3" must be there
    // and "4. Result" must not.
    EXPECT_NE(out.find(std::to_string(c.want) + ". Result " + std::to_string(c.want) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(std::to_string(c.want + 1) + ". Result"), std::string::npos) << out;
  }
  auto none = tool(settings());
  EXPECT_EQ(call(none, R"({"query":"q","num_results":0})"), "No results kept: the number of results asked for is 0");
}

TEST_F(WebSearchTest, AnswersNoResultsTokensAndTrailingSlashes) {
  // The blank second answer must vanish rather than leave an empty "Answer:" line.
  searx_.set_answers({"42", "  "});
  searx_.set_unresponsive({{"bing", "timeout"}, {"brave", "Suspended: too many requests"}});
  searx_.require_token("s3cret");
  auto s = settings("//");  // trailing slashes are dropped before "/search"
  s.bearer_token = "s3cret";
  auto t = tool(s);
  EXPECT_EQ(
      call(t, R"({"query":"meaning"})"),
      "Answer: 42\nNo results for \"meaning\" (engines that did not answer: bing (timeout), brave (Suspended: too many "
      "requests))");
  EXPECT_EQ(searx_.requests().back().path(), "/search");
  EXPECT_EQ(searx_.requests().back().header("authorization"), "Bearer s3cret");

  // The first tool holds its own copy of the settings, so the changed token needs a new tool.
  s.bearer_token = "wrong";
  auto wrong = tool(s);
  EXPECT_EQ(call(wrong, R"({"query":"meaning"})"), "error: SearXNG at " + searx_.base_url("/search") +
                                                       " answered HTTP 401 — check general.search.bearer_token");
}

TEST_F(WebSearchTest, FailuresAreResultTexts) {
  const std::string endpoint = searx_.base_url("/search");
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // 500 has no hint, so its text ends at the number. The last two rows differ in kind, one not
  // JSON and one JSON whose results are no array, yet share a message.
  const Case cases[] = {
      {403, "Forbidden",
       "error: SearXNG at " + endpoint +
           " answered HTTP 403 — the instance must allow the JSON format (search.formats: [html, json] in its settings)"},
      {429, "",
       "error: SearXNG at " + endpoint + " answered HTTP 429 — the instance is limiting requests; try again later"},
      {500, "oops", "error: SearXNG at " + endpoint + " answered HTTP 500"},
      {200, "<html>not json</html>", "error: SearXNG at " + endpoint + " did not answer with its JSON results"},
      {200, R"({"results":"nope"})", "error: SearXNG at " + endpoint + " did not answer with its JSON results"},
  };
  auto t = tool(settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    searx_.fail_with(c.status, c.body);
    EXPECT_EQ(call(t, R"({"query":"q"})"), c.want);
  }
  // Both are refused before any request is made: the first because the query folds to nothing, the
  // second while the arguments are read. Column 9 is the closing brace of the 9 characters given.
  EXPECT_EQ(call(t, R"({"query":"  "})"), "error: query must not be empty");
  EXPECT_EQ(call(t, R"({"q":"x"})"), "error: invalid arguments: missing field `query` at line 1 column 9");
}

TEST_F(WebSearchTest, TheConfiguredTimeLimitsTheRequest) {
  searx_.stall();
  auto s = settings();
  // The shortest limit that can be set in whole seconds, since 0 would mean no limit.
  s.timeout_seconds = 1;
  auto t = tool(s);
  const std::string out = call(t, R"({"query":"slow"})");
  // Only the start is compared, as the reason after it is the client's own wording. The address
  // carries the query because fetch_capped reports the URL it requested.
  EXPECT_TRUE(out.starts_with("error: fetching " + searx_.base_url("/search") + "?q=slow&format=json failed: ")) << out;
}

}  // namespace
}  // namespace corvane::tools
