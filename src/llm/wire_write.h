// Writing request bodies (internal to llm/): straight to JSON text with
// util::json::Out, no document in between, so what came from outside (a
// model's tool arguments, a provider's reasoning records) is written back
// as it came, of any size, and never parsed into a tree.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "llm/message.h"
#include "llm/tool.h"
#include "net/request.h"
#include "util/json/shared_tree.h"
#include "util/json/text_writer.h"
#include "util/json/tree_writer.h"

namespace corvane::llm::detail {

// The top-level object of a request body, with the request's additional
// parameters merged in: a member the parameters also name is written with
// their value in its place, and their other members follow the body's
// own, in their order. Parameters that are not an object are ignored.
class BodyWriter {
 public:
  BodyWriter(std::string& text, const util::json::SharedTree<Json>& extra);
  // Into pieces that keep large items written elsewhere (the memos' texts
  // of kept history) by reference.
  BodyWriter(util::json::ReferringPieces& pieces, const util::json::SharedTree<Json>& extra);
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  [[nodiscard]] util::json::Out& out() { return out_; }

  // Member `key`, written by `write(out())` unless the parameters name it.
  template <class F>
  void member(std::string_view key, F&& write) {
    out_.key(key);
    if (const Json* replaced = extra_member(key)) {
      util::json::write_tree(out_, *replaced);
    } else {
      write(out_);
    }
  }
  void string_member(std::string_view key, std::string_view value) {
    member(key, [&](util::json::Out& o) { o.string(value); });
  }

  // The parameters not written yet, then the closing brace.
  void finish();
  // Whether finish() has been called: a writer over pieces has then handed
  // them all its bytes.
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  [[nodiscard]] const Json* extra_member(std::string_view key);

  util::json::Out out_;
  const Json* extra_ = nullptr;
  std::vector<std::string> written_;  // keys the parameters replaced
  bool finished_ = false;
};

// The body `write` makes (to its finish()) as pieces: the memos' texts of
// `messages` it puts in are referred to, not copied, and kept alive with
// the pieces, so a request's kept history goes to the socket as it lies.
[[nodiscard]] std::shared_ptr<const net::GatheredBody> gathered_body(std::span<const Message> messages,
                                                                     const util::json::SharedTree<Json>& extra,
                                                                     const std::function<void(BodyWriter&)>& write);

// Writes `message` into the array open in `out`: as the text its memo
// holds for `encoding` (items written ahead, CompletionModel::write_history),
// else as `write` puts it.
void write_memoized(util::json::Out& out, const Message& message, const void* encoding,
                    const std::function<void(util::json::Out&)>& write);
// Gives `body` room for the text the memos of `messages` hold for
// `encoding` and what is written around it, so that a body carrying kept
// history is not grown over it as it is written.
void reserve_for_memos(std::string& body, std::span<const Message> messages, const void* encoding);
// Appends the items `write` puts of each message to `items` as
// CompletionModel::write_history says; false when the writer failed.
bool write_history_items(std::span<const Message> history, std::string& items,
                         const std::function<void(util::json::Out&, const Message&)>& write);

// The arguments of a call as the object a provider wants: the argument
// text when it is a JSON object (members in their order), else {}.
void write_arguments_object(util::json::Out& out, std::string_view arguments);

// The tools as chat completions and Ollama take them: {type "function",
// function {name, description, parameters}}.
void write_function_tools(util::json::Out& out, const ToolDefinitions& tools);

// {"role": "system", "content": preamble}.
void write_system_message(util::json::Out& out, std::string_view preamble);

// A text, or null when it is empty.
void string_or_null(util::json::Out& out, std::string_view text);

}  // namespace corvane::llm::detail
