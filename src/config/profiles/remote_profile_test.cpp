/*
 * Covers the two steps a remote block goes through, reading and checking, and then the equality of
 * the results. Most checks start from valid_def and spoil or change single fields, so a failure
 * can be put down to that field.
 */
#include "config/profiles/remote_profile.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

// Filled by position in the order url, token, ca, profile, agent; a field moved in RemoteDef would
// shift these texts silently, as most of them are strings.
RemoteDef valid_def() { return {"https://10.0.0.5:7823", "tok-123", "system", "work", std::nullopt}; }

std::string fields_of(const std::vector<RemoteFieldError>& problems) {
  std::string out;
  for (const auto& p : problems) out += (out.empty() ? "" : ",") + p.field;
  return out;
}

TEST(ConfigRemoteProfile, Reading) {
  struct Case {
    std::string_view text;
    std::string want;  // "" when it reads
  };
  // Null is accepted for the optional `ca` and `agent`. The values are nonsense on purpose: `url:
  // u` reads, because only shape counts at this step.
  const Case cases[] = {
      {"{url: u, token: t, profile: p}", ""},
      {"{url: u, token: t, profile: p, ca: ~, agent: null}", ""},
      {"{token: t, profile: p}", "missing field `url`"},
      {"{url: u, profile: p}", "missing field `token`"},
      {"{url: u, token: t}", "missing field `profile`"},
      {"{url: u, token: t, profile: p, pin: x}",
       "unknown field `pin`, expected one of `url`, `token`, `ca`, `profile`, `agent`"},
      {"{url: u, url: v, token: t, profile: p}", "duplicate field `url`"},
      {"[u]", "invalid type: sequence, expected struct RemoteDef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_document<RemoteDef>(c.text);
    EXPECT_EQ(r ? "" : r.error().message, c.want);
  }
  // Blanks around the url survive, the bare number 5 becomes the text "5", and an empty `ca` stays
  // present while a null `agent` is absent.
  const auto def = read_document<RemoteDef>("{url: ' u ', token: 5, profile: p, ca: '', agent: ~}");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->url, " u ");
  EXPECT_EQ(def->token, "5");
  EXPECT_EQ(def->ca, "");
  EXPECT_EQ(def->agent, std::nullopt);
}

TEST(ConfigRemoteProfile, Checks) {
  const std::string bad_name =
      "' must be 1–64 characters of letters, digits, space, '_', '.', '-' with no leading/trailing space";
  RemoteDef def = valid_def();
  def.url = "no url";
  def.token = "";
  def.profile = " work";
  const auto r = parse_remote("lab", def, std::nullopt);
  ASSERT_FALSE(r);
  // Three fields are wrong at once and all must be reported, in the order of the checks; the
  // indexes below rely on it.
  ASSERT_EQ(fields_of(r.error()), "url,token,profile");
  EXPECT_EQ(r.error()[1].message, "the remote's web token (as printed by its `?token=…` link)");
  EXPECT_EQ(r.error()[2].message, "name ' work" + bad_name);

  def = valid_def();
  // An https url without `ca` is refused under "ca". The empty agent is present, so it is checked
  // as a name and fails, where an absent one would be skipped.
  def.ca.reset();
  def.agent = "";
  const auto r2 = parse_remote("lab", def, std::nullopt);
  ASSERT_FALSE(r2);
  EXPECT_EQ(fields_of(r2.error()), "ca,agent");
  EXPECT_EQ(r2.error()[1].message, "name '" + bad_name);
}

TEST(ConfigRemoteProfile, Tokens) {
  struct Case {
    std::string_view token;
    bool ok;
  };
  // Letters beyond ASCII pass. The escaped bytes spell U+0085, the control character U+009F and
  // the wide space U+3000, which only show up once the UTF-8 is decoded.
  const Case cases[] = {
      {"abc-DEF_123.~!", true}, {"tökén", true},      {"a b", false},           {"a\tb", false},
      {"a,b", false},           {"a;b", false},       {"a\"b", false},          {"a\x7f", false},
      {"a\xc2\x85", false},     {"a\xc2\x9f", false}, {"a\xe3\x80\x80", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    RemoteDef def = valid_def();
    def.token = c.token;
    EXPECT_EQ(parse_remote("lab", def, std::nullopt).has_value(), c.ok);
  }
}

TEST(ConfigRemoteProfile, ResultAndEquality) {
  const auto lab = parse_remote("lab", valid_def(), std::nullopt);
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->name, "lab");
  EXPECT_EQ(lab->token, "tok-123");
  EXPECT_EQ(lab->target, (RemoteTarget{"work", std::nullopt}));
  EXPECT_EQ(lab->endpoint.origin_without_slash(), "https://10.0.0.5:7823");
  EXPECT_EQ(lab->color, TabColor::Teal);  // from the name
  EXPECT_EQ(parse_remote("lab", valid_def(), TabColor::Pink)->color, TabColor::Pink);

  RemoteDef with_agent = valid_def();
  with_agent.agent = "main";
  const auto lab_main = parse_remote("lab", with_agent, std::nullopt);
  ASSERT_TRUE(lab_main);
  EXPECT_NE(lab->target, lab_main->target);
  EXPECT_NE(*lab, *lab_main);
  // An empty agent and no agent are different targets.
  EXPECT_NE((RemoteTarget{"work", ""}), (RemoteTarget{"work", std::nullopt}));

  RemoteDef same = valid_def();
  // Upper-case scheme and closing slash vanish when the url is parsed, so the two profiles compare
  // equal although their texts differ.
  same.url = "HTTPS://10.0.0.5:7823/";
  EXPECT_EQ(*lab, *parse_remote("lab", same, std::nullopt));
  RemoteDef other_token = valid_def();
  other_token.token = "tok-124";
  EXPECT_NE(*lab, *parse_remote("lab", other_token, std::nullopt));
}

}  // namespace
}  // namespace corvane::config
