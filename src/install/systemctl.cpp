/*
 * Runs a program until it ends or hits its time limit, then turns what it printed into text and
 * states. run_process drives two coroutines on a private event loop: one drains standard output,
 * keeps the deadline and reads the exit status, the other drains standard error, and both fill the
 * same Captured. run calls a ProcessRunner, decodes the raw bytes and returns a CommandRun, whose
 * text require_ok and parse_is_active can then interpret.
 */
#include "install/systemctl.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

#include <fmt/format.h>

#include "runtime/child.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::install {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Drops what goes past the cap while the callers keep reading, so the child does not block on a
// full pipe. With 1,048,570 bytes held, a chunk of 10 adds only 6.
void append_capped(std::string& to, std::string_view chunk) {
  if (to.size() < kMaxCommandOutput) to.append(chunk.substr(0, kMaxCommandOutput - to.size()));
}

struct Captured {
  ProcessOutput output;
  bool timed_out = false;
};

asio::awaitable<void> read_output(runtime::Child& child, Clock::time_point deadline, Captured& into) {
  while (true) {
    // Two statements: g++ 12 miscompiles co_await inside a conditional expression.
    std::optional<std::string> chunk;
    // Once the child has been told to end, reads carry no deadline and the loop drains what is
    // left.
    if (into.timed_out) {
      chunk = co_await child.read();
    } else {
      chunk = co_await child.read(deadline);
    }
    if (!chunk) break;
    // An empty chunk counts as a timeout only when the clock agrees; otherwise it appends nothing
    // and reading goes on.
    if (chunk->empty() && !into.timed_out && Clock::now() >= deadline) {
      into.timed_out = true;
      child.terminate();
      continue;
    }
    append_capped(into.output.out, *chunk);
  }
  // Asked for only after the output has ended. A missing status or a death by signal is not ok.
  const auto status = child.exit_status();
  into.output.ok = status && status->code == 0 && !status->signal;
}

asio::awaitable<void> read_errors(runtime::Child& child, Captured& into) {
  while (auto chunk = co_await child.read_errors()) append_capped(into.output.err, *chunk);
}

std::string decode_utf16le(std::string_view bytes) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  std::string out;
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t i) -> char16_t {
    // Where char is signed, a low byte such as 0xD8 would spread its sign over the high byte
    // without the casts.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // Units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment skips
      // the low half.
      util::append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      util::append_utf8(out, kReplacement);
    } else {
      util::append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::expected<ProcessOutput, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                                      std::chrono::milliseconds limit) {
  asio::io_context ctx;
  Captured captured;
  {
    runtime::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.io = runtime::SpawnOptions::Io::SplitPipes;
    auto child = runtime::Child::spawn(ctx.get_executor(), options);
    if (!child) return std::unexpected(child.error().to_string());
    // Nothing is written to it: it reads the end of its input at once.
    child->close_input();
    const auto deadline = Clock::now() + limit;
    // Both coroutines hold references to the child and to captured, so ctx.run() must finish them
    // before this scope closes. One thread runs them, hence no lock.
    asio::co_spawn(ctx, read_output(*child, deadline, captured), asio::detached);
    asio::co_spawn(ctx, read_errors(*child, captured), asio::detached);
    ctx.run();
  }  // the child goes before the loop it was made on
  if (captured.timed_out) {
    return std::unexpected(fmt::format("did not finish within {} ms and was ended", limit.count()));
  }
  return std::move(captured.output);
}

ProcessRunner systemctl_runner() {
  return [](const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    return run_process("systemctl", args, limit);
  };
}

std::expected<CommandRun, InstallError> CommandRun::require_ok() const {
  if (ok) return *this;
  std::string detail(util::trim_whitespace(stderr_text));
  if (detail.empty()) detail = std::string(util::trim_whitespace(stdout_text));
  if (detail.empty()) detail = "exited non-zero with no output";
  return std::unexpected(InstallError{InstallError::Kind::CommandFailed, std::move(detail), command, 0});
}

std::expected<CommandRun, InstallError> run(const ProcessRunner& runner, const std::vector<std::string>& args) {
  std::string command = "systemctl";
  // Joined for messages only: the runner gets args as separate strings, so spaces inside one need
  // no quoting.
  for (const auto& a : args) command += " " + a;
  auto output = runner(args, kSystemctlLimit);
  if (!output) return std::unexpected(InstallError::io(fmt::format("failed to run `{}`: {}", command, output.error())));
  return CommandRun{std::move(command), decode_output(output->out), decode_output(output->err), output->ok};
}

std::string decode_output(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return decode_utf16le(bytes.substr(2));
  }
  return util::decode_lossy(bytes);
}

std::string_view to_string(RunState state) {
  switch (state) {
    case RunState::Running: return "running";
    case RunState::Stopped: return "stopped";
    case RunState::Unknown: break;
  }
  return "unknown";
}

// Takes the printed word, not the exit status: `systemctl is-active` exits non-zero for an
// inactive unit, so require_ok would turn that answer into an error.
RunState parse_is_active(std::string_view out) {
  const std::string_view s = util::trim_whitespace(out);
  if (s == "active") return RunState::Running;
  if (s == "inactive" || s == "failed" || s == "deactivating") return RunState::Stopped;
  return RunState::Unknown;
}

}  // namespace corvane::install
