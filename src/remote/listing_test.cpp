/*
 * Checks how conversation lists from this device and its remotes are read, merged and tagged, and
 * where a kill is sent. The first test feeds JSON text straight to the two reply readers. The
 * others share a fixture that writes a config into a temporary directory, lets two HTTP test
 * servers play the remote machines and answers local questions from its own fields. Routes, local
 * rows and config are set before the listing or kill runs; the requests a server recorded are
 * checked afterwards.
 */
#include "remote/listing.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "remote/remote_test_support.h"
#include "runtime/test_runtime.h"
#include "testing/config_texts.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace corvane::remote {
namespace {

namespace fs = std::filesystem;
using corvane::test::ReceivedRequest;
using corvane::test::Reply;
using protocol::ConversationSummaryWire;

// The id is copied from the name before the name is moved away; in the other order it would be
// taken from a moved-from string.
ConversationSummaryWire row(std::string name, std::string updated_at, std::optional<std::string> profile) {
  ConversationSummaryWire r;
  r.id = name;
  r.name = std::move(name);
  r.updated_at = std::move(updated_at);
  r.profile = std::move(profile);
  return r;
}

// Goes through the protocol's own row conversion, so the rows have the wire form without JSON
// written by hand.
std::string items_json(const std::vector<ConversationSummaryWire>& rows) {
  return R"({"items":)" + protocol::rows_to_value(rows).dump() + "}";
}

TEST(RemoteReplies, AreReadStrictly) {
  const std::string one = R"({"id":"a","name":"a","updated_at":"t","message_count":1,"model":"m","active":false,)"
                          R"("running":false,"profile":null})";
  struct Case {
    std::string text;
    std::string want;  // rows, or the error
  };
  // Columns count from 1: in the third text the repeated `items` key ends at column 19, where the
  // error points. A null error, an unknown key and a trailing blank are accepted.
  const Case cases[] = {
      {R"({"items":[]})", "0 rows"},
      {R"({"error":null,"items":[)" + one + R"(],"more":1} )", "1 rows"},
      {R"({"items":[],"items":[]})", "duplicate field `items` at line 1 column 19"},
      {R"({"items":[]} x)", "trailing characters at line 1 column 14"},
      {R"({"error":"x"})", "missing field `items` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_items(c.text);
    EXPECT_EQ(read ? std::to_string(read->size()) + " rows" : read.error().to_string(), c.want);
  }
  // Leaving `error` out and setting it to null both mean that nothing went wrong. A number is
  // refused, not turned into text.
  const std::pair<std::string, std::string> kills[] = {
      {R"({})", "none"},
      {R"({"error":null,"items":[]})", "none"},
      {R"({"error":"busy"})", "busy"},
      {R"({"error":"a","error":"b"})", "duplicate field `error` at line 1 column 20"},
      {R"({"error":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
  };
  for (const auto& [text, want] : kills) {
    SCOPED_TRACE(text);
    auto read = read_kill_reply(text);
    EXPECT_EQ(read ? read->value_or("none") : read.error().to_string(), want);
  }
}

class Listings : public corvane::test::RuntimeTest {
 protected:
  // The callbacks hold `this`, so local_ must not be asked anything once the fixture is gone.
  Listings() {
    local_->rows = [this] { return local_rows_; };
    local_->kill = [this](const util::Uuid& id) -> std::optional<std::string> {
      // The id is recorded before the refusal is decided, so killed_ also lists kills that were
      // turned down.
      killed_.push_back(id.to_string());
      return running_ ? std::optional<std::string>("Can't kill a running conversation — press Stop first.")
                      : std::nullopt;
    };
  }

  void write_config(const std::string& remotes) {
    fs::create_directories(dir_ / "corvane");
    std::ofstream(dir_ / "corvane" / "config.yaml") << corvane::test::kOneProfileConfig << remotes;
  }
  static std::string remote(const std::string& name, const std::string& url, const std::string& profile,
                            const std::string& token = "t") {
    return "  " + name + ":\n    remote: {url: '" + url + "', token: " + token + ", profile: " + profile + "}\n";
  }

  Listing listing() { return run(merged_listing(directory_, local_)); }

  corvane::test::TempDir dir_;
  // Members are initialised in the order of declaration: dir_ must stay above this one, whose
  // options read its path.
  std::shared_ptr<const Directory> directory_ =
      std::make_shared<Directory>(DirectoryOptions{test::config_env(dir_.path()), nullptr, {30, 1800}, {}});
  std::shared_ptr<LocalConversations> local_ = std::make_shared<LocalConversations>();
  std::vector<ConversationSummaryWire> local_rows_;
  std::vector<std::string> killed_;
  bool running_ = false;
  corvane::test::HttpTestServer near_, far_;
};

TEST_F(Listings, EachOriginIsAskedOnceAndItsRowsTaggedAndMerged) {
  local_rows_ = {row("here-new", "2025-01-03T00:00:00+00:00", "work"), row("here-old", "2025-01-01T00:00:00Z", "work")};
  // `w` is dated 00:00 UTC on January 2, so it belongs between the two local rows; `p` has no
  // readable time and comes last. No configured remote has the profile `other`, and `none` has no
  // profile, so both rows are left out although they are the newest.
  near_.route("/api/conversations", [](const ReceivedRequest&) {
    return Reply::text(items_json({row("w", "2025-01-02T01:00:00+01:00", "work"),  // 00:00 UTC, as here-old+1d
                                   row("p", "not a time", "play"), row("o", "2025-01-05T00:00:00Z", "other"),
                                   row("none", "2025-01-05T00:00:00Z", std::nullopt)}));
  });
  // The trailing `x` makes the whole reply unreadable, so this machine counts as offline although
  // it answered.
  far_.route("/api/conversations", [](const ReceivedRequest&) { return Reply::text("{\"items\":[]} x"); });
  // Two local names for two profiles of one machine; a third on another
  // machine answers badly.
  write_config(remote("lab-z", near_.url("/"), "work", "first") + remote("lab-b", near_.url("/"), "play") +
               remote("bad", far_.url("/"), "work"));
  const auto got = listing();

  const std::string near = near_.url(""), far = far_.url("");
  std::vector<std::string> machines;
  for (const auto& m : got.machines) machines.push_back(m.id + (m.online ? " on" : " off"));
  // Machines are sorted by URL, and which server has the smaller one is not fixed, so both orders
  // are spelled out.
  const std::vector<std::string> want_machines =
      near < far ? std::vector{near + " on", far + " off"} : std::vector{far + " off", near + " on"};
  EXPECT_EQ(machines, want_machines);
  std::vector<std::string> rows;
  for (const auto& r : got.items)
    rows.push_back(r.name + " " + r.profile.value_or("-") + " " + r.machine.value_or("-"));
  EXPECT_EQ(rows,
            (std::vector<std::string>{"here-new work -", "w lab-z " + near, "here-old work -", "p lab-b " + near}));
  // Asked once, with the client of the profile whose remote name sorts first.
  ASSERT_EQ(near_.requests().size(), 1u);
  EXPECT_EQ(near_.requests()[0].target, "/api/conversations?limit=100");
  // `lab-b` sorts before `lab-z`, so its default token `t` is sent and not `first`.
  EXPECT_EQ(near_.requests()[0].header("Cookie"), "corvane_token=t");
}

TEST_F(Listings, AConfigErrorShowsTheLocalRowsAloneAndEachPartIsCut) {
  for (int i = 0; i < 130; ++i) local_rows_.push_back(row("l" + std::to_string(i), "2025-01-01T00:00:00Z", "work"));
  // This entry lacks the token and profile that remote() writes. The 130 local rows are more than
  // a listing holds, so the cut shows as well.
  write_config("  broken: {remote: {url: u}}\n");
  auto got = listing();
  EXPECT_EQ(got.items.size(), kListingRows);
  EXPECT_TRUE(got.machines.empty());
  EXPECT_TRUE(near_.requests().empty());
}

TEST_F(Listings, AMachineThatDoesNotAnswerInTimeIsOffline) {
  // The route exists but sends nothing, so the listing has to give up by itself. The machine stays
  // in the list without adding rows.
  near_.route("/api/conversations", [](const ReceivedRequest&) { return Reply::silence(); });
  write_config(remote("slow", near_.url("/"), "work"));
  auto got = listing();
  ASSERT_EQ(got.machines.size(), 1u);
  EXPECT_FALSE(got.machines[0].online);
  EXPECT_TRUE(got.items.empty());
}

TEST_F(Listings, AKillGoesWhereItsProfileLives) {
  near_.route("/api/conversations", [](const ReceivedRequest&) { return Reply::text(R"({"items":[]})"); });
  const std::string id = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";
  near_.route("/api/conversations/" + id + "/kill",
              [](const ReceivedRequest&) { return Reply::text(R"({"items":[],"error":"busy there"})"); });
  write_config(remote("lab", near_.url("/"), "work"));
  // Flattens an answer into one line. "no answer" stands for no result at all, as for an id that
  // is not a UUID.
  const auto kill = [&](std::string convo, std::optional<std::string> profile) -> std::string {
    auto answer = run(answer_kill(directory_, local_, std::move(convo), std::move(profile)));
    if (!answer) return "no answer";
    return answer->error.value_or("no error") + " / " + std::to_string(answer->listing.machines.size()) + " machines";
  };
  EXPECT_EQ(kill("x", "lab"), "no answer");
  EXPECT_EQ(kill(id, "lab"), "busy there / 1 machines");
  EXPECT_EQ(kill(id, "w@nowhere"), "no such remote: w@nowhere / 1 machines");
  EXPECT_EQ(kill(id, std::nullopt), "no error / 1 machines");
  running_ = true;
  EXPECT_EQ(kill(id, "work"), "Can't kill a running conversation — press Stop first. / 1 machines");
  // Just the kill without a profile and the refused one for `work` reached the local side; the
  // remote and the unknown name did not.
  EXPECT_EQ(killed_, (std::vector<std::string>{id, id}));
  ASSERT_FALSE(near_.requests().empty());
  // The kill is the first request the server saw, so it goes out before the listing is fetched
  // again.
  EXPECT_EQ(near_.requests()[0].method, "POST");
}

}  // namespace
}  // namespace corvane::remote
