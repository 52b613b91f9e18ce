// One session's hold on a stored conversation, so that only one session at
// a time, in this process or any other sharing the folder, writes it. The
// hold is an exclusive advisory lock (flock) on a lock file beside the
// conversation file: the system drops it when the process ends however it
// ends, and a claim never waits for it.
//
// Lock files are removed as their holder lets go: the holder unlinks the
// file while it still holds the lock, and a claimer that locked a file
// which is no longer the one under the name tries again, so two holders
// never hold two files of one name. One left by a process that was killed
// is not locked and is taken (and removed) by the next claim or clean-up.
//
// Threads: any; a claim blocks only on opening its small file.
#pragma once

#include <expected>
#include <filesystem>

#include "util/error.h"
#include "util/file.h"

namespace corvane::storage {

class ConversationClaim {
 public:
  // Holds nothing: for a storage that keeps no lock files.
  ConversationClaim() = default;
  ConversationClaim(ConversationClaim&& other) noexcept = default;
  ConversationClaim& operator=(ConversationClaim&& other) noexcept;
  ConversationClaim(const ConversationClaim&) = delete;
  ConversationClaim& operator=(const ConversationClaim&) = delete;
  ~ConversationClaim() { release(); }

  // Takes the lock file at `path` (created mode 0600 when missing).
  // Errors: `held` when another claim has it, else the failing call.
  struct Error {
    bool held = false;
    util::Error error;
  };
  [[nodiscard]] static std::expected<ConversationClaim, Error> take(const std::filesystem::path& path);

  // Removes the lock file and lets go; holding nothing afterwards.
  void release() noexcept;
  [[nodiscard]] bool holds() const { return static_cast<bool>(fd_); }

 private:
  ConversationClaim(std::filesystem::path path, util::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  util::Fd fd_;
};

}  // namespace corvane::storage
