/*
 * Turns pipe messages into bytes and back. encode_pipe writes version, type byte and the fields of
 * the message's alternative; parse_pipe picks the layout by the type byte and reads the same
 * fields in the same order through Fields. The two must change together, along with the order of
 * the alternatives in PipeMsg. first_session_id stands apart and looks only at the first 18 bytes
 * of a message of another version.
 */
#include "cloud/protocol/pipe.h"

namespace corvane::cloud {
namespace {

void push_head(ce::Buffer& out, const Head& head) {
  const auto bytes = head.ce();
  ce::push_raw(out, bytes);
}

// Reads the fields of one layout; every shortfall is a malformed structure.
struct Fields {
  ce::Reader r;

  // Writes out only on success and returns a bool, so that reads can be chained with && and stop
  // at the first field that fails.
  template <std::size_t N>
  bool fixed(std::array<std::uint8_t, N>& out) {
    auto v = r.fixed<N>();
    if (v) out = *v;
    return v.has_value();
  }
  bool exact(std::vector<std::uint8_t>& out, std::size_t n) {
    auto v = r.bytes_exact(n);
    if (v) out.assign(v->begin(), v->end());
    return v.has_value();
  }
  // The sequence comes first in the bytes, although Head holds the hash first.
  bool head(Head& out) {
    auto seq = r.u64();
    auto hash = seq ? r.fixed<32>() : Result<Hash>(std::unexpected(Error::MalformedStructure));
    if (!hash) return false;
    out = Head{*hash, *seq};
    return true;
  }
};

}  // namespace

ce::Buffer pipe::Hs2::tbs() const {
  ce::Buffer out;
  ce::push_u8(out, kPipeVersion);
  ce::push_u8(out, 0x02);
  ce::push_raw(out, session_id);
  ce::push_bytes(out, ciphertext);
  push_head(out, head);
  return out;
}

ce::Buffer encode_pipe(const PipeMsg& message) {
  ce::Buffer out;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        // The message is built from tbs itself, so the bytes signed and the bytes sent are the
        // same.
        if constexpr (std::is_same_v<M, pipe::Hs2>) {
          out = m.tbs();
          ce::push_bytes(out, m.signature);
          return;
        }
        ce::push_u8(out, kPipeVersion);
        // Data has index 3 and so type byte 0x04. Reordering the variant would change the bytes
        // while the cases in parse_pipe stay as they are.
        ce::push_u8(out, static_cast<std::uint8_t>(message.index() + 1));
        ce::push_raw(out, m.session_id);
        if constexpr (std::is_same_v<M, pipe::Hs1>) {
          ce::push_raw(out, m.initiator);
          ce::push_raw(out, m.responder);
          ce::push_bytes(out, m.kem_public);
          push_head(out, m.head);
        } else if constexpr (std::is_same_v<M, pipe::Hs3>) {
          ce::push_bytes(out, m.signature);
        } else if constexpr (std::is_same_v<M, pipe::Data>) {
          ce::push_u64(out, m.counter);
          ce::push_bytes(out, m.sealed);
        } else if constexpr (std::is_same_v<M, pipe::Close>) {
          ce::push_u8(out, m.code);
        }
      },
      message);
  return out;
}

Result<PipeMsg> parse_pipe(ce::Bytes bytes) {
  if (bytes.empty()) return std::unexpected(Error::MalformedStructure);
  // Checked before the two-byte minimum, so a single byte of another version still gives
  // UnknownVersion.
  if (bytes[0] != kPipeVersion) return std::unexpected(Error::UnknownVersion);
  if (bytes.size() < 2) return std::unexpected(Error::MalformedStructure);
  Fields f{ce::Reader(bytes.subspan(2))};
  PipeMsg out;
  bool ok = false;
  switch (bytes[1]) {
    case 0x01: {
      pipe::Hs1 m;
      ok = f.fixed(m.session_id) && f.fixed(m.initiator) && f.fixed(m.responder) &&
           f.exact(m.kem_public, kKemPublicBytes) && f.head(m.head);
      out = std::move(m);
      break;
    }
    case 0x02: {
      pipe::Hs2 m;
      ok = f.fixed(m.session_id) && f.exact(m.ciphertext, kKemCiphertextBytes) && f.head(m.head) &&
           f.exact(m.signature, kSignatureBytes);
      out = std::move(m);
      break;
    }
    case 0x03: {
      pipe::Hs3 m;
      ok = f.fixed(m.session_id) && f.exact(m.signature, kSignatureBytes);
      out = std::move(m);
      break;
    }
    case 0x04: {
      pipe::Data m;
      // Starts as an error only so that it can be assigned inside the && chain, after the session
      // id has been read.
      auto counter = Result<std::uint64_t>(std::unexpected(Error::MalformedStructure));
      ok = f.fixed(m.session_id) && (counter = f.r.u64()).has_value();
      if (ok) {
        m.counter = *counter;
        auto sealed = f.r.bytes_max(kMaxSealedBytes);
        // The limit of 1048592 is 1 MiB plus a 16-byte tag, so 16 bytes are a frame with empty
        // plaintext and fewer cannot hold the tag.
        ok = sealed && sealed->size() >= 16;
        if (ok) m.sealed.assign(sealed->begin(), sealed->end());
      }
      out = std::move(m);
      break;
    }
    case 0x05: {
      pipe::Close m;
      auto code = Result<std::uint8_t>(std::unexpected(Error::MalformedStructure));
      ok = f.fixed(m.session_id) && (code = f.r.u8()).has_value();
      if (ok) m.code = *code;
      out = std::move(m);
      break;
    }
    default: return std::unexpected(Error::MalformedStructure);
  }
  // A case may have moved a half-filled message into out; it is dropped here. Leftover bytes are
  // refused too.
  if (!ok || !f.r.finish()) return std::unexpected(Error::MalformedStructure);
  return out;
}

std::optional<SessionId> first_session_id(ce::Bytes bytes) {
  // 2 + 16 bytes reach the end of the session id. The size is tested first, which keeps the two
  // reads after it in range.
  if (bytes.size() < 18 || bytes[0] == kPipeVersion || bytes[1] != 0x01) return std::nullopt;
  SessionId id;
  std::copy(bytes.begin() + 2, bytes.begin() + 18, id.begin());
  return id;
}

}  // namespace corvane::cloud
