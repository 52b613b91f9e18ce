// Test helper: two CloudStreams joined back to back without an actor, so a
// test plays one device and the code under test the other. What one end
// sends, the other receives, in order; dropping an end's sending half ends
// the other's receiving queue. No credit window: queues of 32 bound both
// directions.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/sessions/cloud_stream.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"

namespace corvane::remote::testing {

struct StreamPair {
  std::shared_ptr<cloud::CloudStream> near;  // the code under test
  std::shared_ptr<cloud::CloudStream> far;   // the test's end
};

inline StreamPair stream_pair(runtime::Clock& clock, std::size_t depth = cloud::kInboundMessages) {
  auto [to_far, far_in] = runtime::bounded_channel<cloud::StreamItem>(depth);
  auto [to_near, near_in] = runtime::bounded_channel<cloud::StreamItem>(depth);
  return {std::make_shared<cloud::CloudStream>(std::move(near_in), std::move(to_far), clock),
          std::make_shared<cloud::CloudStream>(std::move(far_in), std::move(to_near), clock)};
}

// One body chunk of `bytes`.
inline cloud::stream::msg::Data data_msg(std::string_view bytes) {
  return cloud::stream::msg::Data{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

}  // namespace corvane::remote::testing
