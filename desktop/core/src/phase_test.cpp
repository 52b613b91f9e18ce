/*
 * Checks the texts derived from a Phase, mostly as complete strings, so a change of wording in the
 * code must be made here too. The status views are compared through to_json, which tests the view
 * and its JSON form together. Two cases are checked by rule instead: which busy step has a detail,
 * and how the text for an untrusted certificate ends.
 */
#include "phase.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

using namespace std::chrono_literals;

// Wraps one error alternative in the three layers around it, StartError, Failed and Phase, so the
// tables can name just the error.
template <class E>
Phase failed(E e) {
  return {Phase::Failed{StartError{std::move(e)}}};
}

// The whole JSON, so the key order, nulls and button lists are checked too.
TEST(StatusView, JsonTable) {
  struct Case {
    Phase phase;
    std::string want;
  };
  // The wanted texts are raw strings, so \n and \" in them are the two-character JSON escapes, not
  // real line breaks or quotes. The two Exited rows cover a code with an empty log and a signal
  // with a log of two lines.
  const Case cases[] = {
      {{Phase::Busy{Step::Waiting}},
       R"({"kind":"starting","title":"Waiting for Corvane to be ready…","detail":null,"actions":[]})"},
      {{Phase::Busy{Step::ApprovingCa}},
       R"({"kind":"starting","title":"Approve Corvane's certificate in the system prompt…","detail":"Corvane serves HTTPS with its own certificate authority (\"Corvane Local CA\"). Approving adds it to this user account's trusted certificates so this window can open Corvane.","actions":[]})"},
      {{Phase::Ready{WebTarget{}}}, R"({"kind":"ready","title":"Opening Corvane…","detail":null,"actions":[]})"},
      {failed(StartError::SidecarMissing{"/opt/c/corvane"}),
       R"({"kind":"failed","title":"The Corvane backend is missing from this app","detail":"/opt/c/corvane","actions":["quit"]})"},
      {failed(StartError::Exited{1, ""}),
       R"({"kind":"failed","title":"Corvane stopped unexpectedly","detail":"exit code 1\n\n","actions":["retry","open_logs","quit"]})"},
      {failed(StartError::Exited{std::nullopt, "a\nb"}),
       R"({"kind":"failed","title":"Corvane stopped unexpectedly","detail":"killed by a signal\n\na\nb","actions":["retry","open_logs","quit"]})"},
      {failed(StartError::Timeout{30s}),
       R"({"kind":"failed","title":"Corvane didn't start within 30 s","detail":null,"actions":["retry","open_logs","quit"]})"},
      {failed(StartError::TokenRejected{}),
       R"({"kind":"failed","title":"The backend rejected the access token","detail":null,"actions":["retry","quit"]})"},
      {failed(StartError::ServiceInstalled{}),
       R"({"kind":"failed","title":"The old Corvane background service is still installed","detail":"Corvane Desktop can't start Corvane while it is installed. Press Retry to be asked again, or remove it yourself:\n\ncorvane service uninstall","actions":["retry","quit"]})"},
      {failed(StartError::ServiceCommandFailed{"service uninstall", "no unit"}),
       R"({"kind":"failed","title":"A background-service command failed","detail":"$ service uninstall\nno unit","actions":["retry","open_logs","quit"]})"},
      {failed(StartError::SidecarBroken{"cannot run /x: Permission denied"}),
       R"({"kind":"failed","title":"The bundled Corvane backend failed to run","detail":"cannot run /x: Permission denied","actions":["retry","open_logs","quit"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(status_view(c.phase).to_json(), c.want);
  }
}

TEST(StatusView, OnlyApprovingTheCaHasADetailWhileBusy) {
  // Walks the enum by number, which relies on values without gaps and on Stopping being the last.
  // A step added after Stopping would not be reached until this bound moves.
  for (int s = 0; s <= static_cast<int>(Step::Stopping); ++s) {
    const auto step = static_cast<Step>(s);
    const StatusView v = status_view({Phase::Busy{step}});
    SCOPED_TRACE(v.title);
    EXPECT_EQ(v.kind, "starting");
    EXPECT_EQ(v.detail.has_value(), step == Step::ApprovingCa);
    EXPECT_TRUE(v.actions.empty());
  }
  // CaNotTrusted has no row in the table above. Only the end of its detail is compared: the
  // advice, an empty line, then the reason as given.
  const StatusView ca = status_view(failed(StartError::CaNotTrusted{"no home"}));
  ASSERT_TRUE(ca.detail);
  EXPECT_TRUE(ca.detail->ends_with("and press Retry.\n\nno home"));
}

TEST(TrayStatus, Table) {
  // The tray line shows nothing of the target but its port, so the other members keep their
  // defaults.
  WebTarget t;
  t.bind = *SocketAddress::parse("127.0.0.1:7823");
  const auto v = Semver::parse("0.30.0");
  struct Case {
    Phase phase;
    std::optional<Semver> version;
    const char* want;
  };
  // One row per phase; the busy one has no version, which must show as "?" rather than leave a
  // gap.
  const Case cases[] = {
      {{Phase::Busy{Step::Starting}}, std::nullopt, "Corvane ? · starting…"},
      {{Phase::Ready{t}}, v, "Corvane 0.30.0 · running (port 7823)"},
      {failed(StartError::TokenRejected{}), v, "Corvane 0.30.0 · error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(tray_status(c.phase, c.version), c.want);
  }
}

// Each action must survive being written and read back, and a word in different case must be
// refused.
TEST(UiAction, ReadsWhatItWrites) {
  for (const UiAction a : {UiAction::Retry, UiAction::OpenLogs, UiAction::Quit}) {
    EXPECT_EQ(parse_ui_action(to_string(a)), a);
  }
  EXPECT_EQ(parse_ui_action("Retry"), std::nullopt);
}

}  // namespace
}  // namespace corvane::desktop
