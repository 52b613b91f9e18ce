// The program's log: lines carry a target such as "corvane::boot" and pass
// an EnvFilter before they are formatted. A message is written as one line,
// its controls and line breaks escaped (util::terminal_safe). Any thread may log; init() is
// called once at start-up, before other threads log.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "log/env_filter.h"

namespace corvane::log {

enum class Output { Stdout, Stderr };

// Installs the filter and the output. Until then nothing is written.
void init(EnvFilter filter, Output output);

// For tests: each line that passes the filter goes to `sink` instead, as
// "{level:>5} {target}: {message}" without a time stamp. The sink may be
// called from any thread.
using LineSink = std::function<void(std::string_view line)>;
void init(EnvFilter filter, LineSink sink);

[[nodiscard]] bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void emit(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(target, level)) return;
  write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Error, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Info, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Debug, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(target, Level::Trace, format, std::forward<Args>(args)...);
}

}  // namespace corvane::log
