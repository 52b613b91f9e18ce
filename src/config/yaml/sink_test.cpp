/*
 * Checks that a problem keeps the file that was current when it was pushed, that equal problems
 * are both kept, and that they come out in push order.
 */
#include "config/yaml/sink.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(ConfigSink, StampsTheCurrentFileInPushOrder) {
  Sink sink(ConfigFileKind::Repo);
  sink.push(at({}, {"profiles", "dev"}), "first");
  sink.push(at({}, {"profiles", "dev"}), "first");  // kept twice
  // Affects later pushes only; the two stored entries keep Repo.
  sink.set_file(ConfigFileKind::Global);
  sink.push({}, "third");
  // take() can only be called on an rvalue, hence the move.
  EXPECT_EQ(std::move(sink).take(), (ConfigErrors{
                                        {ConfigFileKind::Repo, at({}, {"profiles", "dev"}), "first"},
                                        {ConfigFileKind::Repo, at({}, {"profiles", "dev"}), "first"},
                                        {ConfigFileKind::Global, {}, "third"},
                                    }));
}

}  // namespace
}  // namespace corvane::config
