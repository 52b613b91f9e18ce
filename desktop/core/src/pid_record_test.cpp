/*
 * Table tests for the pid record: which texts parse accepts, what render writes, and which
 * reported executables is_our_sidecar matches. The tables hold one case per row with its expected
 * result, and a trace names the row that failed. Paths and ids are plain data here, so no process
 * is started or signalled.
 */
#include "pid_record.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

TEST(PidRecord, ParseTable) {
  const PidRecord want{"/opt/c/corvane", 42};
  struct Case {
    const char* text;
    std::optional<PidRecord> want;
  };
  // The parser judges form only: 4294967295 still fits 32 bits and is accepted here, though
  // is_our_sidecar refuses it later.
  const Case cases[] = {
      {"pid=42\nexe=/opt/c/corvane\n", want},
      {"exe=/opt/c/corvane\npid=42", want},
      {"\n  \npid= 42 \r\nexe=/opt/c/corvane\r\n\n", want},
      {"pid=+42\nexe=/opt/c/corvane\n", want},
      {"pid=7\npid=42\nexe=/x\nexe=/opt/c/corvane\n", want},
      {"exe=/opt/c/corvane with space \npid=42\n", PidRecord{"/opt/c/corvane with space ", 42}},
      {"pid=42\n", std::nullopt},
      {"exe=/opt/c/corvane\n", std::nullopt},
      {"pid=-1\nexe=/opt/c/corvane\n", std::nullopt},
      {"pid=4294967296\nexe=/opt/c/corvane\n", std::nullopt},
      {"pid=4294967295\nexe=/x\n", PidRecord{"/x", 4294967295u}},
      {"pid=42x\nexe=/x\n", std::nullopt},
      {"pid=\nexe=/x\n", std::nullopt},
      {"pid=42\nexe=\n", std::nullopt},
      {"pid=42\nexe=/x\nother\n", std::nullopt},
      {"pid=42\nexe=/x\nab\n", std::nullopt},
      {" pid=42\nexe=/x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PidRecord::parse(c.text), c.want);
  }
}

TEST(PidRecord, RenderReadsBack) {
  const PidRecord r{"/opt/c/corvane", 42};
  EXPECT_EQ(r.render(), "pid=42\nexe=/opt/c/corvane\n");
  EXPECT_EQ(PidRecord::parse(r.render()), r);
  // The byte FF cannot occur in UTF-8, so it comes out as the three bytes of U+FFFD.
  EXPECT_EQ((PidRecord{"/opt/\xff/corvane", 1}).render(), "pid=1\nexe=/opt/\xEF\xBF\xBD/corvane\n");
}

TEST(IsOurSidecar, OnlyTheRecordedExecutableOfAnotherProcess) {
  const PidRecord rec{"/opt/c/corvane", 42};
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> exe;
    PidRecord record;
    pid_t self;
    bool want;
  };
  // The rows expecting false change one thing from the first row: the reported path, our own id or
  // the recorded id.
  const Case cases[] = {
      {"the recorded program", "/opt/c/corvane", rec, 7, true},
      {"the program replaced since it started", "/opt/c/corvane (deleted)", rec, 7, true},
      {"another program, whatever its command line", "/usr/bin/sleep", rec, 7, false},
      {"a program whose path only begins the same", "/opt/c/corvane-desktop", rec, 7, false},
      {"no such process", std::nullopt, rec, 7, false},
      {"ourselves", "/opt/c/corvane", rec, 42, false},
      {"pid 0", "/opt/c/corvane", PidRecord{"/opt/c/corvane", 0}, 7, false},
      {"a pid beyond the signed range", "/opt/c/corvane", PidRecord{"/opt/c/corvane", 4294967295u}, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_our_sidecar(c.exe, c.record, c.self), c.want);
  }
}

}  // namespace
}  // namespace corvane::desktop
