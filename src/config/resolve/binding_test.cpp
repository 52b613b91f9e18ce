/*
 * Checks how a session's binding is picked from a catalog, how saved sub-agent models are
 * re-applied to it and when two bindings count as the same pair. The first test runs start_bound
 * over a table of catalogs and pins. The others share a fixture with a two-alias registry and ask
 * it for a fresh Bound where they need one, since with_subagent_models consumes the binding it is
 * called on.
 */
#include "config/resolve/binding.h"

#include <gtest/gtest.h>

#include "config/resolve/resolved_fixture.h"
#include "config/yaml/reader.h"

namespace corvane::config {
namespace {

using test::agent;
using test::local;
using test::remote;
using test::subagent;

// "{profile}/{agent}" of the binding, else the error text.
std::string outcome(const std::expected<Bound, std::string>& r) {
  return r ? r->profile()->name + "/" + r->agent().name() : r.error();
}

TEST(ConfigStartBound, Table) {
  // The repository profile dev comes first, so it is the unpinned start, yet a pin on it is
  // refused because pins look at local global profiles alone.
  const Catalog mixed({local("dev", ProfileOrigin::Repo, {agent("first", "a"), agent("second", "a")}),
                       local("work", ProfileOrigin::Global, {agent("main", "a")}),
                       local("play", ProfileOrigin::Global, {agent("main", "a")}), remote("home")});
  const Catalog remote_only({remote("r1"), remote("r2")});
  // A repository profile that replaces a global one still counts as the repository's, so the list
  // of configured profiles in the error is empty.
  const Catalog repo_only({local("dev", ProfileOrigin::RepoOverridesGlobal, {agent("main", "a")})});
  struct Case {
    const Catalog* catalog;
    std::optional<std::string_view> pin;
    std::string_view want;
  };
  const Case cases[] = {
      {&mixed, std::nullopt, "dev/first"},
      {&mixed, "work", "work/main"},
      {&mixed, "play", "play/main"},
      {&mixed, "dev", "--profile 'dev': unknown profile. Configured profiles: work, play"},
      {&mixed, "Work", "--profile 'Work': unknown profile. Configured profiles: work, play"},
      {&mixed, "home", "--profile can't pin a remote profile ('home')"},
      {&remote_only, std::nullopt, "config.yaml has no local profile — remote profiles open in the web UI"},
      {&remote_only, "r2", "--profile can't pin a remote profile ('r2')"},
      {&repo_only, std::nullopt, "dev/main"},
      {&repo_only, "dev", "--profile 'dev': unknown profile. Configured profiles: "},
      {&repo_only, "x", "--profile 'x': unknown profile. Configured profiles: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin ? std::string(*c.pin) : "no pin");
    const auto r = start_bound(*c.catalog, c.pin);
    EXPECT_EQ(outcome(r), c.want);
    // An error case holds no Bound to look into.
    if (r) {
      EXPECT_EQ(r->agent_index(), 0u);
      EXPECT_TRUE(r->subagent_models().empty());
    }
  }
}

class ConfigBound : public testing::Test {
 protected:
  ConfigBound() {
    const auto providers = read_document<std::vector<ProviderEntry>>(
        "- {name: p, type: openai, models: [{name: m1, alias: fast}, {name: m2, alias: smart}]}");
    registry_ = *ModelRegistry::build(*providers);
  }

  // Agent "main" on "smart" with reviewer (inherits), tester (on "fast")
  // and named (names "smart" itself).
  Bound bound() const {
    // The catalog entry is a temporary; bind takes its own share of the profile, which keeps the
    // record alive once the entry is gone.
    return *Bound::bind(
        local("dev", ProfileOrigin::Global,
              {agent("main", "smart",
                     {subagent("reviewer", "smart"), subagent("tester", "fast"), subagent("named", "smart")})})
            .local());
  }

  ModelRegistry registry_;
};

TEST_F(ConfigBound, SubagentModelFollowsOverrideThenLiveModel) {
  const Bound b = bound();
  const auto& subs = b.agent().subagents;
  // No agent, sub-agent or registry entry uses this alias, so a result that carries it can only
  // come from live.
  const ResolvedModel live = test::model("switched");
  EXPECT_EQ(b.subagent_model(subs[0], live).alias, "switched");  // inherits: follows "/model"
  EXPECT_EQ(b.subagent_model(subs[1], live).alias, "fast");      // its own model
  EXPECT_EQ(b.subagent_model(subs[2], live).alias, "switched");  // names the agent's alias

  // The call needs an rvalue, so it gets a new binding and leaves b, which subs refers into,
  // usable.
  auto [with, rejections] = bound().with_subagent_models(registry_, {{"reviewer", "fast"}, {"tester", "fast"}});
  EXPECT_TRUE(rejections.empty());
  EXPECT_EQ(with.subagent_model(subs[0], live).alias, "fast");
  EXPECT_EQ(with.subagent_model(subs[1], live).alias, "fast");
  // The alias tester is configured with is fast too, so the alias alone can't show that the
  // override was used; the whole model is compared instead.
  EXPECT_EQ(with.subagent_model(subs[1], live), *registry_.resolve("fast"));  // a copy of the registry's model
}

TEST_F(ConfigBound, SavedOverridesAndTheirRejections) {
  auto [b, rejections] =
      bound().with_subagent_models(registry_, {{"reviewer", "fast"}, {"ghost", "fast"}, {"tester", "gone"}});
  // Name order puts ghost before tester. Neither failure stops reviewer, which sorts between them,
  // from being applied.
  EXPECT_EQ(rejections, (std::vector<OverrideRejection>{
                            {OverrideRejection::Kind::MissingSubagent, "ghost", ""},
                            {OverrideRejection::Kind::UnknownModel, "tester", "gone"},
                        }));
  ASSERT_EQ(b.subagent_models().size(), 1u);
  EXPECT_EQ(b.subagent_models().at("reviewer").alias, "fast");
  EXPECT_EQ(b.selection(), (Selection{"dev", "main", {{"reviewer", "fast"}}}));

  // An empty saved map drops the overrides the binding had.
  auto [cleared, none] = std::move(b).with_subagent_models(registry_, {});
  // b has been moved from by now, so the checks turn to cleared.
  EXPECT_TRUE(cleared.subagent_models().empty());
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(cleared.selection(), (Selection{"dev", "main", {}}));
}

TEST_F(ConfigBound, SamePairComparesNames) {
  const Bound a = bound();
  auto [b, rejections] = bound().with_subagent_models(registry_, {{"reviewer", "fast"}});
  EXPECT_NE(a.profile(), b.profile());  // two loads, two profile records
  EXPECT_TRUE(a.same_pair(b));

  const auto two = local("dev", ProfileOrigin::Global, {agent("main", "smart"), agent("other", "smart")}).local();
  EXPECT_TRUE(a.same_pair(*Bound::bind(two, 0)));
  // The record is the same, but index 1 is the agent named other.
  EXPECT_FALSE(a.same_pair(*Bound::bind(two, 1)));
  // Two agents make 0 and 1 the valid indexes, so 2 is the first one refused.
  EXPECT_FALSE(Bound::bind(two, 2));
  EXPECT_FALSE(Bound::bind(nullptr));
}

}  // namespace
}  // namespace corvane::config
