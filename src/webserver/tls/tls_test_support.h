// For the TLS folder's tests: runs a shell command (the openssl command
// line tool) and returns its status and everything it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace corvane::webserver::tls::test {

struct Shell {
  int status = -1;
  std::string out;  // standard output and error together
};

inline Shell shell(const std::string& command) {
  Shell r;
  FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0 && r.out.size() < (std::size_t{1} << 20)) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace corvane::webserver::tls::test
