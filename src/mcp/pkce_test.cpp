/*
 * Checks the PKCE helpers against one fixed verifier and challenge, then checks fresh random
 * values for length, alphabet and being different.
 */
#include "mcp/pkce.h"

#include <gtest/gtest.h>

namespace corvane::mcp {
namespace {

TEST(Pkce, S256ChallengeOfTheKnownVerifier) {
  // The worked example of the PKCE specification's appendix.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAndStatesAreUrlSafeAndDiffer) {
  const Pkce a = make_pkce();
  const Pkce b = make_pkce();
  // Without padding, 256 bits at 6 bits a character take 43 characters; the 128 bits of the state
  // below take 22.
  EXPECT_EQ(a.verifier.size(), 43u);  // 32 bytes
  EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
  EXPECT_NE(a.verifier, b.verifier);
  const std::string s = random_state();
  EXPECT_EQ(s.size(), 22u);  // 16 bytes
  EXPECT_NE(s, random_state());
  for (const std::string& text : {a.verifier, a.challenge, s}) {
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace corvane::mcp
