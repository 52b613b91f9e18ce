// The desktop program's log. The core only writes; the shell decides where
// records go (its log file and standard output) by installing a sink once,
// before any thread starts. Every text passes through redact_tokens before
// it reaches the sink, so no record holds the backend's access token.
// Any thread may write; the sink must be safe to call from several.
#pragma once

#include <functional>
#include <string_view>

namespace corvane::desktop::log {

enum class Level { Info, Warn };

using Sink = std::function<void(Level, std::string_view target, std::string_view text)>;

// Replaces the sink (the default writes "LEVEL target: text" to standard
// error). Not safe against concurrent writers: call it at start-up.
void set_sink(Sink sink);

void info(std::string_view target, std::string_view text);
void warn(std::string_view target, std::string_view text);

}  // namespace corvane::desktop::log
