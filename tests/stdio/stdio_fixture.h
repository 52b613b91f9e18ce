// The fixture of the `corvane --stdio` end-to-end tests: the fake provider
// started, a fresh home whose one provider it is (stdio_home.h), and the
// program's output lines read back as messages.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_provider.h"
#include "run_program.h"
#include "stdio_home.h"
#include "testing/temp_dir.h"
#include "ui/wire/outbound_message.h"

namespace corvane::e2e {

class StdioSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = fake_provider::FakeProvider::start();
    ASSERT_TRUE(started) << started.error();
    fake_ = std::move(*started);
    auto home = make_stdio_home(home_.path(), fake_->base_url());
    env_ = std::move(home.env);
    work_ = std::move(home.work);
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Every output line read back; a line that is no message fails the test.
  static std::vector<ui::wire::OutboundMessage> messages(const Ran& ran) {
    std::vector<ui::wire::OutboundMessage> out;
    for (const auto& line : lines_of(ran.out)) {
      auto m = ui::wire::parse_outbound(line);
      EXPECT_TRUE(m) << line.substr(0, 200);
      if (m) out.push_back(std::move(*m));
    }
    return out;
  }

  template <class K>
  static std::vector<K> of_kind(const std::vector<ui::wire::OutboundMessage>& all) {
    std::vector<K> out;
    for (const auto& m : all) {
      if (const auto* k = std::get_if<K>(&m.value)) out.push_back(*k);
    }
    return out;
  }

  test::TempDir home_;
  std::string work_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<fake_provider::FakeProvider> fake_;
};

}  // namespace corvane::e2e
