/*
 * Keeps the installed filter and output together in one immutable state behind an atomic pointer,
 * and writes the lines. init() builds a whole state and swaps it in, while enabled() and write()
 * each load the pointer once and work on what they got. write() does not consult the filter
 * itself, so a caller asks enabled() first, as emit() does.
 */
#include "log/log.h"

#include <atomic>
#include <memory>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "util/text.h"

namespace corvane::log {
namespace {

struct State {
  EnvFilter filter;
  std::shared_ptr<spdlog::logger> logger;  // null when `sink` takes the lines
  LineSink sink;
};

// Replaced by init(); a line being written keeps its state alive.
std::atomic<std::shared_ptr<const State>> g_state;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

}  // namespace

void init(EnvFilter filter, Output output) {
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (output == Output::Stdout) {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  } else {
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  auto logger = std::make_shared<spdlog::logger>("corvane", std::move(sink));
  logger->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc));
  // spdlog loggers start at info and would drop debug and trace lines; with trace, EnvFilter alone
  // decides.
  logger->set_level(spdlog::level::trace);
  // Flushing from the lowest level up means that each line is out before the next, even if the
  // process then dies.
  logger->flush_on(spdlog::level::trace);
  g_state.store(std::make_shared<const State>(State{std::move(filter), std::move(logger), nullptr}));
}

// `sink` must hold a function, since write() takes an empty one to mean that the logger is set.
void init(EnvFilter filter, LineSink sink) {
  g_state.store(std::make_shared<const State>(State{std::move(filter), nullptr, std::move(sink)}));
}

bool enabled(std::string_view target, Level level) {
  const auto state = g_state.load();
  return state && state->filter.enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  const auto state = g_state.load();
  // Nothing is installed before init(), so a direct call at that time is dropped.
  if (!state) return;
  // Messages carry outside text (paths, servers' words, files' keys): one
  // line each, with nothing in it a terminal would obey.
  const std::string safe = util::terminal_safe(message);
  if (state->sink) {
    state->sink(fmt::format("{:>5} {}: {}", level_name(level), target, safe));
    return;
  }
  // The width of 5 turns WARN into " WARN", so targets line up under ERROR.
  state->logger->log(to_spdlog(level), "{:>5} {}: {}", level_name(level), target, safe);
}

}  // namespace corvane::log
