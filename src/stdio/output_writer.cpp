#include "stdio/output_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace corvane::stdio {
namespace {

using WriteResult = std::expected<void, std::error_code>;

// Where a text given in pieces has got to; the pieces are the owner's.
class Cursor {
 public:
  explicit Cursor(std::span<const std::string_view> pieces) : pieces_(pieces) { skip_empty(); }
  [[nodiscard]] bool done() const { return at_ == pieces_.size(); }
  // The next pieces, at most IOV_MAX of them.
  [[nodiscard]] std::vector<iovec> next_batch() const {
    std::vector<iovec> out;
    for (std::size_t i = at_; i < pieces_.size() && out.size() < IOV_MAX; ++i) {
      const std::string_view piece = i == at_ ? pieces_[i].substr(offset_) : pieces_[i];
      out.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
    }
    return out;
  }
  void advance(std::size_t n) {
    while (n > 0 && !done()) {
      const std::size_t left = pieces_[at_].size() - offset_;
      if (n < left) {
        offset_ += n;
        return;
      }
      n -= left;
      ++at_;
      offset_ = 0;
    }
    skip_empty();
  }

 private:
  void skip_empty() {
    while (at_ < pieces_.size() && pieces_[at_].size() == offset_) ++at_, offset_ = 0;
  }
  std::span<const std::string_view> pieces_;
  std::size_t at_ = 0;
  std::size_t offset_ = 0;
};

// Everything left, or the system's error; `written` counts what went out.
WriteResult write_all(int fd, Cursor& text, std::atomic<std::uint64_t>& written) {
  while (!text.done()) {
    const std::vector<iovec> batch = text.next_batch();
    const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    written.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    text.advance(static_cast<std::size_t>(n));
  }
  return {};
}

struct Job {
  Cursor text;
  std::shared_ptr<const void> owner;  // keeps the text's bytes alive
  runtime::OneshotSender<WriteResult> done;
};

}  // namespace

struct OutputWriter::Shared {
  explicit Shared(int out) : fd(out), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) mode = st.st_mode;
    // A description of our own, so the output can be tried without waiting
    // while the one shared with the parent keeps its mode (reopening a pipe
    // or a terminal through /proc gives a new one; a socket cannot be
    // reopened, but takes a send that does not wait).
    if (!S_ISREG(mode) && !S_ISSOCK(mode)) {
      own = ::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    auto [tx, rx] = runtime::oneshot_channel<bool>();
    gone_tx.emplace(std::move(tx));
    gone_rx.emplace(std::move(rx));
  }
  ~Shared() {
    if (wake >= 0) ::close(wake);
    if (own >= 0) ::close(own);
  }

  // Writes what the output takes in one write without waiting on its
  // reader (a regular file takes everything), moving the cursor; the
  // system's error.
  [[nodiscard]] WriteResult write_now(Cursor& text) {
    if (S_ISREG(mode)) return write_all(fd, text, written);
    while (!text.done()) {
      const std::vector<iovec> batch = text.next_batch();
      ssize_t n = -1;
      if (own >= 0) {
        n = ::writev(own, batch.data(), static_cast<int>(batch.size()));
      } else if (S_ISSOCK(mode)) {
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(batch.data());
        message.msg_iovlen = batch.size();
        n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      } else {
        return {};  // no way to try: the thread writes it all
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      written.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
      text.advance(static_cast<std::size_t>(n));
      if (!text.done()) return {};
    }
    return {};
  }

  void notify() const {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  void report_gone() {
    std::optional<runtime::OneshotSender<bool>> tx;
    {
      std::lock_guard lock(mu);
      tx.swap(gone_tx);
    }
    if (tx) (void)tx->send(true);
  }

  // Writes the jobs it is given; between them waits for the next or for
  // the output to report its reader gone (poll reports that without being
  // asked: a regular file never does).
  void run() {
    bool watching = true;
    for (;;) {
      std::optional<Job> job;
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        job.swap(next);
        busy = job.has_value();
      }
      if (job) {
        auto result = write_all(fd, job->text, written);
        if (!result && result.error() == std::errc::broken_pipe) report_gone();
        (void)job->done.send(std::move(result));
        std::lock_guard lock(mu);
        busy = false;
        continue;
      }
      pollfd fds[2] = {{wake, POLLIN, 0}, {fd, 0, 0}};
      if (::poll(fds, watching ? 2 : 1, -1) < 0) continue;  // EINTR
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      }
      if (watching && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        watching = false;
        report_gone();
      }
    }
  }

  const int fd;
  const int wake;   // an eventfd: a job came, or the writer is going
  int own = -1;     // our own non-blocking description of the output, if any
  mode_t mode = 0;  // none known: everything goes through the thread
  std::atomic<std::uint64_t> written{0};
  std::thread thread;

  std::mutex mu;  // guards the fields below
  std::optional<Job> next;
  bool busy = false;  // the thread is inside a write
  bool stopping = false;
  std::optional<runtime::OneshotSender<bool>> gone_tx;
  std::optional<runtime::OneshotReceiver<bool>> gone_rx;
};

OutputWriter::OutputWriter(int fd) : shared_(std::make_shared<Shared>(fd)) {
  // The thread holds the state too, so one left stuck in a write touches
  // nothing that has gone.
  shared_->thread = std::thread([s = shared_] { s->run(); });
}

OutputWriter::~OutputWriter() {
  bool busy = false;
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
    busy = shared_->busy;
  }
  shared_->notify();
  // A write in flight may wait for ever on a reader that stopped reading.
  if (busy) {
    shared_->thread.detach();
  } else {
    shared_->thread.join();
  }
}

runtime::Awaitable<std::expected<void, std::error_code>> OutputWriter::write(std::string_view bytes) {
  struct Copy {
    std::string bytes;
    std::string_view piece;
  };
  auto copy = std::make_shared<Copy>(Copy{std::string(bytes), {}});
  copy->piece = copy->bytes;
  const std::span<const std::string_view> pieces(&copy->piece, 1);
  auto written = co_await write(pieces, std::move(copy));
  co_return written;
}

runtime::Awaitable<std::expected<void, std::error_code>> OutputWriter::write(std::span<const std::string_view> pieces,
                                                                             std::shared_ptr<const void> owner) {
  Cursor text(pieces);
  if (auto now = shared_->write_now(text); !now) co_return std::unexpected(now.error());
  if (text.done()) co_return WriteResult{};
  // The rest waits on the reader: on the thread, which holds the owner.
  auto [done, result] = runtime::oneshot_channel<WriteResult>();
  {
    std::lock_guard lock(shared_->mu);
    shared_->next.emplace(Job{std::move(text), std::move(owner), std::move(done)});
  }
  shared_->notify();
  auto got = co_await result.receive();
  if (!got) co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*got);
}

runtime::OneshotReceiver<bool> OutputWriter::gone() {
  std::lock_guard lock(shared_->mu);
  if (shared_->gone_rx) {
    runtime::OneshotReceiver<bool> rx = std::move(*shared_->gone_rx);
    shared_->gone_rx.reset();
    return rx;
  }
  return runtime::oneshot_channel<bool>().second;
}

std::uint64_t OutputWriter::written() const { return shared_->written.load(std::memory_order_relaxed); }

}  // namespace corvane::stdio
