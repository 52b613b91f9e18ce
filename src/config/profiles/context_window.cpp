/*
 * Guesses a model's window by looking for known family names anywhere in its name, so a vendor
 * prefix or date suffix does not prevent a match; ASCII letters are lowered first because the
 * table is lower case.
 */
#include "config/profiles/context_window.h"

#include <string>

namespace corvane::config {
namespace {

struct Family {
  std::string_view name;
  std::uint64_t window;
};

// Tried in order: "gpt-4-32k" and "gpt-4o" must be met before "gpt-4".
constexpr Family kFamilies[] = {
    {"claude-3.7-sonnet", 200000}, {"claude-3.5-sonnet", 200000}, {"claude-3-opus", 200000},
    {"claude-3-sonnet", 200000},   {"claude-3-haiku", 200000},    {"gpt-4o", 128000},
    {"gpt-4-turbo", 128000},       {"gpt-4-32k", 32768},          {"gpt-4", 8192},
    {"gpt-3.5-turbo", 16385},      {"gemini-2.0", 1000000},       {"gemini-1.5-pro", 2000000},
    {"gemini-1.5-flash", 1000000},
};

constexpr std::uint64_t kDefaultWindow = 128000;

}  // namespace

std::uint64_t auto_detect_context_size(std::string_view model_name) {
  std::string lower(model_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Family& f : kFamilies) {
    // `GPT-4-32K-0613` passes gpt-4o and gpt-4-turbo, then matches gpt-4-32k and gives 32768.
    if (lower.find(f.name) != std::string::npos) return f.window;
  }
  return kDefaultWindow;
}

}  // namespace corvane::config
