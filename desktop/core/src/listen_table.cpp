#include "listen_table.h"

#include <charconv>

#include "text.h"

namespace corvane::desktop {
namespace {

template <class T>
std::optional<T> number(std::string_view text, int base) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

constexpr std::string_view kListen = "0A";

}  // namespace

std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port) {
  std::vector<std::uint64_t> out;
  // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode …",
  // the local address as hexadecimal "ADDRESS:PORT".
  for (const std::string_view line : split_lines(table)) {
    const auto f = fields(line);
    if (f.size() < 10 || f[3] != kListen) continue;
    const std::size_t colon = f[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    const auto local_port = number<std::uint16_t>(f[1].substr(colon + 1), 16);
    const auto inode = number<std::uint64_t>(f[9], 10);
    if (local_port == port && inode && *inode != 0) out.push_back(*inode);
  }
  return out;
}

std::optional<std::uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  return number<std::uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1), 10);
}

}  // namespace corvane::desktop
