// Who holds a listening TCP socket, as Linux shows it: the kernel's socket
// tables (/proc/net/tcp and tcp6) name each listening socket's inode, and
// a process's descriptor links (/proc/PID/fd/N) name the inodes of the
// sockets it holds as "socket:[N]". Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// The inodes of the rows in state LISTEN whose local port is `port`, at
// any address, in the text of one socket table; rows that do not read are
// skipped.
[[nodiscard]] std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port);

// The inode a descriptor link names when it is a socket.
[[nodiscard]] std::optional<std::uint64_t> socket_inode(std::string_view link);

}  // namespace corvane::desktop
