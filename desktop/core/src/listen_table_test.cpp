#include "listen_table.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

// Rows as the kernel writes them: a listener on 127.0.0.1:7823, one on
// 0.0.0.0:7823, a connection from 7823 (not listening), a listener on 7824.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1E8F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 51234 1 0 100 0 0 10 0\n"
    "   1: 00000000:1E8F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 51235 1 0 100 0 0 10 0\n"
    "   2: 0100007F:1E8F 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 51236 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:1E90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 51237 1 0 100 0 0 10 0\n";
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1E8F 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 61000 1 0 100 0 0 10 0\n"
    "   1: garbage\n"
    "   2: 00000000000000000000000000000000:ZZZZ 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 61001 1 0 100 0 0 10 0\n";

TEST(ListenTable, ListeningRowsOfOnePortOnly) {
  EXPECT_EQ(listening_inodes(kTcp, 7823), (std::vector<std::uint64_t>{51234, 51235}));
  EXPECT_EQ(listening_inodes(kTcp, 7824), (std::vector<std::uint64_t>{51237}));
  EXPECT_EQ(listening_inodes(kTcp6, 7823), (std::vector<std::uint64_t>{61000}));
  EXPECT_TRUE(listening_inodes(kTcp, 80).empty());
  EXPECT_TRUE(listening_inodes("", 7823).empty());
}

TEST(ListenTable, SocketLinks) {
  EXPECT_EQ(socket_inode("socket:[51234]"), 51234u);
  for (const std::string_view other : {"pipe:[51234]", "/dev/null", "socket:[]", "socket:[12x]", "socket:[1", ""}) {
    EXPECT_EQ(socket_inode(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace corvane::desktop
