// Relay envelopes: every binary message on the relay WebSocket is a
// version byte 0x01 and one ToRelay (device to relay) or FromRelay (relay
// to device) in the compact encoding. Pipe messages and letters ride in
// them as opaque bytes. Also the bytes a device signs in its hello. The
// relay-side halves (decode_to_relay, encode_from_relay) serve the relay
// our tests run. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/protocol/codec.h"
#include "cloud/protocol/error.h"

namespace corvane::cloud {

using Id32 = std::array<std::uint8_t, 32>;
using Id16 = std::array<std::uint8_t, 16>;
using Blob = std::vector<std::uint8_t>;

inline constexpr std::size_t kFromRelayBudget = 1711872;

namespace to_relay {
struct HelloMember {
  Id32 device_id{};
  Blob signature;
  bool operator==(const HelloMember&) const = default;
};
struct HelloNew {
  Blob card;
  Blob signature;
  bool operator==(const HelloNew&) const = default;
};
struct FetchChain {
  std::uint64_t from = 0;
  bool operator==(const FetchChain&) const = default;
};
struct AppendEntry {
  Blob entry;
  bool operator==(const AppendEntry&) const = default;
};
struct PostGenesis {
  Blob entry;
  bool operator==(const PostGenesis&) const = default;
};
struct Pipe {
  Id32 to{};
  Blob message;
  bool operator==(const Pipe&) const = default;
};
struct Letter {
  Id32 to{};
  Id16 letter_id{};
  Blob sealed;
  bool operator==(const Letter&) const = default;
};
struct AckLetter {
  Id16 letter_id{};
  bool operator==(const AckLetter&) const = default;
};
}  // namespace to_relay

// Alternatives in tag order.
using ToRelay = std::variant<to_relay::HelloMember, to_relay::HelloNew, to_relay::FetchChain, to_relay::AppendEntry,
                             to_relay::PostGenesis, to_relay::Pipe, to_relay::Letter, to_relay::AckLetter>;

namespace from_relay {
struct Challenge {
  Id32 nonce{};
  bool operator==(const Challenge&) const = default;
};
struct Welcome {
  std::optional<std::uint64_t> head_seq;
  bool pending = false;
  bool operator==(const Welcome&) const = default;
};
struct Entries {
  std::vector<Blob> entries;  // fewer than 256: the last page
  bool operator==(const Entries&) const = default;
};
struct ChainHead {
  std::uint64_t seq = 0;
  bool operator==(const ChainHead&) const = default;
};
struct Pipe {
  Id32 from{};
  Blob message;
  bool operator==(const Pipe&) const = default;
};
struct Letter {
  Id32 from{};
  Id16 letter_id{};
  Blob sealed;
  bool operator==(const Letter&) const = default;
};
struct Unreachable {
  Id32 device_id{};
  bool operator==(const Unreachable&) const = default;
};
struct Error {
  std::uint16_t code = 0;
  bool operator==(const Error&) const = default;
};
}  // namespace from_relay

using FromRelay = std::variant<from_relay::Challenge, from_relay::Welcome, from_relay::Entries, from_relay::ChainHead,
                               from_relay::Pipe, from_relay::Letter, from_relay::Unreachable, from_relay::Error>;

[[nodiscard]] codec::Buffer encode_to_relay(const ToRelay& message);
[[nodiscard]] Result<FromRelay> decode_from_relay(codec::Bytes bytes);

[[nodiscard]] codec::Buffer encode_from_relay(const FromRelay& message);
[[nodiscard]] Result<ToRelay> decode_to_relay(codec::Bytes bytes);

// What a device signs to answer a challenge: the origin behind a u32
// big-endian length, the nonce, its own id, and 1 when it is not an active
// member (it sends HelloNew) or 0.
[[nodiscard]] codec::Buffer hello_tbs(std::string_view relay_origin, const Id32& challenge, const Id32& device_id,
                                      bool not_member);

}  // namespace corvane::cloud
