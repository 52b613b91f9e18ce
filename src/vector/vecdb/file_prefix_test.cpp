/*
 * Pins the byte layout of a fresh prefix, then passes shortened or altered copies of it to the
 * check and compares the outcomes by code name.
 */
#include "vector/vecdb/file_prefix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::vector::vecdb {
namespace {

TEST(FilePrefix, LayoutOfANewPrefix) {
  const Prefix p = make_prefix();
  const std::vector<unsigned char> head(p.begin(), p.begin() + 17);
  const std::vector<unsigned char> want = {0x72, 0x65, 0x64, 0x62, 0x1A, 0x0A, 0xA9, 0x0D, 0x0A,  // magic
                                           0x00, 0x00, 0x00, 0x01,                                // version 1
                                           0x00, 0x00, 0x10, 0x00};                               // 4096 bytes
  EXPECT_EQ(head, want);
  // Stops at the first nonzero byte, so a broken padding does not print thousands of failures.
  for (std::size_t i = 17; i < p.size(); ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_TRUE(check_prefix(p));
}

TEST(FilePrefix, RefusedPrefixes) {
  struct Case {
    std::string name;
    std::vector<unsigned char> head;
    std::string want;  // code name, or "ok"
  };
  const Prefix good = make_prefix();
  // Copies the good prefix with one byte replaced. Byte 12 is the lowest of the version; 0x20 at
  // byte 15 turns the length 0x1000 into 0x2000, which is 8192.
  auto changed = [&](std::size_t at, unsigned char v) {
    std::vector<unsigned char> h(good.begin(), good.end());
    h[at] = v;
    return h;
  };
  const std::vector<unsigned char> whole(good.begin(), good.end());
  // The short heads stop at different checks: 8 bytes miss the magic by one, 9 pass it but lack
  // the header, and 4000 carry a valid header but fall short of 4096.
  const Case cases[] = {
      {"whole", whole, "ok"},
      {"empty", {}, "NotADatabase"},
      {"eight bytes of the magic", std::vector<unsigned char>(good.begin(), good.begin() + 8), "NotADatabase"},
      {"a plain SQLite file", std::vector<unsigned char>{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm'},
       "NotADatabase"},
      {"one magic byte wrong", changed(4, 0x1B), "NotADatabase"},
      {"magic only", std::vector<unsigned char>(good.begin(), good.begin() + 9), "Corrupt"},
      {"cut inside the padding", std::vector<unsigned char>(good.begin(), good.begin() + 4000), "Corrupt"},
      {"version 2", changed(12, 2), "Newer"},
      {"version 0", changed(12, 0), "Corrupt"},
      {"length 8192", changed(15, 0x20), "Corrupt"},
      {"a byte in the padding", changed(4095, 1), "Corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = check_prefix(c.head);
    // error() may be read only after a failure, so success is mapped to "ok" first.
    EXPECT_EQ(r ? std::string("ok") : std::string(code_name(r.error().code)), c.want);
  }
}

}  // namespace
}  // namespace corvane::vector::vecdb
