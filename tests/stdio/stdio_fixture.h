// The fixture of the `corvane --stdio` end-to-end tests: the fake provider
// started, a fresh home whose one provider it is (stdio_home.h), and the
// program's output lines read back as messages.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_provider.h"
#include "protocol/outbound_message.h"
#include "run_program.h"
#include "stdio_home.h"
#include "stdio_messages.h"
#include "testing/temp_dir.h"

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

  // Every output line read back; a line that is no message fails the test.
  static std::vector<protocol::OutboundMessage> messages(const Ran& ran) { return messages_of(ran.out); }

  test::TempDir home_;
  std::string work_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<fake_provider::FakeProvider> fake_;
};

}  // namespace corvane::e2e
