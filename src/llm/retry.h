// Which failed prompts are worth trying again. Pure; any thread.
#pragma once

#include "llm/prompt_error.h"

namespace corvane::llm {

// True only when the model request itself failed in a way that may pass:
//  - an HTTP status 408, 429 or 500 to 599, with or without a body;
//  - a response that ended early;
//  - a failure of the HTTP client below before the response head arrived;
//  - a response or provider error whose message, ASCII-lower-cased, holds
//    "429", "rate limit", "500", "502", "503", "504" or "overloaded".
// Everything else is final: protocol errors, a provider's Refusal, JSON,
// address and request errors, and every prompt error that is not a failed
// request (the turn limit, a cancellation, an unknown tool).
[[nodiscard]] bool is_transient_prompt_error(const PromptError& error);

}  // namespace corvane::llm
