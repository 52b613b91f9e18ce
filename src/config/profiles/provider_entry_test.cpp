/*
 * Feeds YAML texts through read_document and compares either the failure, flattened to "path:
 * message", or the fields of the structs that come out. Sequence positions in paths count from
 * zero, so "0.models.1" is the second model of the first provider. Failures run from one table;
 * successful reading is checked on a larger document and on each spelling of the context window.
 */
#include "config/profiles/provider_entry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::config {
namespace {

using Providers = std::vector<ProviderEntry>;

// "path: message" of the failure, or "" when the text reads.
std::string problem(std::string_view text) {
  auto r = read_document<Providers>(text);
  return r ? "" : dotted(r.error().path) + ": " + r.error().message;
}

// Follows the order of the Record chain for ModelEntry, so a key added or moved there has to
// change here too. All three window spellings are listed, though they fill one field.
const std::string kModelKeys =
    "expected one of `name`, `alias`, `max_tokens`, `temperature`, `extra_params`, `prompt_caching`, `vision`, "
    "`context_size`, `context_window`, `context_window_override`, `preserve_reasoning`, `display_reasoning`";

// Messages are compared whole, so a change of wording, key order or path breaks a case. `{}` lacks
// both required keys but reports only `name`, the first one asked for.
TEST(ConfigProviderEntry, Problems) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  // Two different window spellings clash through the shared flag, while one spelling written twice
  // is refused by Record and then renamed; both must end in the same text, at the model's path.
  // `models: ~` is refused as a null, but a dash with nothing after it reads like an empty mapping
  // and fails on the missing name.
  const Case cases[] = {
      {"- {name: p}", "0: missing field `type`"},
      {"- {type: openai}", "0: missing field `name`"},
      {"- {}", "0: missing field `name`"},
      {"- {name: p, type: openai, key: x}",
       "0.key: unknown field `key`, expected one of `name`, `type`, `api_key`, `base_url`, `models`, "
       "`preserve_reasoning`, `display_reasoning`"},
      {"- {name: p, type: openai, models: [{name: m, max_token: 5}]}",
       "0.models.0.max_token: unknown field `max_token`, " + kModelKeys},
      {"- {name: p, type: openai, models: [{name: m, context_window: 1, context_size: 2}]}",
       "0.models.0: duplicate field `context_size`"},
      {"- {name: p, type: openai, models: [{name: m, context_size: 1, context_window_override: 2}]}",
       "0.models.0: duplicate field `context_size`"},
      {"- {name: p, type: openai, models: [{name: m, context_window: 1, context_window: 2}]}",
       "0.models.0: duplicate field `context_size`"},
      {"- {name: p, type: openai, models: [{name: m, alias: a, alias: b}]}", "0.models.0: duplicate field `alias`"},
      {"- {name: p, type: openai, models: [{name: m, preserve_reasoning: ~}]}",
       "0.models.0.preserve_reasoning: invalid type: unit value, expected a boolean"},
      {"- {name: p, type: openai, models: ~}", "0.models: invalid type: unit value, expected a sequence"},
      {"- {name: p, type: openai, models: null}", "0.models: invalid type: unit value, expected a sequence"},
      {"- {name: p, type: openai, models: [{name: m}, {name: n, max_tokens: -1}]}",
       "0.models.1.max_tokens: invalid value: integer `-1`, expected u64"},
      {"- {name: p, type: openai, models: [{name: m, temperature: hot}]}",
       "0.models.0.temperature: invalid type: string \"hot\", expected f64"},
      {"- {name: p, type: openai, models: [{name: m, temperature: 1e100}]}",
       "0.models.0.temperature: must be a finite number within ±3.4028235e38 (a 32-bit float), got 1e100"},
      {"- {name: p, type: openai, models: [{name: m, temperature: -3.5e38}]}",
       "0.models.0.temperature: must be a finite number within ±3.4028235e38 (a 32-bit float), got -3.5e38"},
      {"- {name: p, type: openai, models: [{name: m, temperature: .nan}]}",
       "0.models.0.temperature: must be a finite number within ±3.4028235e38 (a 32-bit float), got NaN"},
      {"- {name: p, type: openai, models: [{name: m, temperature: -.inf}]}",
       "0.models.0.temperature: must be a finite number within ±3.4028235e38 (a 32-bit float), got -inf"},
      // Any value a float holds is taken, however unusual for a temperature.
      {"- {name: p, type: openai, models: [{name: m, temperature: 3.4028234e38}, {name: n, temperature: -2}]}", ""},
      {"- {name: p, type: openai, models: [{name: m, extra_params: {[a]: 1}}]}",
       "0.models.0.extra_params: invalid type: sequence, expected a string key"},
      {"- name: p\n  type: openai\n  models:\n  -\n", "0.models.0: missing field `name`"},
      // Range is the registry's business: zeros and empty keys read.
      {"- {name: p, type: openai, api_key: '', models: [{name: m, max_tokens: 0, context_size: 0}]}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(problem(c.text), c.want);
  }
}

// The first provider fills in its keys and the later entries leave most of them out, so read
// values and defaults are both covered.
TEST(ConfigProviderEntry, ReadsEveryKey) {
  // The blank `models:` at the end gives an empty list, unlike the explicit `~` that the table
  // above expects to be refused. prompt_caching is written both auto_1h and auto1h, which must
  // read as the same value.
  const auto r = read_document<Providers>(R"(
- name: claude
  type: anthropic
  api_key: " sk-1 "
  base_url: https://api.example.com/v1///
  preserve_reasoning: ~
  display_reasoning: true
  models:
    - name: claude-3.7-sonnet
      alias: sonnet
      max_tokens: 8192
      temperature: 1
      prompt_caching: auto_1h
      vision: false
      context_window_override: 8000
      preserve_reasoning: false
      display_reasoning: true
      extra_params:
        top_k: 40
        stop: ["a", 5, ~, -2, 1.5, .inf]
        nested: {yes: 'yes', "1": x}
    - name: tiny
      prompt_caching: auto1h
- name: local
  type: llamacpp
  base_url: /
  models:
)");
  // Has to stop the test, since the lines below dereference the result. The streamed part is
  // evaluated only on failure, when there is an error to ask for.
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 2u);
  const ProviderEntry& claude = (*r)[0];
  EXPECT_EQ(claude.type, ProviderType::Anthropic);
  EXPECT_EQ(claude.api_key, " sk-1 ");  // never trimmed
  // All three trailing slashes go, not just the last.
  EXPECT_EQ(claude.base_url, "https://api.example.com/v1");
  // Written as `~`, which an optional takes as unset.
  EXPECT_EQ(claude.preserve_reasoning, std::nullopt);
  EXPECT_EQ(claude.display_reasoning, true);
  ASSERT_EQ(claude.models.size(), 2u);
  const ModelEntry& sonnet = claude.models[0];
  EXPECT_EQ(sonnet.alias, "sonnet");
  EXPECT_EQ(sonnet.max_tokens, 8192u);
  EXPECT_EQ(sonnet.temperature, 1.0f);
  EXPECT_EQ(sonnet.prompt_caching, AnthropicCaching::Auto1h);
  EXPECT_EQ(sonnet.vision, false);
  EXPECT_EQ(sonnet.context_size, 8000u);
  EXPECT_FALSE(sonnet.preserve_reasoning);
  EXPECT_TRUE(sonnet.display_reasoning);
  ASSERT_TRUE(sonnet.extra_params);
  // nlohmann::json keeps object keys sorted, so the dump does not follow the order written. The
  // .inf at the end of "stop" has become null, and the bare key `yes` is taken as text.
  EXPECT_EQ(sonnet.extra_params->dump(),
            R"({"nested":{"1":"x","yes":"yes"},"stop":["a",5,null,-2,1.5,null],"top_k":40})");

  // This model leaves the keys below out, except for prompt_caching: the optionals stay empty and
  // the two bools keep the struct's defaults, true and false.
  const ModelEntry& tiny = claude.models[1];
  EXPECT_EQ(tiny.prompt_caching, AnthropicCaching::Auto1h);
  EXPECT_EQ(tiny.alias, std::nullopt);
  EXPECT_EQ(tiny.context_size, std::nullopt);
  EXPECT_EQ(tiny.extra_params, std::nullopt);
  EXPECT_TRUE(tiny.preserve_reasoning);
  EXPECT_FALSE(tiny.display_reasoning);

  // The "/" is stripped to an empty text that is still present; an empty optional would not
  // compare equal to "".
  EXPECT_EQ((*r)[1].base_url, "");
  EXPECT_TRUE((*r)[1].models.empty());
}

TEST(ConfigProviderEntry, ContextWindowSpellings) {
  for (std::string_view key : {"context_size", "context_window", "context_window_override"}) {
    SCOPED_TRACE(key);
    // Uses one spelling per pass, so the duplicate check has nothing to refuse and each spelling
    // alone must reach context_size.
    const std::string text = "- {name: p, type: ollama, models: [{name: m, " + std::string(key) + ": 32768}]}";
    const auto r = read_document<Providers>(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)[0].models[0].context_size, 32768u);
  }
}

}  // namespace
}  // namespace corvane::config
