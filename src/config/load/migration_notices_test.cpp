/*
 * Pins the exact wording of the notices and failure messages, since users read them as they are.
 * The first test follows notes from single files up to a joined outcome, the second feeds control
 * characters and broken bytes through the cleaning, and the third covers each kind of failure.
 */
#include "config/load/migration_notices.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(ConfigMigrationNotices, HeadingAndOneLinePerNote) {
  const Migrated fresh{false, "/home/u/.config/corvane/config.yaml", {"profile 'a' was renamed.", "two\nlines"}};
  EXPECT_EQ(fresh.notices(),
            (std::vector<std::string>{
                "ℹ Migrated /home/u/.config/corvane/config.yaml to the 0.24 layout. The previous file is kept as "
                "/home/u/.config/corvane/config.yaml.pre-0.24 — restore it to go back to Corvane 0.23.",
                "  • profile 'a' was renamed.",
                "  • two lines",
            }));
  const Migrated kept{true, "/r/.corvane/config.yaml", {}};
  EXPECT_EQ(kept.notices(), (std::vector<std::string>{
                                "ℹ Migrated /r/.corvane/config.yaml to the 0.24 layout. "
                                "/r/.corvane/config.yaml.pre-0.24 already existed and was kept; the replaced file is "
                                "/r/.corvane/config.yaml.bak.",
                            }));

  // Four lines are expected: the heading of `fresh`, its two notes, and the heading of `kept`,
  // which has no notes.
  AutoMigrateOutcome outcome{fresh, kept};
  auto lines = outcome.notices();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], kept.notices()[0]);  // the repository file's heading follows the global file's last note
  EXPECT_EQ((AutoMigrateOutcome{std::nullopt, kept}.notices()), kept.notices());
  EXPECT_TRUE(AutoMigrateOutcome{}.notices().empty());
  EXPECT_TRUE(notice_lines(std::nullopt, {}).empty());
}

TEST(ConfigMigrationNotices, NotesPrintAsOneHarmlessLine) {
  // Names in notes come from files, a checked-out repository's among them.
  EXPECT_EQ(notice_line("key '\x1b]0;title\x07x'\r\nnext\xe2\x80\xa8line"), "  • key ']0;titlex'  next line");
  EXPECT_EQ(one_line("tab\tstays, \xff goes lossy"), "tab\tstays, \xef\xbf\xbd goes lossy");
}

TEST(ConfigMigrationNotices, FailureTexts) {
  using F = AutoMigrateFailure;
  struct Case {
    AutoMigrateFailure failure;
    std::string_view want;
  };
  // The inner braces choose the variant's alternative, the outer ones build the failure. Migrate
  // is the one kind whose message gets no words put before it.
  const Case cases[] = {
      {{F::Read{"Permission denied"}}, "cannot read it: Permission denied"},
      {{F::Migrate{"pipelines: must be a list"}}, "pipelines: must be a list"},
      {{F::Invalid{"a; b"}}, "the migrated file does not validate: a; b"},
      {{F::GlobalInvalid{"x"}}, "the global config must be valid first: x"},
      {{F::Write{"/c/config.yaml.pre-0.24", "No space left on device"}},
       "cannot write /c/config.yaml.pre-0.24: No space left on device"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.failure.to_string(), c.want);

  // The byte 0xff is not valid UTF-8, so the path is shown with U+FFFD in its place.
  const AutoMigrateError error{"/c/\xff.yaml", {F::Read{"Is a directory"}}, false};
  EXPECT_EQ(error.to_string(),
            "could not migrate /c/\xEF\xBF\xBD.yaml to the 0.24 layout: cannot read it: Is a directory");
}

}  // namespace
}  // namespace corvane::config
