#include "cloud/protocol/envelope.h"

#include <tuple>
#include <type_traits>

#include "cloud/protocol/ce.h"

namespace corvane::cloud {
namespace {

constexpr std::uint8_t kVersion = 1;

template <class T>
std::unexpected<Error> fail(const Result<T>&) {
  return std::unexpected(Error::MalformedStructure);
}

// Writes one field; overloads by the field's type.
void put(codec::Writer& w, const Id32& v) { w.fixed(v); }
void put(codec::Writer& w, const Id16& v) { w.fixed(v); }
void put(codec::Writer& w, const Blob& v) { w.bytes(v); }
void put(codec::Writer& w, std::uint64_t v) { w.u64(v); }
void put(codec::Writer& w, std::uint16_t v) { w.u16(v); }
void put(codec::Writer& w, bool v) { w.boolean(v); }
void put(codec::Writer& w, const std::optional<std::uint64_t>& v) {
  w.option_marker(v.has_value());
  if (v) w.u64(*v);
}
void put(codec::Writer& w, const std::vector<Blob>& v) {
  w.count(v.size());
  for (const auto& b : v) w.bytes(b);
}

Result<void> get(codec::Reader& r, Id32& v) {
  auto x = r.fixed<32>();
  if (!x) return fail(x);
  v = *x;
  return {};
}
Result<void> get(codec::Reader& r, Id16& v) {
  auto x = r.fixed<16>();
  if (!x) return fail(x);
  v = *x;
  return {};
}
Result<void> get(codec::Reader& r, Blob& v) {
  auto x = r.bytes();
  if (!x) return fail(x);
  v = std::move(*x);
  return {};
}
Result<void> get(codec::Reader& r, std::uint64_t& v) {
  auto x = r.u64();
  if (!x) return fail(x);
  v = *x;
  return {};
}
Result<void> get(codec::Reader& r, std::uint16_t& v) {
  auto x = r.u16();
  if (!x) return fail(x);
  v = *x;
  return {};
}
Result<void> get(codec::Reader& r, bool& v) {
  auto x = r.boolean();
  if (!x) return fail(x);
  v = *x;
  return {};
}
Result<void> get(codec::Reader& r, std::optional<std::uint64_t>& v) {
  auto present = r.option_marker();
  if (!present) return fail(present);
  if (!*present) {
    v.reset();
    return {};
  }
  auto x = r.u64();
  if (!x) return fail(x);
  v = *x;
  return {};
}
Result<void> get(codec::Reader& r, std::vector<Blob>& v) {
  auto x = r.bytes_list();
  if (!x) return fail(x);
  v = std::move(*x);
  return {};
}

// The fields of each message, in wire order.
auto fields(to_relay::HelloMember& m) { return std::tie(m.device_id, m.signature); }
auto fields(to_relay::HelloNew& m) { return std::tie(m.card, m.signature); }
auto fields(to_relay::FetchChain& m) { return std::tie(m.from); }
auto fields(to_relay::AppendEntry& m) { return std::tie(m.entry); }
auto fields(to_relay::PostGenesis& m) { return std::tie(m.entry); }
auto fields(to_relay::Pipe& m) { return std::tie(m.to, m.message); }
auto fields(to_relay::Letter& m) { return std::tie(m.to, m.letter_id, m.sealed); }
auto fields(to_relay::AckLetter& m) { return std::tie(m.letter_id); }
auto fields(from_relay::Challenge& m) { return std::tie(m.nonce); }
auto fields(from_relay::Welcome& m) { return std::tie(m.head_seq, m.pending); }
auto fields(from_relay::Entries& m) { return std::tie(m.entries); }
auto fields(from_relay::ChainHead& m) { return std::tie(m.seq); }
auto fields(from_relay::Pipe& m) { return std::tie(m.from, m.message); }
auto fields(from_relay::Letter& m) { return std::tie(m.from, m.letter_id, m.sealed); }
auto fields(from_relay::Unreachable& m) { return std::tie(m.device_id); }
auto fields(from_relay::Error& m) { return std::tie(m.code); }

template <class Variant>
codec::Buffer encode(const Variant& message) {
  codec::Writer w;
  w.buffer().push_back(kVersion);
  w.tag(static_cast<std::uint32_t>(message.index()));
  std::visit(
      [&](const auto& m) {
        // fields() names the members for reading and writing alike; here
        // they are only read.
        auto& named = const_cast<std::remove_const_t<std::remove_reference_t<decltype(m)>>&>(m);
        std::apply([&](const auto&... f) { (put(w, f), ...); }, fields(named));
      },
      message);
  return w.take();
}

template <class Variant, std::size_t I = 0>
Result<Variant> decode_alternative(codec::Reader& r, std::uint32_t tag) {
  if constexpr (I == std::variant_size_v<Variant>) {
    return std::unexpected(Error::MalformedStructure);
  } else {
    if (tag != I) return decode_alternative<Variant, I + 1>(r, tag);
    std::variant_alternative_t<I, Variant> m;
    Result<void> ok;
    std::apply([&](auto&... f) { ((ok = ok ? get(r, f) : ok), ...); }, fields(m));
    if (!ok) return std::unexpected(ok.error());
    return Variant{std::in_place_index<I>, std::move(m)};
  }
}

template <class Variant>
Result<Variant> decode(codec::Bytes bytes, std::size_t budget) {
  if (bytes.empty()) return std::unexpected(Error::MalformedStructure);
  if (bytes[0] != kVersion) return std::unexpected(Error::UnknownVersion);
  codec::Reader r(bytes.subspan(1), budget);
  auto tag = r.tag();
  if (!tag) return std::unexpected(Error::MalformedStructure);
  return decode_alternative<Variant>(r, *tag);  // bytes after the value are ignored
}

}  // namespace

codec::Buffer encode_to_relay(const ToRelay& message) { return encode(message); }
codec::Buffer encode_from_relay(const FromRelay& message) { return encode(message); }
Result<FromRelay> decode_from_relay(codec::Bytes bytes) { return decode<FromRelay>(bytes, kFromRelayBudget); }
Result<ToRelay> decode_to_relay(codec::Bytes bytes) { return decode<ToRelay>(bytes, kFromRelayBudget); }

codec::Buffer hello_tbs(std::string_view relay_origin, const Id32& challenge, const Id32& device_id, bool not_member) {
  codec::Buffer out;
  out.reserve(69 + relay_origin.size());
  ce::push_str(out, relay_origin);
  ce::push_raw(out, challenge);
  ce::push_raw(out, device_id);
  ce::push_u8(out, not_member ? 1 : 0);
  return out;
}

}  // namespace corvane::cloud
