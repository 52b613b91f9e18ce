// Each provider client's reading of a reply body (chat completions, the
// Responses interface, messages, Ollama, OpenRouter's chat completions),
// on any text; the first byte picks the client. Providers are asked for
// whole replies, never streamed ones, so the body is all there is; every
// body is read as a refusal of the messages interface too. Besides
// not crashing: white space around the body changes nothing read; a body
// read is refused with one more byte after it; the reply keeps the body as
// it came; and every tool call has an id, none made up here the same as
// another call's (its result would pair with both). A refusal is the same
// with white space around it, and says it is one.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "edits.h"
#include "llm/anthropic.h"
#include "llm/ollama.h"
#include "llm/openai_chat.h"
#include "llm/openai_responses.h"
#include "llm/openrouter.h"
#include "llm/refusal.h"

namespace {

namespace llm = corvane::llm;
using corvane::fuzz::check;
using Parse = std::expected<llm::CompletionResponse, llm::CompletionError> (*)(std::string);

constexpr Parse kParsers[] = {&llm::parse_openai_chat_response, &llm::parse_openai_responses_response,
                              &llm::parse_anthropic_response, &llm::parse_ollama_response,
                              &llm::parse_openrouter_response};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto refusal = llm::Refusal::parse(body);
  check(refusal == llm::Refusal::parse("\n" + body + " "), "white space around the body changes the refusal");
  check(!refusal || refusal->message().starts_with("The model refused this request"), "a refusal that says otherwise");
  const Parse parse = kParsers[data[0] % std::size(kParsers)];
  const auto reply = parse(body);
  const auto padded = parse(" \r\n\t" + body + "\n ");
  check(reply.has_value() == padded.has_value(), "white space around the body changes whether it is read");
  if (!reply) {
    // Where a fault is found moves with the padding; what kind it is does not.
    check(reply.error().cause.index() == padded.error().cause.index(), "white space changes the kind of fault");
    return 0;
  }
  check(reply->raw == body, "the reply keeps another body");
  check(padded->id == reply->id && padded->choice == reply->choice && padded->usage == reply->usage,
        "white space around the body changes the reply");
  check(!parse(body + "x"), "a reply takes a byte after its end");
  std::map<std::string, int> ids;
  for (const auto& part : reply->choice) {
    if (const auto* call = std::get_if<llm::ToolCall>(&part)) {
      check(!call->id.empty(), "a tool call without an id");
      ++ids[call->id];
    }
  }
  for (const auto& part : reply->choice) {
    if (const auto* call = std::get_if<llm::ToolCall>(&part)) {
      check(!call->local_id || ids[call->id] == 1, "a made-up id that another call has too");
    }
  }
  return 0;
}
