/*
 * Lists one folder as text, sorted by name and cut to a fixed length. call parses the arguments
 * and passes them to run on the blocking pool. run checks the path, gathers the entries up to a
 * bound, sorts them, and only then has describe_entry look up the details of those that will be
 * shown. Failure to read the folder ends the call with an error, while trouble with a single entry
 * only changes that entry's line.
 */
#include "tools/list_directory.h"

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "content/text_lines.h"
#include "llm/tool_definition.h"
#include "tools/blocking_call.h"
#include "tools/tool_args.h"
#include "util/file.h"
#include "util/utf8.h"

namespace corvane::tools {
namespace fs = std::filesystem;
namespace {

// The members the model may give.
constexpr auto kArgs =
    util::json::fields("the arguments object", util::json::optional_field("path", &ListDirectoryArgs::path));

std::string describe_entry(const fs::directory_entry& entry) {
  std::string name = util::decode_lossy(entry.path().filename().native());
  std::error_code ec;
  // symlink_status doesn't follow links, so a link is described as a link even when its target is
  // a folder or doesn't exist.
  const fs::file_status status = entry.symlink_status(ec);
  // An entry can vanish between the scan and this lookup; its name is still listed.
  if (ec) return name + " (unreadable)";
  switch (status.type()) {
    case fs::file_type::directory: return name + "/";
    case fs::file_type::regular: {
      const auto size = entry.file_size(ec);
      return ec ? name : fmt::format("{} ({})", name, content::count_of(size, "byte"));
    }
    case fs::file_type::symlink: {
      // This is the target as stored in the link, neither resolved nor checked for existence.
      const fs::path target = fs::read_symlink(entry.path(), ec);
      return ec ? name + " -> ?" : fmt::format("{} -> {}", name, util::decode_lossy(target.native()));
    }
    case fs::file_type::fifo: return name + " (FIFO)";
    case fs::file_type::socket: return name + " (socket)";
    case fs::file_type::block:
    case fs::file_type::character: return name + " (device)";
    default: return name;
  }
}

}  // namespace

llm::ToolDefinition ListDirectoryTool::definition() const {
  return {
      name(),
      "List the entries of a folder: sub-folders end in \"/\", files show their size, symbolic links their target. "
      "The path is absolute or relative to the working directory; without one, the working directory is listed.",
      llm::Json{
          {"type", "object"},
          {"properties",
           {{"path",
             {{"type", "string"},
              {"description", "The folder to list, absolute or relative to the working directory (default \".\")."}}}}},
      },
  };
}

boost::asio::awaitable<ToolResult> ListDirectoryTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run_on_pool(*this, std::move(*args));
}

ToolResult ListDirectoryTool::run(const ListDirectoryArgs& args) const {
  fs::path dir = workspace_.root();
  if (args.path) {
    auto resolved = workspace_.resolve(*args.path);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    dir = std::move(*resolved);
  }
  const std::string shown = util::display_path(dir);
  std::error_code ec;
  // Unlike the lookup for entries, this follows links, so a link to a folder can be listed.
  const fs::file_status status = fs::status(dir, ec);
  if (ec || !fs::exists(status)) {
    // A missing path may set ec as well, so that code is told apart from others, such as denied
    // permission, which are reported in the system's words.
    if (ec && ec != std::errc::no_such_file_or_directory) return tool_error(fmt::format("{}: {}", shown, ec.message()));
    return tool_error(fmt::format("{} does not exist", shown));
  }
  if (!fs::is_directory(status)) {
    return tool_error(fmt::format("{} is not a directory — read a file with file_read", shown));
  }

  // Every name is read before sorting, up to a bound that keeps a folder
  // of millions of entries from filling memory.
  std::vector<fs::directory_entry> entries;
  bool stopped = false;
  // The forms taking ec report failures without throwing. An error in the middle of the scan ends
  // the loop and is caught after it, so a partial list is never shown as complete.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Tested before adding, so a folder of exactly kListMaxScanned entries still counts as fully
    // read; one more sets stopped.
    if (entries.size() == kListMaxScanned) {
      stopped = true;
      break;
    }
    entries.push_back(*it);
  }
  if (ec) return tool_error(fmt::format("cannot list {}: {}", shown, ec.message()));
  // The iterator skips "." and "..", so a folder without entries of its own really yields none.
  if (entries.empty()) return std::string("(empty directory)");
  // Byte order puts "Z" before "a". If the scan stopped early, these are the sorted names of the
  // entries read, not the first names of the whole folder.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
  std::string out;
  // Limiting before describing means at most kListMaxEntries entries are looked up on disk,
  // however many were scanned.
  const std::size_t listed = std::min(entries.size(), kListMaxEntries);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) out += '\n';
    out += describe_entry(entries[i]);
  }
  // After an early stop the total is unknown, so only the bound is given. Otherwise the rest is
  // exact: 1500 entries end with "… and 500 more entries".
  if (stopped) {
    out += fmt::format("\n… and more: the folder has over {} entries; use the shell to search it", kListMaxScanned);
  } else if (entries.size() > listed) {
    out += fmt::format("\n… and {} more entries", entries.size() - listed);
  }
  return out;
}

}  // namespace corvane::tools
