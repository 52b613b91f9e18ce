#include "text.h"

#include <gtest/gtest.h>

#include "log.h"
#include "sys.h"

namespace corvane::desktop {
namespace {

TEST(TailLines, Table) {
  struct Case {
    const char* text;
    std::size_t n;
    const char* want;
  };
  const Case cases[] = {
      {"a\nb\nc\n", 2, "b\nc"},
      {"a\r\nb\r\nc", 2, "b\nc"},
      {"only\n", 5, "only"},
      {"a\nb\n", 0, ""},
      {"", 3, ""},
      {"a\n\nb\n", 2, "\nb"},
      {"GET /?token=abc&x=1 from 127.0.0.1\nready at http://127.0.0.1:7823/?token=s3cr3t\n", 5,
       "GET /?token=[redacted]&x=1 from 127.0.0.1\nready at http://127.0.0.1:7823/?token=[redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tail_lines(c.text, c.n), c.want);
  }
}

TEST(RedactTokens, Table) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"no secret here", "no secret here"},
      {"token=", "token="},
      {"a token=x b token=y", "a token=[redacted] b token=[redacted]"},
      {"cookie corvane_token=abc; Path=/", "cookie corvane_token=[redacted]; Path=/"},
      {"\"http://h/?token=a%2Fb#frag\"", "\"http://h/?token=[redacted]#frag\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_tokens(c.text), c.want);
  }
}

TEST(Log, RecordsNeverCarryTheToken) {
  std::vector<std::string> seen;
  log::set_sink([&](log::Level, std::string_view target, std::string_view text) {
    seen.push_back(std::string(target) + ": " + std::string(text));
  });
  log::warn("corvane_desktop::window", "loading http://127.0.0.1:7823/?token=s3cr3t failed");
  log::set_sink(nullptr);
  EXPECT_EQ(seen, std::vector<std::string>{
                      "corvane_desktop::window: loading http://127.0.0.1:7823/?token=[redacted] failed"});
}

// The RFC 4648 test vectors, and bytes above 127 read unsigned.
TEST(Base64, Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"fooba", "Zm9vYmE="},
                                                                 {"foobar", "Zm9vYmFy"},
                                                                 {"\x89PNG\xff\xfe", "iVBOR//+"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

TEST(Combined, JoinsWhatIsThere) {
  EXPECT_EQ((RunOutput{"", "", 0}).combined(), "");
  EXPECT_EQ((RunOutput{"a", "", 0}).combined(), "a");
  EXPECT_EQ((RunOutput{"", "b", 0}).combined(), "b");
  EXPECT_EQ((RunOutput{"a", "b", 0}).combined(), "a\nb");
}

}  // namespace
}  // namespace corvane::desktop
