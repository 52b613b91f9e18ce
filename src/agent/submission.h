// Sorting what a user typed: stop, pause and resume (applied at once by the
// event loop), a selection ("/profile", "/agent"), a model switch
// ("/model <alias>"), any other slash command, or a message with the image
// tokens ("[img:…]") it names. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/queue_message.h"

namespace corvane::agent {

struct Submission {
  struct Stop {
    [[nodiscard]] bool operator==(const Stop&) const = default;
  };
  struct Pause {
    [[nodiscard]] bool operator==(const Pause&) const = default;
  };
  struct Resume {
    [[nodiscard]] bool operator==(const Resume&) const = default;
  };
  struct Command {
    std::string line;  // the whole text, unchanged
    [[nodiscard]] bool operator==(const Command&) const = default;
  };
  struct Message {
    std::string text;
    std::vector<std::string> image_tokens;
    [[nodiscard]] bool operator==(const Message&) const = default;
  };
  struct AttachError {
    std::string message;
    [[nodiscard]] bool operator==(const AttachError&) const = default;
  };
  struct Select {
    SelectSubmission select;
    [[nodiscard]] bool operator==(const Select&) const = default;
  };
  struct ModelSwitch {
    std::string alias;
    [[nodiscard]] bool operator==(const ModelSwitch&) const = default;
  };

  std::variant<Stop, Pause, Resume, Command, Message, AttachError, Select, ModelSwitch> value;
  [[nodiscard]] bool operator==(const Submission&) const = default;
};

[[nodiscard]] Submission classify_submission(std::string_view text);

// "/profile" or "/agent", alone (a listing) or followed by white space and
// a name; none for any other text. Takes the trimmed text.
[[nodiscard]] std::optional<SelectSubmission> classify_select(std::string_view trimmed);

// The text with its "[img:…]" markers cut out, and the markers' tokens.
struct ImageTokens {
  std::string text;
  std::vector<std::string> tokens;
  [[nodiscard]] bool operator==(const ImageTokens&) const = default;
};

// Finds each "[img:" with the next "]" after it; the text between, trimmed,
// is the token. Valid: "http"/"https" (any case) before "://", or a path
// that begins with "/", "~" or "./" or holds "/" or "\". A marker without
// its "]" stays in the text. Errors: "inline data: images are no longer
// supported — reload the page and attach the file again" for a "data:"
// token, "invalid [img:] token: {} (expected a path or http(s) URL)".
[[nodiscard]] std::variant<ImageTokens, std::string> parse_image_tokens(std::string_view text);

}  // namespace corvane::agent
