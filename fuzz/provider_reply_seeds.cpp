// Writes the provider reply fuzz target's starting cases: a reply of each
// client (text, tool calls, reasoning, usage) and its error answer, each
// behind the byte that picks the client.
#include <string>
#include <string_view>
#include <utility>

#include "seed_files.h"

// Turns a table of provider replies into seeds, each one byte of choice and then the body exactly
// as a parser is to get it. The corpus folder is settled first, and without one the program ends
// with status 2 and writes nothing. The rows are then written in table order, so a seed's name is
// its row number, and the choice byte alone ties it to a parser in the target.
int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  // The pick is an index into the target's kParsers, taken modulo its five entries: 0 is chat
  // completions, 1 the Responses interface, 2 messages, 3 Ollama, 4 OpenRouter. Reordering that
  // array without changing the picks here would hand these bodies to the wrong parsers. Tool
  // arguments come both as JSON text and as objects. In the fourth row one call has the id "read"
  // and the next has no id but the function name "read": an id made up from the name alone would
  // be counted twice and fail the target's check.
  const std::pair<char, std::string_view>
      cases
          [] =
              {
                  {0,
                   R"({"id":"chatcmpl-1","choices":[{"index":0,"finish_reason":"tool_calls","message":{"role":"assistant","content":"Checking.","tool_calls":[{"id":"call_a","type":"function","function":{"name":"read","arguments":"{\"z\":1}"}},{"type":"function","function":{"name":"list","arguments":{"a":[true]}}}]}}],"usage":{"prompt_tokens":11,"completion_tokens":4,"total_tokens":15,"prompt_tokens_details":{"cached_tokens":8}}})"},
                  {0,
                   R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"refusal":null}}]})"},
                  {0, R"({"error":{"message":"model not loaded","type":"server_error"}})"},
                  {0,
                   R"({"choices":[{"message":{"tool_calls":[{"id":"read","function":{"name":"x","arguments":"{}"}},{"function":{"name":"read","arguments":"{}"}}]}}]})"},
                  {1,
                   R"({"id":"resp_1","object":"response","status":"completed","error":null,"output":[{"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Thinking."}],"encrypted_content":"gAAA"},{"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":"Reading.","annotations":[]},{"type":"refusal","refusal":"No."}]},{"type":"function_call","id":"fc_1","call_id":"call_a","name":"read","arguments":"{\"path\":\"a\"}"}],"usage":{"input_tokens":20,"output_tokens":9,"total_tokens":29,"input_tokens_details":{"cached_tokens":4}}})"},
                  {1, R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[]})"},
                  {2,
                   R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"thinking","thinking":"let me see","signature":"s"},{"type":"redacted_thinking","data":"xx"},{"type":"text","text":"Sure."},{"type":"tool_use","id":"toolu_1","name":"read","input":{"b":1,"a":2}}],"stop_reason":"tool_use","usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":100,"cache_creation_input_tokens":7}})"},
                  {2, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"},
                  {2,
                   R"({"type":"message","content":[],"stop_reason":"refusal","stop_details":{"category":"cyber","explanation":"Not that."}})"},
                  {3,
                   R"({"model":"llama3:8b","message":{"role":"assistant","content":"Let me look.","thinking":"Need both.","tool_calls":[{"function":{"name":"read","arguments":{"path":"a"}}},{"id":"call_x","function":{"index":2,"name":"list","arguments":"{\"path\":\"c\"}"}}]},"done":true,"done_reason":"stop","prompt_eval_count":26,"eval_count":8})"},
                  {3, R"({"error":"model 'x' not found"})"},
                  {4,
                   R"({"id":"gen-1","choices":[{"message":{"role":"assistant","content":"hi","reasoning":"r","reasoning_details":[{"type":"reasoning.text","text":"r"}]}}],"usage":{"prompt_tokens":3,"completion_tokens":1,"cost":0.01}})"},
              };
  int n = 0;
  for (const auto& [pick, text] : cases) {
    // Row 4 has pick 1, so the seed named "4" is the byte 1 and then the "resp_1" body, which the
    // target gives to kParsers[1]. A row put in the middle of the table shifts the names of all
    // rows after it.
    corvane::fuzz::write_text_seed(*dir, std::to_string(n++), std::string(1, pick) + std::string(text));
  }
  return 0;
}
