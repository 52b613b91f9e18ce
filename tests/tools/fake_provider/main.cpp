// fake_provider --port N --script FILE [--record FILE]
// Serves the scripted replies of FILE on 127.0.0.1:N (0: any free port),
// prints "listening on http://127.0.0.1:{port}" once it accepts requests,
// and appends each request it gets as one JSON line to the record file.
// Runs until SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fake_provider.h"

namespace {

int usage(const char* why) {
  std::cerr << "fake_provider: " << why << "\nusage: fake_provider --port N --script FILE [--record FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using corvane::fake_provider::FakeProvider;
  std::optional<long> port;
  std::string script_path;
  std::string record_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("missing value after an option");
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 0 || n > 65535) return usage("--port takes a number from 0 to 65535");
      port = n;
    } else if (arg == "--script") {
      script_path = value;
    } else if (arg == "--record") {
      record_path = value;
    } else {
      return usage("unknown option");
    }
  }
  if (!port || script_path.empty()) return usage("--port and --script are required");

  std::ifstream in(script_path, std::ios::binary);
  if (!in) {
    std::cerr << "fake_provider: cannot read " << script_path << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto replies = corvane::fake_provider::parse_script(text.str());
  if (!replies) {
    std::cerr << "fake_provider: " << script_path << ": " << replies.error() << "\n";
    return 1;
  }

  // Block the stop signals before the server thread starts, so only
  // sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto server = FakeProvider::start(static_cast<std::uint16_t>(*port));
  if (!server) {
    std::cerr << "fake_provider: " << server.error() << "\n";
    return 1;
  }
  (*server)->push(std::move(*replies));
  std::ofstream record;
  std::mutex record_mu;
  if (!record_path.empty()) {
    record.open(record_path, std::ios::app | std::ios::binary);
    if (!record) {
      std::cerr << "fake_provider: cannot write " << record_path << "\n";
      return 1;
    }
    (*server)->set_observer([&](const corvane::fake_provider::RecordedRequest& r) {
      std::lock_guard lock(record_mu);
      record << r.to_json().dump() << '\n' << std::flush;
    });
  }
  std::cout << "listening on " << (*server)->base_url() << std::endl;

  int signal = 0;
  sigwait(&stop, &signal);
  (*server)->set_observer(nullptr);
  return 0;
}
