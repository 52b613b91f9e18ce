/*
 * Builds registries from short YAML provider lists and checks the refusals with their exact
 * messages, the settings each provider kind ends up with, the context window guesses, and the
 * lookups and listings. Texts pass through the real YAML reader before the build, so some
 * expectations, such as trimmed endpoints and accepted key spellings, depend on reading rather
 * than on the registry. Models are mostly fetched by effective alias, which is why derived names
 * like `p/m` recur.
 */
#include "config/profiles/model_registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/profiles/context_window.h"
#include "config/yaml/reader.h"

namespace corvane::config {
namespace {

// A text that does not read marks the test as failed but still yields an empty list, so the
// calling test goes on and may report a second failure from the build.
std::vector<ProviderEntry> providers(std::string_view yaml) {
  auto read = read_document<std::vector<ProviderEntry>>(yaml);
  EXPECT_TRUE(read) << (read ? "" : read.error().message);
  return read ? *read : std::vector<ProviderEntry>{};
}

std::expected<ModelRegistry, RegistryError> build(std::string_view yaml) {
  return ModelRegistry::build(providers(yaml));
}

TEST(ConfigModelRegistry, BuildRefusals) {
  struct Case {
    std::string_view yaml, want;  // want: "ok" or the error's message
  };
  // `unknown` is refused as a whole alias and case-sensitively, so `Unknown` passes. An empty
  // alias is refused, whereas one with no value counts as absent and gives `p/m`. The last case
  // writes the window as context_window, yet the message speaks of context_size.
  const Case cases[] = {
      {"- {name: local, type: ollama, models: [{name: 'llama3:8b'}]}", "ok"},
      {"- {name: local, type: ollama, models: [{name: my model}]}",
       "alias `local/my model` on `local/my model` does not match required pattern `[A-Za-z0-9_./:-]+`"},
      {"- {name: p, type: openai, models: [{name: m, alias: unknown}]}",
       "alias `unknown` on `p/m` does not match required pattern `[A-Za-z0-9_./:-]+`"},
      {"- {name: p, type: openai, models: [{name: m, alias: Unknown}]}", "ok"},
      {"- {name: p, type: openai, models: [{name: m, alias: ''}]}",
       "alias `` on `p/m` does not match required pattern `[A-Za-z0-9_./:-]+`"},
      {"- name: p\n  type: openai\n  models:\n  - name: m\n    alias:\n", "ok"},  // derived: p/m
      {"- {name: p, type: openai, models: [{name: 'a+b'}]}",
       "alias `p/a+b` on `p/a+b` does not match required pattern `[A-Za-z0-9_./:-]+`"},
      {"- {name: a, type: openai, models: [{name: m1, alias: fast}]}\n"
       "- {name: b, type: openai, models: [{name: m2, alias: fast}]}",
       "duplicate alias `fast` declared on `a/m1` and `b/m2`"},
      {"- {name: a, type: openai, models: [{name: m1, alias: b/m2}]}\n"
       "- {name: b, type: openai, models: [{name: m2}]}",
       "duplicate alias `b/m2` declared on `a/m1` and `b/m2`"},
      // Two providers of one name are fine while their aliases differ.
      {"- {name: a, type: openai, models: [{name: m1}]}\n- {name: a, type: anthropic, models: [{name: m2}]}", "ok"},
      {"- {name: a, type: openai}\n- {name: b, type: openai, models: []}",
       "no models declared — a registry must contain at least one model"},
      {"[]", "no models declared — a registry must contain at least one model"},
      {"- {name: p, type: openai, models: [{name: m, context_window: 0}]}",
       "context_size of `p/m` on `p/m` must be greater than 0 — remove the key to guess the window from the model "
       "name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto r = build(c.yaml);
    EXPECT_EQ(r ? "ok" : r.error().message(), c.want);
  }
}

TEST(ConfigModelRegistry, ZeroContextSizeNamesItsEntry) {
  const auto r = build("- {name: a, type: openai, models: [{name: m1}]}\n"
                       "- {name: b, type: openai, models: [{name: m2}, {name: m3, context_size: 0}]}");
  ASSERT_FALSE(r);
  const auto* zero = std::get_if<RegistryError::ZeroContextSize>(&r.error().value);
  ASSERT_NE(zero, nullptr);
  // Both indexes count from 0: the second provider and, within it, the second model. m2 builds
  // without complaint, so the position is that of the failing entry and not of the provider's
  // first.
  EXPECT_EQ(zero->provider_index, 1u);
  EXPECT_EQ(zero->model_index, 1u);
}

TEST(ConfigModelRegistry, SettingsPerKind) {
  // Several entries carry options their kind does not use: base_url on openrouter, temperature on
  // llamacpp, api_key and max_tokens on ollama. The comparisons below show them dropped.
  const auto r = build(R"(
- {name: or, type: openrouter, api_key: k, base_url: 'http://ignored', models: [{name: x/y, max_tokens: 100, vision: true}]}
- {name: oa, type: openai, models: [{name: gpt-4o}]}
- {name: an, type: anthropic, preserve_reasoning: false,
   models: [{name: claude, preserve_reasoning: true, display_reasoning: true, prompt_caching: auto_1h}]}
- {name: an2, type: anthropic, base_url: 'https://proxy///', models: [{name: claude}]}
- {name: ll, type: llamacpp, base_url: '/', models: [{name: q, temperature: 0.5, extra_params: {top_k: 4}}]}
- {name: ol, type: ollama, api_key: k, models: [{name: llama, max_tokens: 9, temperature: 0.5}]}
)");
  ASSERT_TRUE(r) << r.error().message();
  // Dereferences the lookup unchecked, so an alias passed here must be declared in the text above.
  const auto settings = [&](std::string_view alias) { return r->resolve(alias)->provider; };

  EXPECT_EQ(settings("or/x/y"), ProviderConfig(OpenRouterSettings{"k", "x/y", 100, true}));
  EXPECT_EQ(settings("oa/gpt-4o"), ProviderConfig(OpenAiSettings{"https://api.openai.com/v1", {}, "gpt-4o", 4096, {}}));
  // The provider's preserve_reasoning false beats the model's true, while display_reasoning, unset
  // on the provider, comes from the model. 5242880 is 5 * 1024 * 1024.
  EXPECT_EQ(settings("an/claude"),
            ProviderConfig(AnthropicSettings{
                "https://api.anthropic.com", {}, "claude", 4096, 5242880, {}, false, true, AnthropicCaching::Auto1h}));
  EXPECT_EQ(settings("an2/claude"),
            ProviderConfig(AnthropicSettings{
                "https://proxy", {}, "claude", 4096, 5242880, {}, true, false, AnthropicCaching::Auto}));
  // The base_url `/` is trimmed to an empty text but still counts as declared, so the localhost
  // default is not used.
  EXPECT_EQ(settings("ll/q"), ProviderConfig(LlamaCppSettings{"", {}, "q", 4096, nlohmann::json{{"top_k", 4}}, {}}));
  EXPECT_EQ(settings("ol/llama"), ProviderConfig(OllamaSettings{"http://localhost:11434", "llama", 0.5f, {}}));

  const ResolvedModel& m = *r->resolve("ol/llama");
  EXPECT_EQ(m.provider_name, "ol");
  EXPECT_EQ(m.model_name, "llama");
  EXPECT_EQ(m.provider_type, ProviderType::Ollama);
}

TEST(ConfigModelRegistry, ContextWindows) {
  const auto r = build(R"(
- name: p
  type: openai
  models:
  - {name: gpt-4o-mini}
  - {name: claude-3-5-sonnet}
  - {name: GPT-4-32K-0613}
  - {name: big, context_window_override: 8000}
)");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->resolve("p/gpt-4o-mini")->context_window, 128000u);
  // Written with `3-5`, this name contains neither claude-3.5-sonnet nor claude-3-sonnet, so the
  // default applies, not 200000.
  EXPECT_EQ(r->resolve("p/claude-3-5-sonnet")->context_window, 128000u);
  EXPECT_EQ(r->resolve("p/GPT-4-32K-0613")->context_window, 32768u);
  EXPECT_EQ(r->resolve("p/big")->context_window, 8000u);
}

TEST(ConfigContextWindow, FirstKnownFamilyWins) {
  struct Case {
    std::string_view name;
    std::uint64_t want;
  };
  // Order decides the overlaps: gpt-4-0613 reaches the plain gpt-4 entry only after the three
  // longer gpt-4 names fail. An unknown and an empty name both give the default.
  const Case cases[] = {
      {"anthropic/claude-3.7-sonnet", 200000},
      {"claude-3-haiku-20240307", 200000},
      {"gpt-4o", 128000},
      {"gpt-4-turbo-preview", 128000},
      {"gpt-4-32k", 32768},
      {"gpt-4-0613", 8192},
      {"gpt-3.5-turbo", 16385},
      {"gemini-2.0-flash", 1000000},
      {"Gemini-1.5-Pro-002", 2000000},
      {"gemini-1.5-flash", 1000000},
      {"llama3", 128000},
      {"", 128000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(auto_detect_context_size(c.name), c.want);
  }
}

TEST(ConfigModelRegistry, LookupsAndSortedListings) {
  const auto r = build(R"(
- name: p
  type: openai
  models:
  - {name: m1, alias: b}
  - {name: m2, alias: B}
  - {name: m3, alias: a-1}
  - {name: m4, alias: a.1}
  - {name: m5, alias: a}
)");
  ASSERT_TRUE(r) << r.error().message();
  // Byte order: B is 0x42 and a is 0x61, so the capital comes first; a is a prefix of the next
  // two, and `-` (0x2D) sorts before `.` (0x2E).
  const std::vector<std::string> want{"B", "a", "a-1", "a.1", "b"};
  EXPECT_EQ(r->aliases_sorted(), want);
  std::vector<std::string> listed;
  for (const auto& [alias, model] : r->iter_sorted()) {
    // The index key and the model's own alias are stored separately at build time; this ties each
    // index entry to the right model.
    EXPECT_EQ(alias, model->alias);
    listed.emplace_back(alias);
  }
  EXPECT_EQ(listed, want);

  ASSERT_NE(r->resolve("a-1"), nullptr);
  EXPECT_EQ(r->resolve("a-1")->model_name, "m3");
  EXPECT_EQ(r->resolve(" a"), nullptr);
  EXPECT_EQ(r->resolve("A"), nullptr);
  EXPECT_EQ(r->resolve("m1"), nullptr);  // no lookup by model name
  EXPECT_TRUE(ModelRegistry().aliases_sorted().empty());
}

TEST(ConfigModelRegistry, WireIdLookupTakesTheFirstDeclared) {
  const auto r = build(R"(
- name: p
  type: openai
  models:
  - {name: m, alias: zz}
  - {name: m, alias: aa}
  - {name: n}
)");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_NE(r->find_by_wire_id("p", "m"), nullptr);
  // zz is declared before aa, so this would fail if the search followed alias order instead.
  EXPECT_EQ(r->find_by_wire_id("p", "m")->alias, "zz");
  EXPECT_EQ(r->find_by_wire_id("p", "M"), nullptr);
  EXPECT_EQ(r->find_by_wire_id("q", "m"), nullptr);

  const ResolvedModel& fallback = *r->resolve("p/n");
  struct Case {
    std::optional<WireId> saved;
    std::string_view want_alias;
    std::optional<WireId> want_missing;
  };
  // Only a complete pair that is no longer declared is reported as missing; a half-empty pair
  // behaves like none saved.
  const Case cases[] = {
      {WireId{"p", "m"}, "zz", std::nullopt}, {WireId{"renamed", "m"}, "p/n", WireId{"renamed", "m"}},
      {WireId{"", "m"}, "p/n", std::nullopt}, {WireId{"p", ""}, "p/n", std::nullopt},
      {std::nullopt, "p/n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved ? c.saved->provider + "/" + c.saved->model : "none");
    const auto boot = r->resolve_boot(c.saved, fallback);
    EXPECT_EQ(boot.model.alias, c.want_alias);
    EXPECT_EQ(boot.missing, c.want_missing);
  }
}

TEST(ConfigModelRegistry, DeclaredAliasesKeepOrderAndDuplicates) {
  // x appears twice without error, since this listing does no checking; build would refuse the
  // same text as a duplicate alias.
  EXPECT_EQ(declared_aliases(providers("- {name: a, type: openai, models: [{name: m}, {name: x, alias: x}]}\n"
                                       "- {name: b, type: openai, models: [{name: m}, {name: y, alias: x}]}")),
            (std::vector<std::string>{"a/m", "x", "b/m", "x"}));
  EXPECT_TRUE(declared_aliases(providers("- {name: a, type: openai}")).empty());
}

}  // namespace
}  // namespace corvane::config
