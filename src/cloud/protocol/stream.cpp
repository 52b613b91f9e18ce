/*
 * Writes and reads the messages of a stream and tracks which streams are open. On the wire a
 * variant is its index as a tag followed by its fields, so the put functions follow the order of
 * the alternatives while the get functions spell the same numbers out, and both must change
 * together. Decoding checks form alone; whether a message may come now is decided by Mux::feed,
 * which keeps a small state per open stream and the last id and open count per side. CreditCounter
 * stands apart and adds up received bytes until a Credit is due.
 */
#include "cloud/protocol/stream.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace corvane::cloud::stream {
namespace {

void put_optional(codec::Writer& w, const std::optional<std::uint64_t>& v) {
  w.option_marker(v.has_value());
  if (v) w.u64(*v);
}

// The tag is the position in GetTarget: 0 for an image, 1 for an upload. get_target has these
// numbers written out, so a new target belongs at the end of the variant and in both functions.
void put_target(codec::Writer& w, const GetTarget& t) {
  w.tag(static_cast<std::uint32_t>(t.index()));
  if (const auto* image = std::get_if<target::Image>(&t)) {
    w.text(image->image);
  } else {
    const auto& upload = std::get<target::Upload>(t);
    w.fixed(upload.conversation);
    w.text(upload.upload);
  }
}

// Attach, Profiles and List have no fields and end with their tag, which is why no branch names
// them.
void put_op(codec::Writer& w, const Op& o) {
  w.tag(static_cast<std::uint32_t>(o.index()));
  if (const auto* kill = std::get_if<op::Kill>(&o)) {
    w.fixed(kill->conversation);
  } else if (const auto* get = std::get_if<op::Get>(&o)) {
    put_target(w, get->target);
  } else if (const auto* upload = std::get_if<op::Upload>(&o)) {
    w.fixed(upload->conversation);
    w.text(upload->name);
    w.text(upload->content_type);
    put_optional(w, upload->length);
  }
}

// Every failure while reading is a malformed structure.
#define READ(var, expr) \
  auto var = (expr);    \
  if (!var) return std::unexpected(Error::MalformedStructure)

// An absent value is a success holding an empty optional; an error means that the marker or the
// number could not be read.
Result<std::optional<std::uint64_t>> get_optional(codec::Reader& r) {
  READ(present, r.option_marker());
  if (!*present) return std::optional<std::uint64_t>{};
  READ(v, r.u64());
  return std::optional<std::uint64_t>{*v};
}

Result<GetTarget> get_target(codec::Reader& r) {
  READ(tag, r.tag());
  if (*tag == 0) {
    READ(image, r.text());
    return GetTarget{target::Image{std::move(*image)}};
  }
  if (*tag == 1) {
    READ(conversation, r.fixed<16>());
    READ(upload, r.text());
    return GetTarget{target::Upload{*conversation, std::move(*upload)}};
  }
  return std::unexpected(Error::MalformedStructure);
}

Result<Op> get_op(codec::Reader& r) {
  READ(tag, r.tag());
  switch (*tag) {
    case 0: return Op{op::Attach{}};
    case 1: return Op{op::Profiles{}};
    case 2: return Op{op::List{}};
    // The braces are needed: READ declares a variable, and a later case label may not jump past
    // its initialisation. READ is also two statements, so it cannot be the body of an if without
    // braces.
    case 3: {
      READ(conversation, r.fixed<16>());
      return Op{op::Kill{*conversation}};
    }
    case 4: {
      READ(t, get_target(r));
      return Op{op::Get{std::move(*t)}};
    }
    case 5: {
      op::Upload u;
      // Fields are read in the order put_op writes them, since nothing on the wire names them.
      READ(conversation, r.fixed<16>());
      READ(name, r.text());
      READ(content_type, r.text());
      READ(length, get_optional(r));
      u.conversation = *conversation;
      u.name = std::move(*name);
      u.content_type = std::move(*content_type);
      u.length = *length;
      return Op{std::move(u)};
    }
    default: return std::unexpected(Error::MalformedStructure);
  }
}

// Tags 0 to 8 are the positions in StreamMsg. An error from get_op or get_optional is replaced by
// READ with the same malformed structure that a bad tag gives.
Result<StreamMsg> get_msg(codec::Reader& r) {
  READ(tag, r.tag());
  switch (*tag) {
    case 0: {
      READ(o, get_op(r));
      return StreamMsg{msg::Open{std::move(*o)}};
    }
    case 1: {
      READ(text, r.text());
      return StreamMsg{msg::Text{std::move(*text)}};
    }
    case 2: {
      READ(bytes, r.bytes());
      return StreamMsg{msg::Data{std::move(*bytes)}};
    }
    case 3: {
      READ(status, r.u16());
      READ(content_type, r.text());
      READ(length, get_optional(r));
      return StreamMsg{msg::Head{*status, std::move(*content_type), *length}};
    }
    case 4: return StreamMsg{msg::End{}};
    case 5: {
      READ(code, r.u16());
      return StreamMsg{msg::Reset{*code}};
    }
    case 6: {
      READ(total, r.u32());
      return StreamMsg{msg::FragStart{*total}};
    }
    case 7: return StreamMsg{msg::FragEnd{}};
    case 8: {
      READ(bytes, r.u32());
      return StreamMsg{msg::Credit{*bytes}};
    }
    default: return std::unexpected(Error::MalformedStructure);
  }
}

#undef READ

// Keeps the codes 1 to 6 and turns any other into 4, so 0 and 9 are both reported as an internal
// error.
std::uint16_t reported_reset_code(std::uint16_t code) {
  return code >= reset_code::kNotSupported && code <= reset_code::kProtocolError ? code : reset_code::kInternal;
}

}  // namespace

std::string reset_text(std::uint16_t code) {
  switch (code) {
    case reset_code::kNotSupported: return "not supported";
    case reset_code::kNotFound: return "not found";
    case reset_code::kTooLarge: return "too large";
    case reset_code::kInternal: return "internal error";
    case reset_code::kCancelled: return "cancelled";
    case reset_code::kProtocolError: return "protocol error";
    default: return "reset " + std::to_string(code);
  }
}

std::optional<msg::Credit> CreditCounter::take(std::uint64_t n) {
  // Clamping n first keeps the 64-bit sum from wrapping, whatever n is; the second clamp brings
  // the sum back into 32 bits.
  const std::uint64_t total = std::uint64_t{uncredited_} + std::min<std::uint64_t>(n, UINT32_MAX);
  uncredited_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
  if (uncredited_ < kAfter) return std::nullopt;
  // The credit is the whole count, not kAfter: 200000 and then 100000 bytes give one Credit of
  // 300000, and nothing is carried over.
  const msg::Credit credit{uncredited_};
  uncredited_ = 0;
  return credit;
}

codec::Buffer encode_inner(const Inner& inner) {
  codec::Writer w;
  w.u32(inner.stream);
  w.tag(static_cast<std::uint32_t>(inner.msg.index()));
  // End and FragEnd fall through every branch and stay a bare tag. A new message with fields needs
  // a branch here, or it compiles and goes out without them.
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::Open>) {
          put_op(w, m.op);
        } else if constexpr (std::is_same_v<M, msg::Text>) {
          w.text(m.text);
        } else if constexpr (std::is_same_v<M, msg::Data>) {
          w.bytes(m.bytes);
        } else if constexpr (std::is_same_v<M, msg::Head>) {
          w.u16(m.status);
          w.text(m.content_type);
          put_optional(w, m.length);
        } else if constexpr (std::is_same_v<M, msg::Reset>) {
          w.u16(m.code);
        } else if constexpr (std::is_same_v<M, msg::FragStart>) {
          w.u32(m.total);
        } else if constexpr (std::is_same_v<M, msg::Credit>) {
          w.u32(m.bytes);
        }
      },
      inner.msg);
  return w.take();
}

Result<Inner> decode_inner(codec::Bytes bytes) {
  // The budget bounds what the reader accepts from a peer. Stream 0 still decodes; feed is where
  // it is refused.
  codec::Reader r(bytes, kInnerBudget);
  auto stream = r.u32();
  if (!stream) return std::unexpected(Error::MalformedStructure);
  auto m = get_msg(r);
  if (!m) return std::unexpected(m.error());
  return Inner{*stream, std::move(*m)};
}

// Not told who sent a message, it judges by stream id and state alone. Every check comes before
// the first change, which is how a violation leaves the table as it was.
Result<std::optional<MuxEvent>> Mux::feed(const Inner& inner) {
  const std::uint32_t s = inner.stream;
  const auto violation = std::unexpected(Error::ProtocolViolation);
  if (s == 0) return violation;
  // Bit 31 picks the side: 0x80000001 gives 1 and 5 gives 0. It indexes last_id_ and open_.
  const std::size_t side = s >> 31;

  if (const auto* open = std::get_if<msg::Open>(&inner.msg)) {
    // An equal id is refused as well, so an id is opened once in the life of a Mux. Gaps are
    // allowed: 5 may be a side's first open, after which 4 is too late.
    if (s <= last_id_[side]) return violation;
    // Each side has a limit of its own, so that streams the peer keeps
    // open never stop this device's own opens.
    if (open_[side] >= kMaxOpenStreams) return MuxEvent{event::Refused{s, 3}};
    // A refused open has returned before this point without spending its id, so the same id can be
    // opened once the side has room.
    streams_[s] = StreamState{std::holds_alternative<op::Attach>(open->op) ? Mode::Attach : Mode::Operation};
    last_id_[side] = s;
    ++open_[side];
    return std::nullopt;
  }

  const auto it = streams_.find(s);
  // An id at or below its side's last open was closed or reset (ids never
  // come back): a late message, accepted and ignored.
  if (it == streams_.end()) {
    // An id the side skipped counts as late too: after a first open of 5, a message on 3 is
    // ignored.
    if (s <= last_id_[side]) return std::nullopt;
    return violation;
  }
  StreamState& st = it->second;
  const bool attach = st.mode == Mode::Attach;
  // Erasing ends the life of st and it, so neither may be used after finish. The event is built
  // from s and the message beforehand, and the side's count falls together with the table.
  const auto finish = [&](MuxEvent event) {
    streams_.erase(it);
    --open_[side];
    return event;
  };

  return std::visit(
      [&](const auto& m) -> Result<std::optional<MuxEvent>> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::Text> || std::is_same_v<M, msg::FragStart> ||
                      std::is_same_v<M, msg::FragEnd>) {
          if (!attach) return violation;
          return std::nullopt;
        } else if constexpr (std::is_same_v<M, msg::Data>) {
          if (m.bytes.size() > kMaxChunk) return violation;
          // Data on an operation is request body until the request's End and response body from
          // the Head on. Between those two nobody has a body to send.
          if (!attach && !st.head_seen && st.request_done) return violation;
          return std::nullopt;
        } else if constexpr (std::is_same_v<M, msg::Head>) {
          if (attach || st.head_seen) return violation;
          st.head_seen = true;
          return std::nullopt;
        } else if constexpr (std::is_same_v<M, msg::End>) {
          // An End before the Head finishes the request, and there can be one of those. It counts
          // as the first of the two Ends that close a stream: open, End, Head, Data, End gives
          // Closed at the last step.
          if (!attach && !st.head_seen) {
            if (st.request_done) return violation;
            st.request_done = true;
            st.end_seen = true;
            return std::nullopt;
          }
          // Reached by attach streams and by operations whose Head is in. If the Head came before
          // the request's End, end_seen is still false and two more Ends are needed.
          if (!st.end_seen) {
            st.end_seen = true;
            return std::nullopt;
          }
          return finish(event::Closed{s});
        } else if constexpr (std::is_same_v<M, msg::Reset>) {
          // A reset ends the stream from any state and in either mode, without waiting for Ends.
          return finish(event::Reset{s, reported_reset_code(m.code)});
        } else {
          return std::nullopt;  // Credit; an Open was handled above
        }
      },
      inner.msg);
}

}  // namespace corvane::cloud::stream
