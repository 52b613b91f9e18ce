/*
 * Checks the JSON form of the upload limits in both directions, with exact error texts and
 * positions, and the conversion to bytes. Reading accepts an object or an array, and whatever is
 * left out keeps its default.
 */
#include "config/settings/uploads_config.h"

#include <gtest/gtest.h>

#include "util/json/field_table.h"

namespace corvane::config {
namespace {

TEST(ConfigUploads, WritesCompactJson) {
  // The writer appends to this string, so the record is tested as a member of a larger object, the
  // way it travels in the UI state.
  std::string member;
  util::json::Out out(member, util::json::Layout::Compact);
  out.begin_object();
  out.key("upload_limits");
  util::json::write(out, UploadsConfig{});
  out.end_object();
  EXPECT_EQ(member, R"({"upload_limits":{"max_file_mb":50,"max_files":10}})");
  EXPECT_EQ(util::json::to_text(UploadsConfig{1024, 3}, util::json::Layout::Compact),
            R"({"max_file_mb":1024,"max_files":3})");
  EXPECT_EQ(UploadsConfig{}.max_file_bytes(), 50u * 1048576u);
  // The product needs 52 bits; multiplying in 32 bits would wrap.
  EXPECT_EQ((UploadsConfig{4294967295u, 1}.max_file_bytes()), 4294967295ull * 1048576ull);
}

TEST(ConfigUploads, ReadsJson) {
  struct Case {
    std::string_view json;
    std::string want;  // "mb files" or the error
  };
  // Columns count from 1. An unknown or repeated key is reported at its closing quote: "extra"
  // spans columns 16 to 22. A number out of range is reported at its last digit, column 25 for
  // 4294967296, and a surplus array element where it begins.
  const Case cases[] = {
      {R"({"max_file_mb":50,"max_files":10})", "50 10"},
      {R"({"max_files":3})", "50 3"},
      {R"({})", "50 10"},
      {R"([])", "50 10"},
      {R"([7])", "7 10"},
      {R"([7, 8])", "7 8"},
      {R"([7, 8, 9])", "trailing characters at line 1 column 8"},
      {R"({"max_files":3,"extra":1})",
       "unknown field `extra`, expected `max_file_mb` or `max_files` at line 1 column 22"},
      {R"({"max_files":3,"max_files":4})", "duplicate field `max_files` at line 1 column 26"},
      {R"({"max_file_mb":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
      {R"({"max_file_mb":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"("50")", "invalid type: string \"50\", expected struct UploadsConfig at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read =
        util::json::read_text(c.json, [](util::json::Reader& r) { return util::json::read<UploadsConfig>(r); });
    // Both numbers are shown even if the input set one, so defaults are checked too.
    const std::string got =
        read ? std::to_string(read->max_file_mb) + " " + std::to_string(read->max_files) : read.error().to_string();
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace corvane::config
