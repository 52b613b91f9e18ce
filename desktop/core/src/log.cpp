#include "log.h"

#include <cstdio>
#include <string>

#include "text.h"

namespace corvane::desktop::log {
namespace {

void to_stderr(Level level, std::string_view target, std::string_view text) {
  std::fprintf(stderr, "%s %.*s: %.*s\n", level == Level::Warn ? "WARN" : "INFO", static_cast<int>(target.size()),
               target.data(), static_cast<int>(text.size()), text.data());
}

Sink& sink() {
  static Sink s = to_stderr;
  return s;
}

void write(Level level, std::string_view target, std::string_view text) {
  const std::string clean = redact_tokens(text);
  if (const Sink& s = sink()) s(level, target, clean);
}

}  // namespace

void set_sink(Sink s) { sink() = std::move(s); }
void info(std::string_view target, std::string_view text) { write(Level::Info, target, text); }
void warn(std::string_view target, std::string_view text) { write(Level::Warn, target, text); }

}  // namespace corvane::desktop::log
