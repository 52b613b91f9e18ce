/*
 * Turns the backend's notification stream into desktop notices. SseDecoder::feed collects bytes
 * into event payloads, parse_event checks one payload and yields a TurnEnd, and toast picks the
 * texts to show or nothing. The decoder is the only part with state: it keeps an unfinished line
 * and an unfinished event between calls, so chunks must arrive in stream order. retry_delay and
 * open_convo_js stand apart from that path and depend only on their argument.
 */
#include "notify_feed.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text.h"

namespace corvane::desktop {

// Chunks may break anywhere, even inside a character, because only complete lines are read. "data:
// a\ndata: b\n\n" gives one payload, "a\nb", however it is cut up.
std::expected<std::vector<std::string>, std::string> SseDecoder::feed(std::string_view chunk) {
  pending_.append(chunk);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(pending_.data() + start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!valid_utf8(line)) line = {};
    if (line.empty()) {
      // The exchange hands out the event and clears data_ in one step. An empty line with no data
      // before it yields nothing.
      if (data_) out.push_back(*std::exchange(data_, std::nullopt));
    } else if (line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      // Only one space belongs to the field syntax; further ones are part of the value.
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (data_) {
        data_->push_back('\n');
        data_->append(value);
      } else {
        data_ = std::string(value);
      }
      // Many short lines can add up, so the joined event has its own limit. Returning here leaves
      // pending_ unconsumed, and another feed would read the same lines twice, so drop the decoder
      // after an error.
      if (data_->size() > kMaxLine) return std::unexpected(std::string("a notification event is larger than 1 MiB"));
    }
  }
  // Finished lines are removed together after the loop, so the limit below measures just the line
  // still open.
  pending_.erase(0, start);
  if (pending_.size() > kMaxLine) return std::unexpected(std::string("a notification feed line is longer than 1 MiB"));
  return out;
}

std::optional<std::string> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = out[i];
    // Catches both faults at once: a dash in the wrong place and another character where a dash
    // belongs.
    if (dash != (c == '-')) return std::nullopt;
    if (dash) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::expected<TurnEnd, std::string> parse_event(std::string_view payload) {
  using nlohmann::json;
  std::set<std::string> seen;
  bool repeated = false;
  // Top-level members may not repeat; nlohmann would keep the last one.
  const json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is the outermost object, so nested objects may repeat their keys. The callback can
    // only note the repeat; the error is returned after parsing.
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  // The false turns exceptions off, so bad JSON gives a discarded value, which must be tested
  // before anything else.
  const json j = json::parse(payload, cb, false);
  if (j.is_discarded()) return std::unexpected(std::string("not one JSON value"));
  if (repeated) return std::unexpected(std::string("a member is given twice"));
  if (!j.is_object()) return std::unexpected(std::string("not an object"));
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // An optional without a value never equals a string, so a missing or non-text member ends in the
  // same error as a wrong value. Outcome and source below rely on this too.
  if (text("type") != "turn_end") return std::unexpected(std::string("not a turn_end event"));
  TurnEnd e;
  auto convo = text("convo");
  if (!convo || !(convo = parse_uuid(*convo))) return std::unexpected(std::string("convo is not a UUID"));
  e.convo = *convo;
  // A missing title and a null one both leave e.title empty; toast then supplies the heading.
  if (const auto it = j.find("title"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("title is not text"));
    e.title = it->get<std::string>();
  }
  const auto outcome = text("outcome");
  if (outcome == "ok") {
    e.outcome = TurnEnd::Outcome::Ok;
  } else if (outcome == "error") {
    e.outcome = TurnEnd::Outcome::Error;
  } else if (outcome == "stopped") {
    e.outcome = TurnEnd::Outcome::Stopped;
  } else {
    return std::unexpected(std::string("unknown outcome"));
  }
  const auto source = text("source");
  if (source == "user") {
    e.source = TurnEnd::Source::User;
  } else if (source == "background") {
    e.source = TurnEnd::Source::Background;
  } else {
    return std::unexpected(std::string("unknown source"));
  }
  return e;
}

std::optional<Toast> toast(const TurnEnd& e, bool window_focused) {
  if (window_focused) return std::nullopt;
  // Trimming first makes a title of spaces count as empty.
  std::string title = e.title ? std::string(trim(*e.title)) : std::string();
  if (title.empty()) title = "Corvane";
  const bool user = e.source == TurnEnd::Source::User;
  std::string body;
  switch (e.outcome) {
    case TurnEnd::Outcome::Ok:
      body = user ? "Task complete — ready for your next message." : "Background task update.";
      break;
    case TurnEnd::Outcome::Error: body = user ? "Task failed." : "Background task update failed."; break;
    case TurnEnd::Outcome::Stopped: body = "Task stopped."; break;
  }
  return Toast{std::move(title), std::move(body)};
}

std::chrono::seconds retry_delay(std::uint32_t attempts) {
  // The inner minimum keeps the shift defined for large counts, and the outer one lowers 32 to 30:
  // attempts 0, 1, 4 and 5 give 1, 2, 16 and 30 seconds.
  return std::chrono::seconds(std::min<std::uint32_t>(1u << std::min<std::uint32_t>(attempts, 5), 30));
}

// The text goes between the quotes unescaped, so pass only what parse_uuid returned: hex digits
// and dashes.
std::string open_convo_js(std::string_view uuid) { return fmt::format("window.corvaneOpenConvo?.(\"{}\")", uuid); }

}  // namespace corvane::desktop
