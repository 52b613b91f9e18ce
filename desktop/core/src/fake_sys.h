// An in-memory Sys for the supervisor's tests: a clock that moves only when
// someone sleeps, scripted short commands, probes and processes, files in
// a map, and a journal of every signal, spawn and probe in order.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sys.h"

namespace corvane::desktop::testing {

class FakeSys;

// A backend process: it ends on its own after `exits_after` of virtual
// time (never when absent) with `exit_code`, on SIGINT unless it ignores it,
// and always on SIGKILL.
struct ProcessScript {
  std::optional<std::chrono::milliseconds> exits_after;
  std::optional<std::int32_t> exit_code = 0;
  bool ignores_sigint = false;
  // Set by a test (from any thread) to end it at once.
  std::shared_ptr<std::atomic<bool>> ends;
};

class FakeSys final : public Sys {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Short commands by their arguments joined with spaces ("--version").
  std::map<std::string, std::expected<RunOutput, SysError>> commands;
  std::optional<SysError> spawn_error;
  ProcessScript session;
  // The answer to a probe of `url` at virtual time `since_spawn`.
  std::function<Probe(std::string_view url, std::chrono::milliseconds since_spawn)> answer =
      [](std::string_view, std::chrono::milliseconds) { return Probe::of(200); };
  std::map<std::filesystem::path, std::string> files;
  std::set<std::filesystem::path> unreadable;
  // Other processes (a stale backend) by pid: their executable.
  std::map<std::uint32_t, std::filesystem::path> processes;
  std::set<std::uint32_t> ignore_sigint;
  std::vector<std::string> journal;
  std::function<void()> on_spawn;  // lets a test change files as the backend starts
  // Who listens on a port, at virtual time `since_spawn`.
  std::function<PortOwner(std::uint16_t port, std::chrono::milliseconds since_spawn)> listener =
      [](std::uint16_t, std::chrono::milliseconds) { return PortOwner::Child; };

  [[nodiscard]] std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - Time{});
  }

  std::expected<RunOutput, SysError> run(const std::filesystem::path&, const std::vector<std::string>& args) override {
    std::string key;
    for (const auto& a : args) key += (key.empty() ? "" : " ") + a;
    journal.push_back("run " + key);
    const auto it = commands.find(key);
    if (it == commands.end()) return std::unexpected(SysError{SysError::Kind::Other, "no such command: " + key});
    return it->second;
  }

  std::expected<std::unique_ptr<Child>, SysError> spawn(SpawnSpec spec) override;

  Probe probe(std::string_view url) override {
    journal.push_back(fmt::format("probe {}", url));
    return answer(url, std::chrono::duration_cast<std::chrono::milliseconds>(now_ - spawned_at_));
  }

  std::expected<std::optional<std::string>, SysError> read(const std::filesystem::path& path) override {
    if (unreadable.contains(path)) return std::unexpected(SysError{SysError::Kind::Other, "permission denied"});
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::expected<std::optional<std::string>, SysError> read_tail(const std::filesystem::path& path,
                                                                std::size_t) override {
    return read(path);
  }
  std::expected<void, SysError> write_private(const std::filesystem::path& path, std::string_view bytes) override {
    files[path] = std::string(bytes);
    return {};
  }
  std::expected<void, SysError> remove(const std::filesystem::path& path) override {
    journal.push_back("remove " + path.filename().native());
    files.erase(path);
    return {};
  }
  std::optional<std::filesystem::path> exe_of(std::uint32_t pid) override {
    const auto it = processes.find(pid);
    if (it == processes.end()) return std::nullopt;
    return it->second;
  }
  void signal(std::uint32_t pid, bool kill) override {
    journal.push_back(fmt::format("{} {} at {}ms", kill ? "SIGKILL" : "SIGINT", pid, elapsed().count()));
    if (kill || !ignore_sigint.contains(pid)) processes.erase(pid);
  }
  PortOwner port_owner(std::uint32_t, std::uint16_t port) override {
    return listener(port, std::chrono::duration_cast<std::chrono::milliseconds>(now_ - spawned_at_));
  }
  Time now() override { return now_; }
  void sleep(std::chrono::milliseconds d) override { now_ += d; }

  SpawnSpec last_spawn;

 private:
  friend class FakeChild;
  Time now_{};
  Time spawned_at_{};
};

class FakeChild final : public Child {
 public:
  FakeChild(FakeSys& sys, ProcessScript script) : sys_(sys), script_(script), born_(sys.now()) {}

  std::uint32_t pid() const override { return 4242; }
  std::expected<std::optional<Exited>, SysError> try_wait() override {
    const bool due = script_.exits_after && sys_.now() - born_ >= *script_.exits_after;
    if (!ended_ && (due || (script_.ends && script_.ends->load()))) ended_ = Exited{script_.exit_code};
    return ended_;
  }
  void interrupt() override {
    sys_.journal.push_back(fmt::format("interrupt at {}ms", sys_.elapsed().count()));
    if (!ended_ && !script_.ignores_sigint) ended_ = Exited{0};
  }
  void kill() override {
    sys_.journal.push_back(fmt::format("kill at {}ms", sys_.elapsed().count()));
    if (!ended_) ended_ = Exited{std::nullopt};
  }

 private:
  FakeSys& sys_;
  ProcessScript script_;
  FakeSys::Time born_;
  std::optional<Exited> ended_;
};

inline std::expected<std::unique_ptr<Child>, SysError> FakeSys::spawn(SpawnSpec spec) {
  if (spawn_error) return std::unexpected(*spawn_error);
  journal.push_back("spawn");
  last_spawn = std::move(spec);
  spawned_at_ = now_;
  if (on_spawn) on_spawn();
  return std::make_unique<FakeChild>(*this, session);
}

}  // namespace corvane::desktop::testing
