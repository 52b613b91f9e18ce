// The client socket over plain TCP, instantiated here once; the frame decoder.
#include "relay_client_impl.h"

namespace corvane::test_relay::testing {

std::optional<cloud::FromRelay> decode(const Frame& f) {
  if (f.kind != Frame::Binary) return std::nullopt;
  auto m = cloud::decode_from_relay(std::span(reinterpret_cast<const std::uint8_t*>(f.data.data()), f.data.size()));
  return m ? std::optional(*m) : std::nullopt;
}

std::unique_ptr<ClientSocket> plain_socket() { return std::make_unique<StreamSocket<PlainStream>>(std::string()); }

}  // namespace corvane::test_relay::testing
