// The capture of model calls: when CORVANE_SNIFF names a file, every model
// request and response of an agent with a prompt hook is appended to it as
// one JSON line, so what the program sends and gets back can be read
// afterwards. The record is the conversation as the model framework hands
// it to the provider client (prompt, history, the provider's body, usage),
// not the bytes on the network.
//
// Records: {"dir": "req"|"res", "id", "kind": "logical", "lane", "model",
// "payload", "provider", "ts"} with the keys in that (ascending) order; a
// request's payload is {"history", "prompt"}, a response's {"choice", "raw",
// "usage"}. Every text in a record is cut to 16384 characters before it is
// written. The file is created owner-only (0600), never through a symbolic
// link, appended to and never truncated; a file that exists keeps its mode.
//
// Threads: one process-wide sink. enabled() is read without a lock before
// any work; the open file sits behind a mutex held for the write of one
// whole line, so lines of concurrent agents never interleave. Nothing here
// ever fails a model call: problems are logged, the first failed write
// once, and later records are still tried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "llm/completion.h"
#include "llm/message.h"
#include "util/json/value.h"

namespace corvane::hooks::sniff {

inline constexpr std::size_t kTruncateChars = 16384;

// The provider and model an agent was built for.
struct WireLabel {
  std::string provider;
  std::string model;
  [[nodiscard]] bool operator==(const WireLabel&) const = default;
};

// Arms the capture from CORVANE_SNIFF: a non-empty value is the file's
// path; unset, empty or not valid UTF-8 leaves it off (and closes a file
// open from before).
void init_from_env();
// Opens `path` and arms the capture; a file that cannot be opened leaves it
// off with the warning "CORVANE_SNIFF: could not open sniff file; sniffing
// stays off".
void init(const std::filesystem::path& path);
// Off, file closed (what an empty CORVANE_SNIFF does).
void disarm();

[[nodiscard]] bool enabled();
// The next request's id: 1, 2, … across the whole process.
[[nodiscard]] std::uint64_t take_id();

// The message as the records carry it: {"role", "content": [parts]}.
[[nodiscard]] util::json::Value message_json(const llm::Message& message);
// A request record.
[[nodiscard]] util::json::Value request_record(std::uint64_t id, std::string_view lane,
                                               const std::optional<WireLabel>& label, const llm::Message& prompt,
                                               std::span<const llm::Message> history);
// A response record; "raw" is the provider's body read back (the error
// object {"corvane-sniff-error": …} when it is not JSON), `usage` as given.
[[nodiscard]] util::json::Value response_record(std::uint64_t id, std::string_view lane,
                                                const std::optional<WireLabel>& label,
                                                const llm::CompletionResponse& response, util::json::Value usage);
// The usage as {"input_tokens", "output_tokens", "total_tokens",
// "cache_read_input_tokens", "cache_creation_input_tokens"}.
[[nodiscard]] util::json::Value usage_json(const llm::Usage& usage);

// Appends the record (cut as truncate_in_place does) as one line; nothing
// when the capture is off.
void write_record(util::json::Value record);

// Every text longer than `limit` characters (Unicode scalar values) becomes
// its first `limit` characters and "…[corvane-sniff: truncated, kept
// {limit} of {length} chars]". Keys are left as they are.
void truncate_in_place(util::json::Value& value, std::size_t limit);

}  // namespace corvane::hooks::sniff
