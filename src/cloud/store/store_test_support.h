// Test helper for Cloud Mode's secret store: a SeedStore in memory whose
// failures the test sets.
//
//   auto store = std::make_shared<MemoryStore>();
//   store->seed = Seed(bytes);            // set before use
//   store->wipe_error = "keyring locked"; // every wipe fails with it
//
// Threads: every member may be used from any thread.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/store/seed_store.h"

namespace corvane::cloud::testing {

class MemoryStore final : public SeedStore {
 public:
  std::expected<std::optional<Seed>, IoError> load_seed() const override {
    std::lock_guard lock(mu_);
    if (seed_error) return std::unexpected(IoError{IoError::Kind::Other, *seed_error});
    return seed;
  }
  std::expected<void, IoError> store_seed(const Seed& s) const override {
    std::lock_guard lock(mu_);
    seed = s;
    ++seeds_stored;
    return {};
  }
  std::expected<std::optional<SessionToken>, IoError> load_token() const override {
    std::lock_guard lock(mu_);
    return token;
  }
  std::expected<void, IoError> store_token(const SessionToken& t) const override {
    std::lock_guard lock(mu_);
    token = t;
    return {};
  }
  std::expected<void, IoError> clear_token() const override {
    std::lock_guard lock(mu_);
    token.reset();
    return {};
  }
  std::expected<void, IoError> wipe() const override {
    std::lock_guard lock(mu_);
    if (wipe_error) return std::unexpected(IoError{IoError::Kind::Other, *wipe_error});
    seed.reset();
    token.reset();
    ++wipes;
    return {};
  }

  [[nodiscard]] std::optional<SessionToken> current_token() const {
    std::lock_guard lock(mu_);
    return token;
  }
  [[nodiscard]] int wipe_count() const {
    std::lock_guard lock(mu_);
    return wipes;
  }

  // Set before use.
  mutable std::optional<Seed> seed;
  mutable std::optional<SessionToken> token;
  std::optional<std::string> seed_error;
  std::optional<std::string> wipe_error;  // every wipe fails with it
  mutable int seeds_stored = 0;

 private:
  mutable std::mutex mu_;
  mutable int wipes = 0;
};

}  // namespace corvane::cloud::testing
