#include "storage/conversation_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace corvane::storage {
namespace {

ConversationClaim::Error failed(std::string_view call, const std::filesystem::path& path, int err) {
  return {false, util::Error(util::os_error_text(err)).wrap(fmt::format("{} {}", call, util::display_path(path)))};
}

}  // namespace

ConversationClaim& ConversationClaim::operator=(ConversationClaim&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

std::expected<ConversationClaim, ConversationClaim::Error> ConversationClaim::take(const std::filesystem::path& path) {
  // Each round is lost only to a holder that removed the file between our
  // open and our lock, so a few rounds are plenty.
  for (int round = 0; round < 8; ++round) {
    util::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(failed("open", path, errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::unexpected(Error{true, util::Error("held by another session")});
      if (errno != EINTR) return std::unexpected(failed("lock", path, errno));
    }
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) != 0) return std::unexpected(failed("fstat", path, errno));
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return ConversationClaim(path, std::move(fd));
    }
  }
  return std::unexpected(failed("lock", path, EAGAIN));
}

void ConversationClaim::release() noexcept {
  if (!fd_) return;
  ::unlink(path_.c_str());  // a failure leaves an unlocked file for the next claim
  fd_.close();
  path_.clear();
}

}  // namespace corvane::storage
