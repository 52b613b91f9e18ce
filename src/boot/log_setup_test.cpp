/*
 * Pins the filter for each mode without RUST_LOG, and shows that a given value replaces the
 * default whole, the empty one included.
 */
#include "boot/log_setup.h"

#include <gtest/gtest.h>

namespace corvane::boot {
namespace {

TEST(LogFilter, EnvironmentWinsEvenWhenEmpty) {
  using cli::Mode;
  EXPECT_EQ(log_filter(std::nullopt, Mode::Tui), "error");
  EXPECT_EQ(log_filter(std::nullopt, Mode::Web), "error,corvane=warn");
  EXPECT_EQ(log_filter(std::nullopt, Mode::Stdio), "error,corvane=warn");
  EXPECT_EQ(log_filter("", Mode::Web), "");
  EXPECT_EQ(log_filter("corvane::boot=debug", Mode::Tui), "corvane::boot=debug");
}

}  // namespace
}  // namespace corvane::boot
