#include "agent/submission.h"

#include <gtest/gtest.h>

namespace corvane::agent {
namespace {

using S = Submission;

TEST(ClassifySubmission, Table) {
  struct Case {
    std::string_view text;
    Submission want;
  };
  const Case cases[] = {
      {"  /stop \n", S{S::Stop{}}},
      {"/pause", S{S::Pause{}}},
      {"/resume", S{S::Resume{}}},
      {"/STOP", S{S::Command{"/STOP"}}},
      {"/stop now", S{S::Command{"/stop now"}}},
      {"/profile", S{S::Select{SelectSubmission{SelectSubmission::ListProfiles{}}}}},
      {"/profile  work ", S{S::Select{SelectSubmission{SelectSubmission::Profile{"work"}}}}},
      {"/profiles", S{S::Command{"/profiles"}}},
      {"/agent", S{S::Select{SelectSubmission{SelectSubmission::ListAgents{}}}}},
      {"/agent\tcoder", S{S::Select{SelectSubmission{SelectSubmission::Agent{"coder"}}}}},
      {"/agentx", S{S::Command{"/agentx"}}},
      {"/model", S{S::Command{"/model"}}},
      {"/model   ", S{S::Command{"/model   "}}},
      {"/modelx", S{S::Command{"/modelx"}}},
      {"/model my alias ", S{S::ModelSwitch{"my alias"}}},
      {"/help", S{S::Command{"/help"}}},
      {" /help", S{S::Message{" /help", {}}}},
      {"", S{S::Message{"", {}}}},
      {"look [img:./a.png] here", S{S::Message{"look  here", {"./a.png"}}}},
      {"[img: ~/pic.png ] what is this?", S{S::Message{"what is this?", {"~/pic.png"}}}},
      {"[img:HTTPS://x.test/a.png]", S{S::Message{"", {"HTTPS://x.test/a.png"}}}},
      {"open [img:a.png", S{S::Message{"open [img:a.png", {}}}},
      {"[img:data:image/png;base64,AA]",
       S{S::AttachError{"inline data: images are no longer supported — reload the page and attach the file again"}}},
      {"[img:pic.png]", S{S::AttachError{"invalid [img:] token: pic.png (expected a path or http(s) URL)"}}},
      {"[img:ftp://x/a.png]",
       S{S::AttachError{"invalid [img:] token: ftp://x/a.png (expected a path or http(s) URL)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_submission(c.text), c.want);
  }
}

}  // namespace
}  // namespace corvane::agent
