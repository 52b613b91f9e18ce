// Reading back what `corvane --stdio` wrote: one outbound message a line.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "protocol/outbound_message.h"

namespace corvane::e2e {

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every line read back; a line that is no message fails the test.
inline std::vector<protocol::OutboundMessage> messages_of(const std::string& text) {
  std::vector<protocol::OutboundMessage> out;
  for (const auto& line : lines_of(text)) {
    auto m = protocol::parse_outbound(line);
    EXPECT_TRUE(m) << line.substr(0, 200);
    if (m) out.push_back(std::move(*m));
  }
  return out;
}

template <class K>
std::vector<K> of_kind(const std::vector<protocol::OutboundMessage>& all) {
  std::vector<K> out;
  for (const auto& m : all) {
    if (const auto* k = std::get_if<K>(&m.value)) out.push_back(*k);
  }
  return out;
}

}  // namespace corvane::e2e
