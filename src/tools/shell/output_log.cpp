/*
 * Saves output lines to a file in a folder that only the current user can use. open() makes or
 * checks the folder, clears out old logs and creates the file; add_line() gathers lines in memory
 * and flush() writes them in batches. A failure to create or write the file is kept as text in the
 * State, later lines are then dropped, and note() reports it. Call finish() before note(), since
 * the last batch can still fail.
 */
#include "tools/shell/output_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "runtime/blocking.h"
#include "util/file.h"
#include "util/text.h"

namespace corvane::tools::shell {

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024;

// Saved outputs live in a temporary folder (often memory): each process
// clears out the old ones of earlier runs, once per folder.
void remove_old_logs(const std::filesystem::path& dir) {
  static std::mutex mu;
  static std::set<std::filesystem::path> done;  // guarded by mu
  {
    std::lock_guard lock(mu);
    // insert() reports false for a folder already seen. The lock covers only this check, not the
    // slow walk below.
    if (!done.insert(dir).second) return;
  }
  const auto cutoff = std::filesystem::file_time_type::clock::now() - OutputLog::kKeepFor;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // Kept apart from ec, so trouble with one file does not end the walk.
    std::error_code file_ec;
    if (it->path().extension() == ".log" && it->is_regular_file(file_ec) && it->last_write_time(file_ec) < cutoff) {
      std::filesystem::remove(it->path(), file_ec);
    }
  }
}

}  // namespace

// Held by pointer, so the address the blocking jobs use stays the same when the OutputLog is
// moved.
struct OutputLog::State {
  std::filesystem::path path;
  util::Fd fd;
  std::string failure;  // why there is no complete file
  std::string buffer;
  std::size_t written = 0;
  bool truncated = false;
};

std::filesystem::path OutputLog::default_dir() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : tmp) / "corvane";
}

boost::asio::awaitable<OutputLog> OutputLog::open(std::filesystem::path dir, std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  auto state = std::make_unique<State>();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Two logs opened by one process in the same millisecond still differ in the counter.
  state->path = dir / fmt::format("{}-{}-{}-{}.log", prefix, ms, ::getpid(), counter.fetch_add(1));
  State* s = state.get();
  co_await runtime::spawn_blocking([s, &dir] {
    // mkdir makes only the last part of the path, so a missing parent is a failure; a name that
    // exists goes on to the check below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      s->failure = "cannot create " + util::display_path(dir) + ": " + util::os_message(errno);
      return;
    }
    // In a shared temporary folder someone else may have made it first.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is no folder here. Mode 0700 passes because
    // 0700 & 077 is 0, while 0755 leaves 055 and is refused.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      s->failure = util::display_path(dir) + " is not a folder only this user can use";
      return;
    }
    remove_old_logs(dir);
    s->fd = util::Fd(::open(s->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!s->fd) s->failure = "cannot create " + util::display_path(s->path) + ": " + util::os_message(errno);
  });
  co_return OutputLog(std::move(state));
}

OutputLog::OutputLog(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputLog::OutputLog(OutputLog&&) noexcept = default;
OutputLog& OutputLog::operator=(OutputLog&&) noexcept = default;
OutputLog::~OutputLog() = default;

boost::asio::awaitable<void> OutputLog::add_line(std::string_view line) {
  State& s = *state_;
  if (!s.fd || s.truncated) co_return;
  // The 1 is the line feed. With 10 bytes left a line of 9 still fits and a line of 10 does not;
  // the closing mark itself goes past the limit.
  if (s.written + s.buffer.size() + line.size() + 1 > kMaxBytes) {
    s.truncated = true;
    s.buffer += fmt::format("[… the output went on; this file keeps its first {} MiB]\n", kMaxBytes >> 20);
  } else {
    s.buffer.append(line);
    s.buffer += '\n';
  }
  if (s.buffer.size() >= kBatchBytes || s.truncated) co_await flush();
}

boost::asio::awaitable<void> OutputLog::flush() {
  State* s = state_.get();
  if (!s->fd || s->buffer.empty()) co_return;
  co_await runtime::spawn_blocking([s] {
    std::string_view rest = s->buffer;
    while (!rest.empty()) {
      // write() may take only part of the data, so the loop goes on with the rest.
      ssize_t n = ::write(s->fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        s->failure = "writing " + util::display_path(s->path) + " failed: " + util::os_message(errno);
        (void)s->fd.close();
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
      s->written += static_cast<std::size_t>(n);
    }
  });
  // Cleared after a failed write too: the unwritten rest is dropped, not tried again.
  s->buffer.clear();
}

boost::asio::awaitable<void> OutputLog::finish() {
  co_await flush();
  State* s = state_.get();
  if (s->fd) co_await runtime::spawn_blocking([s] { (void)s->fd.close(); });
}

std::string OutputLog::note() const {
  // A failure comes first, even when the output was also truncated, because the file may then lack
  // part of its first kMaxBytes.
  if (!state_->failure.empty()) return "the full output was not saved: " + state_->failure;
  if (state_->truncated) {
    return fmt::format("the first {} MiB of the output are in {}", kMaxBytes >> 20, util::display_path(state_->path));
  }
  return "the full output is in " + util::display_path(state_->path);
}

}  // namespace corvane::tools::shell
