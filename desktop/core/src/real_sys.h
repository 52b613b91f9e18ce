// The program's Sys and Child: POSIX processes, files under the rules of
// sys.h, and readiness probes over plain HTTP or TLS (http_probe.h).
// Children get exactly the environment chosen for them, standard input
// from /dev/null and no descriptor of ours but standard output and error
// (not the display's, the bus's or a self-pipe). Used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "sys.h"

namespace corvane::desktop {

struct RealSysOptions {
  // Short commands run with this environment plus CORVANE_NO_OPEN=1.
  Env base_env;
  // A short command still running after this is killed.
  std::chrono::milliseconds command_timeout{std::chrono::seconds(60)};
  // The only authority an https probe trusts: the backend's own CA.
  std::optional<std::filesystem::path> ca_file;

  // The environment of this process, cleaned (sanitize_env); the
  // backend's CA at its usual place.
  [[nodiscard]] static RealSysOptions for_this_process();
};

class RealSys final : public Sys {
 public:
  explicit RealSys(RealSysOptions options);

  // Standard output and error are captured up to this much each; the rest
  // is read and dropped, so a chatty command never blocks on its pipe.
  static constexpr std::size_t kMaxOutput = 8u << 20;
  // A file larger than this is not read whole (config.yaml, the pid file).
  static constexpr std::size_t kMaxFile = 8u << 20;

  [[nodiscard]] std::expected<RunOutput, SysError> run(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) override;
  [[nodiscard]] std::expected<std::unique_ptr<Child>, SysError> spawn(SpawnSpec spec) override;
  [[nodiscard]] Probe probe(std::string_view url) override;
  [[nodiscard]] std::expected<std::optional<std::string>, SysError> read(const std::filesystem::path& path) override;
  [[nodiscard]] std::expected<std::optional<std::string>, SysError> read_tail(const std::filesystem::path& path,
                                                                              std::size_t max_bytes) override;
  [[nodiscard]] std::expected<void, SysError> write_private(const std::filesystem::path& path,
                                                            std::string_view bytes) override;
  [[nodiscard]] std::expected<void, SysError> remove(const std::filesystem::path& path) override;
  [[nodiscard]] std::optional<std::filesystem::path> exe_of(std::uint32_t pid) override;
  void signal(std::uint32_t pid, bool kill) override;
  [[nodiscard]] PortOwner port_owner(std::uint32_t pid, std::uint16_t port) override;
  [[nodiscard]] std::chrono::steady_clock::time_point now() override;
  void sleep(std::chrono::milliseconds duration) override;

 private:
  RealSysOptions options_;
};

}  // namespace corvane::desktop
