/*
 * Runs device_name against a made-up environment and a temporary host name file, with cases that
 * blank out one source after the other until the fixed name is left.
 */
#include "boot/device_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "testing/temp_dir.h"

namespace corvane::boot {
namespace {

TEST(DeviceName, FirstNonBlankSourceTrimmed) {
  test::TempDir dir;
  const auto file = dir / "hostname";
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> file;  // contents of the hostname file; none: missing
    std::string want;
  };
  const Case cases[] = {
      {{{"HOSTNAME", " box "}}, "filehost\n", "box"},
      {{{"HOSTNAME", "   "}, {"COMPUTERNAME", "WIN"}}, "filehost\n", "WIN"},
      {{{"HOSTNAME", "   "}, {"COMPUTERNAME", "\t"}}, " filehost\n", "filehost"},
      {{{"HOSTNAME", ""}}, "\n \n", "corvane"},
      {{}, std::nullopt, "corvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The file of the case before is still there; without this, a case with no contents would read
    // it instead of finding none.
    std::filesystem::remove(file);
    if (c.file) std::ofstream(file) << *c.file;
    // A name that is not in the map counts as unset, which differs from one set to empty text;
    // both have to fall through to the next source.
    const auto getenv = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.vars.find(std::string(name));
      return it == c.vars.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(device_name(getenv, file), c.want);
  }
  // A directory where the file should be is passed over, not read.
  const auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(device_name(none, dir.path()), "corvane");
}

}  // namespace
}  // namespace corvane::boot
