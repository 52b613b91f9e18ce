/*
 * Checks the token functions against fixed inputs, without a server: requests are built by hand
 * and passed straight to check_token. The main table runs one token through query and cookie forms
 * and pins which source is accepted. Smaller tests cover the percent coding it relies on, the
 * cookie's attributes and the comparison.
 */
#include "webserver/access_token.h"

#include <gtest/gtest.h>

#include "util/percent.h"

namespace corvane::webserver {
namespace {

Request get(std::string target, std::vector<Header> headers = {}) {
  return Request{"GET", std::move(target), std::move(headers), {}};
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(util::percent_encode("aZ09-._~"), "aZ09-._~");
  // The two UTF-8 bytes of "é", C3 and A9, are escaped one by one.
  EXPECT_EQ(util::percent_encode("a b/c+é"), "a%20b%2Fc%2B%C3%A9");
}

TEST(PercentDecode, LeavesMalformedEscapesAndRefusesNonText) {
  EXPECT_EQ(percent_decode("a%20b%2f%2B"), "a b/+");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  // A lone FF byte can't occur in UTF-8, so the result is none rather than a broken string.
  EXPECT_EQ(percent_decode("%ff"), std::nullopt);
}

TEST(CheckToken, QueryAndCookieTable) {
  // Holds a space, a plus and a slash, so that the raw, decoded and plus-as-space readings give
  // different texts.
  const std::string token = "s3cret +/x";
  struct Case {
    std::string target;
    std::vector<Header> headers;
    TokenCheck want;
  };
  const std::string enc = util::percent_encode(token);  // s3cret%20%2B%2Fx
  // "s3cret+%2B/x" matches only when pluses become spaces first, "s3cret%20+/x" only when they
  // don't. Quotes count as part of a cookie's value, and a space before "=" breaks the name, so
  // both are refused.
  const Case cases[] = {
      {"/?token=" + enc, {}, TokenCheck::FromQuery},
      {"/?a=1&token=" + enc + "&b", {}, TokenCheck::FromQuery},
      {"/?token=s3cret+%2B/x", {}, TokenCheck::FromQuery},  // "+" as a space
      {"/?token=s3cret%20+/x", {}, TokenCheck::FromQuery},  // raw "+" kept
      {"/", {}, TokenCheck::Refused},
      {"/?token=", {}, TokenCheck::Refused},
      {"/?mytoken=" + enc, {}, TokenCheck::Refused},
      {"/?TOKEN=" + enc, {}, TokenCheck::Refused},
      {"/?token", {}, TokenCheck::Refused},
      {"/?token=wrong&token=" + enc, {}, TokenCheck::Refused},  // only the first counts
      {"/?token=wrong", {{"Cookie", "corvane_token=" + enc}}, TokenCheck::FromCookie},
      {"/", {{"Cookie", "a=b;  corvane_token=" + enc + " ; c=d"}}, TokenCheck::FromCookie},
      {"/", {{"Cookie", "corvane_token=" + token}}, TokenCheck::FromCookie},  // raw value
      {"/", {{"Cookie", "corvane_token=\"" + enc + "\""}}, TokenCheck::Refused},
      {"/", {{"Cookie", "corvane_token =" + enc}}, TokenCheck::Refused},
      {"/", {{"Cookie", "other=1"}, {"Cookie", "corvane_token=" + enc}}, TokenCheck::Refused},  // first header only
      {"/", {{"Cookie", "corvane_token=" + enc + "\x01"}}, TokenCheck::Refused},
  };
  for (const auto& c : cases) {
    // Names the target and first header in a failure, since all rows share one expectation.
    SCOPED_TRACE(c.target + (c.headers.empty() ? "" : " " + c.headers[0].value));
    EXPECT_EQ(check_token(get(c.target, c.headers), token), c.want);
  }
}

TEST(TokenCookie, IsHttpOnlyStrictAndSecureUnderTls) {
  // `lasting` is left at its default, so no Max-Age appears.
  EXPECT_EQ(token_cookie("a b", false), "corvane_token=a%20b; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(token_cookie("a b", true), "corvane_token=a%20b; Path=/; HttpOnly; SameSite=Strict; Secure");
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  // Two empty texts are equal: the loop never runs and no difference is recorded.
  EXPECT_TRUE(constant_time_equal("", ""));
}

}  // namespace
}  // namespace corvane::webserver
