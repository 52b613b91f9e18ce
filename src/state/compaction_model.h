// The model that writes summaries: one prompt in, the reply's text out,
// with no history and no tools. The session uses it to title
// conversations; compaction and sub-agent hand-offs use it too. The model
// layer makes one per provider type.
//
// Threads: immutable once made; several tasks may summarise at once.
#pragma once

#include <expected>
#include <string>

#include "llm/prompt_error.h"
#include "runtime/awaitable.h"

namespace corvane::state {

class CompactionModel {
 public:
  virtual ~CompactionModel() = default;

  virtual runtime::Awaitable<std::expected<std::string, llm::PromptError>> summarize(std::string prompt) const = 0;
};

}  // namespace corvane::state
