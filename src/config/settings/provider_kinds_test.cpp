/*
 * Checks the accepted spellings of provider kinds and caching modes, the messages for others, and
 * the trimming of base URLs.
 */
#include "config/settings/provider_kinds.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvane::config {
namespace {

// Empty text stands for a successful read, so a spelling accepted by mistake shows up as a
// mismatch.
template <class T>
std::string read_error(std::string_view text) {
  auto r = read_document<T>(text);
  return r ? "" : r.error().message;
}

TEST(ConfigProviderKinds, WrittenForms) {
  const std::string types = "expected one of `openrouter`, `openai`, `anthropic`, `llamacpp`, `ollama`";
  EXPECT_EQ(read_document<ProviderType>("llamacpp"), ProviderType::LlamaCpp);
  // Names must match exactly: punctuation and capitals aren't evened out.
  for (std::string_view bad : {"llama.cpp", "llama_cpp", "OpenAI"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_error<ProviderType>(bad), fmt::format("unknown variant `{}`, {}", bad, types));
  }
  const std::string modes = "expected one of `off`, `manual`, `auto`, `auto1h`, `auto_1h`";
  EXPECT_EQ(read_document<AnthropicCaching>("auto_1h"), AnthropicCaching::Auto1h);
  EXPECT_EQ(read_document<AnthropicCaching>("auto1h"), AnthropicCaching::Auto1h);
  // Both spellings read as one value, but only the first in the table is written.
  EXPECT_EQ(to_string(AnthropicCaching::Auto1h), "auto1h");
  EXPECT_EQ(read_error<AnthropicCaching>("Auto"), "unknown variant `Auto`, " + modes);
  EXPECT_EQ(read_error<AnthropicCaching>("auto-1h"), "unknown variant `auto-1h`, " + modes);
}

TEST(ConfigProviderKinds, NormalizeBaseUrl) {
  EXPECT_EQ(normalize_base_url("https://h.example/v1///"), "https://h.example/v1");
  EXPECT_EQ(normalize_base_url("/"), "");
  EXPECT_EQ(normalize_base_url("http://h:8080"), "http://h:8080");
  // The last character is a space, so the slash before it isn't trailing and stays.
  EXPECT_EQ(normalize_base_url("http://h/ "), "http://h/ ");
}

}  // namespace
}  // namespace corvane::config
