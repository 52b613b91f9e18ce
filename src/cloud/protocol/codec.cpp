#include "cloud/protocol/codec.h"

#include "cloud/protocol/ce.h"

namespace corvane::cloud::codec {
namespace {

constexpr std::uint8_t kMarker16 = 0xfb;
constexpr std::uint8_t kMarker32 = 0xfc;
constexpr std::uint8_t kMarker64 = 0xfd;
constexpr std::size_t kListElementCharge = 24;

void push_le(Buffer& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

void Writer::varint(std::uint64_t v) {
  if (v <= 250) {
    out_.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xffff) {
    out_.push_back(kMarker16);
    push_le(out_, v, 2);
  } else if (v <= 0xffffffff) {
    out_.push_back(kMarker32);
    push_le(out_, v, 4);
  } else {
    out_.push_back(kMarker64);
    push_le(out_, v, 8);
  }
}

void Writer::bytes(Bytes b) {
  varint(b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

void Writer::text(std::string_view t) { bytes(ce::as_bytes(t)); }

void Writer::fixed(Bytes b) { out_.insert(out_.end(), b.begin(), b.end()); }

bool Reader::charge(std::size_t n) {
  if (n > budget_ - charged_) return false;
  charged_ += n;
  return true;
}

Result<std::uint64_t> Reader::varint(Width width) {
  if (pos_ >= input_.size()) return std::unexpected(Error::MalformedStructure);
  const std::uint8_t first = input_[pos_];
  int body = 0;
  if (first <= 250) {
    ++pos_;
    return first;
  }
  if (first == kMarker16) {
    body = 2;
  } else if (first == kMarker32 && width != Width::U16) {
    body = 4;
  } else if (first == kMarker64 && width == Width::U64) {
    body = 8;
  } else {
    return std::unexpected(Error::MalformedStructure);
  }
  if (input_.size() - pos_ - 1 < static_cast<std::size_t>(body)) return std::unexpected(Error::MalformedStructure);
  std::uint64_t v = 0;
  for (int i = body - 1; i >= 0; --i) v = (v << 8) | input_[pos_ + 1 + static_cast<std::size_t>(i)];
  pos_ += 1 + static_cast<std::size_t>(body);
  return v;
}

Result<std::uint32_t> Reader::tag() { return u32(); }

Result<std::uint16_t> Reader::u16() {
  if (!charge(2)) return std::unexpected(Error::MalformedStructure);
  auto v = varint(Width::U16);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint16_t>(*v);
}

Result<std::uint32_t> Reader::u32() {
  if (!charge(4)) return std::unexpected(Error::MalformedStructure);
  auto v = varint(Width::U32);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint64_t> Reader::u64() {
  if (!charge(8)) return std::unexpected(Error::MalformedStructure);
  return varint(Width::U64);
}

Result<std::uint64_t> Reader::length() { return u64(); }

Result<bool> Reader::boolean() {
  if (!charge(1) || pos_ >= input_.size() || input_[pos_] > 1) return std::unexpected(Error::MalformedStructure);
  return input_[pos_++] == 1;
}

Result<bool> Reader::option_marker() { return boolean(); }

Result<std::vector<std::uint8_t>> Reader::bytes() {
  auto n = length();
  if (!n) return std::unexpected(n.error());
  if (!charge(*n) || input_.size() - pos_ < *n) return std::unexpected(Error::MalformedStructure);
  std::vector<std::uint8_t> out(input_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                input_.begin() + static_cast<std::ptrdiff_t>(pos_ + *n));
  pos_ += *n;
  return out;
}

Result<std::string> Reader::text() {
  auto b = bytes();
  if (!b || !ce::valid_utf8(*b)) return std::unexpected(Error::MalformedStructure);
  return std::string(b->begin(), b->end());
}

Result<std::vector<std::vector<std::uint8_t>>> Reader::bytes_list() {
  auto n = length();
  if (!n) return std::unexpected(n.error());
  if (*n > (budget_ - charged_) / kListElementCharge || !charge(*n * kListElementCharge)) {
    return std::unexpected(Error::MalformedStructure);
  }
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint64_t i = 0; i < *n; ++i) {
    charged_ -= kListElementCharge;
    auto element = bytes();
    if (!element) return std::unexpected(element.error());
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace corvane::cloud::codec
