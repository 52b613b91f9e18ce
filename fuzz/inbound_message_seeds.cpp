// Writes the inbound message fuzz target's starting cases: one message of
// each kind as the browser client, the terminal and the bridge send them.
#include <string>
#include <string_view>

#include "seed_files.h"

// Hands each message to the seed writer as bare text, with no leading pick byte, because the fuzz
// target parses its whole input as one message. Without a corpus directory it exits with 2 before
// any seed is written.
int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  // Raw strings keep the backslashes, so \" and \n in the send_message text reach the parser as
  // JSON escapes.
  const std::string_view texts[] = {
      R"({"type":"attach","convo":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","profile":"work","agent":"coder"})",
      R"({"type":"attach","relayed":true,"since":{"n":12,"timestamp":"2026-12-29T10:00:00Z","epoch":1}})",
      R"({"type":"send_message","text":"fix the \"build\"\n","attachments":["0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"]})",
      R"({"type":"stop"})",
      R"({"type":"pause"})",
      R"({"type":"resume"})",
      R"({"type":"switch_model","alias":"m1"})",
      R"({"type":"switch_cwd","path":"/home/u/src"})",
      R"({"type":"list_dir","path":"~/src"})",
      R"({"type":"request_conversations"})",
      R"({"type":"request_recent_dirs"})",
      R"({"type":"select","profile":"p","agent":"a","model":"m","subagent_models":{"r":"m2"}})",
      R"({"type":"kill_session","convo":"c1","profile":null})",
      R"({"type":"shutdown"})",
      R"({"type":"sync_anchor","since":{"epoch":0,"n":2,"timestamp":"t"}})",
      R"({"type":"rebase"})",
  };
  // Names follow array order, from "0" for the first attach to "15" for rebase; inserting a text
  // midway renumbers those after it.
  int n = 0;
  for (const auto t : texts) corvane::fuzz::write_text_seed(*dir, std::to_string(n++), t);
  return 0;
}
