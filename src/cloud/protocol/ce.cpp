/*
 * Appends fields to a buffer and reads them back from a borrowed span. The integer and byte-string
 * reads all go through Reader::raw, which checks the length before moving. The length-prefixed
 * reads work on a copy of the reader and assign it back at the end, so a failed read leaves the
 * position where it was.
 */
#include "cloud/protocol/ce.h"

namespace corvane::cloud::ce {

void push_u8(Buffer& out, std::uint8_t v) { out.push_back(v); }

void push_u32(Buffer& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void push_u64(Buffer& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void push_raw(Buffer& out, Bytes bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void push_bytes(Buffer& out, Bytes bytes) {
  push_u32(out, static_cast<std::uint32_t>(bytes.size()));
  push_raw(out, bytes);
}

void push_str(Buffer& out, std::string_view text) { push_bytes(out, as_bytes(text)); }

// A view, not a copy: it is valid only as long as the text it points into.
Bytes as_bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

bool valid_utf8(Bytes b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // Two-byte leads start at 0xc2 because 0xc0 and 0xc1 could only encode values below 0x80.
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte, or a lead byte of an overlong or too large form
    }
    if (b.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3f);
    }
    // The lead byte alone cannot rule these out. For ed a0 80 the value grows 0x0d, 0x360, 0xd800,
    // which is a surrogate; e0 80 af gives 0x2f, too small for three bytes.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

Result<Bytes> Reader::raw(std::size_t n) {
  // Comparing with what remains, instead of adding n to the position, cannot overflow for a huge
  // n. The span returned points into the input, which must outlive it.
  if (remaining() < n) return std::unexpected(Error::MalformedStructure);
  const Bytes out = input_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<std::uint8_t> Reader::u8() {
  auto b = raw(1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}

Result<std::uint32_t> Reader::u32() {
  auto b = raw(4);
  if (!b) return std::unexpected(b.error());
  std::uint32_t v = 0;
  for (const auto byte : *b) v = (v << 8) | byte;
  return v;
}

Result<std::uint64_t> Reader::u64() {
  auto b = raw(8);
  if (!b) return std::unexpected(b.error());
  std::uint64_t v = 0;
  for (const auto byte : *b) v = (v << 8) | byte;
  return v;
}

Result<Bytes> Reader::bytes_max(std::size_t max) {
  // Nothing moves unless the whole field is there.
  Reader probe = *this;
  auto n = probe.u32();
  // For 00 00 00 03 'a' 'b' and a maximum of 10, the length 3 is allowed but 2 bytes remain, so
  // the read fails.
  if (!n || *n > max || probe.remaining() < *n) return std::unexpected(Error::MalformedStructure);
  auto out = probe.raw(*n);
  *this = probe;
  return out;
}

Result<Bytes> Reader::bytes_exact(std::size_t n) {
  Reader probe = *this;
  auto len = probe.u32();
  if (!len || *len != n || probe.remaining() < n) return std::unexpected(Error::MalformedStructure);
  auto out = probe.raw(n);
  *this = probe;
  return out;
}

Result<std::string> Reader::str_field(std::size_t max) {
  // Needs its own copy: bytes_max moves past the field before the UTF-8 check can refuse it.
  Reader probe = *this;
  auto bytes = probe.bytes_max(max);
  if (!bytes || !valid_utf8(*bytes)) return std::unexpected(Error::MalformedStructure);
  *this = probe;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

Result<void> Reader::finish() const {
  if (remaining() != 0) return std::unexpected(Error::MalformedStructure);
  return {};
}

}  // namespace corvane::cloud::ce
