/*
 * Checks the form functions both ways: exact escaped output, a round trip through encoder and
 * decoder, tolerance of malformed input, and failure on bytes that are not UTF-8.
 */
#include "net/form.h"

#include <gtest/gtest.h>

#include "util/percent.h"

namespace corvane::net {
namespace {

TEST(Form, EncodesEverythingButUnreservedBytes) {
  EXPECT_EQ(util::percent_encode("aZ09-._~"), "aZ09-._~");
  // The last character is one letter but two bytes, and each byte gets its own escape.
  EXPECT_EQ(util::percent_encode("a b+c/d?e=f&g%\xC3\xA9"), "a%20b%2Bc%2Fd%3Fe%3Df%26g%25%C3%A9");
  const FormPairs pairs{{"redirect_uri", "http://127.0.0.1:5/callback"}, {"scope", "read write"}, {"empty", ""}};
  EXPECT_EQ(form_encode(pairs), "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&scope=read%20write&empty=");
  EXPECT_EQ(form_decode_pairs(form_encode(pairs)), pairs);
}

TEST(Form, DecodesPairsLeniently) {
  struct Case {
    std::string_view text;
    FormPairs want;
  };
  const Case cases[] = {
      {"a=1&b=x+y%2B", {{"a", "1"}, {"b", "x y+"}}},
      {"&&a=&b&", {{"a", ""}, {"b", ""}}},
      {"a=100%&b=%zz&c=%4", {{"a", "100%"}, {"b", "%zz"}, {"c", "%4"}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = form_decode_pairs(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
  // The escape is well formed, but C3 alone is only the first half of a two-byte UTF-8 sequence.
  EXPECT_EQ(form_decode_pairs("a=%C3"), std::unexpected(std::string("invalid UTF-8 in the query")));
}

}  // namespace
}  // namespace corvane::net
