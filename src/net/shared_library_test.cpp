/*
 * Checks the error texts of SharedLibrary with a library that should not exist and with zlib,
 * which has to be installed for the test to pass.
 */
#include "net/shared_library.h"

#include <gtest/gtest.h>

namespace corvane::net::detail {
namespace {

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorText) {
  auto absent = SharedLibrary::open("libcorvane-absent.so.1");
  ASSERT_FALSE(absent.has_value());
  // The rest of the text comes from dlerror(), so only the prefix is compared.
  EXPECT_TRUE(absent.error().starts_with("cannot load libcorvane-absent.so.1: ")) << absent.error();

  auto zlib = SharedLibrary::open("libz.so.1");
  ASSERT_TRUE(zlib.has_value()) << zlib.error();
  const char* (*version)() = nullptr;
  zlib->bind(version, "zlibVersion");
  ASSERT_TRUE(zlib->check().has_value());
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');

  int (*nothing)() = nullptr;
  zlib->bind(nothing, "corvane_no_such_function");
  // A successful bind after the failed one must not clear the noted name.
  zlib->bind(version, "zlibVersion");
  EXPECT_EQ(nothing, nullptr);
  auto checked = zlib->check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "cannot load libz.so.1: it has no corvane_no_such_function");
}

}  // namespace
}  // namespace corvane::net::detail
