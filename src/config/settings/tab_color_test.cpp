/*
 * Fixes the colour derived from a name and the written colour names in YAML and JSON. Both the
 * YAML reader and parse_tab_color must give the same message for an unknown name.
 */
#include "config/settings/tab_color.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::config {
namespace {

template <class T>
std::string read_error(std::string_view text) {
  auto r = read_document<T>(text);
  // Success gives an empty text, which can match none of the expected messages.
  return r ? "" : r.error().message;
}

TEST(ConfigTabColor, ColourForName) {
  struct Case {
    std::string_view name;
    TabColor want;
  };
  // These results depend on the hash and on the enum's order, so a reordered colour shifts them.
  // The empty name leaves the start value 0x811c9dc5, whose remainder by 8 is 5: Blue.
  const Case cases[] = {
      {"work", TabColor::Red},       {"lab", TabColor::Teal}, {"home", TabColor::Purple},
      {"gpu-box", TabColor::Orange}, {"", TabColor::Blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(color_for_name(c.name), c.want);
  }
}

TEST(ConfigTabColor, WrittenForms) {
  const std::string all = "expected one of `red`, `orange`, `yellow`, `green`, `teal`, `blue`, `purple`, `pink`";
  EXPECT_EQ(read_document<TabColor>("red"), TabColor::Red);
  EXPECT_EQ(read_document<TabColor>("'pink'"), TabColor::Pink);
  EXPECT_EQ(read_error<TabColor>("Red"), "unknown variant `Red`, " + all);
  EXPECT_EQ(read_error<TabColor>("RED"), "unknown variant `RED`, " + all);
  // The quotes keep the leading space in the scalar, and matching does not trim it.
  EXPECT_EQ(read_error<TabColor>("' red'"), "unknown variant ` red`, " + all);
  // A null is no colour when the target is optional, not an unknown name.
  EXPECT_EQ(read_document<std::optional<TabColor>>("~"), std::nullopt);

  EXPECT_EQ(parse_tab_color("teal"), TabColor::Teal);
  EXPECT_EQ(parse_tab_color("Teal").error(), "unknown variant `Teal`, " + all);
  // Building the JSON value goes through the to_json template, here for the ordered type and below
  // for the plain one.
  nlohmann::ordered_json j = {{"color", TabColor::Purple}};
  EXPECT_EQ(j.dump(), R"({"color":"purple"})");
  EXPECT_EQ(nlohmann::json(TabColor::Red).dump(), R"("red")");
}

}  // namespace
}  // namespace corvane::config
