/*
 * Table tests for three lookups: image type from a MIME string, image type from a file's leading
 * bytes, and whether a model name stands for one that accepts images. Each row pairs an input with
 * its answer, and the refused near misses mark where matching must stop.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "content/image_media_type.h"
#include "tools/vision.h"

namespace corvane::tools {
namespace {

TEST(ToolsMediaType, FromMime) {
  struct Case {
    std::string_view mime;
    std::optional<content::ImageMediaType> want;
  };
  // Case and surrounding whitespace are ignored and "jpg" counts as JPEG, but a parameter after
  // the type or a shortened name gives no match.
  const Case cases[] = {
      {"image/png", content::ImageMediaType::Png},
      {"IMAGE/PNG", content::ImageMediaType::Png},
      {"  image/jpeg\n", content::ImageMediaType::Jpeg},
      {"image/JPG", content::ImageMediaType::Jpeg},
      {"image/gif", content::ImageMediaType::Gif},
      {"image/WebP", content::ImageMediaType::WebP},
      {"image/svg+xml", std::nullopt},
      {"image/png; charset=x", std::nullopt},
      {"image/pn", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    EXPECT_EQ(content::media_type_from_mime(c.mime), c.want);
  }
}

TEST(ToolsMediaType, SniffedFromTheFirstBytes) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    std::optional<content::ImageMediaType> want;
  };
  // The sv suffix keeps embedded zero bytes. Without it the RIFF rows would end at their first
  // zero, after five bytes, and never reach the WEBP or WAVE tag that tells them apart.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0"sv, content::ImageMediaType::Png},
      {"\xff\xd8\xff\xe0", content::ImageMediaType::Jpeg},
      {"GIF87a..", content::ImageMediaType::Gif},
      {"GIF89a..", content::ImageMediaType::Gif},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, content::ImageMediaType::WebP},
      {"RIFF\x10\0\0\0WAVEfmt "sv, std::nullopt},
      {"\x89PNG\r\n", std::nullopt},  // cut short
      {"GIF88a", std::nullopt},
      {"<svg xmlns=", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(content::sniff_image_type(c.bytes), c.want);
  }
  EXPECT_EQ(content::mime_type(content::ImageMediaType::Jpeg), "image/jpeg");
  EXPECT_EQ(content::display_name(content::ImageMediaType::WebP), "WEBP");
}

TEST(ToolsVision, ModelNames) {
  struct Case {
    std::string_view model;
    bool want;
  };
  // A family prefix is not enough: "gpt-4" is refused but "gpt-4o-mini" accepted, and "gemini-pro"
  // needs "-vision". Case, a provider prefix and a size tag do not matter.
  const Case cases[] = {
      {"gpt-4o-mini", true},
      {"GPT-4-Turbo", true},
      {"openai/gpt-4.1", true},
      {"gpt-5", true},
      {"o1-preview", true},
      {"claude-3-5-sonnet", true},
      {"anthropic/Claude-Opus-4", true},
      {"claude-sonnet-4", true},
      {"claude-haiku-4-5", true},
      {"gemini-1.5-pro", true},
      {"gemini-2.0-flash", true},
      {"gemini-pro-vision", true},
      {"pixtral-12b", true},
      {"llama-3.2-vision:11b", true},
      {"llava:7b", true},
      {"Qwen2-VL-7B", true},
      {"qwen2.5-vl-72b", true},
      {"gpt-4", false},
      {"gpt-3.5-turbo", false},
      {"llama-3.1-70b", false},
      {"qwen2.5-coder", false},
      {"gemini-pro", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(model_supports_vision(c.model), c.want);
  }
}

}  // namespace
}  // namespace corvane::tools
